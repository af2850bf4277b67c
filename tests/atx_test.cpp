// ATX images: the three densities, which copy of a sector the store gets,
// track placement, every malformed structure the loader must survive, and
// the plain writer's round trip.
#include "builder/tracks.h"
#include "disk/atx.h"
#include "file/memfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Runs the loader over an image held in memory and returns LoadFile's result unchanged, so callers
// test it as true or false. Message and Damage stay in `disk` for them to read afterwards.
int LoadAtx(CAtx& disk, const Bytes& file)
{
    // CMemFile is given a pointer and a length, so `file` must stay alive and unchanged until
    // LoadFile returns.
    CMemFile f(file.data(), int64_t(file.size()));
    return disk.LoadFile(f, "img.atx", 0, 0);
}

// Copies sector k out of the store at the disk's own sector size, so that a comparison covers
// length as well as contents. Sectors count from 1 across the whole disk: sector n of track t is t
// * sectors per track + n.
Bytes Sector(const CDisk& disk, int k)
{
    const uint8_t* s = disk.SectorData(k);
    return Bytes(s, s + disk.GetSectorSize());
}

// What the store holds for sector k of a list: boot sectors of a
// double-density disk keep their first half.
Bytes Expected(const SectorList& list, int k)
{
    Bytes s = list.Full(k);
    // With 128-byte sectors begin() + 128 is already end(), so the fill changes nothing and one
    // helper serves all three densities. With 256-byte sectors it clears bytes 128 to 255 of
    // sectors 1 to 3.
    if (k <= 3)
        std::fill(s.begin() + 128, s.end(), 0);
    return s;
}

// One entry of a track's sector list. Status 0 is a good copy; the kAtx flags mark the others.
// Offset keeps its default unless a test sets it to misplace the bytes.
AtxSector Copy(int number, const Bytes& data, uint8_t status = 0)
{
    AtxSector s;
    s.Number = number;
    s.Status = status;
    s.Data = data;
    return s;
}

// A single-density disk of 40 empty tracks but track 1, which gets `sectors`.
Bytes OneTrack(const std::vector<AtxSector>& sectors, uint8_t density = 0, uint32_t flags = 0)
{
    // The other tracks keep their pattern sectors, 18 each. Whatever a test learns about density
    // or copy selection therefore comes from track 1, whose sectors are 19 to 36 of the disk.
    std::vector<AtxTrack> tracks = AtxTracksOf(PatternSectors(720, 128, 9));
    tracks[1].Sectors = sectors;
    tracks[1].Flags = flags;
    return AtxFile(density, tracks);
}

TEST(Atx, EveryDensityLoadsIntoThePlainStore)
{
    // FileSize follows from the layout: a 48-byte file header and 40 track records. For 720
    // sectors of 128 bytes a record is 32 (track header) + 8 + 18 * 8 (sector list) + 8 + 18 * 128
    // (data) + 8 (terminator) = 2504 bytes, and 48 + 40 * 2504 = 100208.
    struct Case {
        int Count, Size, PerTrack;
        size_t FileSize;
    } cases[] = {{720, 128, 18, 100208}, {1040, 128, 26, 143728}, {720, 256, 18, 192368}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count * 1000 + c.Size);
        const SectorList list = PatternSectors(c.Count, c.Size, uint32_t(c.Count + c.Size));
        const Bytes file = AtxFile(list);
        // Checks the test's own image builder before the loader is blamed for anything.
        EXPECT_EQ(file.size(), c.FileSize) << "the sizes worked out by hand";
        CAtx disk;
        ASSERT_TRUE(LoadAtx(disk, file)) << disk.Message;
        EXPECT_EQ(disk.GetSectorCount(), c.Count);
        EXPECT_EQ(disk.GetSectorSize(), c.Size);
        EXPECT_EQ(disk.GetGeometry().Tracks, 40);
        EXPECT_EQ(disk.GetGeometry().SectorsPerTrack, c.PerTrack);
        EXPECT_TRUE(disk.Damage.empty()) << disk.Damage;
        for (int k = 1; k <= c.Count; k++)
            ASSERT_EQ(Sector(disk, k), Expected(list, k)) << k;
    }
}

