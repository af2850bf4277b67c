// MyDOS reader: subdirectories, the link width by disk size, and the bounds
// that keep a damaged directory structure finite.
#include "builder/builder.h"
#include "builder/dosfs.h"
#include "fs/dos2.h"
#include "fs/dosm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Looks up a path such as GAMES/DEEP/B.COM one part per call, going down through Child. The first
// sibling that matches a part is final: if the rest isn't found below it, a later sibling of the
// same name is not tried. A part below a node without children gives null.
FsNode* Find(FsNode* list, const std::string& path)
{
    size_t slash = path.find('/');
    std::string head = path.substr(0, slash);
    for (FsNode* n = list; n; n = n->Next)
        if (n->Name == head)
            return slash == std::string::npos ? n : Find(n->Child, path.substr(slash + 1));
    return nullptr;
}

struct Extracted {
    int Result;
    Bytes Data;
    std::string Path;
};

// Works with either reader. The host file is always "out", since the name may hold slashes that
// would call for host directories. Extractions into one scratch directory therefore share a file,
// and the data is read back before the next one.
template <class Fs> Extracted ExtractNamed(Fs& fs, const ScratchDir& dir, const std::string& name)
{
    FsNode* node = Find(fs.GetRoot(), name);
    EXPECT_NE(node, nullptr) << name;
    // EXPECT_NE doesn't stop the function, so a missing node must not reach Extract.
    if (!node)
        return {0, {}, ""};
    std::string path = dir / "out";
    int result = fs.Extract(path.c_str(), node);
    return {result, ReadBytes(path), path};
}

TEST(DosM, SubdirectoriesReadBackOnEveryDiskSize)
{
    struct Geometry {
        int Sectors, Size;
    } geometries[] = {{720, 128}, {1040, 128}, {720, 256}, {1040, 256}, {4000, 256}, {8191, 128}};
    for (const Geometry& g : geometries) {
        CMemDisk disk(g.Sectors, g.Size);
        MyDosWriter w(disk);
        // A big file first, so that on the large disks the later ones lie
        // above sector 1023 and need the wide links.
        Bytes big = Pattern(size_t(g.Sectors - 400) * size_t(g.Size - 3) * 3 / 4, 1);
        Bytes a = Pattern(300, 2), b = Pattern(1000, 3), c = Pattern(7, 4);
        w.AddFile("BIG.DAT", big);
        int games = w.MkDir("GAMES");
        w.AddFile("A.COM", a, games);
        int deep = w.MkDir("DEEP", games);
        w.AddFile("B.COM", b, deep);
        // Added last but to the main directory, so it must show up beside GAMES and not inside it.
        w.AddFile("C.TXT", c);
        w.Finish();

        CDosM fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        EXPECT_EQ(DescribeTree(fs.GetRoot()), "BIG.DAT GAMES[A.COM DEEP[B.COM]] C.TXT");
        FsNode* gamesNode = Find(fs.GetRoot(), "GAMES");
        EXPECT_EQ(gamesNode->Flags, FSN_DIR);
        ScratchDir dir;
        const std::pair<const char*, const Bytes*> files[] = {
            {"BIG.DAT", &big}, {"GAMES/A.COM", &a}, {"GAMES/DEEP/B.COM", &b}, {"C.TXT", &c}};
        for (const auto& f : files) {
            Extracted x = ExtractNamed(fs, dir, f.first);
            EXPECT_EQ(x.Result, 1)
                << g.Sectors << "x" << g.Size << " " << f.first << ": " << fs.Message;
            EXPECT_TRUE(x.Data == *f.second) << g.Sectors << "x" << g.Size << " " << f.first;
        }
    }
}

