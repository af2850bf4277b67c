// HowFen menu: up to 20 entries in the ten-sector menu area, titles in
// screen code, each entry's run length in its own boot record; every entry
// becomes a small ATR image.
#include "builder/loaders.h"
#include "disk/atr.h"
#include "fs/howf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds small menu disks in memory, mounts them with CHowf and checks the listed entries, their
// names and the images extracted from them. Most tests lay out a valid menu, patch single fields
// of it where a case needs that, and then mount. Entries turns the mounted tree into a vector
// whose pointers are the tree's own nodes, so its file system has to outlive them. Expected images
// are made from the sectors of the same disk, so a test passes only if the extracted run starts
// and ends at the right sector.
std::vector<MenuNode*> Entries(CFs& fs)
{
    std::vector<MenuNode*> out;
    FsNode* prev = nullptr;
    for (FsNode* n = fs.GetRoot(); n; n = n->Next) {
        // prev starts as null, so this also checks that the first entry has nothing before it.
        EXPECT_EQ(n->Prev, prev);
        EXPECT_EQ(n->Child, nullptr);
        // The cast gives null for any other node type. EXPECT goes on after a failure, so the
        // vector still has one element for each node and its size can be compared with the
        // expected count.
        MenuNode* m = dynamic_cast<MenuNode*>(n);
        EXPECT_NE(m, nullptr);
        out.push_back(m);
        prev = n;
    }
    return out;
}

// Gives the names in list order without checking the links between nodes, which is left to
// Entries.
std::vector<std::string> Names(CFs& fs)
{
    std::vector<std::string> out;
    for (FsNode* n = fs.GetRoot(); n; n = n->Next)
        out.push_back(n->Name);
    return out;
}

TEST(HowfTest, ListsAndExtractsEveryProgram)
{
    CMemDisk disk(720, 128);
    std::vector<MenuProgram> programs = {{"FIRST GAME", 5, 1}, {"ZAXX-2", 1, 2}, {"PAC.MAN", 40, 3}};
    std::vector<int> starts = LayHowfMenu(disk, programs);
    CHowf fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    // Spaces are dropped from a title, the dot inside PAC.MAN becomes an underscore, the hyphen
    // stays, and .atr is appended.
    EXPECT_EQ(Names(fs), (std::vector<std::string>{"FIRSTGAME.atr", "ZAXX-2.atr", "PAC_MAN.atr"}));
    std::vector<MenuNode*> entries = Entries(fs);
    // This has to stop the test, because the loop below uses the entry index for programs and
    // starts as well.
    ASSERT_EQ(entries.size(), 3u);
    ScratchDir dir;
    for (size_t i = 0; i < entries.size(); i++) {
        SCOPED_TRACE(programs[i].Title);
        EXPECT_EQ(entries[i]->StartSector, uint32_t(starts[i]));
        std::string path = dir / std::to_string(i);
        ASSERT_EQ(fs.Extract(path.c_str(), entries[i]), 1) << fs.Message;
        EXPECT_EQ(ReadBytes(path), MenuEntryAtr(SectorRun(disk, starts[i], programs[i].Sectors)));
        // The engine identifies it as a disk one level deeper.
        CAtr image;
        ASSERT_EQ(image.Load(path.c_str(), 1, 1), 1) << image.Message;
        EXPECT_EQ(image.GetSectorCount(), programs[i].Sectors);
        // The first sector of the run becomes sector 1 of the image, so the run length in its boot
        // record is now the image's boot sector count: 5 of 5 for the first program.
        EXPECT_EQ(image.GetBootSectorCount(), programs[i].Sectors);
    }
}

