// The sector store: formatting, sector access by number, the boot area and
// the standard geometries.
#include "builder/builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Checks the sector store on hand-made disks held in memory, without any image format. Each case
// formats a disk, writes to it by sector number or straight into its slots, and reads it back
// through the checked calls. Sectors count from 1, and a refused call returns zero, sets the
// disk's message and leaves buffer and store untouched. The boot area needs care throughout: the
// first three sectors take 128 bytes each in it, whatever the slot size.
TEST(DiskModel, FormatZeroesEverySectorAndRoundTripsWrites)
{
    CMemDisk disk(720, 128);
    ASSERT_EQ(disk.GetSectorCount(), 720);
    ASSERT_EQ(disk.DataSize, 720 * 128);
    uint8_t buffer[128];
    for (int k = 1; k <= 720; k++) {
        // Filling the buffer before each read proves that the zeros come from the disk and not
        // from the previous turn.
        std::memset(buffer, 0xAA, sizeof buffer);
        ASSERT_TRUE(disk.ReadSector(buffer, k));
        ASSERT_TRUE(CMemDisk::IsBlank(buffer, 128)) << "sector " << k;
    }
    Bytes data = Pattern(128, 5);
    ASSERT_TRUE(disk.WriteSector(5, data.data()));
    ASSERT_TRUE(disk.ReadSector(buffer, 5));
    EXPECT_EQ(Bytes(buffer, buffer + 128), data);
    ASSERT_TRUE(disk.ReadSector(buffer, 4));
    EXPECT_TRUE(CMemDisk::IsBlank(buffer, 128)) << "a write touches only its own slot";
}

// Valid numbers run from 1 to the sector count. The message prints the number in hex with at least
// four digits, so 721 becomes 02D1 and -1 shows all eight digits of its 32-bit pattern.
TEST(DiskModel, SectorNumbersOutsideTheDiskAreRefused)
{
    CMemDisk disk(720, 128);
    uint8_t buffer[128];
    struct Case {
        int Sector;
        const char* Text;
    } reads[] = {
        {0, "DISK: Reading non-existent sector: 0000"},
        {721, "DISK: Reading non-existent sector: 02D1"},
        {-1, "DISK: Reading non-existent sector: FFFFFFFF"},
        {INT_MAX, "DISK: Reading non-existent sector: 7FFFFFFF"},
    };
    for (const Case& c : reads) {
        std::memset(buffer, 0x5A, sizeof buffer);
        EXPECT_FALSE(disk.ReadSector(buffer, c.Sector));
        EXPECT_STREQ(disk.Message, c.Text);
        EXPECT_EQ(buffer[0], 0x5A) << "buffer untouched for " << c.Sector;
    }
    Bytes ones(128, 1);
    EXPECT_FALSE(disk.WriteSector(-1, ones.data()));
    EXPECT_STREQ(disk.Message, "DISK: Writing non-existent sector: FFFFFFFF");
    EXPECT_FALSE(disk.WriteSector(721, ones.data()));
    EXPECT_STREQ(disk.Message, "DISK: Writing non-existent sector: 02D1");
    // Looks at every slot, so a refused write that landed anywhere in the store would be noticed.
    for (int k = 1; k <= 720; k++)
        ASSERT_TRUE(CMemDisk::IsBlank(disk.SectorData(k), 128)) << "store untouched";
}

// A success does not clear the message. Callers must therefore judge by the return value and read
// the text only after a failure.
TEST(DiskModel, FailureTextSurvivesLaterSuccess)
{
    CMemDisk disk(10, 128);
    uint8_t buffer[128];
    EXPECT_FALSE(disk.ReadSector(buffer, 11));
    EXPECT_TRUE(disk.ReadSector(buffer, 1));
    EXPECT_STREQ(disk.Message, "DISK: Reading non-existent sector: 000B");
}

