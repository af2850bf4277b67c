// XFD images: density and count from the length, double-density files with
// full-size boot slots, and the writer.
#include "builder/images.h"
#include "disk/xfd.h"
#include "file/memfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Checks CXfd from both ends: images built in memory go through LoadFile, and filled disks go
// through Save into a scratch folder. Loading takes two switches after the name: repair allows a
// malformed double-density file to be mended, and automatic decides whether the console is asked
// how. LoadXfd turns both on unless told otherwise, so tests that need a strict load or the menu
// pass their own values. ExpectDisk then compares a loaded disk with the SectorList it was made
// from, sector by sector, while failures are judged by the exact text in Message.
int LoadXfd(CXfd& disk, const Bytes& file, int repair = 1, int automatic = 1)
{
    CMemFile f(file.data(), int64_t(file.size()));
    return disk.LoadFile(f, "img.xfd", repair, automatic);
}

void ExpectDisk(const CDisk& disk, const SectorList& list)
{
    // A failed ASSERT leaves only this helper, not the calling test. Count and size must agree
    // before the loop, since it compares want.size() bytes of each sector up to the list's count.
    ASSERT_EQ(disk.GetSectorCount(), list.Count());
    ASSERT_EQ(disk.GetSectorSize(), list.SectorSize);
    for (int k = 1; k <= list.Count(); k++) {
        Bytes want = list.Full(k);
        // Boot sectors 1 to 3 keep 128 bytes even at double density, and the rest of their 256
        // must read as zero. At 128 bytes a sector the range is empty.
        if (k <= 3)
            std::fill(want.begin() + 128, want.end(), 0);
        ASSERT_EQ(0, std::memcmp(disk.SectorData(k), want.data(), want.size())) << "sector " << k;
    }
}

TEST(Xfd, DensityAndCountFollowTheLength)
{
    // Lengths up to 133120 divide by 128: 133120 / 128 = 1040. The double-density ones count three
    // short boot sectors first: (183936 - 384) / 256 + 3 = 720.
    struct Case {
        int64_t Length;
        int Count, Size, Tracks, PerTrack;
    } cases[] = {
        {128, 1, 128, 1, 1},
        {92160, 720, 128, 40, 18},
        {133120, 1040, 128, 40, 26},
        {133248, 522, 256, 1, 522}, // the smallest double-density image
        {183936, 720, 256, 40, 18},
    };
    for (const Case& c : cases) {
        Bytes file = Pattern(size_t(c.Length), 11);
        CXfd disk;
        // Repair is off, so these lengths must be accepted as they stand.
        ASSERT_TRUE(LoadXfd(disk, file, 0, 0)) << c.Length << ": " << disk.Message;
        EXPECT_EQ(disk.GetSectorCount(), c.Count) << c.Length;
        EXPECT_EQ(disk.GetSectorSize(), c.Size) << c.Length;
        EXPECT_EQ(disk.GetGeometry().Tracks, c.Tracks) << c.Length;
        EXPECT_EQ(disk.GetGeometry().SectorsPerTrack, c.PerTrack) << c.Length;
        EXPECT_STREQ(disk.Message, "");
        // The image is read back as it lies: boot sectors 128 bytes first.
        EXPECT_EQ(0, std::memcmp(disk.SectorData(1), file.data(), 128));
        // Start of the last sector. For 720 sectors of 256 bytes it is 384 + 716 * 256 = 183680,
        // and the sector ends at 183936, the file's length.
        const size_t last =
            c.Size == 128 ? size_t(c.Count - 1) * 128 : 384 + size_t(c.Count - 4) * 256;
        if (c.Count > 3) {
            EXPECT_EQ(0, std::memcmp(disk.SectorData(c.Count), file.data() + last, size_t(c.Size)));
        }
    }
    // A double-density disk of sectors made by the builder, compared whole.
    SectorList list = PatternSectors(720, 256, 2);
    CXfd disk;
    ASSERT_TRUE(LoadXfd(disk, XfdFile(list))) << disk.Message;
    ExpectDisk(disk, list);
}

