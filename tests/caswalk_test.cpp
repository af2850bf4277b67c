// CAS tapes through the whole program: each file on a tape identified under
// "<tape>/<n>" with the trail ".../cas", one level below the tape; damaged
// files and skipped parts said with -verbose; tapes inside archives and on
// disks; a tape named by its digest not opened.
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "builder/tapes.h"
#include "capture.h"
#include "engine/tape.h"
#include "runner.h"

#include <gtest/gtest.h>

namespace {

// A test fills the database with the files it wants named, builds a tape from the sample files and
// compares the program's printed lines. GoogleTest makes a new fixture for each test, so no
// sandbox or database carries over between them.
class CasWalkTest : public ::testing::Test {
protected:
    VornSandbox Box;
    // Byte 1 of the first record is 0: no boot file.
    Bytes One = Program(700, 51), Two = Program(128, 52), Three = Program(40, 53);
    // Five full records, 640 bytes, with byte 1 set to 5. The other samples cover a partial tail
    // (700 = 5 x 128 + 60), exactly one full record (128) and a lone partial record (40).
    Bytes Boot = CasBootProgram(5, 54);

    // `length` must be at least 2, since byte 1 is written unconditionally. Distinct seeds keep
    // the contents apart, so a digest names one sample only.
    static Bytes Program(size_t length, uint32_t seed)
    {
        Bytes b = Pattern(length, seed);
        b[1] = 0;
        return b;
    }

