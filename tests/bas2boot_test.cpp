// Bas2Boot loader: the length in sector 1 and the count of following sectors
// in sector 2 must agree, and the disk must hold the program.
#include "builder/loaders.h"
#include "fs/bas2boot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The program starts at byte 114 of sector 2, so its first 14 bytes lie there and the rest runs on
// from sector 3. The lengths sit at the edges of that layout: 142 (14 + 128) just fills sector 3,
// 143 spills one byte into sector 4, and 65535 is the most a 16-bit length can hold.
TEST(Bas2BootTest, ExtractsExactlyTheLength)
{
    for (size_t length : {size_t(15), size_t(127), size_t(142), size_t(143), size_t(4000), size_t(65535)}) {
        SCOPED_TRACE(length);
        CMemDisk disk(720, 128);
        Bytes program = Pattern(length, uint32_t(length));
        LayBas2BootDisk(disk, program);
        CBas2Boot fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        // Size belongs to LoaderNode, and the cast gives null for any other node type, so the test
        // must stop there before using it. For this loader Size counts bytes.
        LoaderNode* node = dynamic_cast<LoaderNode*>(fs.GetRoot());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Next, nullptr);
        EXPECT_EQ(node->Size, int32_t(length));
        ScratchDir dir;
        ASSERT_EQ(fs.Extract((dir / "out").c_str(), node), 1) << fs.Message;
        EXPECT_EQ(ReadBytes(dir / "out"), program);
    }
}

