// DCM archives: every block type, passes, the errors of a damaged archive,
// truncation anywhere, and the writer's round trip.
#include "builder/images.h"
#include "disk/dcm.h"
#include "file/memfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds DCM archives byte by byte, loads them into a disk and compares the sectors or the exact
// error text. The small helpers carry the common path: the blocks are wrapped into a pass with
// header and end byte, the bytes are put behind an in-memory file, and the loaded sectors are
// copied out for comparison. Later cases load the same bytes through a second kind of source, from
// a real path, or from what the writer has just saved. A load returns zero on failure and leaves
// its reason in the disk's message, which is why failing cases check both.
int LoadDcm(CDcm& disk, const Bytes& file)
{
    CMemFile f(file.data(), int64_t(file.size()));
    return disk.LoadFile(f, "img.dcm", 0, 0);
}

// One last pass of density 0 starting at sector 1.
Bytes OnePass(const std::vector<DcmBlock>& blocks, uint8_t archiveType = 0xFA)
{
    // The info byte 0x80 has the last-pass bit set and density 0, so the disk is 720 sectors of
    // 128 bytes and the load ends after this pass.
    return DcmPass(archiveType, 0x80, 1, blocks);
}

// Copies a whole slot, numbered from 1, so results compare by value and still hold after the disk
// is loaded again. The length is the disk's own sector size, also for sectors 1 to 3 of a 256-byte
// disk.
Bytes Sector(const CDisk& disk, int k)
{
    const uint8_t* s = disk.SectorData(k);
    return Bytes(s, s + disk.GetSectorSize());
}

TEST(Dcm, PlainBlocksRebuildEveryDensity)
{
    // Bits 5 and 6 of the info byte choose the density: 0x80 gives 0, 0xA0 gives 1 and 0xC0 gives
    // 2. Bit 7 is set in all three, since each archive is a single, last pass.
    struct Case {
        uint8_t Info;
        int Count, Size, PerTrack;
    } cases[] = {{0x80, 720, 128, 18}, {0xA0, 720, 256, 18}, {0xC0, 1040, 128, 26}};
    for (const Case& c : cases) {
        SectorList list = PatternSectors(c.Count, c.Size, c.Info);
        std::vector<DcmBlock> blocks;
        // One raw block per sector in ascending order. No block names a successor, so the loader
        // has to advance from start sector 1 by itself up to the last sector.
        for (int k = 1; k <= c.Count; k++)
            blocks.push_back(DcmRaw(list.Full(k)));
        for (uint8_t type : {0xF9, 0xFA}) {
            CDcm disk;
            ASSERT_TRUE(LoadDcm(disk, DcmPass(type, c.Info, 1, blocks))) << disk.Message;
            EXPECT_EQ(disk.GetSectorCount(), c.Count);
            EXPECT_EQ(disk.GetSectorSize(), c.Size);
            EXPECT_EQ(disk.GetGeometry().Tracks, 40);
            EXPECT_EQ(disk.GetGeometry().SectorsPerTrack, c.PerTrack);
            // Boot sectors of a double-density pass are full size here.
            for (int k = 1; k <= c.Count; k++)
                ASSERT_EQ(Sector(disk, k), list.Full(k)) << k;
        }
    }
    // 0xE0 has both density bits set, which gives 3, a value without a disk layout. The pass has
    // no blocks, so the failure must come from its header.
    CDcm disk;
    EXPECT_FALSE(LoadDcm(disk, DcmPass(0xFA, 0xE0, 1, {})));
    EXPECT_STREQ(disk.Message, "DCM: Density type unknown (03)\n");
}

TEST(Dcm, LoadsFromAPath)
{
    ScratchDir dir;
    SectorList list = PatternSectors(720, 128);
    WriteBytes(dir / "a.dcm", DcmFile(list));
    CDcm disk;
    ASSERT_TRUE(disk.Load((dir / "a.dcm").c_str(), 0, 0)) << disk.Message;
    EXPECT_EQ(disk.Path, dir / "a.dcm");
    EXPECT_EQ(Sector(disk, 720), list.Full(720));
    // A fresh disk is used so that the text can only stem from the failed open.
    CDcm missing;
    EXPECT_FALSE(missing.Load((dir / "b.dcm").c_str(), 0, 0));
    EXPECT_EQ(std::string(missing.Message), "DCM: Can't open '" + (dir / "b.dcm") + "'");
}

