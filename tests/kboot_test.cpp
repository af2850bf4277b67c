// KBoot loader: recognition from the boot record's 24-bit length and the
// 0xFFFF header in sector 4, and extraction of exactly that many bytes.
#include "builder/loaders.h"
#include "fs/kboot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A program of `length` bytes that starts like a binary load file.
Bytes Program(size_t length)
{
    // The seed depends on the length, so programs of different lengths also differ in content and
    // one cannot pass for a shorter copy of another.
    Bytes p = Pattern(length, uint32_t(length) + 7);
    // The second condition keeps programs of 0 and 1 bytes from being written past their end.
    for (size_t i = 0; i < 2 && i < length; i++)
        p[i] = 0xFF;
    return p;
}

// Lays `program` out and, for programs shorter than the header, still puts
// the header bytes in sector 4 (beyond the length, where the loader never looks).
void Lay(CMemDisk& disk, const Bytes& program)
{
    LayKBootDisk(disk, program);
    // Mounting needs both header bytes in sector 4. A program of 0 or 1 bytes does not supply them
    // itself, and the disk would be refused.
    if (program.size() < 2)
        disk.Put(4, Bytes{0xFF, 0xFF});
}

TEST(KBootTest, ExtractsExactlyTheLength)
{
    // The lengths lie around the two header bytes and around one full sector of 128. The 5000
    // bytes take 40 sectors, of which the last holds only 8 bytes of the program, so extraction
    // has to cut it short.
    for (size_t length : {size_t(0), size_t(1), size_t(2), size_t(127), size_t(128), size_t(129), size_t(5000)}) {
        SCOPED_TRACE(length);
        CMemDisk disk(720, 128);
        Bytes program = Program(length);
        Lay(disk, program);
        CKBoot fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        LoaderNode* node = dynamic_cast<LoaderNode*>(fs.GetRoot());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Next, nullptr);
        EXPECT_EQ(node->Size, int32_t(length));
        ScratchDir dir;
        ASSERT_EQ(fs.Extract((dir / "out").c_str(), node), 1) << fs.Message;
        EXPECT_EQ(ReadBytes(dir / "out"), program);
        fs.Unmount();
        // Unmounting empties the tree, so node is not used beyond this point.
        EXPECT_EQ(fs.GetRoot(), nullptr);
    }
}

