// ATR images: the header, double-density images with full-size boot slots in
// each known layout, length repairs, the console menus and the writer.
#include "builder/images.h"
#include "disk/atr.h"
#include "file/memfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// By default repairs are allowed and made without asking, so no test waits for a key unless it
// passes automatic as 0. The name given here is the one that turns up in messages and in Path.
int LoadAtr(CAtr& disk, const Bytes& file, int repair = 1, int automatic = 1)
{
    CMemFile f(file.data(), int64_t(file.size()));
    return disk.LoadFile(f, "img.atr", repair, automatic);
}

// The store as a correct load of `list` gives it: boot sectors of a
// double-density disk keep only their first 128 bytes.
void ExpectDisk(const CDisk& disk, const SectorList& list)
{
    // A wrong count or size ends the helper at once, before SectorData is asked for sectors the
    // disk may not have. It ends only the helper: the calling test goes on.
    ASSERT_EQ(disk.GetSectorCount(), list.Count());
    ASSERT_EQ(disk.GetSectorSize(), list.SectorSize);
    for (int k = 1; k <= list.Count(); k++) {
        Bytes want = list.Full(k);
        // With 128-byte sectors this range is empty, so the same lines serve both densities.
        if (k <= 3)
            std::fill(want.begin() + 128, want.end(), 0);
        ASSERT_EQ(0, std::memcmp(disk.SectorData(k), want.data(), want.size())) << "sector " << k;
    }
}

TEST(Atr, SingleAndDoubleDensityImagesLoadSilently)
{
    // Counts that match no usual disk become a single track: 707 sectors load as 1 track of 707.
    // Repair is off for these, so a builder or loader that got a length wrong would fail instead
    // of being patched up.
    struct Case {
        int Count, Size, Tracks, PerTrack;
    } cases[] = {{720, 128, 40, 18}, {1040, 128, 40, 26}, {720, 256, 40, 18}, {707, 128, 1, 707},
                 {3, 256, 1, 3},     {1, 128, 1, 1}};
    for (const Case& c : cases) {
        SectorList list = PatternSectors(c.Count, c.Size);
        CAtr disk;
        ASSERT_TRUE(LoadAtr(disk, AtrFile(list), 0, 0)) << disk.Message;
        ExpectDisk(disk, list);
        EXPECT_EQ(disk.GetGeometry().Tracks, c.Tracks);
        EXPECT_EQ(disk.GetGeometry().SectorsPerTrack, c.PerTrack);
        EXPECT_STREQ(disk.Message, "") << "a clean load says nothing";
        EXPECT_EQ(disk.Path, "img.atr");
    }
}

TEST(Atr, LoadsFromAPathAndNamesAMissingOne)
{
    ScratchDir dir;
    SectorList list = PatternSectors(720, 128);
    WriteBytes(dir / "a.atr", AtrFile(list));
    CAtr disk;
    ASSERT_TRUE(disk.Load((dir / "a.atr").c_str(), 1, 1)) << disk.Message;
    ExpectDisk(disk, list);
    EXPECT_EQ(disk.Path, dir / "a.atr");
    // The message has to carry the full path that was tried, since no disk was read that could
    // tell the user which file was meant.
    CAtr missing;
    EXPECT_FALSE(missing.Load((dir / "none.atr").c_str(), 1, 1));
    EXPECT_EQ(std::string(missing.Message), "ATR: Can't open '" + (dir / "none.atr") + "'");
}

TEST(Atr, HeadersThatAreNotAtrOrBroken)
{
    Bytes good = AtrFile(PatternSectors(10, 128));
    Bytes wrongMagic = good;
    wrongMagic[1] = 0x03;
    // Bytes 4 and 5 hold the sector size, low byte first: 0x00, 0x02 is 0x0200, or 512, and the
    // message prints it in hex.
    Bytes size512 = good;
    size512[4] = 0x00;
    size512[5] = 0x02;
    // The order of the checks shows in the short files. A lone 0x96 is not yet a full magic and
    // counts as no ATR file, while 0x96 0x02 passes that check and fails on the 16-byte header
    // instead.
    struct Case {
        const char* Name;
        Bytes File;
        const char* Text;
    } cases[] = {
        {"empty", {}, "ATR: File 'img.atr' is not an ATR file!"},
        {"one byte", {0x96}, "ATR: File 'img.atr' is not an ATR file!"},
        {"wrong magic", wrongMagic, "ATR: File 'img.atr' is not an ATR file!"},
        {"magic only", {0x96, 0x02}, "ATR: File 'img.atr' is too short for its header (2 bytes)!"},
        {"15 bytes", Truncated(good, 15),
         "ATR: File 'img.atr' is too short for its header (15 bytes)!"},
        {"sector size 512", size512, "ATR: Invalid sector size: 0200"},
    };
    for (const Case& c : cases) {
        CAtr disk;
        EXPECT_FALSE(LoadAtr(disk, c.File)) << c.Name;
        EXPECT_STREQ(disk.Message, c.Text) << c.Name;
    }
}