// Head, tail and repeat blocks carry only differences, so the loader must keep the last decoded
// sector across blocks. The expected sectors are built the same way, each from the one before it.
TEST(Dcm, BlocksThatBuildOnThePreviousSector)
{
    Bytes base = Pattern(128, 1);
    // 0x41 with e = 2 and bytes 1, 2, 3: B[2] = 1, B[1] = 2, B[0] = 3.
    Bytes head = base;
    head[0] = 3, head[1] = 2, head[2] = 1;
    // 0x44 with e = 0x7D replaces the last three bytes.
    Bytes tail = head;
    tail[125] = 0xA, tail[126] = 0xB, tail[127] = 0xC;
    CDcm disk;
    // The raw block fills sector 1 and the next two go to 2 and 3. The repeat lands in sector 4
    // and names 9 as the next sector, so the last repeat is written to 9 and sectors 5 to 8 are
    // skipped.
    ASSERT_TRUE(LoadDcm(disk, OnePass({DcmRaw(base),
                                       {0x41, {2, 1, 2, 3}},
                                       {0x44, {0x7D, 0xA, 0xB, 0xC}},
                                       DcmRepeat(9),
                                       DcmRepeat()})))
        << disk.Message;
    EXPECT_EQ(Sector(disk, 1), base);
    EXPECT_EQ(Sector(disk, 2), head);
    EXPECT_EQ(Sector(disk, 3), tail);
    EXPECT_EQ(Sector(disk, 4), tail) << "a repeat";
    EXPECT_EQ(Sector(disk, 9), tail) << "the repeat named by the block before";
    EXPECT_EQ(Sector(disk, 5), Bytes(128, 0)) << "sectors no block names stay zero";
}

// The code alternates copy and fill runs, starting with a copy. Each run gives the position where
// it ends, not its length; a copy is followed by its bytes, a fill by one value.
TEST(Dcm, RunLengthCode)
{
    Bytes some = {9, 8, 7, 6};
    Bytes filled = some;
    // The fill's end byte 0 means 256 although the sector has 128 bytes. The loader must accept
    // that, and the disk keeps the first 128: four copied bytes and 124 of 0x66.
    filled.resize(128, 0x66);
    Bytes ramp;
    for (int i = 0; i < 256; i++)
        ramp.push_back(uint8_t(i));
    struct Case {
        const char* Name;
        uint8_t Info;
        Bytes Code;
        Bytes Sector;
    } cases[] = {
        {"fill only", 0x80, {0x00, 0x80, 0x00}, Bytes(128, 0)},
        {"copy then fill to 256", 0x80, {0x04, 9, 8, 7, 6, 0x00, 0x66}, filled},
        {"256-byte fill", 0xA0, {0x00, 0x00, 0x5A}, Bytes(256, 0x5A)},
        // A copy run ending at 256 after a fill: a later 0 means 256.
        {"fill then copy to 256", 0xA0,
         [&] {
             // The first 0 is an empty copy at position 0, then a fill runs to 0x10 with zeros.
             // The next 0 is read at position 16, so it means 256 and is followed by 240 bytes.
             // The same byte thus has two meanings, depending on the position.
             Bytes code = {0x00, 0x10, 0x00};
             code.push_back(0x00);
             code.insert(code.end(), ramp.begin() + 16, ramp.end());
             return code;
         }(),
         [&] {
             Bytes s = ramp;
             std::fill(s.begin(), s.begin() + 16, 0);
             return s;
         }()},
        {"empty copy runs between fills", 0x80, {0x00, 0x40, 0x11, 0x40, 0x00, 0x22},
         [] {
             // A fill of 0x11 runs to 64, a copy ending at 64 adds nothing, and a fill of 0x22
             // runs on to 256, of which this sector keeps 64 bytes.
             Bytes s(128, 0x22);
             std::fill(s.begin(), s.begin() + 64, 0x11);
             return s;
         }()},
    };
    for (const Case& c : cases) {
        CDcm disk;
        ASSERT_TRUE(LoadDcm(disk, DcmPass(0xFA, c.Info, 1, {DcmRle(c.Code)})))
            << c.Name << ": " << disk.Message;
        EXPECT_EQ(Sector(disk, 1), c.Sector) << c.Name;
    }
}

