// PRO images: both versions on both disks they hold, phantoms that stay out
// of the disk, missing sectors, the header checks, and damaged images.
#include "builder/tracks.h"
#include "disk/pro.h"
#include "file/memfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Loads the bytes through an in-memory file and returns LoadFile's result, nonzero on success. The
// CMemFile is gone when this returns while the tests go on reading sectors, so a loaded disk must
// not depend on the file object.
int LoadPro(CPro& disk, const Bytes& file)
{
    CMemFile f(file.data(), int64_t(file.size()));
    return disk.LoadFile(f, "img.pro", 0, 0);
}

// Copies one sector out so that it can be compared as a whole. `k` counts from 1, and SectorData's
// pointer is used unchecked, so call this only after a successful load and with `k` no higher than
// GetSectorCount().
Bytes Sector(const CDisk& disk, int k)
{
    const uint8_t* s = disk.SectorData(k);
    return Bytes(s, s + disk.GetSectorSize());
}

TEST(Pro, BothVersionsOnBothDisks)
{
    for (int version : {2, 3})
        for (int sectors : {720, 1040}) {
            SCOPED_TRACE(std::to_string(version) + " " + std::to_string(sectors));
            // The last argument differs in all four rounds (722, 1042, 723, 1043), so a disk of
            // one round is not compared with another's pattern.
            const SectorList list = PatternSectors(sectors, 128, uint32_t(sectors + version));
            const Bytes file = ProFile(list, version);
            // A 16-byte header, then 140 bytes a record, 12 more than the 128 of sector data: 720
            // sectors give 100816 bytes, 1040 give 145616.
            ASSERT_EQ(file.size(), size_t(16 + 140 * sectors));
            CPro disk;
            // ASSERT rather than EXPECT: the sector reads below need a loaded disk.
            ASSERT_TRUE(LoadPro(disk, file)) << disk.Message;
            ASSERT_EQ(disk.GetSectorCount(), sectors);
            ASSERT_EQ(disk.GetSectorSize(), 128);
            for (int k = 1; k <= sectors; k++)
                ASSERT_EQ(Sector(disk, k), list.Full(k)) << k;
            EXPECT_EQ(disk.Phantoms, 0);
            EXPECT_EQ(disk.Damage, "");
            EXPECT_TRUE(CPro::MayLoad(file.data(), int64_t(file.size()), int64_t(file.size())));
        }
    // Version 3 names any count of sectors.
    const SectorList odd = PatternSectors(500, 128, 3);
    CPro disk;
    ASSERT_TRUE(LoadPro(disk, ProFile(odd, 3))) << disk.Message;
    EXPECT_EQ(disk.GetSectorCount(), 500);
    EXPECT_EQ(Sector(disk, 500), odd.Full(500));
}

// Phantom copies of sectors lie after the disk's records; the disk is the
// sectors' own bytes, and a missing sector is a sector of zeros.
TEST(Pro, PhantomsAndMissingSectors)
{
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        const SectorList list = PatternSectors(720, 128, 5);
        ProImage image;
        image.Version = version;
        image.Sectors = ProSectorsOf(list);
        // The first, a middle and the last sector get 1, 3 and 5 phantoms. These 9 extra records
        // make the file 16 + 140 * 729 = 102076 bytes.
        image.Sectors[0].Phantoms = {Pattern(128, 50)};
        image.Sectors[359].Phantoms = {Pattern(128, 51), Pattern(128, 52), Pattern(128, 53)};
        image.Sectors[719].Phantoms = {Pattern(128, 54), Pattern(128, 55), Pattern(128, 56),
                                       Pattern(128, 57), Pattern(128, 58)};
        // Indexes here count from 0, so these are sectors 401 and 402 of the loaded disk. The
        // first keeps its pattern in the image and must still read as zeros: the missing mark
        // decides, not the bytes stored.
        image.Sectors[400].Missing = true;
        image.Sectors[401].Missing = true;
        image.Sectors[401].Data.clear(); // filler bytes in the record
        const Bytes file = ProFile(image);
        ASSERT_EQ(file.size(), size_t(16 + 140 * (720 + 9)));
        CPro disk;
        ASSERT_TRUE(LoadPro(disk, file)) << disk.Message;
        ASSERT_EQ(disk.GetSectorCount(), 720);
        for (int k = 1; k <= 720; k++)
            ASSERT_EQ(Sector(disk, k), k == 401 || k == 402 ? Bytes(128, 0) : list.Full(k)) << k;
        EXPECT_EQ(disk.Phantoms, 9);
        EXPECT_EQ(disk.Damage, "");
    }
}

