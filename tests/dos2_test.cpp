// DOS 2 reader: the flat directory, chain extraction, and every way a chain
// can be damaged.
#include "builder/builder.h"
#include "builder/dosfs.h"
#include "fs/dos2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Walks one sibling list and returns the first node whose name matches exactly; children are not
// searched. An empty list or an unknown name gives null, and of two equal names the later one
// can't be reached.
FsNode* Find(FsNode* list, const std::string& name)
{
    for (FsNode* n = list; n; n = n->Next)
        if (n->Name == name)
            return n;
    return nullptr;
}

// What one extraction left behind. Result is what Extract returned, 1 for success and 0 for
// failure. Path is kept because the reader puts the host path into its error messages.
struct Extracted {
    int Result;
    Bytes Data;
    std::string Path;
};

// Extracts a root entry into the scratch directory under its own name, then reads the host file
// back whatever the result, so that callers can check how much a failed extraction wrote.
Extracted ExtractNamed(CDos2& fs, const ScratchDir& dir, const std::string& name)
{
    FsNode* node = Find(fs.GetRoot(), name);
    EXPECT_NE(node, nullptr) << name;
    // EXPECT_NE records the failure but goes on, and the fatal ASSERT macros can't be used in a
    // function that returns a value, so a null node has to be turned away here. Result 0 then also
    // fails a caller that expects success.
    if (!node)
        return {0, {}, ""};
    std::string path = dir / name;
    int result = fs.Extract(path.c_str(), node);
    return {result, ReadBytes(path), path};
}

TEST(Dos2, FilesOfEverySizeReadBackOnBothDensities)
{
    // Link and count take three bytes of a sector, which leaves 125 data bytes of 128 and 253 of
    // 256. The sizes lie on both sides of these limits: 126 bytes need two 128-byte sectors but
    // one 256-byte sector, and 254 bytes need three or two.
    const size_t sizes[] = {0, 1, 124, 125, 126, 253, 254, 300, 5000, 40000};
    for (int sectorSize : {128, 256}) {
        CMemDisk disk(720, sectorSize);
        Dos2Writer w(disk);
        std::vector<Bytes> files;
        for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
            files.push_back(Pattern(sizes[i], uint32_t(i + 1)));
            w.AddFile("F" + std::to_string(i) + ".DAT", files.back());
        }
        w.Finish();

        CDos2 fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        ScratchDir dir;
        for (size_t i = 0; i < files.size(); i++) {
            Extracted x = ExtractNamed(fs, dir, "F" + std::to_string(i) + ".DAT");
            EXPECT_EQ(x.Result, 1) << sectorSize << " " << sizes[i] << ": " << fs.Message;
            EXPECT_EQ(x.Data, files[i]) << sectorSize << " " << sizes[i];
        }
    }
}

TEST(Dos2, NodesCarryTheDirectoryFields)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("A.COM", Pattern(10, 1));
    auto b = w.AddFile("B.COM", Pattern(300, 2));
    w.Finish();
    CDos2 fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "A.COM B.COM");
    // The tree hands out FsNode pointers while the directory fields sit in the derived Dos2Node,
    // so the cast is needed. It gives null for a missing node as well as for one of another type.
    auto* node = dynamic_cast<Dos2Node*>(Find(fs.GetRoot(), "B.COM"));
    ASSERT_NE(node, nullptr);
    // Slots count from 0, so the second entry is number 1.
    EXPECT_EQ(node->FileNumber, 1);
    EXPECT_EQ(node->Status, 0x42);
    // 300 bytes fill two sectors of 125 and put 50 in a third.
    EXPECT_EQ(node->SectorCount, 3);
    EXPECT_EQ(node->StartSector, b.Start);
    EXPECT_EQ(node->Flags, 0u);
}

TEST(Dos2, EmptyDirectoryMountsWithNoFiles)
{
    // No writer touches this disk. A directory without files is not an error: the mount succeeds
    // and the root is null.
    CMemDisk disk(720, 128);
    CDos2 fs;
    EXPECT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(fs.GetRoot(), nullptr);
}

TEST(Dos2, AllSixtyFourSlotsAndNothingAfterThem)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    // Eight 16-byte entries fill a 128-byte sector, so 64 slots take sectors 361 to 368, and a
    // reader that went one slot too far would land at the start of sector 369.
    for (int i = 0; i < 64; i++)
        w.AddFile("F" + std::to_string(i), Pattern(1, uint32_t(i)));
    w.Finish();
    // Something that would be a 65th entry in the sector after the directory.
    disk.Put(369,
             {0x42, 0x01, 0x00, 0x04, 0x00, 'E', 'X', 'T', 'R', 'A', ' ', ' ', ' ', ' ', ' ', ' '});
    CDos2 fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(CountNodes(fs.GetRoot()), 64);
    EXPECT_EQ(Find(fs.GetRoot(), "EXTRA"), nullptr);
}