// The type in the message is the byte as stored. Bit 7 is set when the next sector simply follows,
// so a block written as 0x43 shows up as C3; naming the next sector leaves the bit clear and gives
// 43.
TEST(Dcm, BlocksThatDoNotDecode)
{
    // A run must not end before the current position: the first case copies up to 16 and then
    // gives a fill end of 8, the second fills up to 32 and then gives a copy end of 16. The tail
    // offsets 0x90 (144) and 0 (256) both lie past a 128-byte sector.
    struct Case {
        const char* Name;
        std::vector<DcmBlock> Blocks;
        const char* Text;
    } cases[] = {
        {"fill end below position",
         {DcmRle({0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 1})},
         "DCM: Block C3 decode error!"},
        {"copy end below position",
         {DcmRle({0x00, 0x20, 1, 0x10}, 2)},
         "DCM: Block 43 decode error!"},
        {"type 42", {{0x42, {}}}, "DCM: Block C2 decode error!"},
        {"tail offset beyond the sector", {{0x44, {0x90, 1}}}, "DCM: Block C4 decode error!"},
        {"tail offset 0 (256) on a 128-byte pass",
         {{0x44, {0x00, 1}}},
         "DCM: Block C4 decode error!"},
        {"unknown type",
         {{0x48, {1}, 1}},
         "DCM: 48 is an unknown block type. File may be corrupt."},
        {"flagged end byte",
         {{0x45, {1}}},
         "DCM: C5 is an unknown block type. File may be corrupt."},
    };
    for (const Case& c : cases) {
        CDcm disk;
        EXPECT_FALSE(LoadDcm(disk, OnePass(c.Blocks))) << c.Name;
        EXPECT_STREQ(disk.Message, c.Text) << c.Name;
    }
    // The 0xFA/0xF9 bytes themselves (DcmPass would set bit 7 otherwise).
    for (uint8_t t : {0xF9, 0xFA}) {
        // A complete header, then a second header where a block type or the end byte 0x45 is due.
        // The bytes are spelled out so that the archive type reaches the loader as a block type.
        Bytes file = {0xFA, 0x80, 1, 0, t, 0x80, 1, 0, 0x45};
        CDcm disk;
        EXPECT_FALSE(LoadDcm(disk, file));
        EXPECT_STREQ(
            disk.Message,
            "DCM: Trying to start section but last section never had an end section block.");
    }
    CDcm disk;
    // The first byte is checked before anything else is used; the rest of this archive is a
    // well-formed empty pass.
    EXPECT_FALSE(LoadDcm(disk, {0x12, 0x80, 1, 0, 0x45}));
    EXPECT_STREQ(disk.Message, "DCM: 12 is an unknown header block.\n");
}

// Sector numbers come from the archive and are refused by the disk's own write, so its text is
// what the caller sees, not a DCM one.
TEST(Dcm, SectorsOutsideTheDiskFailTheLoad)
{
    CDcm disk;
    EXPECT_FALSE(LoadDcm(disk, DcmPass(0xFA, 0x80, 0, {DcmRepeat()})));
    EXPECT_STREQ(disk.Message, "DISK: Writing non-existent sector: 0000");
    // The first repeat is written to 720, the last valid sector. The second moves on to 721,
    // printed in hex as 02D1.
    EXPECT_FALSE(LoadDcm(disk, DcmPass(0xFA, 0x80, 720, {DcmRepeat(), DcmRepeat()})));
    EXPECT_STREQ(disk.Message, "DISK: Writing non-existent sector: 02D1");
}

