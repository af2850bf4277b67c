/*
 * Writes small databases, loads them back and checks what ReportMatch prints and returns for a
 * length and digest. The fixture keeps one Database for each test, so Load has to run before the
 * first lookup. A CaptureSink holds the printed output and the report apart, and Counters adds up
 * the finds over the calls that share it. The cases cover the form of the Found line, the checksum
 * line, long texts and a length too large to look up.
 */
#include "builder/builder.h"
#include "capture.h"
#include "database/match.h"
#include "database/dbwriter.h"

#include <gtest/gtest.h>

namespace {

class MatchTest : public ::testing::Test {
protected:
    ScratchDir Dir;
    Database Db;

    void Load(const std::vector<DbEntry>& entries)
    {
        std::string error;
        ASSERT_TRUE(WriteDatabase((Dir / "vorn.dat").c_str(), entries, 0, error)) << error;
        char reason[1024];
        ASSERT_TRUE(Db.LoadDatabase((Dir / "vorn.dat").c_str(), reason)) << reason;
    }
};

TEST_F(MatchTest, FoundLineForms)
{
    struct Case {
        const char* Name;
        const char* Description;
        uint32_t Categories;
        const char* Line;
    };
    // 0x3F sets all six categories that have a word. 0x40 is the next bit, which has none, so the
    // brackets are left out altogether.
    const Case cases[] = {
        {"Name", "", 0, "Found 'Name' in C:/GAMES/x.atr(os/os)\n"},
        {"Game", "Side A", kCatGame | kCatDemo, "Found 'Game' (Side A) [game, demo] in C:/GAMES/x.atr(os/os)\n"},
        {"All", "", 0x3F, "Found 'All' [game, edu, demo, mag, rom, user] in C:/GAMES/x.atr(os/os)\n"},
        {"Only bit 6", "", 0x40, "Found 'Only bit 6' in C:/GAMES/x.atr(os/os)\n"},
        {"100% %s %d", "50%", kCatUser, "Found '100% %s %d' (50%) [user] in C:/GAMES/x.atr(os/os)\n"},
        // A database made elsewhere may hold any byte in its texts: a line
        // end cannot forge a Found line, nor an escape reach the terminal.
        {"Two\nFound 'Fake' in y(os)", "\x1B[2J\t\x7F", kCatGame,
         "Found 'Two\\x0AFound 'Fake' in y(os)' (\\x1B[2J\\x09\\x7F) [game] in C:/GAMES/x.atr(os/os)\n"},
        {"cr\r", "\x01", 0, "Found 'cr\\x0D' (\\x01) in C:/GAMES/x.atr(os/os)\n"},
    };
    std::vector<DbEntry> entries;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        // The length grows with the index, so no two entries share a length and digest and each
        // lookup finds exactly its own case.
        Bytes data = Pattern(10 + i, uint32_t(i));
        entries.push_back(EntryFor(data, cases[i].Name, cases[i].Categories, cases[i].Description));
    }
    Load(entries);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        CaptureSink sink;
        Counters count;
        RunSettings settings;
        EXPECT_EQ(ReportMatch(Db, settings, sink, count, "os/os", "C:/GAMES/x.atr",
                              entries[i].Length, entries[i].Digest),
                  1);
        EXPECT_EQ(sink.Out, cases[i].Line);
        EXPECT_EQ(sink.Report, "") << "no report without -report";
        EXPECT_EQ(count.Found, 1);
    }
}

TEST_F(MatchTest, ChecksumLineOnlyWithCrcAndReport)
{
    Bytes data = Pattern(92176, 7);
    Load({EntryFor(data, "Disk", 0)});
    DbEntry known = EntryFor(data, "");
    DbEntry unknown = EntryFor(Pattern(92176, 8), "");
    const std::string hex = DigestHex(known.Digest, true);

    RunSettings crcOnly;
    crcOnly.Crc = true;
    CaptureSink a;
    Counters count;
    ReportMatch(Db, crcOnly, a, count, "os", "d", 92176, known.Digest);
    EXPECT_EQ(a.Report, "");

    RunSettings both = crcOnly;
    both.Report = true;
    CaptureSink b;
    EXPECT_EQ(ReportMatch(Db, both, b, count, "os", "d", 92176, known.Digest), 1);
    // 92176 is 0x16810, padded to eight digits. The checksum line comes before the Found line in
    // the report, and the output gets the Found line alone.
    EXPECT_EQ(b.Report, "00016810|" + hex + "\nFound 'Disk' in d(os)\n");
    EXPECT_EQ(b.Out, "Found 'Disk' in d(os)\n");

    CaptureSink c;
    EXPECT_EQ(ReportMatch(Db, both, c, count, "os", "d", 92176, unknown.Digest), 0);
    EXPECT_EQ(c.Report, "00016810|" + DigestHex(unknown.Digest, true) + "\n");
    EXPECT_EQ(c.Out, "");
    // One counter served all three calls: the two with the known digest found an entry each, the
    // unknown one added nothing.
    EXPECT_EQ(count.Found, 2);
}

TEST_F(MatchTest, LongTextsAreHeldWhole)
{
    // The finished line is well over a thousand characters, with a trail of 2 + 60 * 3 = 182, so a
    // fixed buffer of moderate size would cut it.
    std::string name(400, 'N'), path(600, 'p'), trail = "os";
    for (int i = 0; i < 60; i++)
        trail += "/os";
    Bytes data = Pattern(50, 9);
    Load({EntryFor(data, name, kCatGame, std::string(300, 'D'))});
    CaptureSink sink;
    Counters count;
    DbEntry e = EntryFor(data, "");
    ReportMatch(Db, RunSettings(), sink, count, trail, path, 50, e.Digest);
    EXPECT_EQ(sink.Out, "Found '" + name + "' (" + std::string(300, 'D') + ") [game] in " + path +
                            "(" + trail + ")\n");
}

TEST_F(MatchTest, LengthsBeyondTheFieldAreNotLookedUp)
{
    Load({EntryFor(Pattern(5, 1), "x")});
    RunSettings settings;
    settings.Crc = settings.Report = true;
    CaptureSink sink;
    Counters count;
    uint8_t digest[16] = {};
    // 3 << 30 is 3221225472, more than a signed 32-bit length can hold, yet it still fits the
    // eight hex digits of the report line, as C0000000.
    EXPECT_EQ(ReportMatch(Db, settings, sink, count, "os", "big", int64_t(3) << 30, digest), 0);
    EXPECT_EQ(sink.Report, "C0000000|00000000000000000000000000000000\n");
}

} // namespace