// The program starts in sector 4, so the disk needs 3 sectors plus the length divided by 128,
// rounded up. For 129 bytes that is 3 + 2 = 5, and 91776 bytes are exactly 717 sectors, which
// fills a disk of 720. One byte more needs 721. The message gives the needed count first and the
// disk's own second.
TEST(KBootTest, DiskMustHoldTheWholeFile)
{
    struct Case {
        uint32_t Length;
        int Sectors;
        const char* Message; // null: mounts
    } cases[] = {
        {0, 4, nullptr}, // nothing to read, the header sector is still needed
        {128, 4, nullptr},
        {129, 5, nullptr},
        {129, 4, "KBOOT: Not a KBoot image or invalid! (5<>4)"},
        {91776, 720, nullptr},
        {91777, 720, "KBOOT: Not a KBoot image or invalid! (721<>720)"},
        {0xFFFFFF, 720, "KBOOT: Not a KBoot image or invalid! (131075<>720)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Length);
        CMemDisk disk(c.Sectors, 128);
        // The header is present in each case, so only the length can decide.
        disk.Put(4, Bytes{0xFF, 0xFF});
        SetKBootLength(disk, c.Length);
        CKBoot fs;
        if (!c.Message) {
            EXPECT_EQ(fs.Mount(&disk), 1) << fs.Message;
        } else {
            EXPECT_EQ(fs.Mount(&disk), 0);
            EXPECT_STREQ(fs.Message, c.Message);
            EXPECT_EQ(fs.GetRoot(), nullptr);
        }
    }
}

TEST(KBootTest, LengthIsLeastSignificantByteFirst)
{
    CMemDisk disk(720, 128);
    // The length is in bytes 9 to 11 of the boot record. Read from the low end these give
    // 0x011000, which is 65536 + 4096 = 69632; read the other way round they would give 4097.
    disk.Put(1, 9, Bytes{0x00, 0x10, 0x01});
    disk.Put(4, Bytes{0xFF, 0xFF});
    CKBoot fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    EXPECT_EQ(static_cast<LoaderNode*>(fs.GetRoot())->Size, 69632);
}

// Each half of the header is tested alone, so a reader that looked at just one of the two bytes
// would accept one of these disks.
TEST(KBootTest, RefusesWhatIsNotAKBootDisk)
{
    struct Case {
        const char* What;
        int Sectors;
        int SectorSize;
        Bytes Header; // bytes 0-1 of sector 4
        const char* Message;
    } cases[] = {
        {"double density", 720, 256, {0xFF, 0xFF}, "KBOOT: Can't process DD disk!"},
        {"no sectors", 0, 128, {}, "KBOOT: Can't read boot sector because\nDISK: Reading non-existent sector: 0001"},
        {"three sectors", 3, 128, {},
         "KBOOT: Can't read first post boot sector because\nDISK: Reading non-existent sector: 0004"},
        {"no header", 720, 128, {0x00, 0x00}, "KBOOT: Not a KBoot image!"},
        {"half a header", 720, 128, {0xFF, 0x00}, "KBOOT: Not a KBoot image!"},
        {"other half", 720, 128, {0x00, 0xFF}, "KBOOT: Not a KBoot image!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(c.Sectors, c.SectorSize);
        // The disks with 0 and 3 sectors have no sector 4 to write to, so their header is left
        // empty.
        if (!c.Header.empty())
            disk.Put(4, c.Header);
        CKBoot fs;
        EXPECT_EQ(fs.Mount(&disk), 0);
        EXPECT_STREQ(fs.Message, c.Message);
        EXPECT_EQ(fs.GetRoot(), nullptr);
    }
}

// Only the last extension is replaced, so GAME.TAR.ATR keeps its .TAR. A trailing slash is ignored
// and the last directory name is used. When SourceName is set, it wins over the path of the disk.
TEST(KBootTest, NamesTheFileAfterTheDisk)
{
    struct Case {
        const char* Path;
        const char* Source; // what the engine sets, or null
        const char* Name;
    } cases[] = {
        {"/images/GAME.ATR", nullptr, "GAME.axe"},
        {"/images/GAME.TAR.ATR", nullptr, "GAME.TAR.axe"},
        {"./gdAb12Cd", "GAME.ATR", "GAME.axe"},
        {"/images/", nullptr, "images.axe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        CMemDisk disk(720, 128, c.Path);
        LayKBootDisk(disk, Program(300));
        CKBoot fs;
        // Has to be set before Mount, which is where the node gets its name.
        if (c.Source)
            fs.SourceName = c.Source;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        EXPECT_EQ(fs.GetRoot()->Name, c.Name);
    }
}

TEST(KBootTest, ExtractFailures)
{
    CMemDisk disk(720, 128);
    Bytes program = Program(1000);
    LayKBootDisk(disk, program);
    CKBoot fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    ScratchDir dir;

    // The directory named missing is not created, so opening the output file fails.
    std::string nowhere = dir / "missing/out";
    EXPECT_EQ(fs.Extract(nowhere.c_str(), fs.GetRoot()), 0);
    EXPECT_EQ(std::string(fs.Message), "KBOOT: Unable to create file '" + nowhere + "'!");

    // The store shrinks under the mounted tree: the bytes before the first
    // missing sector stay in the file.
    DiskGeometry small;
    // 1000 bytes take 8 sectors, 4 to 11. With only 5 sectors left, reading stops at sector 6.
    ADisk::MakeGeometry(5, 128, small);
    // The two sectors are saved before Format and put back after it, so the result does not depend
    // on what formatting leaves in them.
    Bytes kept = SectorRun(disk, 4, 2);
    ASSERT_EQ(disk.Format(small), 1);
    disk.Put(4, Bytes(kept.begin(), kept.begin() + 128));
    disk.Put(5, Bytes(kept.begin() + 128, kept.end()));
    EXPECT_EQ(fs.Extract((dir / "part").c_str(), fs.GetRoot()), 0);
    EXPECT_STREQ(fs.Message, "KBOOT: Can't read sector because\nDISK: Reading non-existent sector: 0006");
    // Sectors 4 and 5 give 2 * 128 = 256 bytes. Unlike the menu readers' refused entries, a failed
    // read here keeps the partial file.
    EXPECT_EQ(ReadBytes(dir / "part"), Bytes(program.begin(), program.begin() + 256));
}

} // namespace
