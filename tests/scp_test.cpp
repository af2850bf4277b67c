// SCP images: the sector map, short boot records by slot, missing and
// damaged parts, and the writer's round trip.
#include "builder/images.h"
#include "disk/scp.h"
#include "file/memfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Loads an image from memory under the fixed name img.scp, which the messages expected in
// DamagedImages quote. The result is non-zero on success; after a failure the reason is in
// disk.Message.
int LoadScp(CScp& disk, const Bytes& file)
{
    CMemFile f(file.data(), int64_t(file.size()));
    return disk.LoadFile(f, "img.scp", 0, 0);
}

// Copies one whole sector out of the disk, so results compare by value. Sector numbers start at 1,
// and k must exist on the disk.
Bytes Sector(const CDisk& disk, int k)
{
    const uint8_t* s = disk.SectorData(k);
    return Bytes(s, s + disk.GetSectorSize());
}

// Gives what a 256-byte sector holds when its record has only 128 bytes: the first half kept, the
// rest zero. The input needs at least 128 bytes, since the fill starts at that offset.
Bytes Half(const Bytes& sector)
{
    Bytes out = sector;
    std::fill(out.begin() + 128, out.end(), 0);
    return out;
}

TEST(Scp, MapInOrderLoadsEverySector)
{
    for (int size : {128, 256}) {
        SectorList list = PatternSectors(720, size, uint32_t(size));
        Bytes file = ScpFile(list, 40, 18);
        // Header, one map byte per sector, three 128-byte records, then 717 of full size: 184661
        // bytes for 256-byte sectors. At 128 bytes all records are equally long, giving 92885.
        ASSERT_EQ(file.size(), 5u + 720 + 3 * 128 + 717u * unsigned(size));
        EXPECT_EQ(Truncated(file, 5),
                  Bytes({0xFD, 0xFD, uint8_t(size == 128 ? 0x80 : 0x00), 0x28, 0x12}));
        CScp disk;
        ASSERT_TRUE(LoadScp(disk, file)) << disk.Message;
        EXPECT_EQ(disk.GetSectorCount(), 720);
        EXPECT_EQ(disk.GetGeometry().Tracks, 40);
        EXPECT_EQ(disk.GetGeometry().SectorsPerTrack, 18);
        for (int k = 1; k <= 720; k++)
            ASSERT_EQ(Sector(disk, k), k <= 3 && size == 256 ? Half(list.Full(k)) : list.Full(k))
                << k;
    }
}