TEST(Dcm, PassesContinueIntoTheFirstPassesDisk)
{
    // The second sector descends from 255 to 0, so its two halves differ and the test can tell
    // which 128 bytes were kept.
    Bytes one = Pattern(128, 1), two(256, 0);
    for (int i = 0; i < 256; i++)
        two[size_t(i)] = uint8_t(255 - i);
    // Pass 1 (not last, 128 bytes), pass 2 (last, declares 256 bytes): the
    // disk stays 720 x 128 and the second pass still reads 256-byte blocks.
    Bytes file = DcmPass(0xF9, 0x00, 1, {DcmRaw(one)});
    // The second header must move the position to sector 10. Its blocks have to be read as 256
    // bytes, or the rest of the first one would be taken for block types.
    Bytes second = DcmPass(0xF9, 0xA0, 10, {DcmRaw(two), DcmRepeat()});
    file.insert(file.end(), second.begin(), second.end());
    CDcm disk;
    ASSERT_TRUE(LoadDcm(disk, file)) << disk.Message;
    EXPECT_EQ(disk.GetSectorSize(), 128);
    EXPECT_EQ(Sector(disk, 1), one);
    EXPECT_EQ(Sector(disk, 10), Truncated(two, 128));
    EXPECT_EQ(Sector(disk, 11), Truncated(two, 128));

    // Ending after a pass that is not the last one.
    CDcm multi;
    // The same missing second pass gives two different texts: an 0xF9 archive is reported as one
    // part of a set, an 0xFA archive as cut short.
    EXPECT_FALSE(LoadDcm(multi, DcmPass(0xF9, 0x00, 1, {DcmRaw(one)})));
    EXPECT_STREQ(multi.Message,
                 "DCM: Multi-part archive error.\nTo process these files, you must first "
                 "combine the files into a single file.");
    CDcm single;
    EXPECT_FALSE(LoadDcm(single, DcmPass(0xFA, 0x00, 1, {DcmRaw(one)})));
    EXPECT_STREQ(single.Message, "DCM: EOF before pass header.");
    // Bytes after the last pass are not looked at.
    CDcm trailing;
    EXPECT_TRUE(LoadDcm(trailing, Padded(OnePass({DcmRaw(one)}), 10, 0x99))) << trailing.Message;
}

// A repeat as the very first block has no sector before it, so it shows what the sector buffer
// starts with. The first load fills it with 0x77, and loading again into the same object must not
// let those bytes through.
TEST(Dcm, SectorBufferStartsZeroedOnEveryLoad)
{
    CDcm disk;
    ASSERT_TRUE(LoadDcm(disk, OnePass({DcmRaw(Bytes(128, 0x77))})));
    ASSERT_TRUE(LoadDcm(disk, OnePass({DcmRepeat(), {0x41, {0, 5}}})));
    EXPECT_EQ(Sector(disk, 1), Bytes(128, 0));
    Bytes want(128, 0);
    // The head block {0, 5} changes only byte 0, so the other 127 bytes also prove that the buffer
    // was cleared.
    want[0] = 5;
    EXPECT_EQ(Sector(disk, 2), want);
}

TEST(Dcm, AnArchiveCutAnywhereFails)
{
    // Every block type, a named next sector, and a second pass.
    Bytes a = Pattern(128, 2);
    Bytes file = DcmPass(0xF9, 0x01, 1,
                         {DcmRaw(a), DcmHead({1, 2, 3}), DcmTail(100, Bytes(28, 4)), DcmRepeat(40),
                          DcmRle({0x02, 1, 2, 0x00, 9})});
    Bytes last = DcmPass(0xF9, 0x82, 50, {DcmRaw(a)});
    file.insert(file.end(), last.begin(), last.end());
    CDcm whole;
    // The uncut archive must load first; otherwise the failures below would say nothing about the
    // cut.
    ASSERT_TRUE(LoadDcm(whole, file)) << whole.Message;
    for (size_t cut = 0; cut < file.size(); cut++) {
        CProbeFile f(Truncated(file, cut));
        CDcm disk;
        EXPECT_FALSE(disk.LoadFile(f, "cut.dcm", 0, 0)) << "cut at " << cut;
        const std::string text = disk.Message;
        // The text depends on where the cut falls. An empty file ends before a header, a cut among
        // the blocks misses the end block, and a cut right after the first pass leaves a complete
        // part of a set, hence the prefix test.
        EXPECT_TRUE(text == "DCM: EOF before pass header." ||
                    text == "DCM: EOF inside pass header." ||
                    text == "DCM: EOF before end block." || text.rfind("DCM: Multi-part", 0) == 0)
            << "cut at " << cut << ": " << text;
        // The same bytes in memory, read where they lie, fail alike.
        CDcm inMemory;
        EXPECT_FALSE(LoadDcm(inMemory, Truncated(file, cut)));
        EXPECT_EQ(std::string(inMemory.Message), text) << "cut at " << cut;
    }
    CDcm empty;
    EXPECT_FALSE(LoadDcm(empty, {}));
    EXPECT_STREQ(empty.Message, "DCM: EOF before pass header.");
    // A large archive spans several windows; cut inside its blocks, the tail
    // of the last window holds nothing that may be taken as data.
    Bytes big = DcmFile(PatternSectors(720, 128));
    // The step is 6826, so every third cut advances by 20478 and falls just short of a multiple of
    // 20480: 20477, 40955, 61433. The two between them land well away from such a border.
    for (size_t cut = 20480 - 3; cut < big.size(); cut += 20480 / 3) {
        CProbeFile f(Truncated(big, cut));
        CDcm disk;
        EXPECT_FALSE(disk.LoadFile(f, "cut.dcm", 0, 0)) << "cut at " << cut;
        EXPECT_STREQ(disk.Message, "DCM: EOF before end block.") << "cut at " << cut;
        CDcm inMemory;
        EXPECT_FALSE(LoadDcm(inMemory, Truncated(big, cut)));
        EXPECT_STREQ(inMemory.Message, "DCM: EOF before end block.") << "cut at " << cut;
    }
}