TEST(Atr, DoubleDensityHeadersBelowTheBootSectorsAreRefused)
{
    // Three boot sectors of 128 bytes need 384. The header counts in units of 16 bytes, so 368 is
    // the largest size it can declare that is still too small. Each file is as long as its header
    // says, which leaves the declared size as the only fault.
    for (uint32_t data : {0u, 128u, 256u, 368u}) {
        Bytes file = Padded(AtrHeader(data, 256), data);
        CAtr disk;
        EXPECT_FALSE(LoadAtr(disk, file)) << data;
        EXPECT_EQ(std::string(disk.Message), "ATR: Header declares " + std::to_string(data) +
                                                 " data bytes, less than the three boot sectors!");
        EXPECT_EQ(disk.GetSectorCount(), 0);
    }
}

TEST(Atr, MoreThan65535SectorsIsNoDisk)
{
    // Headers alone, no sector data: the count is judged before anything is
    // allocated or read, and a length repair cannot rescue it either.
    struct Case {
        uint32_t Data;
        int Size;
        long long Count;
    } cases[] = {
        {65536u * 128, 128, 65536},
        {0xFFFFFFu * 16, 128, 2097151},
        {384 + 65533u * 256, 256, 65536},
        {65536u * 256, 256, 65536}, // full-size boot slots
    };
    for (const Case& c : cases) {
        // The probe file remembers how far it was read. Furthest staying within 16 proves that the
        // loader decided from the header alone.
        CProbeFile file(AtrHeader(c.Data, c.Size));
        CAtr disk;
        EXPECT_FALSE(disk.LoadFile(file, "big.atr", 1, 1));
        EXPECT_EQ(std::string(disk.Message), "ATR: Too many sectors (" + std::to_string(c.Count) +
                                                 ")! An Atari disk has at most 65535.");
        EXPECT_EQ(disk.Data, nullptr);
        EXPECT_LE(file.Furthest, 16);
    }
    // The largest disk there is still loads (here from its header alone).
    CAtr disk;
    // The file holds 16 bytes but declares 65535 x 128, so this passes only because length repair
    // is on by default and fills in what is absent.
    ASSERT_TRUE(LoadAtr(disk, AtrHeader(65535u * 128, 128))) << disk.Message;
    EXPECT_EQ(disk.GetSectorCount(), 65535);
}

struct LayoutCase {
    const char* Name;
    BootSlots Slots;
    uint8_t Filler;
};
// Every broken layout, with empty gaps so that the analysis finds it, and
// the gap layout with filled gaps, where nothing looks right and the loader
// falls back to the gap layout.
const LayoutCase kLayouts[] = {
    {"gaps", BootSlots::Gaps, 0},
    {"empty after boot", BootSlots::EmptyAfter, 0},
    {"empty at end", BootSlots::EmptyAtEnd, 0},
    {"gaps not empty", BootSlots::Gaps, 0x55},
};

TEST(Atr, FullSizeBootSlotsAreRepairedAutomatically)
{
    for (const LayoutCase& c : kLayouts) {
        SectorList list = PatternSectors(720, 256, 3);
        Bytes file = AtrFile(list, c.Slots, c.Filler);
        // A proper double-density image of 720 sectors holds 384 + 717 x 256 = 183936 data bytes.
        // These files hold 184320, which is 384 more: the unused halves of three full-size boot
        // slots.
        ASSERT_EQ(file.size(), 16u + 720 * 256) << "the header declares 720 x 256 bytes";
        CAtr disk;
        ASSERT_TRUE(LoadAtr(disk, file)) << c.Name << ": " << disk.Message;
        ExpectDisk(disk, list);
        // The load succeeds and still leaves this text as a warning, so a message alone does not
        // mean failure; the return value decides.
        EXPECT_STREQ(disk.Message, "ATR: Format violated. First three sectors are not $80 long!");
    }
}

