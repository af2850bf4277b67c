// JonW menu: boot counts 40, 41 or 47, up to ten entries in sectors 48-49,
// each entry's count checked against its program's boot record; every entry
// becomes a small ATR image.
#include "builder/loaders.h"
#include "fs/jonw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds JonW menu disks in memory, mounts them with CJonw and checks recognition, the directory,
// the names and the extracted images. A program's length is stored twice, in the directory and in
// its own boot record, so tests that move or resize an entry have to set both unless the
// disagreement is what they test. Entries checks the links of the mounted list and hands out its
// nodes in order. Faults in a single entry show up in Extract, while Mount fails only for the disk
// as a whole.
std::vector<MenuNode*> Entries(CFs& fs)
{
    std::vector<MenuNode*> out;
    FsNode* prev = nullptr;
    for (FsNode* n = fs.GetRoot(); n; n = n->Next) {
        EXPECT_EQ(n->Prev, prev);
        EXPECT_EQ(n->Child, nullptr);
        MenuNode* m = dynamic_cast<MenuNode*>(n);
        EXPECT_NE(m, nullptr);
        out.push_back(m);
        prev = n;
    }
    return out;
}

TEST(JonwTest, ListsAndExtractsEveryProgram)
{
    CMemDisk disk(720, 128);
    // 255 is the largest count that fits in the size byte, and 1 is the smallest that does not end
    // the directory.
    std::vector<MenuProgram> programs = {{"MY GAME", 4, 1}, {"B/W.V2", 1, 2}, {"LONG ONE", 255, 3}};
    std::vector<int> starts = LayJonwMenu(disk, programs);
    CJonw fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    std::vector<MenuNode*> entries = Entries(fs);
    ASSERT_EQ(entries.size(), 3u);
    // The slash and the dot both become underscores, and spaces are dropped.
    std::vector<std::string> names = {"MYGAME.atr", "B_W_V2.atr", "LONGONE.atr"};
    ScratchDir dir;
    for (size_t i = 0; i < entries.size(); i++) {
        SCOPED_TRACE(programs[i].Title);
        EXPECT_EQ(entries[i]->Name, names[i]);
        EXPECT_EQ(entries[i]->StartSector, uint32_t(starts[i]));
        // The count is already in the node after mounting, before anything is extracted.
        EXPECT_EQ(entries[i]->SectorCount, uint32_t(programs[i].Sectors));
        std::string path = dir / std::to_string(i);
        ASSERT_EQ(fs.Extract(path.c_str(), entries[i]), 1) << fs.Message;
        EXPECT_EQ(ReadBytes(path), MenuEntryAtr(SectorRun(disk, starts[i], programs[i].Sectors)));
    }
}

TEST(JonwTest, RecognisesThreeBootCounts)
{
    // The list holds the direct neighbours of the accepted counts, so a range test such as 40 to
    // 47 in the reader would be noticed at 42 and 46.
    for (int boot : {0, 3, 39, 40, 41, 42, 46, 47, 48, 255}) {
        SCOPED_TRACE(boot);
        CMemDisk disk(720, 128);
        LayJonwMenu(disk, {{"X", 1, 1}}, boot);
        CJonw fs;
        bool menu = boot == 40 || boot == 41 || boot == 47;
        EXPECT_EQ(fs.Mount(&disk), menu ? 1 : 0);
        if (!menu) {
            EXPECT_STREQ(fs.Message, "JONW: Can't identify disk as a JonW menu!");
        }
    }
}