// A source whose every seek fails, so that no window can be set up on it.
class CUnmeasurable : public CProbeFile {
public:
    // The content starts with a byte that is a valid archive type, so the failure cannot be blamed
    // on the data.
    CUnmeasurable() : CProbeFile(Bytes(100, 0xFA)) {}
    // Ignores its arguments, reports -1 and also stores it as the position.
    int64_t Seek(int64_t, int) override { return Pos = -1; }
};

TEST(Dcm, AFailingWindowFailsTheLoad)
{
    CUnmeasurable source;
    CDcm disk;
    EXPECT_FALSE(disk.LoadFile(source, "x.dcm", 0, 0));
    // The message quotes the name passed to the load, which is the only name known for a source
    // that is not a path.
    EXPECT_STREQ(disk.Message, "DCM: Can't set up the read window for 'x.dcm'!");
}

// The result of each load is ignored on purpose, since some damage still leaves a valid archive.
// The test passes if every load returns.
TEST(Dcm, DamagedArchivesNeverCrash)
{
    Bytes good = DcmPass(0xFA, 0x80, 1,
                         {DcmRaw(Pattern(128, 3)), DcmHead({1, 2}), DcmTail(1, Bytes(127, 7), 300),
                          DcmRepeat(), DcmRle({0x00, 0x40, 1, 0x50, 0x00, 2})});
    Bytes noise = Pattern(30000, 12);
    // Each step uses three noise bytes, which makes 10000 archives. One byte is overwritten and
    // one is XORed in a fresh copy, so damage does not pile up. Positions come from a single byte
    // and stay within the first 256 bytes of the archive.
    for (size_t i = 0; i + 2 < noise.size(); i += 3) {
        Bytes file = good;
        file[noise[i] % file.size()] = noise[i + 1];
        file[noise[i + 2] % file.size()] ^= noise[i];
        CDcm disk;
        LoadDcm(disk, file);
    }
}