TEST(Atr, FullSizeBootSlotsFailWithoutRepair)
{
    CAtr disk;
    // With repair off the same text comes with a failed load. The automatic flag is on and changes
    // nothing, because it only matters once repair is allowed.
    EXPECT_FALSE(LoadAtr(disk, AtrFile(PatternSectors(720, 256), BootSlots::Gaps), 0, 1));
    EXPECT_STREQ(disk.Message, "ATR: Format violated. First three sectors are not $80 long!");
}

TEST(Atr, FullSizeBootSlotsWithAWrongLengthFail)
{
    // Two faults at once: full-size boot slots, and a file one sector short of its header. Repair
    // is on and the load still fails. In hex, 16 + 184320 = 184336 is 2D010, less 256 is 2CF10,
    // and 2D0 is the 720 sectors.
    Bytes file =
        Truncated(AtrFile(PatternSectors(720, 256), BootSlots::Gaps), 16 + 720 * 256 - 256);
    CAtr disk;
    EXPECT_FALSE(LoadAtr(disk, file, 1, 1));
    EXPECT_STREQ(disk.Message, "ATR: Invalid length! 0002D010 <> 0002CF10 (000002D0)");
}

TEST(Atr, LengthRepairPadsOrIgnores)
{
    SectorList list = PatternSectors(720, 128);
    Bytes good = AtrFile(list);
    {
        CAtr disk;
        // Exactly the last sector is cut off. The file is padded with zeros, so sector 720 reads
        // blank and the count stays at 720.
        ASSERT_TRUE(LoadAtr(disk, Truncated(good, good.size() - 128))) << disk.Message;
        EXPECT_STREQ(disk.Message, "ATR: Invalid length! 00016810 <> 00016790 (000002D0)");
        SectorList want = list;
        want.Sectors.back() = Bytes(128, 0);
        ExpectDisk(disk, want);
    }
    {
        // Half a sector missing: the rest of the last sector reads as zeros,
        // never as bytes of the sector before.
        CAtr disk;
        ASSERT_TRUE(LoadAtr(disk, Truncated(good, good.size() - 64))) << disk.Message;
        SectorList want = list;
        std::fill(want.Sectors.back().begin() + 64, want.Sectors.back().end(), 0);
        ExpectDisk(disk, want);
    }
    {
        CAtr disk;
        // Surplus bytes are not taken for more sectors: the header's 720 holds, and no 0xEE may
        // appear in the store.
        ASSERT_TRUE(LoadAtr(disk, Padded(good, 1000, 0xEE))) << disk.Message;
        ExpectDisk(disk, list);
    }
    {
        CAtr disk;
        // Without repair even 16 bytes too many refuse the image, although every declared sector
        // is there.
        EXPECT_FALSE(LoadAtr(disk, Padded(good, 16), 0, 1));
        EXPECT_STREQ(disk.Message, "ATR: Invalid length! 00016810 <> 00016820 (000002D0)");
    }
}

// Loads with repair on and automatic off, the pair of flags that brings up the menus. The keys
// stand in for the user's typing and the printed text comes back for comparison. The outcome goes
// through a reference because the load runs inside the lambda.
void LoadWithKeys(CAtr& disk, const Bytes& file, const std::string& keys, int& result,
                  std::string& printed)
{
    printed = WithConsoleKeys(keys, [&] { result = LoadAtr(disk, file, 1, 0); });
}