TEST(Scp, ShortRecordsGoWithTheSlotNotTheSector)
{
    SectorList list = PatternSectors(720, 256, 3);
    Bytes map;
    for (int t = 0; t < 40; t++)
        for (int j = 0; j < 18; j++)
            map.push_back(uint8_t(j + 1));
    // The first three slots name sectors 1, 3 and 5, so those get the 128-byte records, while
    // sector 2 sits in the fourth slot and keeps its full length.
    const uint8_t track0[18] = {1, 3, 5, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    std::copy(track0, track0 + 18, map.begin());
    map[18 + 4] = 0; // track 1 slot 4 (sector 23) has no record
    Bytes file = ScpFile(list, 40, 18, map);
    CScp disk;
    ASSERT_TRUE(LoadScp(disk, file)) << disk.Message;
    for (int k : {1, 3, 5})
        EXPECT_EQ(Sector(disk, k), Half(list.Full(k))) << k;
    // Sector 24 follows the empty slot, so it matches only if that slot uses up no record bytes;
    // 720 shows the same for the end of the file.
    for (int k : {2, 4, 6, 24, 720})
        EXPECT_EQ(Sector(disk, k), list.Full(k)) << k;
    EXPECT_EQ(Sector(disk, 23), Bytes(256, 0));
    // One record fewer in the file, and none short beyond track 0's first three slots.
    EXPECT_EQ(file.size(), 5u + 720 + 3 * 128 + 716u * 256);
}

TEST(Scp, ASectorListedTwiceKeepsTheLaterRecord)
{
    // Records are taken in slot order: the third slot names sector 2 again and replaces its 2s
    // with 3s. No slot names sector 3, so it stays zero.
    Bytes map = {1, 2, 2, 4};
    std::vector<Bytes> records = {Bytes(128, 1), Bytes(128, 2), Bytes(128, 3), Bytes(128, 4)};
    CScp disk;
    ASSERT_TRUE(LoadScp(disk, ScpFile(0x80, 1, 4, map, records))) << disk.Message;
    EXPECT_EQ(Sector(disk, 2), Bytes(128, 3));
    EXPECT_EQ(Sector(disk, 3), Bytes(128, 0));
}

TEST(Scp, DamagedImages)
{
    Bytes good = ScpFile(PatternSectors(720, 128), 40, 18);
    Bytes beyond = good;
    // Offset 5 + 702 + 17 = 724 is the last map byte. The sector it names is 702 + 30 = 732, hex
    // 02DC in the expected message, on a disk of 720.
    beyond[5 + 39 * 18 + 17] = 30; // track 39 names sector 39 x 18 + 30
    Bytes noTracks = ScpFile(0x80, 0, 18, {}, {});
    Bytes noSectors = ScpFile(0x80, 40, 0, {}, {});
    struct Case {
        const char* Name;
        Bytes File;
        const char* Text;
    } cases[] = {
        {"empty", {}, "SCP: File 'img.scp' is not an SCP file!"},
        {"wrong magic", {0xFD, 0xFE, 0x80, 1, 1, 1}, "SCP: File 'img.scp' is not an SCP file!"},
        {"header cut", {0xFD, 0xFD, 0x80, 40}, "SCP: Image broken!"},
        {"size code 40", ScpFile(0x40, 40, 18, {}, {}), "SCP: Invalid sector size: 40"},
        {"no tracks", noTracks, "SCP: Image has no sectors (0 tracks of 18 sectors)!"},
        {"no sectors per track", noSectors, "SCP: Image has no sectors (40 tracks of 0 sectors)!"},
        {"map cut", Truncated(good, 5 + 700), "SCP: Can't read sector table!"},
        {"records cut", Truncated(good, good.size() - 1), "SCP: Image broken!"},
        {"first record cut", Truncated(good, 5 + 720 + 100), "SCP: Image broken!"},
        {"sector beyond the disk", beyond, "DISK: Writing non-existent sector: 02DC"},
    };
    for (const Case& c : cases) {
        // A new disk for each case keeps an earlier message from satisfying the comparison.
        CScp disk;
        EXPECT_FALSE(LoadScp(disk, c.File)) << c.Name;
        EXPECT_STREQ(disk.Message, c.Text) << c.Name;
    }
}

TEST(Scp, LoadsFromAPath)
{
    ScratchDir dir;
    WriteBytes(dir / "a.scp", ScpFile(PatternSectors(36, 128), 2, 18));
    CScp disk;
    ASSERT_TRUE(disk.Load((dir / "a.scp").c_str(), 0, 0)) << disk.Message;
    EXPECT_EQ(disk.GetSectorCount(), 36);
    EXPECT_EQ(disk.Path, dir / "a.scp");
    // The same object is used after a good load, so the failed open must replace its message.
    EXPECT_FALSE(disk.Load((dir / "b.scp").c_str(), 0, 0));
    EXPECT_EQ(std::string(disk.Message), "SCP: Can't open '" + (dir / "b.scp") + "'");
}

TEST(Scp, SaveWritesALoadableImage)
{
    ScratchDir dir;
    struct Case {
        int Tracks, PerTrack, Size;
    } cases[] = {{40, 18, 128}, {40, 18, 256}, {40, 26, 128}, {5, 2, 256}, {255, 255, 128}};
    // The 5 x 2 case has fewer than three sectors per track, and 255 x 255 is the most that
    // one-byte counts can hold, 65025 sectors.
    for (const Case& c : cases) {
        CScp disk;
        DiskGeometry g{1, c.Tracks, c.PerTrack, c.Size};
        ASSERT_TRUE(disk.Format(g));
        SectorList list = PatternSectors(c.Tracks * c.PerTrack, c.Size, uint32_t(c.PerTrack));
        for (int k = 1; k <= list.Count(); k++)
            disk.WriteSector(k, list.Full(k).data());
        const std::string path = dir / ("d" + std::to_string(c.Tracks) + "x" +
                                        std::to_string(c.PerTrack) + "x" + std::to_string(c.Size));
        ASSERT_TRUE(disk.Save(path.c_str(), 0)) << disk.Message;
        // The byte-for-byte comparison with ScpFile covers only tracks of three or more sectors;
        // the 5 x 2 image is checked by loading it back.
        if (c.PerTrack >= 3) {
            EXPECT_EQ(ReadBytes(path), ScpFile(list, c.Tracks, c.PerTrack));
        }
        CScp back;
        ASSERT_TRUE(back.Load(path.c_str(), 0, 0)) << back.Message;
        EXPECT_EQ(back.GetGeometry().Tracks, c.Tracks);
        EXPECT_EQ(back.GetGeometry().SectorsPerTrack, c.PerTrack);
        for (int k = 1; k <= list.Count(); k++) {
            // Short records stay within the first track: with two sectors per track, sectors 1 and
            // 2 lose their second half, but sector 3 begins the next track and comes back whole.
            const bool shortRecord = k <= 3 && k <= c.PerTrack && c.Size == 256;
            ASSERT_EQ(Sector(back, k), shortRecord ? Half(list.Full(k)) : list.Full(k))
                << path << " " << k;
        }
    }
}

TEST(Scp, SaveRefusals)
{
    ScratchDir dir;
    CMemDisk shape(707, 128); // 1 x 1 x 707: no byte holds 707 sectors per track
    CScp disk;
    ASSERT_TRUE(disk.Format(shape.GetGeometry()));
    EXPECT_FALSE(disk.Save((dir / "a.scp").c_str(), 0));
    EXPECT_STREQ(disk.Message, "SCP: Can't save a geometry of 1 x 1 x 707 sectors!");
    // This geometry can be saved, as the round trip above shows, so the refusals that follow come
    // from the file and not from the shape.
    DiskGeometry g{1, 40, 18, 128};
    ASSERT_TRUE(disk.Format(g));
    // The one-byte file must survive unchanged, which shows that the refusal comes before anything
    // is written.
    WriteBytes(dir / "old.scp", {1});
    EXPECT_FALSE(disk.Save((dir / "old.scp").c_str(), 0));
    EXPECT_EQ(std::string(disk.Message), "SCP: File already exists! '" + (dir / "old.scp") + "'");
    EXPECT_EQ(ReadBytes(dir / "old.scp"), Bytes({1}));
    {
        // The full image needs 5 + 720 + 720 x 128 = 92885 bytes, so a limit of 2000 stops the
        // save partway. The block ends the limit's lifetime before the remaining checks.
        FileSizeLimit limit(2000);
        EXPECT_FALSE(disk.Save((dir / "full.scp").c_str(), 0));
    }
    EXPECT_STREQ(disk.Message, "SCP: Can't write!");
    // A failed save must not leave a partial image behind.
    EXPECT_FALSE(PathExists(dir / "full.scp"));
}

} // namespace