    // The file goes into the sandbox under `name`, which is passed after the options. Exit status
    // 0 and an empty temporary folder are required of each scan, malformed tapes included. These
    // are EXPECT checks, so the caller still gets the output to examine.
    RunResult Scan(const std::string& name, const Bytes& file, std::vector<std::string> args = {})
    {
        WriteBytes(Box / name, file);
        args.push_back(name);
        RunResult r = Box.Run(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_TRUE(ListDir(Box.Tmp).empty()) << "temporary files left behind";
        return r;
    }

    // Texts of several lines are matched as one piece, so they also prove the order of the lines
    // and that nothing is printed between them.
    bool Has(const RunResult& r, const std::string& text)
    {
        return r.Out.find(text) != std::string::npos;
    }
};

TEST_F(CasWalkTest, EveryFileOnATapeInTapeOrder)
{
    Box.Database({EntryFor(One, "One"), EntryFor(Two, "Two"), EntryFor(Three, "Three"),
                  EntryFor(Boot, "Boot")});
    // The tape's order differs from the database's, so the expected numbers can only come from the
    // tape: Boot is 1 although its entry is last.
    const Bytes tape = CasTape(CasJoin(
        {CasFileChunks(Boot), CasFileChunks(One), CasFileChunks(Two), CasFileChunks(Three)}));
    RunResult r = Scan("t.cas", tape, {"-v"});
    EXPECT_TRUE(Has(r,
                    "(00)t.cas (os)\n(01)t.cas/1 (os/cas)\nFound 'Boot' [game] in t.cas/1(os/cas)\n"
                    "(01)t.cas/2 (os/cas)\nFound 'One' [game] in t.cas/2(os/cas)\n"
                    "(01)t.cas/3 (os/cas)\nFound 'Two' [game] in t.cas/3(os/cas)\n"
                    "(01)t.cas/4 (os/cas)\nFound 'Three' [game] in t.cas/4(os/cas)\n"))
        << r.Out;
    // The tape holds four files, so a fifth would mean that an end record or a leftover was taken
    // for a file.
    EXPECT_FALSE(Has(r, "t.cas/5"));
    EXPECT_FALSE(Has(r, "skipped") || Has(r, "damaged")) << r.Out;
    // Without -verbose only the Found lines; a larger tape (read in its
    // turn, not ahead) the same.
    const Bytes pad = Program(1200 * 1024, 55);
    // The first file alone is 1200 x 1024 bytes, or 9600 records. It is not in the database, yet
    // it uses number 1, so Two must be found as 2.
    const Bytes big = CasTape(CasJoin({CasFileChunks(pad), CasFileChunks(Two)}));
    r = Scan("big.cas", big);
    EXPECT_TRUE(Has(r, "Found 'Two' [game] in big.cas/2(os/cas)\n")) << r.Out;
}

TEST_F(CasWalkTest, ABootTapeAndTheRecordsItsLoaderReads)
{
    const Bytes rest = Program(300, 56);
    // One stream of 640 + 300 bytes with a single end record after it. Only the 5 in byte 1 tells
    // the reader to cut at 640, and both halves must match their own entries.
    Bytes both = Boot;
    both.insert(both.end(), rest.begin(), rest.end());
    Box.Database({EntryFor(Boot, "Boot"), EntryFor(rest, "Rest")});
    RunResult r = Scan("b.cas", CasTape(CasFileChunks(both)));
    EXPECT_TRUE(
        Has(r, "Found 'Boot' [game] in b.cas/1(os/cas)\nFound 'Rest' [game] in b.cas/2(os/cas)\n"))
        << r.Out;
}

TEST_F(CasWalkTest, ACsavedBasicProgram)
{
    const Bytes program = {0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x0E, 0x01,
                           0x14, 0x01, 0x00, 0x0A, 0x00, 0x0D, 0x0D, 0x28, 0x0F, 0x05, 0x44, 0x55,
                           0x50, 0x41, 0x32, 0x16, 0x00, 0x80, 0x06, 0x06, 0x34, 0x16};
    Box.Database({EntryFor(program, "Basic")});
    // The 34 bytes fit in one partial record, so the match depends on the count byte: with the
    // zero padding kept, the digest would differ. The leader, gap and label differ from the
    // defaults and must not matter.
    RunResult r = Scan("p.cas", CasTape(CasFileChunks(program, 19000, 200), "CSAVE"));
    EXPECT_TRUE(Has(r, "Found 'Basic' [game] in p.cas/1(os/cas)\n")) << r.Out;
}

TEST_F(CasWalkTest, TurboPartsAndABadChecksumAreSaid)
{
    std::vector<Bytes> one = CasFileChunks(One);
    // These are the file's own second 128 bytes, so the record is wrong in its checksum only.
    Bytes bad = CasRecord(kCasFull, Bytes(One.begin() + 128, One.begin() + 256));
    bad[131] ^= 0xFF;
    // CasFileChunks makes one chunk per record, so index 1 is the second record.
    one[1] = CasData(bad);
    const std::vector<Bytes> turbo = {CasChunk("pwms", {0x44, 0xAC}, 1),
                                      CasChunk("pwmd", Pattern(500, 57))};
    // The database names the 700 - 128 = 572 bytes that remain. The entry matches only if the
    // reader drops the bad record whole and joins what lies on either side.
    Bytes damagedOne = One;
    damagedOne.erase(damagedOne.begin() + 128, damagedOne.begin() + 256);
    Box.Database({EntryFor(damagedOne, "What is left"), EntryFor(Two, "Two")});
    const Bytes tape = CasTape(CasJoin({one, turbo, CasFileChunks(Two)}));
    // The skipped note carries the tape's own name and is printed before its files. The damage
    // note comes just before the line of the file it concerns, which is still looked up.
    RunResult r = Scan("d.cas", tape, {"-v"});
    EXPECT_TRUE(Has(r,
                    "(00)d.cas (os)\n(01)d.cas (os/cas) skipped: parts of the tape were not read\n"
                    "(01)d.cas/1 (os/cas) damaged: a record has a wrong checksum\n"
                    "(01)d.cas/1 (os/cas)\nFound 'What is left' [game] in d.cas/1(os/cas)\n"
                    "(01)d.cas/2 (os/cas)\nFound 'Two' [game] in d.cas/2(os/cas)\n"))
        << r.Out;
    // The same tape without -v: both notes are for verbose runs only.
    r = Scan("d.cas", tape);
    EXPECT_FALSE(Has(r, "skipped") || Has(r, "damaged")) << r.Out;
}

TEST_F(CasWalkTest, TapesInArchivesAndOnDisks)
{
    const Bytes tape = CasTape(CasJoin({CasFileChunks(One), CasFileChunks(Two)}));
    Box.Database({EntryFor(Two, "Two")});
    // Only Two is in the database, but One still takes number 1. The level and the trail grow with
    // what surrounds the tape: level 2 inside the zip, level 4 for the same tape on the DOS 2 disk
    // below.
    RunResult r = Scan("a.zip", MakeArchive("zip", {{"GAMES/T.CAS", tape}}), {"-v"});
    EXPECT_TRUE(Has(r, "(02)a.zip/GAMES/T.CAS/2 (os/zip/cas)\nFound 'Two' [game] in "
                       "a.zip/GAMES/T.CAS/2(os/zip/cas)\n"))
        << r.Out;
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("T.CAS", tape);
    w.Finish();
    r = Scan("d.atr", AtrFile(disk), {"-v"});
    EXPECT_TRUE(Has(r, "(04)d.atr/T.CAS/2 (os/atr/dos2/cas)\nFound 'Two' [game] in "
                       "d.atr/T.CAS/2(os/atr/dos2/cas)\n"))
        << r.Out;
}

TEST_F(CasWalkTest, ATapeNamedByItsDigestIsNotOpened)
{
    const Bytes tape = CasTape(CasFileChunks(Two));
    // The tape and the file on it both have entries. A match on the tape itself is enough by
    // default, so Two goes unreported until -thorough asks for the contents as well.
    Box.Database({EntryFor(tape, "Tape"), EntryFor(Two, "Two")});
    RunResult r = Scan("n.cas", tape);
    EXPECT_TRUE(Has(r, "Found 'Tape' [game] in n.cas(os)\n")) << r.Out;
    EXPECT_FALSE(Has(r, "n.cas/1")) << r.Out;
    r = Scan("n.cas", tape, {"-thorough"});
    EXPECT_TRUE(Has(r, "Found 'Two' [game] in n.cas/1(os/cas)\n")) << r.Out;
}

TEST_F(CasWalkTest, MalformedTapesEndWithAMessage)
{
    Box.Database({EntryFor(Two, "Two")});
    // No standard record: a plain file, nothing more is said.
    RunResult r = Scan("plain.cas", CasTape({CasChunk("fsk ", Pattern(40, 58))}), {"-v"});
    // The slash matters: the tape's own line contains "plain.cas", but only a file inside it would
    // print "plain.cas/".
    EXPECT_EQ(r.Out.find("plain.cas/"), std::string::npos) << r.Out;
    EXPECT_FALSE(Has(r, "skipped")) << r.Out;
    // A chunk length past the end of the tape.
    std::vector<Bytes> chunks = CasFileChunks(Two);
    // The end record is removed and the last chunk claims 65535 bytes but has two. The full record
    // before it must still come out as a file, marked as damaged but matching its entry.
    chunks.pop_back();
    chunks.push_back(CasChunk("data", {0x55, 0x55}, 0, 65535));
    r = Scan("cut.cas", CasTape(chunks), {"-v"});
    EXPECT_TRUE(Has(r, "(01)cut.cas/1 (os/cas) damaged: the tape ends inside a chunk\n")) << r.Out;
    EXPECT_TRUE(Has(r, "Found 'Two' [game] in cut.cas/1(os/cas)\n")) << r.Out;
    // Zero lengths and empty files by the thousand.
    std::vector<Bytes> empties(5000, CasData(CasRecord(kCasEnd, {})));
    // Neither the 5000 end records nor the 5000 empty chunks may use up a number: the one real
    // file must still be 1.
    empties.insert(empties.end(), 5000, CasChunk("data", {}));
    r = Scan("e.cas", CasTape(CasJoin({empties, CasFileChunks(Two)})), {"-v"});
    EXPECT_TRUE(Has(r, "(01)e.cas/1 (os/cas)\nFound 'Two' [game] in e.cas/1(os/cas)\n")) << r.Out;
}

// A rebuild writes the files on a tape under their entry's name alone:
// they have no name, so no extension, of their own.
TEST_F(CasWalkTest, ARebuildWritesTapeFilesWithoutAnExtension)
{
    Box.Database({EntryFor(Two, "Two")});
    WriteBytes(Box / "t.cas", CasTape(CasJoin({CasFileChunks(One), CasFileChunks(Two)})));
    RunResult r = Box.Run({"-rebuild", "out", "t.cas"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(Has(r, "Found 'Two' [game] in t.cas/2(os/cas)\n")) << r.Out;
    // The whole folder listing is compared. One is on the tape but has no entry, so it must not be
    // written, and Two must appear without any extension.
    EXPECT_EQ(ListDir(Box / "out"), std::vector<std::string>{"Two"});
    EXPECT_EQ(ReadBytes(Box / "out/Two"), Two);
}

// The files on a tape count against the host file's budget as files on a
// disk do: a file that does not fit is left out and charged for, and once
// the budget is spent the rest of the tape is left out with one note.
TEST(TapeBudget, FilesOnATapeSpendTheHostFilesBudget)
{
    std::vector<std::vector<Bytes>> files;
    for (int i = 0; i < 5; i++) {
        Bytes file(300, uint8_t(i + 1));
        // The bytes of the first file are all 1, which as a boot count would cut it after 128
        // bytes. With a zero there, the tape holds exactly five files of 300 bytes.
        file[1] = 0; // no boot file
        files.push_back(CasFileChunks(file));
    }
    const Bytes tape = CasTape(CasJoin(files));
    struct Case {
        int32_t FilesLeft;
        int64_t BytesLeft;
        int Identified, Notes;
    } cases[] = {{100, 1 << 20, 5, 0},
                 {3, 1 << 20, 0, 1},
                 {100, 1000, 3, 2},
                 {100, 900, 3, 1},
                 {100, 0, 0, 1}};
    for (const Case& c : cases) {
        // The two limits are combined into one number that differs from row to row, as the rows
        // have no names.
        SCOPED_TRACE(c.FilesLeft * 1000 + c.BytesLeft);
        // The database stays empty: the test counts the verbose lines for files looked at, and no
        // match is needed.
        Database db;
        RunSettings settings;
        settings.Verbose = true;
        CaptureSink sink;
        TempFolder temp;
        RunContext ctx(settings, db, sink, temp);
        // The limits replace the context's own before the walk begins. The tape is passed straight
        // to IdentifyTape, so nothing else draws on them.
        ctx.ExtractFilesLeft = c.FilesLeft;
        ctx.ExtractBytesLeft = c.BytesLeft;
        EXPECT_EQ(IdentifyTape(ctx, 0, "os", "t.cas", tape.data(), int64_t(tape.size()), 0), 1);
        // The line break in the searched text keeps the notes out of the count, since they go on
        // after "(os/cas)" with "skipped".
        int identified = 0;
        for (size_t at = sink.Out.find(" (os/cas)\n"); at != std::string::npos;
             at = sink.Out.find(" (os/cas)\n", at + 1))
            identified++;
        EXPECT_EQ(identified, c.Identified) << sink.Out;
        int notes = 0;
        for (size_t at = sink.Out.find("skipped"); at != std::string::npos;
             at = sink.Out.find("skipped", at + 1))
            notes++;
        EXPECT_EQ(notes, c.Notes) << sink.Out;
        if (c.Identified < 5) {
            // The first note must name the file right after the last one identified: t.cas/4 when
            // three fitted, t.cas/1 when none did.
            const std::string next = "(01)t.cas/" + std::to_string(c.Identified + 1) +
                                     " (os/cas) skipped: too much is found inside the file\n";
            EXPECT_NE(sink.Out.find(next), std::string::npos) << sink.Out;
        }
    }
}

} // namespace