TEST(Atr, RepairMenuTakesTheUsersLayout)
{
    SectorList list = PatternSectors(720, 256, 4);
    // The three empty slots follow the boot sectors here, which is method 2, so the menu below has
    // to suggest that one.
    Bytes file = AtrFile(list, BootSlots::EmptyAfter);
    const std::string menu =
        "Invalid DD ATR file encountered.\nChoose repair method:\n"
        "1) Sector, gap, sector, gap, sector, gap, data\n"
        "2) Three sectors, three empty sectors, data\n"
        "3) Data, three empty sectors\n4) Don't repair\n(Method 2 looks best)\n\n";
    {
        CAtr disk;
        int result = 0;
        std::string printed;
        // The x, the 9 and the newline are no choices and are passed over until the 2 arrives. The
        // printed text must equal the menu exactly, so it may not be shown again after a wrong
        // key.
        LoadWithKeys(disk, file, "x9\n2", result, printed);
        EXPECT_TRUE(result) << disk.Message;
        EXPECT_EQ(printed, menu);
        ExpectDisk(disk, list);
    }
    {
        // The user's choice holds over the analysis: layout 3 read from a
        // layout-2 file puts the empty area into sector 4 and shifts the
        // rest by half a sector.
        CAtr disk;
        int result = 0;
        std::string printed;
        LoadWithKeys(disk, file, "3", result, printed);
        ASSERT_TRUE(result) << disk.Message;
        EXPECT_TRUE(CAtr::IsBlank(disk.SectorData(4), 256));
        // Read as layout 3, sector 5 covers data bytes 640 to 895. The true sector 4 starts at
        // 768, after 384 boot bytes and 384 empty ones, so its first half lands in the second half
        // of sector 5.
        EXPECT_EQ(0, std::memcmp(disk.SectorData(5) + 128, list.Full(4).data(), 128));
    }
    // Declining, no input at all, and input that ends without a valid key must all refuse the
    // disk. The result starts at 1, so a load that left it unset would be noticed.
    for (const char* keys : {"4", "", "xyz"}) {
        CAtr disk;
        int result = 1;
        std::string printed;
        LoadWithKeys(disk, file, keys, result, printed);
        EXPECT_FALSE(result) << "keys '" << keys << "'";
        EXPECT_EQ(disk.GetSectorCount(), 0);
    }
    {
        // No layout looks right: no suggestion line.
        CAtr disk;
        int result = 0;
        std::string printed;
        // The filler hides the gaps from the analysis, but the file does have the gap layout, so
        // choosing method 1 still loads it.
        LoadWithKeys(disk, AtrFile(list, BootSlots::Gaps, 0x55), "1", result, printed);
        EXPECT_TRUE(result);
        EXPECT_EQ(printed.find("looks best"), std::string::npos);
    }
}

TEST(Atr, LengthMenuChoices)
{
    SectorList list = PatternSectors(720, 128, 5);
    // The file stops 100 bytes into sector 701. Its length is 16 + 89600 + 100 = 89716, the
    // 00015E74 that the menu shows.
    Bytes file = Truncated(AtrFile(list), 16 + 700 * 128 + 100);
    const std::string menu =
        "ATR with invalid length encountered.\nShould be: $00016810. Is: $00015E74.\n"
        "Choose:\n1) Change file length (shorten/pad)\n2) Change header info\n"
        "3) Don't repair\n";
    {
        CAtr disk;
        int result = 0;
        std::string printed;
        LoadWithKeys(disk, file, "1", result, printed);
        ASSERT_TRUE(result);
        EXPECT_EQ(printed, menu);
        EXPECT_EQ(disk.GetSectorCount(), 720);
        // Sector 701 still has its 100 real bytes; 702 is the first one made of padding alone.
        EXPECT_TRUE(CAtr::IsBlank(disk.SectorData(702), 128));
    }
    {
        // The count follows the file: (L - 384) / 128 + 3 = 700 whole
        // sectors of the 16 + 700 x 128 + 100 bytes.
        CAtr disk;
        int result = 0;
        std::string printed;
        LoadWithKeys(disk, file, "0\n2", result, printed);
        ASSERT_TRUE(result);
        // Unlike choice 1, this drops the 100 bytes of the unfinished sector 701 instead of
        // filling it up.
        EXPECT_EQ(disk.GetSectorCount(), 700);
        EXPECT_EQ(0, std::memcmp(disk.SectorData(700), list.Full(700).data(), 128));
    }
    for (const char* keys : {"3", ""}) {
        CAtr disk;
        int result = 1;
        std::string printed;
        LoadWithKeys(disk, file, keys, result, printed);
        EXPECT_FALSE(result);
        // Declining and running out of input end alike: the message gives the wanted length, the
        // actual one and the sector count, all in hex.
        EXPECT_STREQ(disk.Message, "ATR: Invalid length! 00016810 <> 00015E74 (000002D0)");
    }
}