TEST(DosM, LinkWidthFollowsTheDiskSize)
{
    struct Case {
        int Sectors;
        uint8_t High, Low;
        // Reached as High's kept bits times 256 plus Low: 0x07 and 0x10 give 0x310 when two bits
        // are kept and 0x710 when five are. On the 944-sector disk 0x710 is sector 1808, past the
        // end, so that case must fail.
        int Next; // the sector the link must reach
    } cases[] = {
        {943, 0x07, 0x10, 0x310}, // 10 bits: 0x07 & 0x03
        {943, 0xFF, 0x10, 0x310}, // a DOS 2 file number in the upper bits is ignored
        {944, 0x07, 0x10, 0x710}, // 13 bits from 944 sectors on
        {2000, 0x07, 0x10, 0x710},  {2000, 0xE7, 0x10, 0x710},  // bits 7-5 are ignored too
        {8192, 0x1F, 0xFF, 0x1FFF}, {9000, 0x3F, 0xFF, 0x1FFF}, // nothing wider than 13 bits
    };
    for (const Case& c : cases) {
        CMemDisk disk(c.Sectors, 128);
        MyDosWriter w(disk);
        int first = w.Allocate();
        // The entry is made by hand with a count of two sectors, and just the first is allocated.
        // The second is wherever the link under test leads.
        w.AddEntry(0x42, "T", 2, first);
        w.Finish();
        disk.Put(first, {'A', 'A', 'A', 0, 0, 0});
        // Link high, link low and count are the last three bytes of the sector; 3 is the number of
        // data bytes, without an end mark.
        disk.Put(first, 125, {c.High, c.Low, 0x03});
        if (c.Next <= c.Sectors) {
            disk.Put(c.Next, {'B', 'B'});
            // 0x82 is two bytes with the end mark, so a correct link gives AAABB.
            disk.Put(c.Next, 125, {0, 0, 0x82});
        }

        CDosM fs;
        ASSERT_EQ(fs.Mount(&disk), 1);
        ScratchDir dir;
        Extracted x = ExtractNamed(fs, dir, "T");
        if (c.Next <= c.Sectors) {
            EXPECT_EQ(x.Result, 1) << c.Sectors << ": " << fs.Message;
            EXPECT_EQ(x.Data, Bytes({'A', 'A', 'A', 'B', 'B'})) << c.Sectors;
        } else {
            // Nothing can be written to a sector the disk doesn't have. Here the sector number in
            // the error message shows how many bits of the link were used.
            char expected[128];
            std::snprintf(expected, sizeof expected,
                          "DOSM: Corrupted file '%s'\nDISK: Reading non-existent sector: %04X\n",
                          x.Path.c_str(), unsigned(c.Next));
            EXPECT_EQ(x.Result, 0);
            EXPECT_STREQ(fs.Message, expected);
        }
    }
}

TEST(DosM, ReadsDos2DisksAndIgnoresFileNumbers)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("ONE", Pattern(10, 1));
    Bytes data = Pattern(500, 2);
    auto e = w.AddFile("TWO", data);
    w.Finish();
    // 500 bytes take four sectors; this changes the third. The file number shares a byte with the
    // upper link bits, so the reader has to mask it off to find the next sector.
    w.SetFileNumber(e.Sectors[2], 9); // DOS 2 would call this another file's sector

    CDosM fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "ONE TWO");
    ScratchDir dir;
    Extracted x = ExtractNamed(fs, dir, "TWO");
    EXPECT_EQ(x.Result, 1) << fs.Message;
    EXPECT_EQ(x.Data, data);

    CDos2 dos2;
    ASSERT_EQ(dos2.Mount(&disk), 1);
    std::string path = dir / "dos2";
    // The second node is TWO. The same disk fails here, which proves that the changed number is
    // really on it and that the success above comes from ignoring it.
    EXPECT_EQ(dos2.Extract(path.c_str(), dos2.GetRoot()->Next), 0);
}