TEST(Dcm, SaveWritesALoadableArchive)
{
    ScratchDir dir;
    // Sectors chosen so that every block type of the writer appears: runs,
    // repeats, changed heads and tails, plain data, and empty stretches.
    CDcm disk;
    ASSERT_TRUE(FillDisk(disk, PatternSectors(720, 128, 4)));
    Bytes runs(128, 0x20);
    runs[5] = 1;
    // The assertion returns from the lambda only, so a failed write is recorded but does not stop
    // the test.
    auto put = [&](int k, const Bytes& b) { ASSERT_TRUE(disk.WriteSector(k, b.data())); };
    put(1, runs);
    put(2, runs);
    Bytes head = runs;
    head[0] = 9;
    put(3, head);
    Bytes tail = head;
    tail[127] = 8;
    put(4, tail);
    // Blanks 691 of the 720 sectors. Only 25 pattern sectors remain, which is what keeps the
    // archive far below half of the disk's 92160 bytes.
    for (int k = 10; k <= 700; k++)
        put(k, Bytes(128, 0));
    const std::string path = dir / "out.dcm";
    ASSERT_TRUE(disk.Save(path.c_str(), 0)) << disk.Message;
    Bytes bytes = ReadBytes(path);
    EXPECT_LT(bytes.size(), 720u * 128 / 2);
    EXPECT_EQ(bytes[0], 0xFA);
    // The mask keeps the last-pass bit and the density and ignores the low five bits, which hold
    // the pass number.
    EXPECT_EQ(bytes[1] & 0xE0, 0x80);
    CDcm back;
    ASSERT_TRUE(back.Load(path.c_str(), 0, 0)) << back.Message;
    EXPECT_EQ(SectorsOf(back).Sectors, SectorsOf(disk).Sectors);

    // One disk for each density the loader knows. Seed 0 stands for a disk without any data, given
    // as sectors with no bytes.
    struct Case {
        int Count, Size;
        uint32_t Seed;
    } cases[] = {{720, 256, 5}, {1040, 128, 6}, {720, 128, 0}};
    for (const Case& c : cases) {
        CDcm d;
        if (c.Seed)
            ASSERT_TRUE(FillDisk(d, PatternSectors(c.Count, c.Size, c.Seed)));
        else
            ASSERT_TRUE(FillDisk(d, SectorList{c.Size, std::vector<Bytes>(size_t(c.Count))}));
        const std::string p = dir / ("d" + std::to_string(c.Count) + "_" + std::to_string(c.Size) +
                                     "_" + std::to_string(c.Seed));
        ASSERT_TRUE(d.Save(p.c_str(), 0)) << d.Message;
        CDcm r;
        ASSERT_TRUE(r.Load(p.c_str(), 0, 0)) << r.Message;
        EXPECT_EQ(r.GetGeometry().SectorsPerTrack, d.GetGeometry().SectorsPerTrack);
        EXPECT_EQ(SectorsOf(r).Sectors, SectorsOf(d).Sectors) << p;
    }
    // Reads the file saved by the last case above, so its name must match the one built there.
    // Blank sectors get no block at all: only the header and the end byte are left, and the
    // density alone restores the 720 sectors.
    EXPECT_EQ(ReadBytes(dir / "d720_128_0"), Bytes({0xFA, 0x81, 1, 0, 0x45})) << "an empty disk";
}

// A save must refuse sizes that no density describes, and it must not harm existing files or leave
// partial ones.
TEST(Dcm, SaveRefusals)
{
    ScratchDir dir;
    CDcm odd;
    ASSERT_TRUE(FillDisk(odd, PatternSectors(10, 128)));
    EXPECT_FALSE(odd.Save((dir / "odd.dcm").c_str(), 0));
    EXPECT_STREQ(odd.Message, "DCM: Can't save a disk of 10 sectors of 128 bytes!");
    CDcm dd1040;
    // Both numbers are valid on their own, but no density combines 1040 sectors with 256 bytes.
    ASSERT_TRUE(FillDisk(dd1040, PatternSectors(1040, 256)));
    EXPECT_FALSE(dd1040.Save((dir / "dd.dcm").c_str(), 0));

    CDcm disk;
    ASSERT_TRUE(FillDisk(disk, PatternSectors(720, 128)));
    WriteBytes(dir / "old.dcm", {1, 2, 3});
    // The second argument permits overwriting. With 0 the old three bytes must survive; with 1 the
    // same call succeeds.
    EXPECT_FALSE(disk.Save((dir / "old.dcm").c_str(), 0));
    EXPECT_EQ(std::string(disk.Message), "DCM: File already exists! '" + (dir / "old.dcm") + "'");
    EXPECT_EQ(ReadBytes(dir / "old.dcm"), Bytes({1, 2, 3}));
    ASSERT_TRUE(disk.Save((dir / "old.dcm").c_str(), 1));
    {
        // The limit ends with this block. The pattern disk needs more than 1000 bytes, so the
        // write fails midway and the started file has to be removed again.
        FileSizeLimit limit(1000);
        EXPECT_FALSE(disk.Save((dir / "full.dcm").c_str(), 0));
    }
    EXPECT_STREQ(disk.Message, "DCM: Can't write!");
    EXPECT_FALSE(PathExists(dir / "full.dcm"));
}

} // namespace