// The rows fix the order of decision. Header bytes 1 and 2 settle the density alone. Byte 0 means
// single unless an MFM track has numbers 19 to 26, which makes it enhanced. With any other byte
// tried here the tracks decide: FM is single, MFM up to 18 is double, MFM with 19 to 26 is
// enhanced.
TEST(Atx, DensityFromTheHeaderOrTheTracks)
{
    struct Case {
        const char* Name;
        uint8_t Density;
        // Flags of track 1 only: 2 marks it as MFM, 0 as FM.
        uint32_t Flags;
        int HighestNumber; // of the sectors on track 1
        int Count, Size;
    } cases[] = {
        {"single byte, FM", 0, 0, 18, 720, 128},
        {"single byte, MFM up to 18", 0, 2, 18, 720, 128},
        {"single byte, MFM with 19-26: enhanced", 0, 2, 26, 1040, 128},
        {"single byte, FM with 19-26", 0, 0, 26, 720, 128},
        {"unknown byte, FM", 7, 0, 18, 720, 128},
        {"unknown byte, MFM up to 18: double", 7, 2, 18, 720, 256},
        {"unknown byte, MFM with 19-26: enhanced", 200, 2, 26, 1040, 128},
        {"double byte whatever the tracks", 2, 2, 26, 720, 256},
        {"enhanced byte on an FM disk", 1, 0, 18, 1040, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<AtxSector> sectors;
        for (int s = 1; s <= c.HighestNumber; s++)
            sectors.push_back(Copy(s, Pattern(128, uint32_t(s))));
        // Numbers above 26 are protection: they decide nothing.
        sectors.push_back(Copy(40, Pattern(128, 99)));
        // Only the shape of the store is compared below. The sectors carry 128 bytes even in the
        // rows that load as double density, so their contents would prove nothing there.
        CAtx disk;
        ASSERT_TRUE(LoadAtx(disk, OneTrack(sectors, c.Density, c.Flags))) << disk.Message;
        EXPECT_EQ(disk.GetSectorCount(), c.Count);
        EXPECT_EQ(disk.GetSectorSize(), c.Size);
    }
}

// The order of preference is the first good copy, then the first copy with a CRC error, then
// zeros. A copy flagged kAtxNoData gives no bytes even when it has an offset or a CRC flag too. A
// copy whose bytes lie outside the record is passed over and reported as damage, while CRC errors
// and missing data are ordinary disk contents and are not.
TEST(Atx, WhichCopyOfASectorTheStoreGets)
{
    const Bytes a = Pattern(128, 1), b = Pattern(128, 2), zero(128, 0);
    AtxSector intoHeader = Copy(5, a);
    // Offsets count from the start of the track record, whose header takes 32 bytes, so 16 points
    // into the header.
    intoHeader.Offset = 16;
    AtxSector pastEnd = Copy(5, a);
    pastEnd.Offset = 2400; // 2400 + 128 > the record
    AtxSector noData = Copy(5, {}, kAtxNoData);
    AtxSector noDataWithOffset = Copy(5, a, kAtxNoData); // its bytes are not its own
    struct Case {
        const char* Name;
        std::vector<AtxSector> Copies; // of sector 5 of the track
        Bytes Want;
        bool Damaged;
    } cases[] = {
        {"one copy", {Copy(5, a)}, a, false},
        {"first of two good copies", {Copy(5, a), Copy(5, b)}, a, false},
        {"a good copy after a CRC error", {Copy(5, a, kAtxCrc), Copy(5, b)}, b, false},
        {"first of two CRC errors", {Copy(5, a, kAtxCrc), Copy(5, b, kAtxCrc)}, a, false},
        {"a CRC error after a missing data field", {noData, Copy(5, a, kAtxCrc)}, a, false},
        {"a CRC error on the ID field", {Copy(5, a, kAtxCrc | kAtxNoData)}, zero, false},
        {"only missing data fields", {noData, noDataWithOffset}, zero, false},
        {"no copy at all", {}, zero, false},
        {"weak bytes as sampled", {Copy(5, a, kAtxWeak)}, a, false},
        {"deleted data as stored", {Copy(5, a, kAtxDeleted)}, a, false},
        {"a long sector's logical size", {Copy(5, a, kAtxLong)}, a, false},
        {"bytes in the track header", {intoHeader, Copy(5, b, kAtxCrc)}, b, true},
        {"bytes past the record", {pastEnd}, zero, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Good sectors on both sides of the copies under test show that an odd or rejected entry
        // does not stop the list or shift its neighbours.
        std::vector<AtxSector> sectors = {Copy(4, b)};
        sectors.insert(sectors.end(), c.Copies.begin(), c.Copies.end());
        sectors.push_back(Copy(6, b));
        CAtx disk;
        ASSERT_TRUE(LoadAtx(disk, OneTrack(sectors))) << disk.Message;
        // Track 1 starts after the 18 sectors of track 0, so its sector 5 is sector 23 of the
        // disk.
        EXPECT_EQ(Sector(disk, 18 + 5), c.Want);
        EXPECT_EQ(Sector(disk, 18 + 4), b);
        EXPECT_EQ(Sector(disk, 18 + 6), b);
        EXPECT_EQ(Sector(disk, 18 + 7), zero) << "sectors a track lacks stay empty";
        EXPECT_EQ(!disk.Damage.empty(), c.Damaged) << disk.Damage;
    }
}

TEST(Atx, WeakAndLongSectorChunksChangeNothing)
{
    const SectorList list = PatternSectors(720, 128, 5);
    std::vector<AtxTrack> tracks = AtxTracksOf(list);
    // Indexes into Sectors count from 0, and so do the chunks' sector indexes: Sectors[3] is
    // sector 4 of track 2, sector 2 * 18 + 4 = 40 of the disk. With 18 sectors, an index of 200
    // names none.
    tracks[2].Sectors[3].Status = kAtxWeak;
    tracks[2].Sectors[4].Status = kAtxLong;
    // Chunks that name no sector, an offset past the sector, a size code
    // above 3 are ignored as well.
    tracks[2].Extra = {AtxWeakChunk(3, 64), AtxLongChunk(4, 3), AtxWeakChunk(200, 0),
                       AtxWeakChunk(5, 300), AtxLongChunk(6, 9)};
    CAtx disk;
    ASSERT_TRUE(LoadAtx(disk, AtxFile(0, tracks))) << disk.Message;
    for (int k = 1; k <= 720; k++)
        ASSERT_EQ(Sector(disk, k), list.Full(k)) << k;
    EXPECT_TRUE(disk.Damage.empty());
    // The data before the sector list: a reader must not depend on the order.
    for (AtxTrack& t : tracks)
        t.DataFirst = true;
    CAtx reordered;
    ASSERT_TRUE(LoadAtx(reordered, AtxFile(0, tracks))) << reordered.Message;
    // Compares the whole stores byte for byte, so any sector taken from a wrong offset in the
    // reordered image shows up.
    EXPECT_EQ(Bytes(reordered.Data, reordered.Data + reordered.DataSize),
              Bytes(disk.Data, disk.Data + disk.DataSize));
}

TEST(Atx, TracksGoByTheirNumberAndTheFirstRecordWins)
{
    const SectorList list = PatternSectors(720, 128, 6);
    const SectorList other = PatternSectors(720, 128, 7);
    std::vector<Bytes> records;
    // Records are written from track 39 down, so a loader that placed tracks by their position in
    // the file would fail.
    for (int t = 39; t >= 0; t--) {
        if (t == 20)
            continue; // unformatted
        records.push_back(AtxTrackRecord(AtxTracksOf(list)[size_t(t)]));
        if (t == 30)
            records.push_back(AtxRecord(0x0100, Pattern(77, 1))); // the creator's own
    }
    // A second record for track 5, and tracks 40 and 41, are ignored.
    records.push_back(AtxTrackRecord(AtxTracksOf(other)[5]));
    for (int t : {40, 41}) {
        AtxTrack extra = AtxTracksOf(other)[0];
        // The disk has tracks 0 to 39, so 40 is the first number that must not reach the store.
        extra.Number = t;
        records.push_back(AtxTrackRecord(extra));
    }
    CAtx disk;
    ASSERT_TRUE(LoadAtx(disk, AtxFile(0, records))) << disk.Message;
    EXPECT_EQ(disk.GetSectorCount(), 720);
    for (int k = 1; k <= 720; k++) {
        // Track 20 is sectors 361 to 378: (361 - 1) / 18 and (378 - 1) / 18 are both 20. A track
        // without a record reads as zeros and is not damage.
        const bool unformatted = (k - 1) / 18 == 20;
        ASSERT_EQ(Sector(disk, k), unformatted ? Bytes(128, 0) : list.Full(k)) << k;
    }
    EXPECT_TRUE(disk.Damage.empty()) << disk.Damage;
}

// Every row must still load as a disk of 720 sectors. Tracks read before the fault keep their
// data, the rest stay zero, and Damage tells whether the loader noticed a fault or simply met the
// end.
TEST(Atx, MalformedStructuresEndTheWalkWithWhatWasRead)
{
    const SectorList list = PatternSectors(720, 128, 8);
    const std::vector<AtxTrack> plain = AtxTracksOf(list);
    // Good records for tracks 0 to count - 1, in order.
    auto records = [&](int count) {
        std::vector<Bytes> out;
        for (int t = 0; t < count; t++)
            out.push_back(AtxTrackRecord(plain[size_t(t)]));
        return out;
    };
    // Puts the record under test after good tracks 0, 1 and 2. A row that expects 3 tracks says
    // the last record gave nothing; one that expects 4 says its sectors were still read.
    auto withLast = [&](const Bytes& last) {
        std::vector<Bytes> r = records(3);
        r.push_back(last);
        return AtxFile(0, r);
    };
    // Builds track 3 with one field changed. The parameter is a plain function pointer, so the
    // lambdas passed to it cannot capture anything.
    auto track = [&](void (*change)(AtxTrack&)) {
        AtxTrack t = plain[3];
        change(t);
        return AtxTrackRecord(t);
    };
    Bytes shortRecord = AtxRecord(0, {});
    // The length is the record's first field, low byte first; 5 is less than the 8 bytes of the
    // record header itself.
    shortRecord[0] = 5;
    Bytes longRecord = AtxTrackRecord(plain[3]);
    // Sets the length to 0x7FFFFFFF, the largest positive 32-bit value, so adding it to a position
    // in 32-bit signed arithmetic would overflow.
    longRecord[0] = 0xFF, longRecord[1] = 0xFF, longRecord[2] = 0xFF, longRecord[3] = 0x7F;
    Bytes shortChunk = AtxTrackRecord(plain[3]);
    // Chunks begin after the 32-byte track header, so byte 32 is the low byte of the first chunk's
    // length. It was 152, or 0x98, and the bytes above it are 0, so the length becomes 3, less
    // than a chunk header.
    shortChunk[32] = 3; // the sector list's length
    Bytes longChunk = AtxTrackRecord(plain[3]);
    // The sector list takes 8 + 18 * 8 = 152 bytes, which puts the data chunk at 184. Its length
    // becomes 65535 in a record of 2504 bytes. The row still expects track 3 whole, because
    // sectors are found by their offsets in the record and the list was read before the fault.
    longChunk[32 + 152] = 0xFF, longChunk[32 + 153] = 0xFF; // the data chunk's
    // A track record whose length field says 0, then track 4 as it should be.
    Bytes zeroHeader = AtxTrackRecord(plain[3]);
    zeroHeader.resize(32);
    // The true length, 2504 or 0x09C8, fits in two bytes, so clearing those two makes the whole
    // field 0 while the track's other header fields remain.
    zeroHeader[0] = zeroHeader[1] = 0;
    std::vector<Bytes> zeroRecords = records(3);
    zeroRecords.push_back(zeroHeader);
    // Track 4 is sound but lies behind the zero length. The row expects 3 tracks, so the walk must
    // stop there and not search for the next record.
    zeroRecords.push_back(AtxTrackRecord(plain[4]));
    const Bytes zeroLength = AtxFile(0, zeroRecords);
    Bytes zeroAfter = Padded(AtxFile(0, records(40)), 100);
    // Differs from the plain padding row only by this header after the zeros. That row is not
    // damage and this one is, so the loader has to look beyond the first zero length to tell
    // padding from a broken record.
    zeroAfter.insert(zeroAfter.end(), zeroHeader.begin(), zeroHeader.end());
    struct Case {
        const char* Name;
        Bytes File;
        int Tracks; // tracks read whole, from track 0
        bool Damaged;
    } cases[] = {
        {"zero padding after the records", Padded(AtxFile(0, records(40)), 100), 40, false},
        {"a few stray bytes at the end", Padded(AtxFile(0, records(40)), 7, 0xAA), 40, false},
        {"garbage at the end", withLast(Pattern(100, 3)), 3, false},
        {"record length below 8", withLast(shortRecord), 3, true},
        {"record length past the end", withLast(longRecord), 3, true},
        {"file cut inside a track", Truncated(AtxFile(0, records(5)), 48 + 4 * 2504 + 1000), 4,
         true},
        {"track record shorter than its header", withLast(AtxRecord(0, Bytes(10, 0))), 3, true},
        {"chunk offset in the header", withLast(track([](AtxTrack& t) { t.ChunkOffset = 8; })), 3,
         true},
        {"chunk offset past the record",
         withLast(track([](AtxTrack& t) { t.ChunkOffset = 100000; })), 3, true},
        {"chunk length 3", withLast(shortChunk), 3, true},
        {"chunk length past the record", withLast(longChunk), 4, true},
        {"no terminator chunk", withLast(track([](AtxTrack& t) { t.Terminator = false; })), 4,
         false},
        {"a sector count of 65535", withLast(track([](AtxTrack& t) { t.Count = 65535; })), 4,
         true},
        {"a record of length 0 before more records", zeroLength, 3, true},
        {"a record of length 0 after the records", zeroAfter, 40, true},
        {"a sector count of 0", withLast(track([](AtxTrack& t) { t.Count = 0; })), 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CAtx disk;
        ASSERT_TRUE(LoadAtx(disk, c.File)) << disk.Message;
        ASSERT_EQ(disk.GetSectorCount(), 720);
        // Tracks = 3 means sectors 1 to 54 must match the list and 55 to 720 must be zero. The row
        // of the cut file shows that a partly present track counts as absent: 1000 bytes of track
        // 4 remain, yet none of its sectors may be used.
        for (int k = 1; k <= 720; k++)
            ASSERT_EQ(Sector(disk, k), (k - 1) / 18 < c.Tracks ? list.Full(k) : Bytes(128, 0)) << k;
        EXPECT_EQ(!disk.Damage.empty(), c.Damaged) << disk.Damage;
    }
}

TEST(Atx, OddSectorListsAreBounded)
{
    const Bytes a = Pattern(128, 11);
    // A second sector list is not read; the first decides.
    AtxTrack two = AtxTracksOf(PatternSectors(720, 128, 12))[1];
    AtxTrack other = two;
    for (AtxSector& s : other.Sectors)
        s.Data = a;
    Bytes second = AtxTrackRecord(other);
    // Bytes 32 to 183 of a record are its sector list chunk: an 8-byte header and 18 entries of 8
    // bytes.
    two.Extra = {Bytes(second.begin() + 32, second.begin() + 32 + 152)};
    CAtx disk;
    // The image holds a single record, for track 1, so sector 19 is the first one with data.
    ASSERT_TRUE(LoadAtx(disk, AtxFile(0, {AtxTrackRecord(two)}))) << disk.Message;
    EXPECT_EQ(Sector(disk, 19), PatternSectors(720, 128, 12).Full(19));

    // Thousands of copies of one number, and numbers no read reaches.
    std::vector<AtxSector> many;
    // Odd i gives number 7, even i gives 255 when divisible by 3 and otherwise 0. Only the last
    // entry, i = 2999, has data and a good status, so the loader must go through all 3000 entries
    // to find it.
    for (int i = 0; i < 3000; i++)
        many.push_back(Copy(i % 2 ? 7 : (i % 3 ? 0 : 255), i == 2999 ? a : Bytes(),
                            i == 2999 ? 0 : kAtxNoData));
    CAtx crowded;
    ASSERT_TRUE(LoadAtx(crowded, OneTrack(many))) << crowded.Message;
    EXPECT_EQ(Sector(crowded, 18 + 7), a);

    // More records than the walk takes: tiny host records without end.
    std::vector<Bytes> tiny(6000, AtxRecord(0x0100, {}));
    // 6000 records of 8 bytes are well formed but carry no track. The load must succeed and still
    // report damage, since the walk stopped at its limit and not at the end of the file.
    CAtx endless;
    ASSERT_TRUE(LoadAtx(endless, AtxFile(0, tiny)));
    EXPECT_FALSE(endless.Damage.empty());
}

// A count the list cannot hold, thousands of copies of one sector: the
// list is read as far as it goes, and the image is said to be damaged.
TEST(Atx, ACountPastTheSectorListIsDamage)
{
    const Bytes a = Pattern(128, 15);
    // The list takes 8 + 8000 * 8 = 64008 bytes, while 65535 entries would need 524288. The loader
    // has to stop at the end of the chunk and not trust the count.
    std::vector<AtxSector> copies(8000, Copy(1, a));
    std::vector<AtxTrack> tracks = AtxTracksOf(PatternSectors(720, 128, 9));
    tracks[1].Sectors = copies;
    tracks[1].Count = 65535;
    CAtx disk;
    ASSERT_TRUE(LoadAtx(disk, AtxFile(0, tracks))) << disk.Message;
    EXPECT_EQ(Sector(disk, 19), a);
    // The list names sector 1 alone, so sector 2 of the track stays zero.
    EXPECT_EQ(Sector(disk, 20), Bytes(128, 0));
    EXPECT_EQ(disk.Damage, "a track's sector list is shorter than its count");
    // The same list with its own count is a sound (if odd) track.
    tracks[1].Count = -1;
    CAtx counted;
    ASSERT_TRUE(LoadAtx(counted, AtxFile(0, tracks))) << counted.Message;
    EXPECT_EQ(Sector(counted, 19), a);
    EXPECT_EQ(counted.Damage, "");
}

// Reads of a memory file, the largest one remembered.
class MeasuredFile : public CMemFile {
public:
    using CMemFile::CMemFile;
    // Records the size asked for, not the number of bytes delivered, so an oversized request
    // counts even when the file ends before it.
    int Read(void* buffer, int count, int* done) override
    {
        Largest = std::max(Largest, count);
        return CMemFile::Read(buffer, count, done);
    }
    int Largest = 0;
};

// A track record of megabytes (a host chunk of 6 MB inside it) is read
// through a small window: what the load holds follows the disk, not the
// file.
TEST(Atx, ALargeTrackRecordIsNeverReadWhole)
{
    const SectorList list = PatternSectors(720, 128, 16);
    std::vector<AtxTrack> tracks = AtxTracksOf(list);
    // This chunk and the 200000-byte one on track 7 both exceed the 64 KB limit checked at the
    // end, so reading either record in one piece fails the test. Track 7 also has its data ahead
    // of the sector list.
    tracks[2].Extra = {AtxChunk(0x20, 0, 0, Bytes(6 << 20, 0x5A))};
    tracks[7].DataFirst = true;
    tracks[7].Extra = {AtxChunk(0x20, 0, 0, Bytes(200000, 0x33))};
    const Bytes file = AtxFile(0, tracks);
    // LoadFile is called directly here because LoadAtx makes its own CMemFile, which would not
    // measure the reads.
    MeasuredFile f(file.data(), int64_t(file.size()));
    CAtx disk;
    ASSERT_TRUE(disk.LoadFile(f, "big.atx", 0, 0)) << disk.Message;
    for (int k = 1; k <= 720; k++)
        ASSERT_EQ(Sector(disk, k), list.Full(k)) << k;
    EXPECT_EQ(disk.Damage, "");
    EXPECT_LE(f.Largest, 64 * 1024);
}

// Each refusal is checked twice: MayLoad, which sees only the bytes, has to give the same answer
// as the full load.
TEST(Atx, RefusedFiles)
{
    const Bytes good = AtxFile(PatternSectors(720, 128, 13));
    Bytes badMagic = good;
    badMagic[3] = 'Y';
    Bytes lowStart = good;
    // The start of the records is a little-endian field at byte 28. It was 48, the size of the
    // file header, and 40 would place the first record inside that header.
    lowStart[28] = 40;
    Bytes farStart = good;
    // Byte 30 is the field's third byte, so the start becomes 0x7F0030 = 8323120, far beyond the
    // 100208 bytes of the file.
    farStart[30] = 0x7F;
    const Bytes cases[] = {Truncated(good, 47), badMagic, lowStart, farStart, {}};
    for (const Bytes& file : cases) {
        CAtx disk;
        EXPECT_FALSE(LoadAtx(disk, file));
        EXPECT_FALSE(CAtx::MayLoad(file.data(), int64_t(file.size()), int64_t(file.size())));
    }
    // The end field is information only.
    Bytes wrongEnd = good;
    // An exclusive or with a nonzero value changes the byte whatever it held.
    wrongEnd[32] ^= 0x55;
    CAtx disk;
    EXPECT_TRUE(LoadAtx(disk, wrongEnd));
    EXPECT_TRUE(CAtx::MayLoad(good.data(), int64_t(good.size()), int64_t(good.size())));
}

// The round trip is compared store to store and not with the list, because loading a
// double-density image already drops the second half of sectors 1 to 3.
TEST(Atx, TheWriterMakesAPlainImageOfTheStore)
{
    for (auto shape :
         {std::make_pair(720, 128), std::make_pair(1040, 128), std::make_pair(720, 256)}) {
        const SectorList list = PatternSectors(shape.first, shape.second, 14);
        CAtx disk;
        ASSERT_TRUE(LoadAtx(disk, AtxFile(list)));
        CBufferFile out;
        ASSERT_TRUE(disk.SaveFile(out)) << disk.Message;
        const Bytes saved(out.Bytes(), out.Bytes() + out.GetLength());
        // Only the size is compared with the builder's image; the contents are checked by loading
        // the saved bytes again.
        EXPECT_EQ(saved.size(), AtxFile(list).size());
        CAtx back;
        ASSERT_TRUE(LoadAtx(back, saved)) << back.Message;
        ASSERT_EQ(back.GetSectorCount(), shape.first);
        EXPECT_EQ(Bytes(back.Data, back.Data + back.DataSize),
                  Bytes(disk.Data, disk.Data + disk.DataSize));
    }
    // 1000 sectors of 128 bytes is a geometry the store accepts but none of the three an ATX image
    // can have.
    CMemDisk odd(1000, 128);
    CAtx copy;
    ASSERT_TRUE(copy.Format(odd.GetGeometry()));
    CBufferFile out;
    EXPECT_FALSE(copy.SaveFile(out));
    EXPECT_STREQ(copy.Message, "ATX: Can't save a disk of 1000 sectors of 128 bytes!");
    ScratchDir dir;
    // Saving by path has to refuse before it creates the file, hence the check that nothing exists
    // there afterwards.
    EXPECT_FALSE(copy.Save((dir / "x.atx").c_str(), 0));
    EXPECT_FALSE(PathExists(dir / "x.atx")) << "nothing is created for a disk that can't be saved";
}

} // namespace