TEST(DosM, OnlyExactFlagsAreSpecial)
{
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    int sub = w.MkDir("SUB");
    w.AddFile("IN", Pattern(3, 1), sub);
    // Writes an ordinary file and then replaces just the flag in its entry, keeping count and
    // start.
    auto flagged = [&](uint8_t flag, const char* name) {
        auto e = w.AddFile(name, Pattern(3, flag));
        w.SetEntry(e, flag, e.Count, e.Start);
    };
    flagged(0x30, "F30");
    flagged(0x90, "F90");
    flagged(0x80, "GONE");
    flagged(0x42, "F42");
    // 0x30 contains the directory bit 0x10. If bits were tested instead of the whole byte, this
    // entry would show IN as its child.
    w.AddEntry(0x30, "NOTDIR", 8, sub); // names the directory's sectors, but is a file
    w.Finish();

    CDosM fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    // 0x30 and 0x90 are files, while exactly 0x10 is a directory and exactly 0x80 is left out.
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "SUB[IN] F30 F90 F42 NOTDIR");
    auto* node = dynamic_cast<DosMNode*>(Find(fs.GetRoot(), "SUB"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Status, 0x10);
    EXPECT_EQ(node->SectorCount, 8);
    EXPECT_EQ(node->StartSector, sub);
}

TEST(DosM, Dos1FilesAreReadTheDos1Way)
{
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    const Bytes old = Pattern(300, 1), fresh = Pattern(300, 2), inner = Pattern(700, 3);
    w.AddDos1File("OLD.COM", old);
    w.AddFile("NEW.COM", fresh);
    int sub = w.MkDir("SUB");
    // The choice between the two ways of reading is made for each entry, inside subdirectories
    // too. At 700 bytes the file has full sectors before its last, where the two ways differ.
    w.AddDos1File("INNER.COM", inner, sub);
    w.Finish();
    CDosM fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    ScratchDir dir;
    EXPECT_EQ(ExtractNamed(fs, dir, "OLD.COM").Data, old);
    EXPECT_EQ(ExtractNamed(fs, dir, "NEW.COM").Data, fresh);
    EXPECT_EQ(ExtractNamed(fs, dir, "SUB/INNER.COM").Data, inner);
}

TEST(DosM, EmptySubdirectoryIsALeaf)
{
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    w.MkDir("EMPTY");
    w.Finish();
    CDosM fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "EMPTY/");
    // The engine extracts it like a file: its sectors are followed as a chain.
    ScratchDir dir;
    Extracted x = ExtractNamed(fs, dir, "EMPTY");
    EXPECT_EQ(x.Result, 0);
    // The directory's first sector is empty, so its link bytes are zero while the entry counts
    // eight sectors. The chain breaks at the first link.
    EXPECT_EQ(std::string(fs.Message),
              "DOSM: Corrupted file '" + x.Path + "' (invalid sector 0000)");
}

TEST(DosM, UnreadableSubdirectoriesAreLeftOut)
{
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    w.AddFile("FIRST", Pattern(3, 1));
    // Start sector 5000 is far past the disk's 720, so not even the first entry can be read.
    w.AddEntry(0x10, "OUTSIDE", 8, 5000);
    // A directory whose last four sectors lie past the end of the disk; its
    // first four hold entries, one of them a directory with a file of its own.
    int inner = w.MkDir("INNER");
    w.AddFile("X", Pattern(3, 2), inner);
    // CUT begins at sector 717, so four of its eight sectors exist and hold 32 readable entries.
    // Each names INNER, so the reader has built nodes with children by the time sector 721 fails,
    // and all of them have to be dropped again.
    for (int s = 717; s <= 720; s++)
        for (int k = 0; k < 8; k++) {
            // Flag, count and start sector, then the name. Both numbers have their low byte first,
            // which is why the start is stored in two steps below.
            Bytes entry = {0x10, 8, 0, 0, 0, 'S', 'U', 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            entry[3] = uint8_t(inner);
            entry[4] = uint8_t(inner >> 8);
            disk.Put(s, 16 * k, entry);
        }
    w.AddEntry(0x10, "CUT", 8, 717);
    w.AddFile("LAST", Pattern(3, 3));
    w.Finish();

    CDosM fs;
    // A failure below the main directory doesn't fail the mount, and reading goes on with LAST.
    // The message left is that of the later failure, CUT: slot 32 is 0020 and sector 721 is 02D1.
    EXPECT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "FIRST INNER[X] LAST");
    EXPECT_STREQ(fs.Message, "DOSM: Can't read directory entry 0020 because\n"
                             "DISK: Reading non-existent sector: 02D1");
}