// The directory ends at the first size of 0 or after ten entries. With five programs and the size
// of entry 2 cleared, entries 0 and 1 are listed and the two behind the gap are not.
TEST(JonwTest, DirectoryLength)
{
    struct Case {
        const char* What;
        int Programs;
        int ZeroAt; // entry whose size byte becomes 0, or -1
        size_t Listed;
    } cases[] = {
        {"an empty directory", 0, -1, 0},
        {"a size of 0 ends the list", 5, 2, 2},
        {"ten entries; byte 10 is a start byte, not an eleventh size", 10, -1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(720, 128);
        std::vector<MenuProgram> programs;
        for (int i = 0; i < c.Programs; i++)
            programs.push_back({"P" + std::to_string(i), 3, uint32_t(i)});
        LayJonwMenu(disk, programs);
        // The start sector is set to 100 rather than 0, so it is the size alone that ends the
        // list.
        if (c.ZeroAt >= 0)
            SetJonwEntry(disk, c.ZeroAt, 0, 100);
        CJonw fs;
        // A directory without entries still mounts; only its list is empty.
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        EXPECT_EQ(Entries(fs).size(), c.Listed);
    }
}

// A title ends at its first 0 byte or after 20 bytes. The top bit of each character is dropped, so
// 0xC8 and 0xC9 become 0x48 and 0x49, H and I. A title that gives no characters is named out.
TEST(JonwTest, Titles)
{
    struct Case {
        Bytes Raw;
        const char* Name;
    } cases[] = {
        {Bytes{'M', 'Y', ' ', 'G', 'A', 'M', 'E'}, "MYGAME.atr"},
        {Bytes(20, 'T'), "TTTTTTTTTTTTTTTTTTTT.atr"}, // 20 bytes, no 0: used whole
        {Bytes{'A', 0, 'B'}, "A.atr"},                 // ends at the 0 byte
        {Bytes{}, "out.atr"},
        {Bytes{0xC8, 0xC9}, "HI.atr"},                 // inverse video dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CMemDisk disk(720, 128);
        // A second entry behind: its size byte must not run into the title.
        LayJonwMenu(disk, {{"", 1, 1}, {"NEXT", 1, 2}});
        // Replaces the empty title with the raw bytes of the case, including any 0 inside them.
        SetJonwTitle(disk, 0, c.Raw);
        CJonw fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        ASSERT_NE(fs.GetRoot(), nullptr);
        EXPECT_EQ(fs.GetRoot()->Name, c.Name);
        ASSERT_NE(fs.GetRoot()->Next, nullptr);
        // A title of full length must not spill over into the entry that follows it.
        EXPECT_EQ(fs.GetRoot()->Next->Name, "NEXT.atr");
    }
}

// Breaks the middle entry of three, so that one intact entry lies before it and one behind it. In
// the mismatch message the boot record's count comes first and the directory's second: 5<>4.
TEST(JonwTest, EntryFailuresLeaveTheOthers)
{
    struct Case {
        const char* What;
        int Sectors; // size byte of the broken entry
        int Start;   // its first sector; -1: where the builder put it
        // No count is written into sector 719 for the run past the disk, so that case expects the
        // message about the end of the disk without having made the two counts agree.
        int Record;  // byte 1 of that sector, or -1 to leave it
        const char* Message; // after "JONW: File '<path>'"
    } cases[] = {
        {"boot record disagrees", 4, -1, 5, " Mismatched length (5<>4)!"},
        {"run past the disk", 3, 719, -1, " goes past last sector!"},
        {"start sector 0", 2, 0x0000, -1,
         " can't read its first sector because\nDISK: Reading non-existent sector: 0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(720, 128);
        std::vector<MenuProgram> programs = {{"A", 4, 1}, {"B", 4, 2}, {"C", 4, 3}};
        std::vector<int> starts = LayJonwMenu(disk, programs);
        // An explicit start of 0 is a case of its own, which is why -1 and not 0 means the
        // builder's choice.
        int start = c.Start >= 0 ? c.Start : starts[1];
        SetJonwEntry(disk, 1, c.Sectors, start);
        // Comes after the entry has been moved, because the count belongs in the sector where the
        // entry now starts.
        if (c.Record >= 0)
            SetRunLength(disk, start, c.Record);
        CJonw fs;
        // The broken entry does not stop the mount, and it stays in the list with the others.
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        std::vector<MenuNode*> entries = Entries(fs);
        ASSERT_EQ(entries.size(), 3u);
        ScratchDir dir;
        std::string bad = dir / "bad";
        EXPECT_EQ(fs.Extract(bad.c_str(), entries[1]), 0);
        EXPECT_EQ(std::string(fs.Message), "JONW: File '" + bad + "'" + c.Message);
        EXPECT_FALSE(PathExists(bad));
        // These are extracted after the failed one, so they also show that the failure leaves
        // nothing behind that disturbs the next call.
        for (int i : {0, 2}) {
            std::string path = dir / std::to_string(i);
            ASSERT_EQ(fs.Extract(path.c_str(), entries[size_t(i)]), 1) << fs.Message;
            EXPECT_EQ(ReadBytes(path), MenuEntryAtr(SectorRun(disk, starts[size_t(i)], 4)));
        }
    }
}

TEST(JonwTest, RunAtTheEndOfTheDisk)
{
    CMemDisk disk(720, 128);
    LayJonwMenu(disk, {{"END", 1, 1}});
    // Sectors 718, 719 and 720 make up the run, so its last sector is the last of the disk.
    SetJonwEntry(disk, 0, 3, 718);
    // Without this the boot record would not match the size of 3 in the directory, and the length
    // check would refuse the entry.
    SetRunLength(disk, 718, 3);
    CJonw fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    ScratchDir dir;
    ASSERT_EQ(fs.Extract((dir / "e").c_str(), fs.GetRoot()), 1) << fs.Message;
    EXPECT_EQ(ReadBytes(dir / "e"), MenuEntryAtr(SectorRun(disk, 718, 3)));
}

// The directory needs sectors 48 and 49. A disk of 48 sectors lacks 49, which is 0031 in the
// message, and one of 47 already lacks 48, which is 0030.
TEST(JonwTest, RefusesOtherDisks)
{
    struct Case {
        const char* What;
        int Sectors;
        int SectorSize;
        const char* Message;
    } cases[] = {
        {"double density", 720, 256, "JONW: Can't process DD disk!"},
        {"directory cut short", 48, 128,
         "JONW: Can't read directory because\nDISK: Reading non-existent sector: 0031"},
        {"no directory at all", 47, 128,
         "JONW: Can't read directory because\nDISK: Reading non-existent sector: 0030"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(c.Sectors, c.SectorSize);
        // With an accepted boot count, none of these disks can be refused for its count, so the
        // messages come from the sector size or the directory.
        SetBootSectorCount(disk, 40);
        CJonw fs;
        EXPECT_EQ(fs.Mount(&disk), 0);
        EXPECT_STREQ(fs.Message, c.Message);
        EXPECT_EQ(fs.GetRoot(), nullptr);
    }
}

TEST(JonwTest, ExistingFileIsNotReplaced)
{
    CMemDisk disk(720, 128);
    LayJonwMenu(disk, {{"GAME", 4, 1}});
    CJonw fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    ScratchDir dir;
    std::string taken = dir / "taken";
    WriteBytes(taken, Bytes{9});
    EXPECT_EQ(fs.Extract(taken.c_str(), fs.GetRoot()), 0);
    // The ATR writer refuses the existing file, and its message follows the reader's own.
    EXPECT_EQ(std::string(fs.Message),
              "JONW: File '" + taken + "' can't create because\nATR: File already exists! '" + taken + "'");
    EXPECT_EQ(ReadBytes(taken), Bytes{9});
}

} // namespace