TEST(Pro, RefusedFiles)
{
    const Bytes good = ProFile(PatternSectors(720, 128, 7), 3);
    // Each change is made to a copy, so every case differs from the good file in its own way only.
    auto changed = [&](std::function<void(Bytes&)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // Bytes 0 and 1 hold the record count. 720 is 0x2D0, so adding or taking one in the low byte
    // needs no carry. The version 3 case clears the sector count in bytes 6 and 7.
    struct Case {
        const char* What;
        Bytes File;
    } cases[] = {
        {"a count one more than the records", changed([](Bytes& b) { b[1]++; })},
        {"a count one less", changed([](Bytes& b) { b[1]--; })},
        {"a record more than the count", Padded(good, 140)},
        {"cut inside the last record", Truncated(good, good.size() - 1)},
        {"no P", changed([](Bytes& b) { b[2] = 'Q'; })},
        {"version 4", changed([](Bytes& b) { b[3] = '4'; })},
        {"version 3 of no sectors", changed([](Bytes& b) { b[6] = b[7] = 0; })},
        {"a header alone", changed([](Bytes& b) { b.resize(16), b[0] = b[1] = 0; })},
        {"shorter than a header", Truncated(good, 15)},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CPro disk;
        // The last case has size 0 and a data pointer that may be null, so both calls must check
        // the size before they read a header.
        EXPECT_FALSE(LoadPro(disk, c.File));
        EXPECT_FALSE(CPro::MayLoad(c.File.data(), int64_t(c.File.size()), int64_t(c.File.size())));
    }
    // The count is of whole records: a few stray bytes after the last one
    // leave it right.
    const Bytes stray = Padded(good, 20, 0xAA);
    CPro disk;
    EXPECT_TRUE(LoadPro(disk, stray)) << disk.Message;
    EXPECT_TRUE(CPro::MayLoad(stray.data(), int64_t(stray.size()), int64_t(stray.size())));
    EXPECT_FALSE(disk.Save("/nonexistent/x.pro", 0));
}

// What points outside the file is left out; the disk is marked damaged and
// keeps what its records hold.
TEST(Pro, DamagedImagesKeepWhatTheyHold)
{
    const SectorList list = PatternSectors(720, 128, 9);
    struct Case {
        const char* What;
        std::function<void(ProImage&)> Change;
        int Sectors;  // of the loaded disk
        int Present;  // sectors taken from records, from 1
        int Phantoms;
        const char* Why;
    };
    // Each load succeeds, unlike those of RefusedFiles. The phantoms expected follow the records
    // stored, not the sector's own field: a field of 7 or 1 with nothing stored gives 0.
    const Case cases[] = {
        {"more sectors than records", [](ProImage& p) { p.SectorsField = 800; }, 800, 720, 0,
         "the image holds fewer records than its disk has sectors"},
        {"a version 2 image of fewer records than its disk",
         [](ProImage& p) { p.Version = 2, p.Sectors.resize(700); }, 720, 700, 0,
         "the image holds fewer records than its disk has sectors"},
        {"seven phantoms", [](ProImage& p) { p.Sectors[10].PhantomField = 7; }, 720, 720, 0,
         "a sector has more phantoms than the format holds"},
        {"a phantom past the last record",
         [](ProImage& p) {
             // The one phantom stored is the first record after the 720 sectors; index 2 points
             // one record beyond it. The stored record still counts as a phantom.
             p.Sectors[10].Phantoms = {Pattern(128, 1)};
             p.Sectors[10].PhantomIndex = 2;
         },
         720, 720, 1, "a sector's phantom lies past the last record"},
        {"a phantom counted, none stored", [](ProImage& p) { p.Sectors[5].PhantomField = 1, p.Sectors[5].PhantomIndex = 1; },
         720, 720, 0, "a sector's phantom lies past the last record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ProImage image;
        image.Sectors = ProSectorsOf(list);
        c.Change(image);
        CPro disk;
        ASSERT_TRUE(LoadPro(disk, ProFile(image))) << disk.Message;
        ASSERT_EQ(disk.GetSectorCount(), c.Sectors);
        // Sectors past the last record exist and read as zeros: 721 to 800 in the first case, 701
        // to 720 in the second.
        for (int k = 1; k <= c.Sectors; k++)
            ASSERT_EQ(Sector(disk, k), k <= c.Present ? list.Full(k) : Bytes(128, 0)) << k;
        EXPECT_EQ(disk.Phantoms, c.Phantoms);
        EXPECT_EQ(disk.Damage, c.Why);
    }
}

} // namespace
