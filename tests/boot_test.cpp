// Boot sector file: the sectors the boot record counts, saved as a
// single-density XFD image (first 128 bytes of each sector).
#include "builder/loaders.h"
#include "fs/boot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Unlike the Bas2Boot node, Size here counts sectors, not bytes. The image takes 128 bytes from
// each sector whatever its width, so five boot sectors of a 256-byte disk give 640 bytes.
TEST(BootTest, SavesTheBootSectorsAsAnXfdImage)
{
    struct Case {
        int Sectors;
        int SectorSize;
        int Boot;
    } cases[] = {
        {720, 128, 3},  // the usual three: 384 bytes
        {720, 256, 5},  // sectors 4 and 5 give only their first half
        {720, 256, 2},
        {1040, 128, 255},
        {720, 128, 0},  // no boot sectors: an image of no sectors
        {10, 128, 10},  // as many as the disk has
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Sectors) + "x" + std::to_string(c.SectorSize) + " boot " +
                     std::to_string(c.Boot));
        CMemDisk disk(c.Sectors, c.SectorSize);
        LayBootDisk(disk, c.Boot, uint32_t(c.Boot) + 11);
        CBoot fs;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        LoaderNode* node = dynamic_cast<LoaderNode*>(fs.GetRoot());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Next, nullptr);
        EXPECT_EQ(node->Size, c.Boot);
        ScratchDir dir;
        ASSERT_EQ(fs.Extract((dir / "boot").c_str(), node), 1) << fs.Message;
        Bytes image = ReadBytes(dir / "boot");
        EXPECT_EQ(image.size(), size_t(128 * c.Boot));
        EXPECT_EQ(image, SectorRun(disk, 1, c.Boot));
        // With a count of 0 the image is empty, so this separate check shows that the file was
        // still created.
        EXPECT_TRUE(PathExists(dir / "boot"));
    }
}

TEST(BootTest, DoubleDensitySecondHalvesAreLeftOut)
{
    CMemDisk disk(720, 256);
    LayBootDisk(disk, 5);
    // The upper halves get fill bytes that must not turn up in the image; if whole sectors were
    // saved, they would.
    disk.Put(4, 128, Bytes(128, 0xAA));
    disk.Put(5, 128, Bytes(128, 0xBB));
    CBoot fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    ScratchDir dir;
    ASSERT_EQ(fs.Extract((dir / "b").c_str(), fs.GetRoot()), 1) << fs.Message;
    Bytes image = ReadBytes(dir / "b");
    // The slices below use fixed offsets up to 640, so a shorter image has to end the test here.
    // Sector 4 lies at 384 to 511 and sector 5 at 512 to 639.
    ASSERT_EQ(image.size(), 640u);
    for (int sector : {4, 5}) {
        Bytes part(image.begin() + 384 + (sector - 4) * 128, image.begin() + 512 + (sector - 4) * 128);
        EXPECT_EQ(part, Bytes(disk.Slot(sector), disk.Slot(sector) + 128)) << sector;
        EXPECT_NE(part, Bytes(128, sector == 4 ? 0xAA : 0xBB)) << sector;
    }
}

// Mount itself compares the count with the size of the disk, so 11 sectors on a disk of 10 fail
// before any node exists. A count equal to the disk size is accepted, as the 10 of 10 case above
// shows.
TEST(BootTest, BootRecordBeyondTheDisk)
{
    CMemDisk disk(10, 128);
    SetBootSectorCount(disk, 11);
    CBoot fs;
    EXPECT_EQ(fs.Mount(&disk), 0);
    EXPECT_STREQ(fs.Message, "BOOT: Overlaps end of file!");
    EXPECT_EQ(fs.GetRoot(), nullptr);
}

TEST(BootTest, NamesTheImageAfterTheDisk)
{
    // The last extension is dropped, if there is one, and _boot.xfd is added. As with Bas2Boot,
    // SourceName wins over the path of the disk and is set before Mount.
    struct Case {
        const char* Path;
        const char* Source;
        const char* Name;
    } cases[] = {
        {"/x/DEMO.ATR", nullptr, "DEMO_boot.xfd"},
        {"/x/DEMO.TAR.ATR", nullptr, "DEMO.TAR_boot.xfd"},
        {"./gdQw12Er", "GAME.ATR", "GAME_boot.xfd"},
        {"/x/noext", nullptr, "noext_boot.xfd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        CMemDisk disk(720, 128, c.Path);
        LayBootDisk(disk, 3);
        CBoot fs;
        if (c.Source)
            fs.SourceName = c.Source;
        ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
        EXPECT_EQ(fs.GetRoot()->Name, c.Name);
    }
}

// Extract puts its own line first and the cause after it. The cause comes from the XFD being
// created or from the source disk, depending on which of them failed.
TEST(BootTest, ExtractFailures)
{
    CMemDisk disk(720, 128);
    LayBootDisk(disk, 3);
    CBoot fs;
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    ScratchDir dir;

    // An existing file is never replaced.
    std::string taken = dir / "taken";
    WriteBytes(taken, Bytes{1, 2, 3});
    EXPECT_EQ(fs.Extract(taken.c_str(), fs.GetRoot()), 0);
    EXPECT_EQ(std::string(fs.Message),
              "BOOT: File '" + taken + "' can't create because\nXFD: File already exists! '" + taken + "'");
    EXPECT_EQ(ReadBytes(taken), (Bytes{1, 2, 3}));

    std::string nowhere = dir / "missing/b";
    EXPECT_EQ(fs.Extract(nowhere.c_str(), fs.GetRoot()), 0);
    EXPECT_EQ(std::string(fs.Message),
              "BOOT: File '" + nowhere + "' can't create because\nXFD: Can't create '" + nowhere + "'");

    // The store shrinks under the mounted tree: the source disk's message.
    DiskGeometry small;
    // The mounted node still counts three boot sectors while the store now has two, so reading
    // sector 3 fails. The contents are not put back after formatting, because no bytes are
    // compared here.
    ADisk::MakeGeometry(2, 128, small);
    ASSERT_EQ(disk.Format(small), 1);
    std::string part = dir / "part";
    EXPECT_EQ(fs.Extract(part.c_str(), fs.GetRoot()), 0);
    EXPECT_EQ(std::string(fs.Message),
              "BOOT: File '" + part + "' can't create because\nDISK: Reading non-existent sector: 0003");
    // No partial image may remain after a failed read, whereas Bas2Boot keeps the bytes it had
    // already written.
    EXPECT_FALSE(PathExists(part));
}

// Sector stores are 128 or 256 bytes wide; one formatted wider by hand is
// refused rather than read into the 256-byte sector buffer.
TEST(BootTest, WiderSectorsAreRefused)
{
    CMemDisk disk(20, 512);
    SetBootSectorCount(disk, 4);
    CBoot fs;
    // Mounting succeeds because the boot count of 4 fits the 20 sectors; the sector width is
    // refused only in Extract, which must leave no file behind.
    ASSERT_EQ(fs.Mount(&disk), 1) << fs.Message;
    ScratchDir dir;
    std::string path = dir / "b";
    EXPECT_EQ(fs.Extract(path.c_str(), fs.GetRoot()), 0);
    EXPECT_EQ(std::string(fs.Message),
              "BOOT: File '" + path + "' can't create because\nUnsupported sector size 512");
    EXPECT_FALSE(PathExists(path));
}

} // namespace