// 720 and 1040 sectors of 128 or 256 bytes get 40 tracks. Anything else becomes one track holding
// every sector: 720 sectors of 512 bytes show that the size counts too, and an empty disk still
// has one track.
TEST(DiskModel, StandardGeometries)
{
    struct Case {
        int Count, Size, Tracks, PerTrack;
    } cases[] = {
        {720, 128, 40, 18}, {720, 256, 40, 18}, {720, 512, 1, 720}, {1040, 128, 40, 26},
        {1040, 256, 40, 26}, {707, 128, 1, 707}, {1, 128, 1, 1},   {0, 128, 1, 0},
    };
    for (const Case& c : cases) {
        DiskGeometry g;
        ADisk::MakeGeometry(c.Count, c.Size, g);
        EXPECT_EQ(g.Sides, 1);
        EXPECT_EQ(g.Tracks, c.Tracks) << c.Count << "x" << c.Size;
        EXPECT_EQ(g.SectorsPerTrack, c.PerTrack) << c.Count << "x" << c.Size;
        EXPECT_EQ(g.SectorSize, c.Size);
    }
}

TEST(DiskModel, BootAreaTakesHalfSlotsOfTheFirstThreeSectors)
{
    for (int bootCount : {0, 1, 3, 4, 5}) {
        CMemDisk disk(720, 256);
        for (int k = 1; k <= 6; k++)
            disk.Put(k, Pattern(256, uint32_t(k)));
        // Byte 1 of sector 1 holds the number of boot sectors. It has to be set after the sectors
        // are filled, since writing sector 1 would replace it.
        disk.Slot(1)[1] = uint8_t(bootCount);
        // Five boot sectors give 3 * 128 + 2 * 256 = 896 bytes.
        const int expected = bootCount <= 3 ? bootCount * 128 : 384 + (bootCount - 3) * 256;
        EXPECT_EQ(disk.GetBootSectorCount(), bootCount);
        ASSERT_EQ(disk.GetBootAreaSize(), expected);
        // Sixteen spare bytes behind the area make an overrun visible.
        Bytes area(size_t(expected) + 16, 0xEE);
        ASSERT_TRUE(disk.ReadBootArea(area.data()));
        for (int k = 1; k <= bootCount; k++) {
            // Sectors 1 to 3 start at 0, 128 and 256, then sector 4 at 384 and sector 5 at 640.
            // For the first three only the lower half of the slot is compared.
            const size_t at = k <= 3 ? size_t(k - 1) * 128 : 384 + size_t(k - 4) * 256;
            const int n = k <= 3 ? 128 : 256;
            EXPECT_EQ(0, std::memcmp(area.data() + at, disk.SectorData(k), size_t(n))) << k;
        }
        EXPECT_EQ(area[size_t(expected)], 0xEE) << "nothing written past the boot area";
    }
}

TEST(DiskModel, ReadSectorsStopsAtTheFirstMissingSector)
{
    CMemDisk disk(5, 128);
    for (int k = 1; k <= 5; k++)
        disk.Put(k, Bytes(128, uint8_t(k)));
    Bytes buffer(8 * 128, 0xEE);
    // A count of 0 succeeds and writes nothing.
    EXPECT_TRUE(disk.ReadSectors(buffer.data(), 1, 0));
    EXPECT_EQ(buffer[0], 0xEE);
    // Sectors 4 and 5 exist and 6 does not. The two already read stay in the buffer although the
    // call fails, and the third part keeps its old bytes.
    EXPECT_FALSE(disk.ReadSectors(buffer.data(), 4, 3));
    EXPECT_STREQ(disk.Message, "DISK: Reading non-existent sector: 0006");
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[128], 5);
    EXPECT_EQ(buffer[256], 0xEE);
    EXPECT_FALSE(disk.ReadSectors(buffer.data(), INT_MAX, 2)) << "no overflow past INT_MAX";
}

