// Writes the seed corpora of the fuzz targets, fuzz/seeds/<target>/<name>,
// from the image builder: good disks, images, loaders, menus, binary load
// files, databases and archives, kept small. The filesystem targets take the
// record layout of fuzz_common.h's DiskFromInput (a header, then a sector
// number and the sector's bytes for each sector that is not all zero).
//
//     mkseeds fuzz/seeds
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "builder/loaders.h"
#include "builder/otherdos.h"
#include "builder/tapes.h"
#include "builder/tracks.h"

#include "database/database.h"
#include "digest/md5.h"
#include "file/bytes.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <zlib.h>

namespace {

// The folder given on the command line. main sets it before the first call of Seed, which builds
// its paths from it; relative names resolve against the working directory.
std::string gRoot;
// Sum of the sizes handed to Seed, printed at the end. A disk seeded under two targets counts
// twice.
size_t gTotal = 0;

// Writes one seed to gRoot/target/name. Target and name together are the whole key, so two seeds
// of one target need different names.
void Seed(const std::string& target, const std::string& name, const Bytes& data)
{
    std::string dir = gRoot + "/" + target;
    MakeDirs(dir);
    WriteBytes(dir + "/" + name, data);
    gTotal += data.size();
}

// A disk in DiskFromInput's records: only the sectors that hold something.
Bytes Records(const CDisk& disk)
{
    // The header must agree with DiskFromInput: bit 0 of the first byte picks 256-byte sectors,
    // then the count follows low byte first, so 720 (0x02D0) becomes D0 02. The reader takes the
    // count modulo 4717, which leaves the largest disk here, 2000 sectors, as it is.
    Bytes out;
    int size = disk.GetSectorSize();
    int count = disk.GetSectorCount();
    out.push_back(size == 256 ? 1 : 0);
    out.push_back(uint8_t(count));
    out.push_back(uint8_t(count >> 8));
    for (int s = 1; s <= count; s++) {
        const uint8_t* data = disk.SectorData(s);
        bool blank = true;
        for (int i = 0; i < size && blank; i++)
            blank = data[i] == 0;
        // A blank sector gets no record, so on the reading side it stays as Format left it.
        if (blank)
            continue;
        out.push_back(uint8_t(s));
        out.push_back(uint8_t(s >> 8));
        // Sectors 1 to 3 also go out at the full sector size. The reader takes that many bytes
        // after each sector number, and a shorter record would shift all that follow.
        out.insert(out.end(), data, data + size);
    }
    return out;
}

// A program in two segments: patterned bytes at start, then the run address at 0x02E0, low byte
// first, so that 0x2000 is stored as 00 20. Different seeds keep the files' contents apart.
Bytes Program(uint16_t start, size_t length, uint32_t seed)
{
    return BinaryLoadFile({{start, Pattern(length, seed)}, {0x02E0, {uint8_t(start), uint8_t(start >> 8)}}});
}

// A DCM archive of the disk's non-blank sectors, each a whole-sector block
// that names the next stored sector, with a few of the other block kinds.
Bytes SparseDcm(const CDisk& disk, int density)
{
    // First the numbers of the non-blank sectors are gathered, then a block is made of each, since
    // a block can name its successor only once the list is known. The callers pass density 0 for
    // 720 sectors of 128 bytes, 1 for 256-byte sectors and 2 for the 1040-sector disk.
    std::vector<int> stored;
    for (int s = 1; s <= disk.GetSectorCount(); s++) {
        const uint8_t* data = disk.SectorData(s);
        for (int i = 0; i < disk.GetSectorSize(); i++)
            if (data[i]) {
                stored.push_back(s);
                break;
            }
    }
    std::vector<DcmBlock> blocks;
    for (size_t i = 0; i < stored.size(); i++) {
        int s = stored[i];
        // -1 means that no jump is named: either the next stored sector follows directly or there
        // is none. With 1, 2 and 5 stored, sector 1 gets -1, sector 2 gets 5 and sector 5 gets -1.
        int next = i + 1 < stored.size() ? (stored[i + 1] == s + 1 ? -1 : stored[i + 1]) : -1;
        const uint8_t* data = disk.SectorData(s);
        // The three boot sectors count as 128 bytes on a double density disk too, so only the
        // first half of their buffer is stored.
        int size = s <= 3 ? 128 : disk.GetSectorSize();
        blocks.push_back(DcmRaw(Bytes(data, data + size), next));
    }
    // With no stored sector there is no stored[0] to start the pass at, so a blank disk becomes a
    // single repeat block at sector 1.
    if (stored.empty())
        return DcmPass(0xFA, DcmInfo(density, true), 1, {DcmRepeat()});
    // The pass starts at the first stored sector, so blank sectors before it need no block.
    return DcmPass(0xFA, DcmInfo(density, true), uint16_t(stored[0]), blocks);
}

// Builds one disk per filesystem and layout and seeds its records, often under a second target or
// as a whole image for fuzz_identify as well. Records and the image makers copy the disk as it
// stands, so each writer's Finish has to come before them.
void FsSeeds()
{
    // Shared by most disks below. The 300 and 1200 bytes of a and b cannot fit in one 128-byte or
    // 256-byte sector, so they make a reader follow a chain or map; c has a body of just 40 bytes.
    Bytes a = Program(0x2000, 300, 1), b = Program(0x3000, 1200, 2), c = Program(0x4000, 40, 3);

    CMemDisk dos2(720, 128);
    {
        Dos2Writer w(dos2);
        w.AddFile("GAME.COM", a);
        w.AddFile("DATA.DAT", b);
        w.AddDeleted("OLD.COM", c);
        w.AddFile("EMPTY.DAT", {});
        w.Finish();
    }
    Seed("fuzz_dos2", "dos2-720", Records(dos2));
    // The DOS 2 disk goes to the MyDOS reader too, and the MyDOS disk below to the DOS 2 reader,
    // so each also starts from the other's layout.
    Seed("fuzz_mydos", "dos2-720", Records(dos2));

    CMemDisk dos2dd(720, 256);
    {
        Dos2Writer w(dos2dd);
        w.AddFile("BIG.DAT", Pattern(3000, 9));
        w.Finish();
    }
    Seed("fuzz_dos2", "dos2-720dd", Records(dos2dd));

    CMemDisk my(1040, 128);
    {
        MyDosWriter w(my);
        w.AddFile("TOP.COM", a);
        // MkDir returns what later calls take as the parent directory. DEEPER inside SUB makes
        // WalkAndExtract recurse twice.
        int sub = w.MkDir("SUB");
        w.AddFile("INNER.COM", c, sub);
        int deeper = w.MkDir("DEEPER", sub);
        w.AddFile("LAST.DAT", Pattern(500, 4), deeper);
        w.Finish();
    }
    Seed("fuzz_mydos", "mydos-1040", Records(my));
    Seed("fuzz_dos2", "mydos-1040", Records(my));

    // Sector numbers here go past 1023, more than ten bits can hold.
    CMemDisk myBig(2000, 256);
    {
        MyDosWriter w(myBig);
        w.AddFile("HIGH.DAT", Pattern(700, 5));
        int sub = w.MkDir("DIR");
        w.AddFile("X.COM", a, sub);
        w.Finish();
    }
    Seed("fuzz_mydos", "mydos-2000dd", Records(myBig));

    for (int size : {128, 256}) {
        CMemDisk sp(720, size);
        SpartaWriter w(sp);
        w.AddFile("GAME.COM", a);
        int sub = w.MkDir("SUB");
        // At 128 bytes a sector, 9000 bytes take 71 sectors. A sector map of that size has room
        // for 62 entries after its two links, so the file needs a second map.
        w.AddFile("INNER.DAT", Pattern(size == 128 ? 9000 : 20000, 6), sub);
        w.AddFile("GONE.COM", c, SpartaWriter::kMainDir, 0x10);
        w.Finish();
        Seed("fuzz_sparta", "sparta-" + std::to_string(size), Records(sp));
        // The two sizes reach fuzz_identify in different containers, the 128-byte disk as an ATR
        // and the 256-byte one as a DCM.
        if (size == 128)
            Seed("fuzz_identify", "sparta.atr", AtrFile(sp));
        else
            Seed("fuzz_identify", "sparta-dd.dcm", SparseDcm(sp, 1));
    }

    for (int sectors : {720, 1040}) {
        CMemDisk d3(sectors, 128);
        Dos3Writer w(d3);
        w.AddFile("GAME.COM", a);
        w.AddFile("DATA.DAT", Pattern(3000, 7));
        w.AddFile("EMPTY.DAT", {});
        w.AddFile("GONE.COM", c, 0x80);
        w.Finish();
        Seed("fuzz_dos3", "dos3-" + std::to_string(sectors), Records(d3));
        if (sectors == 720)
            Seed("fuzz_identify", "dos3.atr", AtrFile(d3));
    }

    for (int size : {128, 256}) {
        CMemDisk xe(720, size);
        DosXeWriter w(xe);
        w.AddFile("GAME.COM", a);
        int sub = w.MkDir("SUB");
        w.AddFile("INNER.DAT", Pattern(1000, 8), sub);
        // A directory with nothing in it. WalkAndExtract tells directories by their Child, so a
        // node without one is passed to ExtractTo like a file.
        w.MkDir("EMPTY", sub);
        w.Finish();
        Seed("fuzz_dosxe", "dosxe-" + std::to_string(size), Records(xe));
        if (size == 128)
            Seed("fuzz_identify", "dosxe.dcm", SparseDcm(xe, 0));
    }

    for (int cluster : {1, 8, 64}) {
        // Cluster sizes 1 and 64 are the ends of the range LiteDOS allows, 8 lies between. At 64
        // the 720 sectors make just 11 whole clusters.
        CMemDisk lite(720, cluster == 64 ? 256 : 128);
        LiteDosWriter w(lite, cluster);
        w.AddFile("GAME.COM", a);
        w.AddDos1File("OLD.COM", b);
        w.AddFile("WIDE.DAT", Pattern(600, 10), true);
        w.Finish();
        Seed("fuzz_litedos", "lite-" + std::to_string(cluster), Records(lite));
        if (cluster == 8)
            Seed("fuzz_identify", "lite.dcm", SparseDcm(lite, 0));
    }

    for (int shape = 0; shape < 4; shape++) {
        // The arrays are read in pairs: 720 and 1040 sectors of 128 bytes, then 720 and 1440 of
        // 256.
        const int sectors[] = {720, 1040, 720, 1440}, sizes[] = {128, 128, 256, 256};
        CMemDisk dos4(sectors[shape], sizes[shape]);
        Dos4Writer w(dos4);
        w.AddFile("GAME.COM", a);
        w.AddFile("DATA.DAT", b, 0x60);
        w.AddFile("OLD.COM", c, 0x80);
        w.Finish();
        // The name needs both numbers because 720 sectors occur at both sizes; with the count
        // alone, one seed would take the other's place.
        Seed("fuzz_dos4", "dos4-" + std::to_string(sectors[shape]) + "x" + std::to_string(sizes[shape]),
             Records(dos4));
        if (shape == 1)
            Seed("fuzz_identify", "dos4.atr", AtrFile(dos4));
    }

    CMemDisk old(720, 128);
    {
        Dos2Writer w(old);
        // A DOS 1 file and a DOS 2 file share this disk, so both kinds of entry are met in one
        // directory.
        w.AddDos1File("OLD.COM", b);
        w.AddFile("NEW.COM", a);
        w.Finish();
    }
    Seed("fuzz_dos2", "dos1-files", Records(old));

    CMemDisk boot(720, 128);
    LayBootDisk(boot, 9, 11);
    Seed("fuzz_boot", "boot-9", Records(boot));
    CMemDisk bootDd(720, 256);
    LayBootDisk(bootDd, 5, 12);
    Seed("fuzz_boot", "boot-5dd", Records(bootDd));

    CMemDisk kb(720, 128);
    LayKBootDisk(kb, b);
    Seed("fuzz_kboot", "kboot", Records(kb));
    // The boot reader also gets the disk laid out for the KBoot reader.
    Seed("fuzz_boot", "kboot", Records(kb));

    CMemDisk bb(720, 128);
    LayBas2BootDisk(bb, Pattern(900, 13));
    Seed("fuzz_bas2boot", "bas2boot", Records(bb));

    CMemDisk hf(720, 128);
    LayHowfMenu(hf, {{"FIRST GAME", 12, 21}, {"SECOND", 30, 22}, {"EMPTY", 0, 23}});
    Seed("fuzz_howfen", "howfen", Records(hf));
    Seed("fuzz_identify", "howfen.atr", AtrFile(hf));

    CMemDisk jw(720, 128);
    LayJonwMenu(jw, {{"ONE", 10, 31}, {"TWO", 25, 32}}, 40);
    Seed("fuzz_jonw", "jonw-40", Records(jw));
    CMemDisk jw47(720, 128);
    LayJonwMenu(jw47, {{"SOLO", 8, 33}}, 47);
    Seed("fuzz_jonw", "jonw-47", Records(jw47));

    // Whole disks through the whole identification, in each image format.
    Seed("fuzz_identify", "dos2.atr", AtrFile(dos2));
    Seed("fuzz_identify", "mydos.dcm", SparseDcm(my, 2));
    Seed("fuzz_identify", "jonw.xfd", XfdFile(jw));
    Seed("fuzz_identify", "kboot.dcm", SparseDcm(kb, 0));
    // An image and a program inside an archive, so that nested identification is reached from the
    // first run.
    Seed("fuzz_identify", "game.zip", MakeArchive("zip", {{"GAME.ATR", AtrFile(dos2)}, {"A.XEX", a}}));
    Seed("fuzz_identify", "a.xex", a);

    Seed("fuzz_dcm", "dos2.dcm", SparseDcm(dos2, 0));
    Seed("fuzz_dcm", "dos2dd.dcm", SparseDcm(dos2dd, 1));
    Seed("fuzz_dcm", "mydos.dcm", SparseDcm(my, 2));
}

// Seeds for the image loaders, made from patterned sectors without a filesystem, since these
// targets only load the image.
void ImageSeeds()
{
    SectorList sd = PatternSectors(40, 128, 41);
    SectorList dd = PatternSectors(24, 256, 42);
    Seed("fuzz_atr", "sd-40.atr", AtrFile(sd));
    Seed("fuzz_atr", "dd-24.atr", AtrFile(dd));
    // The boot slot variants are made of the 256-byte list, where 128-byte boot sectors and
    // full-size slots differ.
    Seed("fuzz_atr", "dd-gaps.atr", AtrFile(dd, BootSlots::Gaps));
    Seed("fuzz_atr", "dd-after.atr", AtrFile(dd, BootSlots::EmptyAfter));
    Seed("fuzz_atr", "dd-atend.atr", AtrFile(dd, BootSlots::EmptyAtEnd, 0x55));
    // Cuts inside a sector: the 16-byte header, 20 whole sectors and 7 bytes of the next, 2583
    // bytes in place of 5136.
    Seed("fuzz_atr", "sd-short.atr", Truncated(AtrFile(sd), 16 + 128 * 20 + 7));
    // The 100 extra bytes are less than one sector.
    Seed("fuzz_atr", "sd-long.atr", Padded(AtrFile(sd), 100, 0xAA));

    Seed("fuzz_xfd", "sd-40.xfd", XfdFile(sd));
    SectorList sd720 = PatternSectors(720, 128, 43);
    Seed("fuzz_xfd", "sd-720.xfd", XfdFile(sd720));
    // Past 1040 sectors of 128 bytes an XFD is double density; this one keeps
    // full-size boot slots, the layout the loader repairs.
    SectorList big = PatternSectors(1041, 256, 44);
    Seed("fuzz_xfd", "dd-1041-gaps.xfd", XfdFile(big, BootSlots::Gaps));

    // DCM: every block kind, a pass that skips sectors, two passes.
    Bytes s1 = Pattern(128, 51), s2 = s1;
    // s2 is s1 with two single bits flipped, so the sectors are nearly equal but never the same.
    s2[0] ^= 1;
    s2[100] ^= 2;
    // The order matters: repeat, head and tail blocks build on the sector before them, so a raw
    // block comes first. The tail starts at 120 and its 8 bytes end exactly at 128. The run-length
    // block names 700, where the last raw block then lands.
    Seed("fuzz_dcm", "kinds.dcm",
         DcmPass(0xFA, DcmInfo(0, true), 1,
                 {DcmRaw(s1), DcmRepeat(), DcmHead({1, 2, 3}), DcmTail(120, {9, 8, 7, 6, 5, 4, 3, 2}),
                  DcmRle({0x10, 0xAA, 0x20, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x80}, 700),
                  DcmRaw(s2)}));
    // The first pass holds sector 1 and names 500 as next, but ends there; the second starts at
    // 600, and its repeat block makes 601 the same.
    Bytes two = DcmPass(0xF9, DcmInfo(2, false), 1, {DcmRaw(s1, 500)});
    Bytes last = DcmPass(0xF9, 0x80 | 0x40 | 2, 600, {DcmRaw(s2), DcmRepeat()});
    two.insert(two.end(), last.begin(), last.end());
    Seed("fuzz_dcm", "two-pass.dcm", two);

    SectorList scp = PatternSectors(36, 128, 61);
    Seed("fuzz_scp", "sd-2x18.scp", ScpFile(scp, 2, 18));
    SectorList scpDd = PatternSectors(36, 256, 62);
    Seed("fuzz_scp", "dd-2x18.scp", ScpFile(scpDd, 2, 18));
    Bytes map(36, 0);
    // Shuffles the sector numbers of both tracks. As 7 and 18 share no factor, each run of 18
    // entries holds 1 to 18 once, beginning 1, 8, 15, 4.
    for (int i = 0; i < 36; i++)
        map[size_t(i)] = uint8_t((i * 7) % 18 + 1);
    // Entry 5 was 5 * 7 % 18 + 1 = 18, so the first track is left without a sector 18.
    map[5] = 0;
    Seed("fuzz_scp", "shuffled.scp", ScpFile(scp, 2, 18, map));
    Seed("fuzz_identify", "sd.scp", ScpFile(scp, 2, 18));
}

void OtherSeeds()
{
    Seed("fuzz_binload", "one", BinaryLoadFile({{0x0600, {0xA9, 0x00, 0x60}}}));
    // 0x02E2 is the init address, here 0x3000. A loader calls it as soon as that segment is in,
    // before the segment at 0x4000 is loaded, so memory is seen at two stages.
    Seed("fuzz_binload", "init",
         BinaryLoadFile({{0x3000, Pattern(40, 71)}, {0x02E2, {0x00, 0x30}}, {0x4000, Pattern(30, 72)},
                         {0x02E0, {0x00, 0x40}}}));
    Bytes markers = BinaryLoadFile({{0x0600, {1, 2, 3}}});
    // An extra FF FF between two load files joined end to end, so markers turn up in the middle of
    // the data.
    markers.push_back(0xFF);
    markers.push_back(0xFF);
    // Sixteen bytes from 0xFFF0 end at 0xFFFF, the last address there is.
    Bytes more = BinaryLoadFile({{0xFFF0, Pattern(16, 73)}});
    markers.insert(markers.end(), more.begin(), more.end());
    Seed("fuzz_binload", "markers", markers);
    // 30 bytes cannot hold the 50 that the segment's header announces, so the data ends early.
    Seed("fuzz_binload", "short", Truncated(BinaryLoadFile({{0x2000, Pattern(50, 74)}}), 30));

    std::vector<DbEntry> entries;
    // Lengths cycle through 100, 150 and 200, so each is shared by two entries with different
    // contents, and a length lookup finds more than one digest. Odd entries get a second category;
    // entries 2 and 3 get a description.
    for (int i = 0; i < 6; i++)
        entries.push_back(EntryFor(Pattern(100 + size_t(i % 3) * 50, uint32_t(80 + i)),
                                   "Entry " + std::to_string(i), kCatGame | (i & 1 ? kCatDemo : 0),
                                   i & 2 ? "with a description" : ""));
    std::vector<uint8_t> db;
    std::string error;
    if (BuildDatabase(entries, 1700000000, db, error))
        Seed("fuzz_database", "six", db);
    if (BuildDatabase({}, 1700000000, db, error))
        Seed("fuzz_database", "empty", db);
    // Size fields that claim a thousand times their compressed bytes: each
    // block a stream of zeros (1 MiB, and as many length records as its
    // digest records can hold), under a wrong digest and a right one.
    {
        // The same layout as WithPoolEnd in fuzz_database.cpp: a 12-byte header, then lengths,
        // digests and pool, each behind its unpacked and packed size, and a 16-byte digest at the
        // end.
        Bytes claims(12, 0);
        put32(claims.data(), kDbMagic);
        put32(claims.data() + 4, kDbVersion);
        for (int k = 0; k < 3; k++) {
            // A digest record takes 28 bytes and a length record 12. 1048576 / 28 gives 37449
            // records, so the first block is 37449 * 12 = 449388 bytes and the other two are 1
            // MiB.
            const Bytes zeros(k ? 1 << 20 : (1 << 20) / 28 * 12, 0);
            // compressBound is the worst case, so compress2 has room enough. It then sets n to the
            // real size, and only that many bytes are copied below.
            uLongf n = compressBound(uLong(zeros.size()));
            Bytes packed(n);
            compress2(packed.data(), &n, zeros.data(), uLong(zeros.size()), 9);
            uint8_t sizes[8];
            put32(sizes, uint32_t(zeros.size()));
            put32(sizes + 4, uint32_t(n));
            claims.insert(claims.end(), sizes, sizes + 8);
            claims.insert(claims.end(), packed.begin(), packed.begin() + long(n));
        }
        claims.resize(claims.size() + 16);
        Seed("fuzz_database", "claims", claims);
        // The digest covers all but its own 16 bytes and is written over them, so the two seeds
        // differ in nothing else.
        Md5(claims.data(), int64_t(claims.size() - 16), claims.data() + claims.size() - 16);
        Seed("fuzz_database", "claims-sealed", claims);
    }

    Bytes atr = AtrFile(PatternSectors(20, 128, 91));
    Bytes xex = Program(0x2000, 200, 92);
    std::vector<Member> members = {{"dir/GAME.ATR", atr}, {"GAME.XEX", xex}};
    Seed("fuzz_archive", "set.zip", MakeArchive("zip", members));
    Seed("fuzz_archive", "set.7z", MakeArchive("7z", members));
    Seed("fuzz_archive", "set.tar", MakeArchive("tar", members));
    Seed("fuzz_archive", "set.tar.gz", MakeArchive("tar.gz", members));
    // A bare compressed stream has no member list, unlike the archives above.
    Seed("fuzz_archive", "game.gz", Compress("gz", xex));
    Seed("fuzz_archive", "game.bz2", Compress("bz2", xex));
    Seed("fuzz_archive", "game.xz", Compress("xz", xex));
    Seed("fuzz_archive", "nested.zip", MakeArchive("zip", {{"inner.zip", MakeArchive("zip", members)}}));
    // Members stored and deflated, sizes before and after the data.
    ZipPiece stored, streamed;
    stored.Name = "dir/GAME.ATR";
    stored.Data = atr;
    stored.Method = 0;
    streamed.Name = "GAME.XEX";
    streamed.Data = xex;
    // Flag bit 3 of a zip member says that its sizes and CRC follow the data. Method is left at
    // its default here, while the other member is set to 0, stored.
    streamed.Flags = 8;
    Seed("fuzz_archive", "plain.zip", AssembleZip({stored, streamed}));

    // Both zip readers: zips with extra fields, and raw deflate streams of
    // each kind of block (stored, fixed codes, dynamic codes).
    streamed.LocalExtra = {0x55, 0x54, 5, 0, 1, 0, 0, 0, 0, 0x75, 0x78, 3, 0, 1, 0, 0};
    // Each extra field is a two-byte id, a two-byte length, low byte first, and that many bytes.
    // The central one is shorter than the local one of the same id, so a reader must not take one
    // header's length for the other's.
    streamed.CentralExtra = {0x55, 0x54, 1, 0, 1};
    stored.LocalExtra = {0x78, 0x6C, 7, 0, 0x05, 0x14, 0x03, 0x00, 0x00, 0xA4, 0x81};
    Seed("fuzz_zipdiff", "plain.zip", AssembleZip({stored, streamed}));
    Seed("fuzz_zipdiff", "libarchive.zip", MakeArchive("zip", members));
    // The deflate seeds must not begin with PK, or fuzz_zipdiff would take them for zips instead
    // of wrapping them.
    Seed("fuzz_zipdiff", "program.deflate", RawDeflate(xex));
    Seed("fuzz_zipdiff", "short.deflate", RawDeflate(Bytes{'A', 'B', 'A', 'B', 'A', 'B', 'C'}));
    // A stored block by hand: 01 marks the final block of type 0, then comes the length 5 and its
    // complement, 0xFFFF - 5 = 0xFFFA, both low byte first.
    Bytes storedBlock = {0x01, 0x05, 0x00, 0xFA, 0xFF};
    storedBlock.insert(storedBlock.end(), {'H', 'E', 'L', 'L', 'O'});
    Seed("fuzz_zipdiff", "stored.deflate", storedBlock);
}

// An ATX of the tracks of a disk that hold something, each listing only
// its sectors that are not blank.
Bytes SparseAtx(const CDisk& disk)
{
    const SectorList list = SectorsOf(disk);
    // These numbers are not those of SparseDcm: here 1 is the 1040-sector disk and 2 the 256-byte
    // sectors. The count is tested first.
    const uint8_t density = list.Count() == 1040 ? 1 : list.SectorSize == 256 ? 2 : 0;
    std::vector<AtxTrack> kept;
    for (AtxTrack& t : AtxTracksOf(list)) {
        std::vector<AtxSector> full;
        for (AtxSector& s : t.Sectors)
            if (std::any_of(s.Data.begin(), s.Data.end(), [](uint8_t b) { return b != 0; }))
                full.push_back(s);
        t.Sectors = full;
        // A track whose sectors were all blank is left out altogether, not written with an empty
        // list.
        if (!full.empty())
            kept.push_back(t);
    }
    return AtxFile(density, kept);
}

// Seeds for the formats that record more than plain sectors: ATX, PRO and tapes. The DOS 2 disk
// made first serves the ATX seeds and, further down, both PRO versions.
void ProtectedSeeds()
{
    CMemDisk dos2(720, 128);
    Dos2Writer w(dos2);
    w.AddFile("GAME.COM", Program(0x3000, 500, 101));
    w.Finish();
    Seed("fuzz_identify", "dos2.atx", SparseAtx(dos2));
    Seed("fuzz_atx", "dos2.atx", SparseAtx(dos2));

    // Duplicates, CRC errors, missing data, weak and long sectors, tracks
    // out of order, a host record, on each density.
    for (int density = 0; density < 3; density++) {
        const SectorList list = PatternSectors(density == 1 ? 1040 : 720, density == 2 ? 256 : 128,
                                               uint32_t(102 + density));
        std::vector<AtxTrack> all = AtxTracksOf(list);
        std::vector<Bytes> records = {AtxRecord(0x0100, Pattern(20, 105))};
        // Tracks 3, 0 and 1 are written in that order, and track 2 is not there at all.
        for (int t : {3, 0, 1}) {
            AtxTrack track = all[size_t(t)];
            track.Sectors.resize(4);
            AtxSector phantom = track.Sectors[1];
            phantom.Status = 0x08;
            // Inserting the copy at the front moves the four kept sectors up by one. Index 2 is
            // now the sector the phantom was copied from, so one number occurs twice, first with
            // data and a bad status, then with its data cleared.
            track.Sectors.insert(track.Sectors.begin(), phantom);
            track.Sectors[2].Status = 0x10;
            track.Sectors[2].Data.clear();
            track.Sectors[3].Status = 0x40;
            track.Sectors[4].Status = 0x06;
            // 3 and 4 are indexes after the insertion, the two sectors whose status was set just
            // above. Changing the insertion means changing these too.
            track.Extra = {AtxWeakChunk(3, 64), AtxLongChunk(4, 2)};
            records.push_back(AtxTrackRecord(track));
        }
        Seed("fuzz_atx", "protected-" + std::to_string(density) + ".atx", AtxFile(uint8_t(density), records));
    }

    // PRO images of both versions: phantoms, a missing sector.
    for (int version : {2, 3}) {
        // Made anew for each version, so phantoms and the missing mark do not carry over.
        ProImage image;
        image.Version = version;
        image.Sectors = ProSectorsOf(SectorsOf(dos2));
        // Indexes count from 0, so 360 is sector 361, where the DOS 2 directory begins. It gets
        // two phantoms, the first sector gets one.
        image.Sectors[360].Phantoms = {Pattern(128, 111), Pattern(128, 112)};
        image.Sectors[0].Phantoms = {Pattern(128, 113)};
        image.Sectors[700].Missing = true;
        const Bytes pro = ProFile(image);
        Seed("fuzz_pro", "dos2-v" + std::to_string(version) + ".pro", pro);
        if (version == 3)
            Seed("fuzz_identify", "dos2.pro", pro);
    }

    const Bytes boot = CasBootProgram(3, 106);
    Bytes basic = Pattern(300, 107);
    // Forces the second byte to zero whatever the pattern gave. In a boot file that byte is the
    // record count.
    basic[1] = 0;
    std::vector<Bytes> chunks = CasJoin({CasFileChunks(boot), CasFileChunks(basic)});
    Seed("fuzz_cas", "two-files.cas", CasTape(chunks));
    Seed("fuzz_identify", "two-files.cas", CasTape(chunks));
    Bytes bad = CasRecord(kCasFull, Pattern(128, 108));
    // A record is two sync bytes, a control byte, 128 data bytes and a checksum, so index 131 is
    // the checksum, and one flipped bit makes it wrong.
    bad[131] ^= 1;
    // The damaged record goes in after the first chunk, inside the first file.
    chunks.insert(chunks.begin() + 1, CasData(bad));
    chunks.push_back(CasChunk("baud", {}, 600));
    chunks.push_back(CasChunk("fsk ", Pattern(40, 109), 100));
    chunks.push_back(CasChunk("pwms", {0x44, 0xAC}, 1));
    chunks.push_back(CasChunk("pwmc", {9, 0, 4}));
    chunks.push_back(CasChunk("pwmd", Pattern(60, 110), 0x0804));
    chunks.push_back(CasChunk("pwml", {1, 2, 3, 4}));
    // The description chunk normally opens a tape; here it stands near the end.
    chunks.push_back(CasChunk("FUJI", {'B'}));
    // Only the first chunk of the file, so the tape ends with a file that was begun and not
    // finished.
    chunks.push_back(CasFileChunks(basic)[0]);
    Seed("fuzz_cas", "damaged-turbo.cas", CasTape(chunks));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkseeds folder\n");
        return 1;
    }
    gRoot = argv[1];
    // The four groups share only gRoot and gTotal and can run in any order. An exception ends the
    // run with status 1; seeds written before it stay on disk.
    try {
        FsSeeds();
        ImageSeeds();
        OtherSeeds();
        ProtectedSeeds();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkseeds: %s\n", e.what());
        return 1;
    }
    std::printf("%zu bytes of seeds in %s\n", gTotal, gRoot.c_str());
    return 0;
}