TEST(Dos2, DeletedEntriesAreLeftOutAndSlotsKeepTheirNumbers)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("S0", Pattern(10, 0));
    w.AddFile("S1", Pattern(10, 1));
    w.AddDeleted("S2", Pattern(10, 2));
    Bytes s3 = Pattern(400, 3);
    w.AddFile("S3", s3);
    w.Finish();
    CDos2 fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "S0 S1 S3");
    auto* node = dynamic_cast<Dos2Node*>(Find(fs.GetRoot(), "S3"));
    ASSERT_NE(node, nullptr);
    // S3 is the third name listed but keeps slot number 3, so skipped slots must still be counted.
    // Data sectors carry the file number and extraction compares it: taken as file 2, S3 would
    // fail with a file number mismatch.
    EXPECT_EQ(node->FileNumber, 3);
    ScratchDir dir;
    Extracted x = ExtractNamed(fs, dir, "S3");
    EXPECT_EQ(x.Result, 1) << fs.Message;
    EXPECT_EQ(x.Data, s3);
}

TEST(Dos2, EveryFlagButEndAndDeletedIsAFile)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    // AddFile lays out a complete file first; SetEntry then rewrites its entry with the flag under
    // test and passes count and start back unchanged.
    auto make = [&](uint8_t flag, const char* name) {
        auto e = w.AddFile(name, Pattern(5, flag));
        w.SetEntry(e, flag, e.Count, e.Start);
    };
    make(0x01, "F01");
    make(0x10, "F10"); // a MyDOS subdirectory flag means nothing to DOS 2
    // 0x81 and 0xFF both contain the 0x80 bit of a deleted entry and are listed all the same, so
    // the flag byte has to be compared as a whole and not bit by bit.
    make(0x81, "F81");
    make(0xFF, "FFF");
    w.Finish();
    CDos2 fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "F01 F10 F81 FFF");
}

TEST(Dos2, UnreadableDirectorySectorFailsTheMountAndKeepsWhatWasRead)
{
    // The disk ends inside the directory: slot 32 would be in sector 365.
    CMemDisk disk(364, 128);
    // Fills all 4 * 8 = 32 slots that exist, so the nodes expected below are exactly the entries
    // before the missing sector. The message prints in hex: slot 32 is 0020 and sector 365 is
    // 016D. The entries share one name and still count as separate nodes.
    for (int s = 361; s <= 364; s++)
        for (int k = 0; k < 8; k++)
            disk.Put(s, 16 * k,
                     {0x42, 1, 0, 4, 0, 'F', 'I', 'L', 'E', ' ', ' ', ' ', ' ', ' ', ' ', ' '});
    CDos2 fs;
    EXPECT_EQ(fs.Mount(&disk), 0);
    EXPECT_STREQ(
        fs.Message,
        "DOS2: Can't read directory entry 0020 because\nDISK: Reading non-existent sector: 016D");
    EXPECT_EQ(CountNodes(fs.GetRoot()), 32); // freed by the destructor
}

TEST(Dos2, RejectsSectorSizesItCannotBuffer)
{
    CMemDisk disk(720, 512);
    CDos2 fs;
    EXPECT_EQ(fs.Mount(&disk), 0);
    EXPECT_STREQ(fs.Message, "DOS2: Can't process sectors of 512 bytes!");
}

// A 300-byte file in three 128-byte sectors (125, 125, 50 bytes), damaged in
// one way per case.
struct ChainCase {
    const char* What;
    // Runs after Finish, on a complete disk. The entry tells it which sectors the victim occupies.
    std::function<void(Dos2Writer&, const LinkedDosWriter::Entry&)> Damage;
    int Result;
    size_t Written;      // bytes in the host file afterwards
    // This also bounds the index into the original data in the comparison loop, so it must not
    // exceed the file's 300 bytes.
    size_t Prefix;       // how many of them are the file's own bytes in order
    const char* Message; // %s: the host path, %0, %1, %2: the file's first three sectors; null:
                         // not checked
};