TEST(Xfd, StrangeLengthsAreRefused)
{
    // 92161 is a full 720-sector image plus one byte, so a single stray byte is enough to refuse a
    // file.
    for (size_t length : {size_t(0), size_t(1), size_t(127), size_t(1000), size_t(92161)}) {
        CXfd disk;
        EXPECT_FALSE(LoadXfd(disk, Bytes(length, 1))) << length;
        EXPECT_STREQ(disk.Message, "XFD: Strange length!");
    }
    CXfd disk;
    EXPECT_FALSE(disk.Load("/nonexistent/dir/a.xfd", 1, 1));
    EXPECT_STREQ(disk.Message, "XFD: Can't open '/nonexistent/dir/a.xfd'");
}

TEST(Xfd, MoreThan65535SectorsIsNeverRead)
{
    // The files claim their length without holding the bytes: the loader
    // must refuse them from the length alone.
    struct Case {
        // Needs 64 bits: 5 GiB cut to 32 bits would be 1 GiB and give a count of 4194305 instead
        // of 20971521.
        int64_t Length;
        long long Count;
    } cases[] = {
        {384 + 65533LL * 256, 65536},
        {65536LL * 256, 65537},   // (L - 384) / 256 + 3
        {int64_t(5) << 30, 20971521}, // 5 GiB
    };
    for (const Case& c : cases) {
        CProbeFile file(Bytes(), c.Length);
        CXfd disk;
        EXPECT_FALSE(disk.LoadFile(file, "big.xfd", 1, 1));
        EXPECT_EQ(std::string(disk.Message), "XFD: Too many sectors (" + std::to_string(c.Count) +
                                                 ")! An Atari disk has at most 65535.");
        EXPECT_EQ(file.Reads, 0) << c.Length;
        EXPECT_EQ(disk.Data, nullptr);
    }
    CXfd disk;
    Bytes largest(384 + 65532 * 256, 0);
    // The limit itself is allowed: 65532 full sectors and 3 boot sectors make 65535.
    ASSERT_TRUE(LoadXfd(disk, largest)) << disk.Message;
    EXPECT_EQ(disk.GetSectorCount(), 65535);
}

TEST(Xfd, FullSizeBootSlotsAreRepaired)
{
    struct Case {
        const char* Name;
        BootSlots Slots;
        uint8_t Filler;
    } cases[] = {
        {"gaps", BootSlots::Gaps, 0},
        {"empty after boot", BootSlots::EmptyAfter, 0},
        {"empty at end", BootSlots::EmptyAtEnd, 0},
        {"gaps not empty", BootSlots::Gaps, 0x55}, // nothing looks right: gaps
    };
    for (const Case& c : cases) {
        SectorList list = PatternSectors(720, 256, 6);
        Bytes file = XfdFile(list, c.Slots, c.Filler);
        // 720 * 256 = 184320, or 2D000 in hex. The usual count, (184320 - 384) / 256 + 3, gives
        // 721, and 721 * 256 is 2D100, the other number in the message.
        ASSERT_EQ(file.size(), 184320u);
        CXfd disk;
        ASSERT_TRUE(LoadXfd(disk, file)) << c.Name << ": " << disk.Message;
        ExpectDisk(disk, list);
        // The message stays set after a successful repair, so it cannot be used to tell failure
        // from success; the return value does that.
        EXPECT_STREQ(disk.Message, "XFD: Format violated: (0002D000 != 0002D100)");
        CXfd strict;
        EXPECT_FALSE(LoadXfd(strict, file, 0, 1));
        EXPECT_STREQ(strict.Message, "XFD: Format violated: (0002D000 != 0002D100)");
        EXPECT_EQ(strict.GetSectorCount(), 0);
    }
}