TEST(DosM, UnreadableMainDirectoryFailsTheMount)
{
    // Sector 361, the directory's first, is just past the end of this disk. Unlike a bad
    // subdirectory, this fails the whole mount.
    CMemDisk disk(360, 128);
    CDosM fs;
    EXPECT_EQ(fs.Mount(&disk), 0);
    EXPECT_STREQ(fs.Message, "DOSM: Can't read directory entry 0000 because\n"
                             "DISK: Reading non-existent sector: 0169");
}

TEST(DosM, SharedDirectoriesShowTheirFilesUnderEachName)
{
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    int shared = w.MkDir("ONE");
    w.AddFile("F", Pattern(3, 1), shared);
    // A second entry with the same start sector. It names no ancestor of itself, so it is read
    // again in full.
    w.AddEntry(0x10, "TWO", 8, shared);
    w.Finish();
    CDosM fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "ONE[F] TWO[F]");
    EXPECT_NE(Find(fs.GetRoot(), "ONE/F"), Find(fs.GetRoot(), "TWO/F")); // two copies
}

TEST(DosM, DirectoriesThatContainAnAncestorAreKeptWithoutChildren)
{
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    int a = w.MkDir("A");
    int b = w.MkDir("B", a);
    // An entry put into B that names B's own sectors. UP and TOP lead back to A and to the main
    // directory in the same way; the last argument is the directory that receives the entry.
    w.AddEntry(0x10, "SELF", 8, b, b);
    w.AddEntry(0x10, "UP", 8, a, b);
    w.AddEntry(0x10, "TOP", 8, LinkedDosWriter::kMainDir, b);
    w.AddEntry(0x10, "SIDE", 8, a); // A again, from the main directory: not a loop
    w.AddFile("F", Pattern(3, 1), b);
    w.Finish();

    CDosM fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    // A loop is judged along the path from the main directory, not by what has been seen anywhere:
    // SIDE starts at A's sectors and is still opened, but UP inside it is not. The closed entries
    // stay in the tree as directories without children.
    EXPECT_EQ(DescribeTree(fs.GetRoot()), "A[B[SELF/ UP/ TOP/ F]] SIDE[B[SELF/ UP/ TOP/ F]]");
}

TEST(DosM, NestingStopsAtTheDepthLimit)
{
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    int dir = LinkedDosWriter::kMainDir;
    // Six levels more than the limit, each directory inside the one before, so that BOTTOM lies
    // out of reach.
    for (int i = 0; i < kMaxTreeDepth + 6; i++)
        dir = w.MkDir("D" + std::to_string(i), dir);
    w.AddFile("BOTTOM", Pattern(3, 1), dir);
    w.Finish();

    CDosM fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(TreeDepth(fs.GetRoot()), kMaxTreeDepth);
    const FsNode* n = fs.GetRoot();
    // The root is level 1 and holds D0, so kMaxTreeDepth - 1 steps down lead to the last level and
    // the name D(kMaxTreeDepth - 1). That directory is kept with its flag but not opened.
    for (int level = 1; level < kMaxTreeDepth; level++)
        n = n->Child;
    EXPECT_EQ(n->Name, "D" + std::to_string(kMaxTreeDepth - 1));
    EXPECT_EQ(n->Flags, FSN_DIR);
    EXPECT_EQ(n->Child, nullptr);
}