TEST(Bas2BootTest, LayoutMustAgree)
{
    // A message shows what the length calls for, then what was found. When the stored count is
    // wrong, both are counts: 143 bytes give (143 + 113) / 128 - 1 = 1 against 0. When the disk is
    // short, both are sectors: 15 bytes give count 0 and need 0 + 3 = 3 against 2. Below 15 bytes
    // the count comes out as -1, which no stored 16-bit value equals, since 0xFFFF is compared as
    // 65535.
    struct Case {
        const char* What;
        int Length;
        int Following; // bytes 112-113 of sector 2; -1: as the builder writes it
        int Sectors;
        const char* Message; // null: mounts
    } cases[] = {
        {"15 bytes need three sectors", 15, -1, 3, nullptr},
        {"15 bytes on two sectors", 15, -1, 2, "BAS2BOOT: Not a Bas2Boot image or invalid! (3<>2)"},
        {"142 bytes fit one sector after the loader", 142, 0, 3, nullptr},
        {"143 bytes need two", 143, 0, 720, "BAS2BOOT: Not a Bas2Boot image or invalid! (1<>0)"},
        {"an empty program never matches", 0, 0, 720, "BAS2BOOT: Not a Bas2Boot image or invalid! (-1<>0)"},
        {"14 bytes never match", 14, 0xFFFF, 720, "BAS2BOOT: Not a Bas2Boot image or invalid! (-1<>65535)"},
        {"count one too high", 5 * 128 - 113, 5, 720, "BAS2BOOT: Not a Bas2Boot image or invalid! (4<>5)"},
        // A 16-bit length reaches 512 sectors after the loader at most.
        {"the longest program fills 514 sectors", 0xFFFF, -1, 514, nullptr},
        {"one sector short", 0xFFFF, -1, 513, "BAS2BOOT: Not a Bas2Boot image or invalid! (514<>513)"},
        {"a disk that ends one sector early", 200 * 128 - 113, -1, 201,
         "BAS2BOOT: Not a Bas2Boot image or invalid! (202<>201)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(c.Sectors, 128);
        SetBas2BootLength(disk, uint16_t(c.Length));
        // The bytes past the first 14 are rounded up to whole sectors, and one is taken off
        // because sector 3 itself is not counted. For 65535 bytes that is 512 - 1 = 511, so the
        // program ends in sector 514.
        SetBas2BootFollowing(disk, uint16_t(c.Following >= 0 ? c.Following : (c.Length + 113) / 128 - 1));
        CBas2Boot fs;
        if (!c.Message) {
            EXPECT_EQ(fs.Mount(&disk), 1) << fs.Message;
            ASSERT_NE(fs.GetRoot(), nullptr);
        } else {
            EXPECT_EQ(fs.Mount(&disk), 0);
            EXPECT_STREQ(fs.Message, c.Message);
            EXPECT_EQ(fs.GetRoot(), nullptr);
        }
    }
}

TEST(Bas2BootTest, SmallestProgramComesFromTwoSectors)
{
    CMemDisk disk(3, 128);
    Bytes program = Pattern(15, 3);
    LayBas2BootDisk(disk, program);
    // Bytes of sector 3 beyond the length are not part of the program.
    disk.Put(3, 1, Bytes(127, 0xEE));
    CBas2Boot fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    ScratchDir dir;
    ASSERT_EQ(fs.Extract((dir / "p").c_str(), fs.GetRoot()), 1) << fs.Message;
    // The expected bytes come straight from the raw sectors, 114 to 127 of sector 2 and the first
    // of sector 3. Comparing them with the program afterwards shows that the builder lays it out
    // the same way.
    Bytes expected(disk.Slot(2) + 114, disk.Slot(2) + 128);
    expected.push_back(disk.Slot(3)[0]);
    EXPECT_EQ(ReadBytes(dir / "p"), expected);
    EXPECT_EQ(expected, program);
}

// Sectors 1 and 2 must both be readable, so a disk of one sector fails on 0002 with the same
// prefix as an empty disk. A failed mount leaves no root node.
TEST(Bas2BootTest, RefusesUnreadableOrDoubleDensityDisks)
{
    struct Case {
        int Sectors;
        int SectorSize;
        const char* Message;
    } cases[] = {
        {720, 256, "BAS2BOOT: Can't process DD disk!"},
        {0, 128, "BAS2BOOT: Can't read boot sector because\nDISK: Reading non-existent sector: 0001"},
        {1, 128, "BAS2BOOT: Can't read boot sector because\nDISK: Reading non-existent sector: 0002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        CMemDisk disk(c.Sectors, c.SectorSize);
        CBas2Boot fs;
        EXPECT_EQ(fs.Mount(&disk), 0);
        EXPECT_STREQ(fs.Message, c.Message);
        EXPECT_EQ(fs.GetRoot(), nullptr);
    }
}

TEST(Bas2BootTest, NamesTheFileAfterTheDisk)
{
    // Only the last extension gives way to .bas, so GAME.TAR.ATR keeps its .TAR. SourceName takes
    // precedence over the path of the disk, and with neither to go by the name is "out".
    struct Case {
        const char* Path;
        const char* Source;
        const char* Name;
    } cases[] = {
        {"/images/GAME.ATR", nullptr, "GAME.bas"},
        {"/images/GAME.TAR.ATR", nullptr, "GAME.TAR.bas"},
        {"./gdXy98Zw", "GAME.ATR", "GAME.bas"},
        {"", nullptr, "out.bas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        CMemDisk disk(720, 128, c.Path);
        LayBas2BootDisk(disk, Pattern(500, 1));
        CBas2Boot fs;
        if (c.Source)
            fs.SourceName = c.Source;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        EXPECT_EQ(fs.GetRoot()->Name, c.Name);
    }
}

TEST(Bas2BootTest, ExtractFailures)
{
    CMemDisk disk(720, 128);
    Bytes program = Pattern(1000, 9);
    LayBas2BootDisk(disk, program);
    CBas2Boot fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    ScratchDir dir;

    std::string nowhere = dir / "missing/out";
    EXPECT_EQ(fs.Extract(nowhere.c_str(), fs.GetRoot()), 0);
    EXPECT_EQ(std::string(fs.Message), "BAS2BOOT: Unable to create file '" + nowhere + "'!");

    // The store shrinks under the mounted tree: the bytes before the first
    // missing sector stay in the file.
    Bytes kept = SectorRun(disk, 1, 4);
    // The first four sectors were copied beforehand and are put back after formatting, so the file
    // can be compared with the program. The node from the earlier mount still asks for 1000 bytes,
    // which reach into sector 10.
    DiskGeometry small;
    ADisk::MakeGeometry(4, 128, small);
    ASSERT_EQ(disk.Format(small), 1);
    for (int s = 1; s <= 4; s++)
        disk.Put(s, Bytes(kept.begin() + (s - 1) * 128, kept.begin() + s * 128));
    EXPECT_EQ(fs.Extract((dir / "part").c_str(), fs.GetRoot()), 0);
    EXPECT_STREQ(fs.Message, "BAS2BOOT: Can't read sector because\nDISK: Reading non-existent sector: 0005");
    // What was written before the failure is 14 bytes from sector 2 and 256 from sectors 3 and 4.
    EXPECT_EQ(ReadBytes(dir / "part"), Bytes(program.begin(), program.begin() + 14 + 256));
}

} // namespace