// Three things end the list, whichever comes first: the count byte, a first sector of 0, and the
// limit of 20 entries. With 5 programs and a count of 2 the count decides; with 20 programs and a
// count of 25 the limit does.
TEST(HowfTest, EntryListEnds)
{
    struct Case {
        const char* What;
        int Programs; // laid out
        int Count;    // byte 809 afterwards
        int ZeroAt;   // entry whose first sector becomes 0, or -1
        size_t Listed;
    } cases[] = {
        {"a first sector of 0 ends the list", 3, 3, 1, 1},
        {"the count ends the list", 5, 2, -1, 2},
        {"count 0", 3, 0, -1, 0},
        {"no entry past the 20th", 20, 25, -1, 20},
        {"count 255", 20, 255, -1, 20},
        {"a zero in the first entry", 4, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(720, 128);
        std::vector<MenuProgram> programs;
        for (int i = 0; i < c.Programs; i++)
            programs.push_back({"P" + std::to_string(i), 2, uint32_t(i)});
        LayHowfMenu(disk, programs);
        // Replaces the count that the layout wrote, so a case can claim fewer or more entries than
        // were laid out.
        SetHowfCount(disk, c.Count);
        if (c.ZeroAt >= 0)
            SetHowfStart(disk, c.ZeroAt, 0);
        CHowf fs;
        // An empty list is still a menu: the cases with count 0 and with a zero in the first entry
        // have to mount as well.
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        EXPECT_EQ(Entries(fs).size(), c.Listed);
    }
}

// The high bit goes first, then values up to 0x40 gain 0x20 and higher ones stay. So 0x21 becomes
// 0x41, an A, while 0xC1 loses its top bit and is already 0x41. A title byte of 0 turns into 0x20,
// a space, and spaces do not reach the name.
TEST(HowfTest, TitlesAreScreenCode)
{
    struct Case {
        Bytes Raw;
        const char* Name;
    } cases[] = {
        {{0x21, 0x2E, 0x33}, "ANS.atr"},          // the rest converts to spaces
        {{}, "out.atr"},                          // spaces only
        {{0x41, 0x5A}, "AZ.atr"},                 // above 0x40: unchanged
        {{0x40}, "`.atr"},                        // 0x40 becomes 0x60
        {{0x0E, 0x2A, 0x0F, 0x1A}, "_J__.atr"},   // . J / : sanitised
        {{0xC1, 0xE2}, "Ab.atr"},                 // inverse video dropped
        {Bytes(25, 0x22), "BBBBBBBBBBBBBBBBBBBBBBBBB.atr"}, // all 25 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CMemDisk disk(720, 128);
        LayHowfMenu(disk, {{"", 1, 1}});
        // The raw bytes go in after the layout, so no conversion by the builder stands between the
        // case and the reader.
        SetHowfTitle(disk, 0, c.Raw);
        CHowf fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        ASSERT_NE(fs.GetRoot(), nullptr);
        EXPECT_EQ(fs.GetRoot()->Name, c.Name);
    }
}

// Sectors count from 1, so a run ends at start + length - 1. Start 718 with 3 sectors ends at 720,
// the last one, and fits; start 719 with 3 ends at 721 and does not.
TEST(HowfTest, RunAtTheEndOfTheDisk)
{
    struct Case {
        int Start;
        int Run;
        bool Fits;
    } cases[] = {{718, 3, true}, {719, 3, false}, {720, 1, true}, {720, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Start);
        CMemDisk disk(720, 128);
        LayHowfMenu(disk, {{"LAST", 1, 1}});
        SetHowfStart(disk, 0, c.Start);
        disk.Put(c.Start, Pattern(128, 4));
        // Must follow the Put, whose pattern fills the whole sector and would overwrite the run
        // length.
        SetRunLength(disk, c.Start, c.Run);
        CHowf fs;
        // Mounting succeeds even when the run does not fit; the length only matters once the entry
        // is extracted.
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        ScratchDir dir;
        std::string path = dir / "e";
        if (c.Fits) {
            ASSERT_EQ(fs.Extract(path.c_str(), fs.GetRoot()), 1) << fs.Message;
            EXPECT_EQ(ReadBytes(path), MenuEntryAtr(SectorRun(disk, c.Start, c.Run)));
        } else {
            EXPECT_EQ(fs.Extract(path.c_str(), fs.GetRoot()), 0);
            EXPECT_EQ(std::string(fs.Message), "HOWF: File '" + path + "' goes past last sector!");
            // A refused entry must not leave an empty or partial file behind.
            EXPECT_FALSE(PathExists(path));
        }
    }
}

TEST(HowfTest, EmptyRunGivesAnImageOfNoSectors)
{
    CMemDisk disk(720, 128);
    LayHowfMenu(disk, {{"NONE", 0, 1}});
    CHowf fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    ScratchDir dir;
    ASSERT_EQ(fs.Extract((dir / "e").c_str(), fs.GetRoot()), 1) << fs.Message;
    EXPECT_EQ(ReadBytes(dir / "e"), MenuEntryAtr({}));
    // The 16 bytes are the ATR header alone, with no sector data after it.
    EXPECT_EQ(ReadBytes(dir / "e").size(), 16u);
}

TEST(HowfTest, EntryBeyondTheDiskFailsAloneTheOthersGoOn)
{
    CMemDisk disk(720, 128);
    std::vector<MenuProgram> programs = {{"ONE", 3, 1}, {"TWO", 3, 2}, {"THREE", 3, 3}};
    std::vector<int> starts = LayHowfMenu(disk, programs);
    // Only the disk changes; starts keeps the old sector of this entry, which is why the loop
    // below leaves it out.
    SetHowfStart(disk, 1, 1000);
    CHowf fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    std::vector<MenuNode*> entries = Entries(fs);
    ASSERT_EQ(entries.size(), 3u);
    ScratchDir dir;
    std::string bad = dir / "two";
    EXPECT_EQ(fs.Extract(bad.c_str(), entries[1]), 0);
    // The reader puts its own text in front of the disk's message, which gives the sector in
    // hexadecimal: 1000 is 03E8.
    EXPECT_EQ(std::string(fs.Message), "HOWF: File '" + bad +
                                           "' can't read its first sector because\n"
                                           "DISK: Reading non-existent sector: 03E8");
    EXPECT_FALSE(PathExists(bad));
    // Extracting these after the failure shows that an error on one entry leaves the mounted tree
    // usable.
    for (int i : {0, 2}) {
        std::string path = dir / std::to_string(i);
        ASSERT_EQ(fs.Extract(path.c_str(), entries[size_t(i)]), 1) << fs.Message;
        EXPECT_EQ(ReadBytes(path), MenuEntryAtr(SectorRun(disk, starts[size_t(i)], 3)));
    }
}

// The boot counts 9 and 11 sit on either side of the accepted 10. The short disk has that count
// and so passes recognition, then fails at sector 10, 000A, the first one it lacks.
TEST(HowfTest, RefusesOtherDisks)
{
    struct Case {
        const char* What;
        int Sectors;
        int SectorSize;
        int Boot;
        const char* Message;
    } cases[] = {
        {"double density", 720, 256, 10, "HOWF: Can't process DD disk!"},
        {"boot count 9", 720, 128, 9, "HOWF: Can't identify disk as a HowFen menu!"},
        {"boot count 11", 720, 128, 11, "HOWF: Can't identify disk as a HowFen menu!"},
        {"no sectors", 0, 128, -1, "HOWF: Can't identify disk as a HowFen menu!"},
        {"menu area cut short", 9, 128, 10,
         "HOWF: Can't read directory because\nDISK: Reading non-existent sector: 000A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(c.Sectors, c.SectorSize);
        // A disk without sectors has no boot record to write to, hence the -1.
        if (c.Boot >= 0)
            SetBootSectorCount(disk, c.Boot);
        CHowf fs;
        EXPECT_EQ(fs.Mount(&disk), 0);
        EXPECT_STREQ(fs.Message, c.Message);
        EXPECT_EQ(fs.GetRoot(), nullptr);
    }
}

TEST(HowfTest, ExistingFileIsNotReplaced)
{
    CMemDisk disk(720, 128);
    LayHowfMenu(disk, {{"GAME", 4, 1}});
    CHowf fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    ScratchDir dir;
    std::string taken = dir / "taken";
    // One known byte makes any rewriting of the file visible in the last check.
    WriteBytes(taken, Bytes{9});
    EXPECT_EQ(fs.Extract(taken.c_str(), fs.GetRoot()), 0);
    // The refusal comes from the ATR writer, and the menu reader passes it on behind its own
    // prefix.
    EXPECT_EQ(std::string(fs.Message),
              "HOWF: File '" + taken + "' can't create because\nATR: File already exists! '" + taken + "'");
    EXPECT_EQ(ReadBytes(taken), Bytes{9});
}

} // namespace