TEST(Dos2, DamagedChainsOn128ByteSectors)
{
    // In a 128-byte sector the low seven bits of the count byte are the number of bytes and 0x80
    // is the end mark: 0x32 is 50 bytes, 0xB2 is 50 with the mark, 0xFD is 125 with the mark. A
    // failed extraction returns 0 but leaves the bytes written so far, for example 250 when the
    // link of the second sector is bad.
    const ChainCase cases[] = {
        {"intact: last count 0xB2, next 0", [](Dos2Writer&, const LinkedDosWriter::Entry&) {}, 1,
         300, 300, nullptr},
        {"last sector not marked, next 0",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) { w.SetCountByte(e.Sectors[2], 0x32); },
         1, 300, 300, nullptr},
        {"last sector not marked, links on",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) {
             // A missing mark alone is accepted when the link is 0, as in the case before. Here
             // the nonzero link takes away that second sign of an end too. The three counted
             // sectors are already written when this is noticed, hence 300 bytes beside an error.
             w.SetCountByte(e.Sectors[2], 0x32);
             w.SetNext(e.Sectors[2], 0x123);
         },
         0, 300, 300, "DOS2: Corrupted file '%s' (expected EOF, code 32, next sector 0123)"},
        {"marked last sector links on: accepted",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) { w.SetNext(e.Sectors[2], 0x123); }, 1,
         300, 300, nullptr},
        {"link to 0 with sectors to go",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) { w.SetNext(e.Sectors[0], 0); }, 0, 125,
         125, "DOS2: Corrupted file '%s' (invalid sector 0000)"},
        {"link past the last sector",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) { w.SetNext(e.Sectors[1], 0x3FF); }, 0,
         250, 250, "DOS2: Corrupted file '%s'\nDISK: Reading non-existent sector: 03FF\n"},
        {"start sector 0",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) { w.SetEntry(e, 0x42, 3, 0); }, 0, 0, 0,
         "DOS2: Corrupted file '%s' (invalid sector 0000)"},
        {"start sector past the disk",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) { w.SetEntry(e, 0x42, 3, 800); }, 0, 0,
         0, "DOS2: Corrupted file '%s'\nDISK: Reading non-existent sector: 0320\n"},
        {"end mark before the count runs out",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) { w.SetCountByte(e.Sectors[0], 0xFD); },
         0, 125, 125, "DOS2: Corrupted file '%s' (unexpected EOF)"},
        {"sector of another file",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) { w.SetFileNumber(e.Sectors[1], 5); },
         0, 125, 125, "DOS2: Corrupted file '%s' (167: file number mismatch [0004 != 0005])"},
        {"count says fewer sectors than the chain has",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) { w.SetEntry(e, 0x42, 2, e.Start); }, 0,
         250, 250, "DOS2: Corrupted file '%s' (expected EOF, code 7D, next sector %2)"},
        {"count 0: empty file, no sector read",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) { w.SetEntry(e, 0x42, 0, 0); }, 1, 0, 0,
         nullptr},
        // A chain ends where it comes back to a sector it has passed: what was
        // read up to there is the file, whatever the entry's count says.
        {"chain loops back to its start",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) {
             // Three changes are needed to reach the loop: the end mark has to go or it would stop
             // the chain, the link has to lead back, and the count has to exceed 3 or reading
             // would stop before the link is followed.
             w.SetCountByte(e.Sectors[2], 0x32);
             w.SetNext(e.Sectors[2], e.Start);
             w.SetEntry(e, 0x42, 10, e.Start);
         },
         0, 300, 300, "DOS2: Corrupted file '%s' (sector %0 comes twice in the chain)"},
        {"chain loops back to its middle, count at its maximum",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) {
             // With 65535 sectors claimed, the count is no practical bound. Only noticing the
             // repeated sector keeps the output at 300 bytes.
             w.SetCountByte(e.Sectors[2], 0x32);
             w.SetNext(e.Sectors[2], e.Sectors[1]);
             w.SetEntry(e, 0x42, 0xFFFF, e.Start);
         },
         0, 300, 300, "DOS2: Corrupted file '%s' (sector %1 comes twice in the chain)"},
        {"sector links to itself, count at its maximum",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) {
             // One unmarked byte per visit: if the link to itself were followed until the count
             // ran out, the file would grow to 65535 bytes instead of 1.
             w.SetCountByte(e.Sectors[0], 0x01);
             w.SetNext(e.Sectors[0], e.Start);
             w.SetEntry(e, 0x42, 0xFFFF, e.Start);
         },
         0, 1, 1, "DOS2: Corrupted file '%s' (sector %0 comes twice in the chain)"},
        {"a count that fits the chain: the loop is never reached",
         [](Dos2Writer& w, const LinkedDosWriter::Entry& e) {
             // The entry still says 3, so the check at the end of the count comes first and
             // reports the link to the start as a missing end, not as a repeated sector.
             w.SetCountByte(e.Sectors[2], 0x32);
             w.SetNext(e.Sectors[2], e.Start);
         },
         0, 300, 300, "DOS2: Corrupted file '%s' (expected EOF, code 32, next sector %0)"},
    };
    for (const ChainCase& c : cases) {
        CMemDisk disk(720, 128);
        Dos2Writer w(disk);
        // Four one-byte files take slots 0 to 3, which gives the victim the file number 4 that the
        // mismatch message expects.
        for (int i = 0; i < 4; i++)
            w.AddFile("PAD" + std::to_string(i), Pattern(1, uint32_t(i)));
        Bytes data = Pattern(300, 7);
        auto e = w.AddFile("VICTIM", data); // slot 4
        w.Finish();
        // The damage has to come after Finish and before the mount: the start sector and count in
        // the directory entry must already be changed when the reader builds its nodes.
        c.Damage(w, e);

        CDos2 fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << c.What;
        ScratchDir dir;
        Extracted x = ExtractNamed(fs, dir, "VICTIM");
        EXPECT_EQ(x.Result, c.Result) << c.What << ": " << fs.Message;
        EXPECT_EQ(x.Data.size(), c.Written) << c.What;
        // What was written is the file's data, in order, as far as it went.
        for (size_t i = 0; i < x.Data.size() && i < c.Prefix; i++)
            if (x.Data[i] != data[i]) {
                // One report for the first wrong byte is enough; without the break a shifted file
                // would give hundreds.
                ADD_FAILURE() << c.What << ": byte " << i << " differs";
                break;
            }
        if (c.Message) {
            std::string expected = c.Message;
            // Each message that is not null must contain %s: with no match, find returns npos and
            // replace throws.
            expected.replace(expected.find("%s"), 2, x.Path);
            // Sector numbers depend on where the writer put the file, so they are filled in from
            // the entry as four hex digits, the way the reader prints them. A placeholder that
            // doesn't occur is skipped, and of a repeated one just the first would be replaced.
            for (int k : {0, 1, 2}) {
                size_t n = expected.find("%" + std::to_string(k));
                if (n == std::string::npos)
                    continue;
                char hex[8];
                std::snprintf(hex, sizeof hex, "%04X", unsigned(e.Sectors[size_t(k)]));
                expected.replace(n, 2, hex);
            }
            EXPECT_EQ(fs.Message, expected) << c.What;
        }
    }
}