TEST(Atr, SaveWritesHeaderAndSectors)
{
    ScratchDir dir;
    // Counts 1 and 3 cover disks that end within or right after the boot sectors, where a size
    // worked out as 384 plus the rest could go wrong.
    for (int count : {1, 3, 720, 1040}) {
        CAtr disk;
        SectorList list = PatternSectors(count, 128, uint32_t(count));
        ASSERT_TRUE(FillDisk(disk, list));
        const std::string path = dir / ("sd" + std::to_string(count) + ".atr");
        ASSERT_TRUE(disk.Save(path.c_str(), 0)) << disk.Message;
        Bytes bytes = ReadBytes(path);
        ASSERT_EQ(bytes.size(), 16u + 128u * unsigned(count));
        EXPECT_EQ(bytes, AtrFile(list));
        // The size field counts 16-byte units, 8 for each 128-byte sector, so 720 sectors give
        // 5760. Its low 16 bits are in bytes 2 and 3 and the next 8 in byte 6, away from the
        // others.
        EXPECT_EQ(uint32_t(bytes[2] | bytes[3] << 8 | bytes[6] << 16), 8u * unsigned(count));
        EXPECT_EQ(bytes[15], 0x01);
        EXPECT_TRUE(
            std::all_of(bytes.begin() + 7, bytes.begin() + 15, [](uint8_t b) { return b == 0; }));
    }
    // Double density: boot sectors 128 bytes, and the image loads back.
    CAtr dd;
    SectorList list = PatternSectors(720, 256, 9);
    ASSERT_TRUE(FillDisk(dd, list));
    ASSERT_TRUE(dd.Save((dir / "dd.atr").c_str(), 0));
    Bytes bytes = ReadBytes(dir / "dd.atr");
    EXPECT_EQ(bytes.size(), 16u + 384 + 717 * 256);
    CAtr back;
    // Loading with repair off proves that the saved header and the file length agree by
    // themselves.
    ASSERT_TRUE(back.Load((dir / "dd.atr").c_str(), 0, 0)) << back.Message;
    ExpectDisk(back, list);
}

TEST(Atr, SaveNeverReplacesWithoutOverwrite)
{
    ScratchDir dir;
    CAtr disk;
    ASSERT_TRUE(FillDisk(disk, PatternSectors(10, 128)));
    const std::string existing = dir / "old.atr";
    // The old file is longer than the 1296 bytes this disk would save and has other content, so a
    // change of either kind shows.
    WriteBytes(existing, Bytes(5000, 0x77));
    EXPECT_FALSE(disk.Save(existing.c_str(), 0));
    EXPECT_EQ(std::string(disk.Message), "ATR: File already exists! '" + existing + "'");
    EXPECT_EQ(ReadBytes(existing), Bytes(5000, 0x77));

    // A dangling link counts as existing, and its target is never created.
    const std::string link = dir / "link.atr", target = dir / "target.atr";
    // An existence check that follows links would find nothing here, and creating the file would
    // then make target.atr through the link.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(disk.Save(link.c_str(), 0));
    EXPECT_EQ(std::string(disk.Message), "ATR: File already exists! '" + link + "'");
    EXPECT_FALSE(PathExists(target));

    // With overwrite on, the result must be exactly 1296 bytes; anything more would mean that the
    // tail of the old 5000 was left in place.
    ASSERT_TRUE(disk.Save(existing.c_str(), 1)) << disk.Message;
    EXPECT_EQ(ReadBytes(existing).size(), 16u + 1280);

    const std::string nowhere = dir / "no/such/dir.atr";
    // A missing folder must be reported as a failure to create, not confused with the file that
    // already exists.
    EXPECT_FALSE(disk.Save(nowhere.c_str(), 0));
    EXPECT_EQ(std::string(disk.Message), "ATR: Can't create '" + nowhere + "'");
}

TEST(Atr, FailedWriteLeavesNoFile)
{
    ScratchDir dir;
    CAtr disk;
    ASSERT_TRUE(FillDisk(disk, PatternSectors(720, 128)));
    const std::string path = dir / "full.atr";
    {
        // The limit is far below the 92176 bytes of the image, so creating the file works and
        // writing it fails partway. The block ends the limit before the checks that follow.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(disk.Save(path.c_str(), 0));
    }
    EXPECT_STREQ(disk.Message, "ATR: Can't write!");
    // A cut-off image must be removed, or it would later pass for a saved disk and block a save
    // without overwrite.
    EXPECT_FALSE(PathExists(path));
}

TEST(Atr, SaveRefusesWhatAtrCannotHold)
{
    ScratchDir dir;
    // This disk only lends its geometry. Formatting a CAtr to a shape the format cannot hold
    // succeeds; the refusal comes at saving.
    CMemDisk shape(10, 512);
    CAtr disk;
    ASSERT_TRUE(disk.Format(shape.GetGeometry()));
    EXPECT_FALSE(disk.Save((dir / "x.atr").c_str(), 0));
    EXPECT_STREQ(disk.Message, "ATR: Invalid sector size: 0200");
    // One sector more than allowed. The header could still express the size, since 65536 x 8 units
    // fit in its 24 bits, so the writer has to check the sector count itself.
    DiskGeometry big{1, 1, 65536, 128};
    ASSERT_TRUE(disk.Format(big));
    EXPECT_FALSE(disk.Save((dir / "y.atr").c_str(), 0));
    EXPECT_STREQ(disk.Message, "ATR: Too many sectors (65536)! An Atari disk has at most 65535.");
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

} // namespace