TEST(DiskModel, NarrowSlotsArePaddedInTheBootArea)
{
    // Only a hand-built disk has slots under 128 bytes; the boot area still
    // keeps its 128-byte parts and reads nothing outside the store.
    CMemDisk disk;
    // The product of the fields is two sectors of 64 bytes.
    DiskGeometry g{1, 1, 2, 64};
    ASSERT_TRUE(disk.Format(g));
    disk.Put(2, Bytes(64, 7));
    Bytes buffer(256, 0xEE);
    ASSERT_TRUE(disk.ReadSectors(buffer.data(), 1, 2));
    // Sector 1 was not written, so its part is blank, but the part still takes 128 bytes: sector 2
    // begins at 128, its 64 bytes end at 191, and zeros replace the 0xEE from 192 on.
    EXPECT_TRUE(CMemDisk::IsBlank(buffer.data(), 128));
    EXPECT_EQ(buffer[128], 7);
    EXPECT_EQ(buffer[191], 7);
    EXPECT_EQ(buffer[192], 0);
}

TEST(DiskModel, ReformatDiscardsTheOldStore)
{
    CMemDisk disk(720, 128);
    disk.Put(3, Bytes(128, 9));
    DiskGeometry g;
    ADisk::MakeGeometry(10, 256, g);
    ASSERT_TRUE(disk.Format(g));
    EXPECT_EQ(disk.GetSectorCount(), 10);
    EXPECT_EQ(disk.GetSectorSize(), 256);
    EXPECT_TRUE(CMemDisk::IsBlank(disk.SectorData(3), 256));
    uint8_t buffer[256];
    // Sector 11 was valid on the old disk of 720 sectors, so the refusal shows that the new count
    // is in force.
    EXPECT_FALSE(disk.ReadSector(buffer, 11));
    EXPECT_EQ(disk.Path, "/images/TEST.ATR") << "Format leaves the path alone";
}

// A failed format does not bring back the former disk: its 720 sectors are gone, and the disk is
// left with no store and a count of 0.
TEST(DiskModel, ImpossibleGeometriesFailWithoutSectors)
{
    const DiskGeometry cases[] = {
        {1, 65536, 65536, 256},      // more bytes than one block can hold
        {INT_MAX, INT_MAX, INT_MAX, 128}, // would overflow a 64-bit product
        {-1, -1, 720, 128},          // two negative fields
        {1, 1, 720, -128},
    };
    for (const DiskGeometry& g : cases) {
        CMemDisk disk(720, 128);
        EXPECT_FALSE(disk.Format(g));
        EXPECT_STREQ(disk.Message, "DISK: Can't format - Not enough memory!");
        EXPECT_EQ(disk.GetSectorCount(), 0);
        EXPECT_EQ(disk.Data, nullptr);
        // The count is normally read from the first sector, so this call must cope with a disk
        // that has no data.
        EXPECT_EQ(disk.GetBootSectorCount(), 0);
    }
}

TEST(DiskModel, IsBlank)
{
    Bytes zero(128, 0);
    EXPECT_TRUE(ADisk::IsBlank(zero.data(), 128));
    // A length of 0 counts as blank.
    EXPECT_TRUE(ADisk::IsBlank(zero.data(), 0));
    // The first, a middle and the last byte, so a scan that skips either end is caught.
    for (size_t at : {size_t(0), size_t(64), size_t(127)}) {
        Bytes b = zero;
        b[at] = 1;
        EXPECT_FALSE(ADisk::IsBlank(b.data(), 128)) << at;
    }
}

TEST(DiskModel, LongTextsAreCutAndLongPathsKept)
{
    CMemDisk disk(1, 128);
    const std::string path(6000, 'p');
    disk.SetMessage("ATR: Can't open '%s'", path.c_str());
    // A text that fills the array exactly up to its terminating zero has been cut, not dropped.
    EXPECT_EQ(std::strlen(disk.Message), sizeof(disk.Message) - 1);
    EXPECT_EQ(std::string(disk.Message).substr(0, 17), "ATR: Can't open '");
    // A message that embeds its own earlier text.
    disk.SetMessage("DOSS: Can't read boot sector because\n%s", disk.Message);
    EXPECT_EQ(std::strlen(disk.Message), sizeof(disk.Message) - 1);
    disk.Path = path;
    EXPECT_EQ(std::string(disk.GetPath()), path);
}

} // namespace