TEST(Dos2, TwoHundredFiftySixByteSectors)
{
    CMemDisk disk(720, 256);
    Dos2Writer w(disk);
    Bytes data = Pattern(600, 9); // counts 0xFD, 0xFD and 0x5E
    auto e = w.AddFile("DD.DAT", data);
    w.Finish();
    // Fatal, because Sectors[2] is used below.
    ASSERT_EQ(e.Sectors.size(), 3u);
    // No end mark is looked for: a link after the last counted sector is fine.
    w.SetNext(e.Sectors[2], 0x155);

    CDos2 fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    ScratchDir dir;
    Extracted x = ExtractNamed(fs, dir, "DD.DAT");
    EXPECT_EQ(x.Result, 1) << fs.Message;
    EXPECT_EQ(x.Data, data);

    // The whole count byte is the count: 0xFF writes 255 bytes (into the link).
    w.SetCountByte(e.Sectors[2], 0xFF);
    // The disk changed but is not mounted again: the count byte is read from the sector during
    // extraction, so the new value takes effect at once.
    x = ExtractNamed(fs, dir, "DD.DAT");
    EXPECT_EQ(x.Result, 1);
    // The last sector now gives its 253 data bytes and two bytes of the link behind them, 761
    // bytes in all. That is still a success.
    EXPECT_EQ(x.Data.size(), 253u + 253u + 255u);
}