TEST(Xfd, RepairMenuIsTheAtrOne)
{
    SectorList list = PatternSectors(720, 256, 8);
    Bytes file = XfdFile(list, BootSlots::EmptyAtEnd);
    int result = 0;
    CXfd disk;
    // The key a is no choice, so the loader reads on and takes 2. The menu is printed once all the
    // same. Layout 2 puts sector 4 at offset 768, but this file's data starts at 384, so the read
    // begins 128 bytes into sector 5: the chosen key wins over the suggested method.
    std::string printed = WithConsoleKeys("a2", [&] {
        CMemFile f(file.data(), int64_t(file.size()));
        result = disk.LoadFile(f, "img.xfd", 1, 0);
    });
    EXPECT_EQ(printed, "Invalid DD ATR file encountered.\nChoose repair method:\n"
                       "1) Sector, gap, sector, gap, sector, gap, data\n"
                       "2) Three sectors, three empty sectors, data\n"
                       "3) Data, three empty sectors\n4) Don't repair\n(Method 3 looks best)\n\n");
    ASSERT_TRUE(result);
    // Layout 2 read from a layout-3 file skips 384 bytes of sector data.
    EXPECT_EQ(0, std::memcmp(disk.SectorData(4), list.Full(5).data() + 128, 128));
    CXfd refused;
    WithConsoleKeys("4", [&] {
        CMemFile f(file.data(), int64_t(file.size()));
        result = refused.LoadFile(f, "img.xfd", 1, 0);
    });
    // result was nonzero from the first load, so a zero here comes from the refused one.
    EXPECT_FALSE(result);
}

TEST(Xfd, SaveWritesTheSectorsAlone)
{
    ScratchDir dir;
    for (int count : {1, 720, 1040}) {
        CXfd disk;
        SectorList list = PatternSectors(count, 128, uint32_t(count));
        ASSERT_TRUE(FillDisk(disk, list));
        const std::string path = dir / ("sd" + std::to_string(count) + ".xfd");
        ASSERT_TRUE(disk.Save(path.c_str(), 0)) << disk.Message;
        Bytes bytes = ReadBytes(path);
        EXPECT_EQ(bytes.size(), 128u * unsigned(count));
        EXPECT_EQ(bytes, XfdFile(list));
    }
    CXfd dd;
    SectorList list = PatternSectors(720, 256, 1);
    ASSERT_TRUE(FillDisk(dd, list));
    ASSERT_TRUE(dd.Save((dir / "dd.xfd").c_str(), 0));
    CXfd back;
    // Loaded with repair off, so the saved file must already have the short boot sectors.
    ASSERT_TRUE(back.Load((dir / "dd.xfd").c_str(), 0, 0)) << back.Message;
    ExpectDisk(back, list);
}

TEST(Xfd, SaveNeverReplacesWithoutOverwrite)
{
    ScratchDir dir;
    CXfd disk;
    ASSERT_TRUE(FillDisk(disk, PatternSectors(4, 128)));
    const std::string existing = dir / "old.xfd";
    WriteBytes(existing, Bytes(300, 1));
    EXPECT_FALSE(disk.Save(existing.c_str(), 0));
    EXPECT_EQ(std::string(disk.Message), "XFD: File already exists! '" + existing + "'");
    EXPECT_EQ(ReadBytes(existing), Bytes(300, 1));

    // The link dangles: a check that follows links would find no file, and writing through it
    // would create the target.
    const std::string link = dir / "link.xfd", target = dir / "target.xfd";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(disk.Save(link.c_str(), 0));
    EXPECT_FALSE(PathExists(target));

    // Four sectors of 128 bytes make 512, replacing the 300 old bytes.
    ASSERT_TRUE(disk.Save(existing.c_str(), 1));
    EXPECT_EQ(ReadBytes(existing).size(), 512u);

    const std::string nowhere = dir / "missing/a.xfd";
    EXPECT_FALSE(disk.Save(nowhere.c_str(), 1));
    EXPECT_EQ(std::string(disk.Message), "XFD: Can't create '" + nowhere + "'");
}

TEST(Xfd, FailedWriteLeavesNoFile)
{
    ScratchDir dir;
    CXfd disk;
    ASSERT_TRUE(FillDisk(disk, PatternSectors(720, 256)));
    const std::string path = dir / "full.xfd";
    {
        // The whole image takes 183936 bytes, so the limit is met in the middle of writing.
        FileSizeLimit limit(10000);
        EXPECT_FALSE(disk.Save(path.c_str(), 0));
    }
    EXPECT_STREQ(disk.Message, "XFD: Can't write!");
    EXPECT_FALSE(PathExists(path));
}

} // namespace