TEST(DosM, FanOutOfSharedDirectoriesStopsAtTheNodeBudget)
{
    // 64 entries that all name one directory, whose 64 entries all name a
    // second one, whose 64 entries all name a third of 64 files: 64^4 nodes.
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    // Plain runs of eight sectors, the size of a directory. Nothing names them until the entries
    // below do.
    int d1 = w.AllocateRun(8), d2 = w.AllocateRun(8), d3 = w.AllocateRun(8);
    int file = w.AddFile("X", Pattern(3, 1), d3).Start;
    // Starts at 1 because X already has slot 0, which makes 64 entries in d3. They all name X's
    // one sector, so the disk needs no more data.
    for (int i = 1; i < 64; i++)
        w.AddEntry(0x42, "X" + std::to_string(i), 1, file, d3);
    // Each pass adds one entry at each of three levels: the main directory leads to d1, d1 to d2,
    // and d2 to d3.
    for (int i = 0; i < 64; i++) {
        w.AddEntry(0x10, "A" + std::to_string(i), 8, d1);
        w.AddEntry(0x10, "B" + std::to_string(i), 8, d2, d1);
        w.AddEntry(0x10, "C" + std::to_string(i), 8, d3, d2);
    }
    w.Finish();

    CDosM fs;
    // Reaching the budget is not a failure: Mount returns 1, the tree holds exactly kMaxTreeNodes
    // nodes, and the message tells that it was cut.
    ASSERT_EQ(fs.Mount(&disk), 1);
    EXPECT_EQ(CountNodes(fs.GetRoot()), kMaxTreeNodes);
    EXPECT_STREQ(fs.Message, "DOSM: Too many directory entries, the tree stops at 100000!");
    // The next mount has its whole budget again.
    ASSERT_EQ(fs.Mount(&disk), 1);
    // The same number again also shows that the first tree was replaced and not added to.
    EXPECT_EQ(CountNodes(fs.GetRoot()), kMaxTreeNodes);
}

TEST(DosM, ExtractionMessagesCarryTheMyDosTag)
{
    struct Case {
        const char* What;
        std::function<void(MyDosWriter&, const LinkedDosWriter::Entry&)> Damage;
        const char* Message; // after the path
    } cases[] = {
        {"link to 0",
         [](MyDosWriter& w, const LinkedDosWriter::Entry& e) { w.SetNext(e.Sectors[0], 0); },
         "' (invalid sector 0000)"},
        {"early end mark",
         [](MyDosWriter& w, const LinkedDosWriter::Entry& e) {
             // 0xFD is 125 bytes with the end mark, set on the first of the two sectors that 200
             // bytes need.
             w.SetCountByte(e.Sectors[0], 0xFD);
         },
         "' (unexpected EOF)"},
        {"links on after the count",
         [](MyDosWriter& w, const LinkedDosWriter::Entry& e) {
             // 0x10 is 16 bytes without an end mark. With the mark still in place the link would
             // not matter; mark and zero link must both be gone for this error.
             w.SetCountByte(e.Sectors[1], 0x10);
             w.SetNext(e.Sectors[1], 0x2AB);
         },
         "' (expected EOF, code 10, next sector 02AB)"},
        {"link past the disk",
         [](MyDosWriter& w, const LinkedDosWriter::Entry& e) { w.SetNext(e.Sectors[0], 0x3FF); },
         "'\nDISK: Reading non-existent sector: 03FF\n"},
    };
    for (const Case& c : cases) {
        CMemDisk disk(720, 128);
        MyDosWriter w(disk);
        auto e = w.AddFile("F", Pattern(200, 1));
        w.Finish();
        c.Damage(w, e);
        CDosM fs;
        ASSERT_EQ(fs.Mount(&disk), 1);
        ScratchDir dir;
        Extracted x = ExtractNamed(fs, dir, "F");
        EXPECT_EQ(x.Result, 0) << c.What;
        // The cases hold just the text from the closing quote on, since the host path differs from
        // one scratch directory to the next.
        EXPECT_EQ(std::string(fs.Message), "DOSM: Corrupted file '" + x.Path + c.Message) << c.What;
    }

    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    w.AddFile("F", Pattern(200, 1));
    CDosM fs;
    ASSERT_EQ(fs.Mount(&disk), 1);
    ScratchDir dir;
    // The directory "missing" doesn't exist, so the host file can't be created, and the message
    // must carry this reader's tag as well.
    std::string path = dir / "missing/F";
    EXPECT_EQ(fs.Extract(path.c_str(), fs.GetRoot()), 0);
    EXPECT_EQ(std::string(fs.Message), "DOSM: Unable to create file '" + path + "'!");
}

} // namespace