// DOS 1 keeps a full sector's position in its last byte, where DOS 2 keeps
// the count: files without flag bit 1 are read the DOS 1 way, one entry at a
// time, beside DOS 2 files on the same disk.
TEST(Dos2, Dos1FilesBesideDos2Files)
{
    const size_t sizes[] = {0, 1, 124, 125, 126, 250, 300, 20000};
    for (int sectorSize : {128, 256}) {
        SCOPED_TRACE(sectorSize);
        CMemDisk disk(720, sectorSize);
        Dos2Writer w(disk);
        std::vector<std::pair<std::string, Bytes>> files;
        for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
            files.push_back({"OLD" + std::to_string(i), Pattern(sizes[i], uint32_t(i + 1))});
            // Old and new files take alternate slots, so a reader that settled on one way for the
            // whole disk would get every second file wrong once a sector is full.
            w.AddDos1File(files.back().first, files.back().second);
            files.push_back({"NEW" + std::to_string(i), Pattern(sizes[i], uint32_t(i + 50))});
            w.AddFile(files.back().first, files.back().second);
        }
        // Locked (0x60) is a DOS 1 file too.
        files.push_back({"LOCKED", Pattern(400, 99)});
        auto locked = w.AddDos1File(files.back().first, files.back().second);
        // 0x60 has bit 1 (0x02) clear, unlike the 0x42 of a DOS 2 file. Count and start are passed
        // back unchanged.
        w.SetEntry(locked, 0x60, locked.Count, locked.Start);
        w.Finish();

        CDos2 fs;
        ASSERT_EQ(fs.Mount(&disk), 1);
        ScratchDir dir;
        for (const auto& f : files) {
            Extracted x = ExtractNamed(fs, dir, f.first);
            EXPECT_EQ(x.Result, 1) << f.first << ": " << fs.Message;
            EXPECT_EQ(x.Data, f.second) << f.first;
        }
    }
}

TEST(Dos2, Dos1SectorCounts)
{
    struct Case {
        const char* What;
        uint8_t Last; // the last byte of the file's second and last sector
        size_t Bytes;
    };
    // The first sector always gives 125 bytes, and the last byte of the second decides the rest.
    // With 0x80 set, the low seven bits are a count: 0x80 | 40 gives 125 + 40 = 165, and 0xFF asks
    // for 127 but gets 125. Without it the byte is a position, so 0x01 still means a full sector.
    const Case cases[] = {
        {"a short last sector", 0x80 | 40, 165},
        {"a full last sector", 0xFD, 250},
        {"a last sector without the mark is full", 0x01, 250},
        {"a count past the data is cut at 125", 0xFF, 250},
        {"an empty last sector", 0x80, 125},
    };
    for (const Case& c : cases) {
        CMemDisk disk(720, 128);
        Dos2Writer w(disk);
        const Bytes data = Pattern(250, 7);
        auto e = w.AddDos1File("OLD.COM", data);
        w.Finish();
        w.SetCountByte(e.Sectors[1], c.Last);
        CDos2 fs;
        ASSERT_EQ(fs.Mount(&disk), 1);
        ScratchDir dir;
        Extracted x = ExtractNamed(fs, dir, "OLD.COM");
        EXPECT_EQ(x.Result, 1) << c.What << ": " << fs.Message;
        // Fatal, because the comparison below steps 125 bytes into the data and needs at least
        // that many. The smallest expected size is exactly 125.
        ASSERT_EQ(x.Data.size(), c.Bytes) << c.What;
        EXPECT_TRUE(std::equal(x.Data.begin(), x.Data.begin() + 125, data.begin())) << c.What;
    }
}

TEST(Dos2, ABadStartSectorDoesNotStopTheOtherEntries)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    auto bad = w.AddFile("BAD", Pattern(200, 1));
    Bytes good = Pattern(200, 2);
    w.AddFile("GOOD", good);
    w.Finish();
    // Mounting doesn't judge start sectors: BAD is listed as usual and fails only when it is
    // extracted.
    w.SetEntry(bad, 0x42, 2, 0xFFFF);

    CDos2 fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "BAD GOOD");
    ScratchDir dir;
    // The bad file goes first on the same reader, so anything a failure left behind would show in
    // GOOD.
    EXPECT_EQ(ExtractNamed(fs, dir, "BAD").Result, 0);
    Extracted x = ExtractNamed(fs, dir, "GOOD");
    EXPECT_EQ(x.Result, 1);
    EXPECT_EQ(x.Data, good);
}

TEST(Dos2, HostFileThatCannotBeCreated)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("A", Pattern(10, 1));
    w.Finish();
    CDos2 fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    ScratchDir dir;
    // The directory "missing" is never made, and creating a file doesn't create its parent
    // directory.
    std::string path = dir / "missing/A";
    EXPECT_EQ(fs.Extract(path.c_str(), fs.GetRoot()), 0);
    EXPECT_EQ(std::string(fs.Message), "DOS2: Unable to create file '" + path + "'!");
}

TEST(Dos2, MountAgainReplacesTheTree)
{
    CMemDisk one(720, 128), two(720, 128);
    // Each writer is a temporary that ends with its statement. Finish is not called; the test
    // looks at names and extracts no data.
    Dos2Writer(one).AddFile("ONE", Pattern(1, 1));
    Dos2Writer(two).AddFile("TWO", Pattern(1, 2));
    CDos2 fs;
    ASSERT_EQ(fs.Mount(&one), 1);
    ASSERT_EQ(fs.Mount(&two), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "TWO");
}

} // namespace
