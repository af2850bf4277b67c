// Sector prints and the near-match lookup: the writer of the sector block,
// its reader in place, and the Near line.
#include "database/near.h"

#include "database/database.h"
#include "database/match.h"
#include "database/printable.h"
#include "digest/crc32.h"
#include "file/bytes.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <zlib.h>

namespace {

// Five header words are used: magic, geometries, disks, runs and keys. The other three are written
// as zero.
constexpr uint32_t kHeaderWords = 8;
// In order: sector size, sector count, first disk, disks, first key, keys, first bucket, bucket
// bits. BuildSectorBlock, Open and GeometryOf all rely on this order.
constexpr uint32_t kGeometryWords = 8;
// In order: database record, number of keys, first run, number of runs.
constexpr uint32_t kDiskWords = 4;
// A bucket holds about this many keys; at most 2^24 buckets a geometry.
constexpr uint64_t kBucketKeys = 16;
constexpr uint32_t kMostBits = 24;
// A key's disk is a 24-bit number within its geometry.
constexpr uint32_t kMostDisks = 1u << 24;

// The bytes of sector s (from 1) that count: a boot sector is 128 bytes.
int SectorBytes(int s, int sectorSize) { return s <= 3 ? std::min(128, sectorSize) : sectorSize; }

// Blank means one byte value repeated, whatever the value, so a sector filled with 0xE5 counts as
// blank just as one of zeros does.
bool Blank(const uint8_t* bytes, int n)
{
    for (int i = 1; i < n; i++)
        if (bytes[i] != bytes[0])
            return false;
    return true;
}

// The sector number goes into the CRC ahead of the bytes, low byte first (sector 361 as 0x69,
// 0x01), so that equal content at two places on a disk gives two different keys.
uint32_t KeyOf(int s, const uint8_t* bytes, int n)
{
    uint8_t number[2];
    number[0] = uint8_t(s);
    number[1] = uint8_t(s >> 8);
    return Crc32(Crc32(0, number, 2), bytes, size_t(n));
}

// The top bits are taken so that buckets follow key order, which lets one sorted key table serve
// them all: with 4 bits, key 0xA1234567 falls into bucket 10. With no bits there is one bucket,
// and a shift by 32 would be undefined.
uint32_t BucketOf(uint32_t key, uint32_t bits) { return bits ? key >> (32 - bits) : 0; }

// Rounds up to a multiple of 8: 33 becomes 40, and 40 stays.
uint64_t Align8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

void PutWordAt(std::vector<uint8_t>& raw, uint64_t at, uint32_t v) { put32(raw.data() + at, v); }

} // namespace

void MakeSectorPrint(const uint8_t* store, int sectorSize, int sectorCount, SectorPrint& print)
{
    print.SectorSize = sectorSize;
    print.SectorCount = sectorCount;
    print.Keys.clear();
    // A print without keys is the answer for unusable input. Sector numbers are kept in 16 bits,
    // hence the limit of 65535.
    if (!store || sectorSize <= 0 || sectorCount <= 0 || sectorCount > 65535)
        return;
    for (int s = 1; s <= sectorCount; s++) {
        // Each sector takes a full slot of sectorSize bytes in the store, the boot sectors too,
        // though only their first 128 bytes are compared. Keys come out in rising sector order, on
        // which the building of runs depends.
        const uint8_t* slot = store + size_t(s - 1) * size_t(sectorSize);
        const int n = SectorBytes(s, sectorSize);
        if (!Blank(slot, n))
            print.Keys.push_back({uint16_t(s), KeyOf(s, slot, n)});
    }
}

// Lays out header, geometries, bucket starts, disks, runs, keys, and the low and high parts of
// each key's disk number, each table starting on a multiple of 8. Disks are grouped by geometry,
// and within a group the keys are sorted so that a lookup can search them in place. With no disk
// to keep, raw is left empty and the call succeeds.
bool BuildSectorBlock(const std::vector<PrintedDisk>& disks, std::vector<uint8_t>& raw,
                      std::string& error)
{
    // The disks kept: a print met again (the same disk in another image)
    // adds nothing, and a blank disk is never near anything.
    struct Kept {
        uint32_t Record;
        const SectorPrint* Print;
    };
    std::vector<Kept> kept;
    std::unordered_multimap<uint64_t, size_t> seen;
    for (const PrintedDisk& d : disks) {
        const SectorPrint& p = *d.Print;
        if (p.Keys.empty() || p.SectorCount > 65535 || p.SectorSize <= 0)
            continue;
        // The hash only narrows the search. Prints with equal hashes are compared key by key
        // below, so a collision cannot drop a different disk.
        uint64_t hash = uint64_t(p.SectorSize) * 1000003u + uint64_t(p.SectorCount);
        for (const SectorKey& k : p.Keys)
            hash = (hash ^ (uint64_t(k.Sector) << 32 | k.Key)) * 0x100000001B3ull;
        bool again = false;
        auto range = seen.equal_range(hash);
        for (auto it = range.first; it != range.second && !again; ++it) {
            const SectorPrint& o = *kept[it->second].Print;
            again = o.SectorSize == p.SectorSize && o.SectorCount == p.SectorCount &&
                    o.Keys.size() == p.Keys.size() &&
                    std::equal(o.Keys.begin(), o.Keys.end(), p.Keys.begin(),
                               [](const SectorKey& a, const SectorKey& b) {
                                   return a.Sector == b.Sector && a.Key == b.Key;
                               });
        }
        if (again)
            continue;
        // The position is taken before the push, so it is the one the new disk gets. Of equal
        // prints the first one's record stays.
        seen.emplace(hash, kept.size());
        kept.push_back({d.Record, d.Print});
    }
    if (kept.empty()) {
        raw.clear();
        return true;
    }
    // By geometry, each in the order printed.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.Print->SectorSize != b.Print->SectorSize
                   ? a.Print->SectorSize < b.Print->SectorSize
                   : a.Print->SectorCount < b.Print->SectorCount;
    });
    struct Group {
        uint32_t Size, Count, FirstDisk, Disks = 0;
        uint64_t FirstKey = 0, Keys = 0;
        uint32_t Bits = 0;
        uint64_t FirstBucket = 0;
    };
    std::vector<Group> groups;
    uint64_t keys = 0, runs = 0;
    for (size_t i = 0; i < kept.size(); i++) {
        const SectorPrint& p = *kept[i].Print;
        // Equal geometries lie side by side after the sort, so comparing with the last group is
        // enough to find where a new one begins.
        if (groups.empty() || groups.back().Size != uint32_t(p.SectorSize) ||
            groups.back().Count != uint32_t(p.SectorCount))
            groups.push_back({uint32_t(p.SectorSize), uint32_t(p.SectorCount), uint32_t(i)});
        groups.back().Disks++;
        groups.back().Keys += p.Keys.size();
        keys += p.Keys.size();
        // A run is a stretch of consecutive non-blank sectors: sectors 1, 2, 3, 7 and 8 make two.
        for (size_t j = 0; j < p.Keys.size(); j++)
            runs += j == 0 || p.Keys[j].Sector != p.Keys[j - 1].Sector + 1;
    }
    uint64_t buckets = 0, firstKey = 0;
    for (Group& g : groups) {
        // The fewest bits that bring the average down to 16 keys: 1000 keys take 6, as 1000 >> 5
        // is 31 and 1000 >> 6 is 15.
        while (g.Bits < kMostBits && (g.Keys >> g.Bits) > kBucketKeys)
            g.Bits++;
        g.FirstBucket = buckets;
        g.FirstKey = firstKey;
        // One word more than there are buckets, so that the end of the last one can be read like
        // the start of a next one.
        buckets += (uint64_t(1) << g.Bits) + 1;
        firstKey += g.Keys;
    }
    // Open works out the same offsets from the counts in the header, as none of them is stored. A
    // change to the order, the sizes or the alignment of the tables has to be made in both places.
    const uint64_t geometryAt = kHeaderWords * 4;
    const uint64_t bucketAt = Align8(geometryAt + groups.size() * kGeometryWords * 4);
    const uint64_t diskAt = Align8(bucketAt + buckets * 4);
    const uint64_t runAt = Align8(diskAt + kept.size() * kDiskWords * 4);
    const uint64_t keyAt = Align8(runAt + runs * 4);
    const uint64_t lowAt = Align8(keyAt + keys * 4);
    const uint64_t highAt = Align8(lowAt + keys * 2);
    const uint64_t size = highAt + keys;
    // The stored stream adds 5 bytes a piece and 6 around them.
    if (size + (size / kSectorPiece + 1) * 5 + 6 > UINT32_MAX || keys > UINT32_MAX) {
        error = "the sector prints exceed the sector block's 4 GiB";
        return false;
    }
    // The zero fill matters: the run lengths are counted up in place from it, and the gaps left by
    // alignment stay zero.
    raw.assign(size_t(size), 0);
    const uint32_t header[kHeaderWords] = {kSectorMagic, uint32_t(groups.size()), uint32_t(kept.size()),
                                           uint32_t(runs), uint32_t(keys), 0, 0, 0};
    for (uint32_t w = 0; w < kHeaderWords; w++)
        PutWordAt(raw, w * 4, header[w]);
    uint64_t run = 0;
    std::vector<uint64_t> pairs;
    for (size_t gi = 0; gi < groups.size(); gi++) {
        const Group& g = groups[gi];
        const uint32_t fields[kGeometryWords] = {g.Size,     g.Count,      g.FirstDisk,
                                                 g.Disks,    uint32_t(g.FirstKey), uint32_t(g.Keys),
                                                 uint32_t(g.FirstBucket), g.Bits};
        for (uint32_t w = 0; w < kGeometryWords; w++)
            PutWordAt(raw, geometryAt + (gi * kGeometryWords + w) * 4, fields[w]);
        pairs.clear();
        pairs.reserve(size_t(g.Keys));
        for (uint32_t d = g.FirstDisk; d < g.FirstDisk + g.Disks; d++) {
            const SectorPrint& p = *kept[d].Print;
            const uint64_t at = diskAt + uint64_t(d) * kDiskWords * 4;
            const uint64_t firstRun = run;
            for (size_t j = 0; j < p.Keys.size(); j++) {
                // A run word holds its first sector in the low half and its length in the high
                // half: sectors 5, 6 and 7 give 5 and 3. The first key of each disk opens a run,
                // so run - 1 below is always the current one.
                if (j == 0 || p.Keys[j].Sector != p.Keys[j - 1].Sector + 1) {
                    put16(raw.data() + runAt + run * 4, p.Keys[j].Sector);
                    run++;
                }
                uint8_t* count = raw.data() + runAt + (run - 1) * 4 + 2;
                put16(count, uint16_t(count[0] | count[1] << 8) + 1);
                // Key in the high half and disk in the low half, so one plain sort orders by key
                // and then by disk. Find searches a span of equal keys by disk and needs this
                // second order.
                pairs.push_back(uint64_t(p.Keys[j].Key) << 32 | d);
            }
            PutWordAt(raw, at, kept[d].Record);
            PutWordAt(raw, at + 4, uint32_t(p.Keys.size()));
            PutWordAt(raw, at + 8, uint32_t(firstRun));
            PutWordAt(raw, at + 12, uint32_t(run - firstRun));
        }
        // Tested before the disk numbers are split into 16 and 8 bits below, where a larger one
        // would lose its top.
        if (g.Disks > kMostDisks) {
            error = "more than 16777216 printed disks of one geometry";
            return false;
        }
        std::sort(pairs.begin(), pairs.end());
        uint64_t bucket = 0;
        const uint64_t bucketBase = bucketAt + g.FirstBucket * 4;
        for (size_t i = 0; i < pairs.size(); i++) {
            const uint32_t key = uint32_t(pairs[i] >> 32);
            const uint64_t k = g.FirstKey + i;
            // Stored relative to the geometry's first disk, so the 24-bit limit holds for each
            // geometry and not for the whole block.
            const uint32_t d = uint32_t(pairs[i]) - g.FirstDisk;
            PutWordAt(raw, keyAt + k * 4, key);
            put16(raw.data() + lowAt + k * 2, uint16_t(d));
            raw[size_t(highAt + k)] = uint8_t(d >> 16);
            // Each bucket not yet started, up to this key's own, begins at this key. An empty
            // bucket thereby starts where the next one does. Three keys in buckets 0, 0 and 3 of
            // four give the starts 0, 2, 2, 2 and then the closing 3.
            for (const uint32_t b = BucketOf(key, g.Bits); bucket <= b; bucket++)
                PutWordAt(raw, bucketBase + bucket * 4, uint32_t(i));
        }
        // Buckets after the last key, and the closing word, all point to the end of the keys.
        for (; bucket <= (uint64_t(1) << g.Bits); bucket++)
            PutWordAt(raw, bucketBase + bucket * 4, uint32_t(pairs.size()));
    }
    return true;
}

// Writes a zlib stream of stored deflate blocks, which any inflater can read and in which a byte's
// place can be computed, so that NearIndex can read it without inflating.
void PutStoredStream(std::vector<uint8_t>& out, const std::vector<uint8_t>& raw)
{
    out.push_back(0x78); // deflate, 32 KB window, fastest: a multiple of 31 with the next byte
    out.push_back(0x01);
    size_t at = 0;
    // The body runs at least once, so empty input still gets the final block that a deflate stream
    // must have.
    do {
        const size_t n = std::min<size_t>(kSectorPiece, raw.size() - at);
        const bool last = at + n == raw.size();
        // The low bit marks the last block and the two type bits are zero for stored. The rest of
        // the byte is padding, so the length starts on a byte boundary.
        out.push_back(last ? 1 : 0);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        // Deflate wants the length followed by its complement. Both are 16-bit fields, so
        // kSectorPiece may not exceed 65535.
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        at += n;
    } while (at < raw.size());
    uLong adler = adler32(0, nullptr, 0);
    // Fed in slices of 1 GiB, as zlib's uInt length cannot be relied on to hold the size of a
    // block near 4 GiB.
    for (size_t from = 0; from < raw.size(); from += size_t(1) << 30)
        adler = adler32(adler, raw.data() + from,
                        uInt(std::min<size_t>(raw.size() - from, size_t(1) << 30)));
    // The checksum goes out high byte first, as zlib has it, unlike the little-endian lengths
    // above.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(adler >> shift));
}

// Skips the 2-byte stream head, each earlier piece with its 5-byte head, and this piece's own
// head: offset 0 lies at byte 7, and offset kSectorPiece at kSectorPiece + 12. Nothing is checked
// against Raw here. The pointer is good only up to the end of its piece, so a value read through
// it must not cross one; aligned words do not as long as kSectorPiece is a multiple of 4.
const uint8_t* NearIndex::Byte(uint64_t at) const
{
    const uint64_t piece = at / kSectorPiece;
    return Stream + 2 + piece * (uint64_t(kSectorPiece) + 5) + 5 + at % kSectorPiece;
}

// An offset past the end reads as 0, so a wrong count or offset in the block gives a wrong value
// and not a read outside it.
uint32_t NearIndex::Word(uint64_t at) const { return at + 4 > Raw ? 0 : le32(Byte(at)); }

uint32_t NearIndex::KeyDisk(uint64_t k) const
{
    if (k >= Keys)
        return UINT32_MAX;
    // The number is relative to its geometry, so callers add FirstDisk. Disk 70000 is kept as
    // 0x1170 in one table and 1 in the other, three bytes a key instead of four.
    return uint32_t(le16(Byte(LowAt + k * 2))) | uint32_t(*Byte(HighAt + k)) << 16;
}

bool NearIndex::Open(const uint8_t* stream, uint64_t size, uint64_t inflated,
                     std::shared_ptr<const void> keep, std::string& problem)
{
    const uint64_t pieces = (inflated + kSectorPiece - 1) / kSectorPiece;
    // The smallest size is tested first, so there is at least one piece and pieces - 1 below
    // cannot wrap. The stream's bytes are read only once its size agrees with the layout.
    if (inflated < kHeaderWords * 4 || size != inflated + pieces * 5 + 6 || stream[0] != 0x78 ||
        stream[1] != 0x01) {
        problem = "not a stored stream of the sector block's shape";
        return false;
    }
    // The first and the last piece are checked: a run touches no more of
    // the block than its lookups need, and where a byte lies follows from
    // the size alone. vorn-mkdb --verify inflates it all.
    for (uint64_t p : {uint64_t(0), pieces - 1}) {
        const uint8_t* head = stream + 2 + p * (uint64_t(kSectorPiece) + 5);
        const uint64_t n = p + 1 < pieces ? kSectorPiece : inflated - p * kSectorPiece;
        if (head[0] != (p + 1 == pieces ? 1 : 0) || uint64_t(head[1] | head[2] << 8) != n ||
            uint64_t(head[3] | head[4] << 8) != (~n & 0xFFFF)) {
            problem = "a piece of the sector block is not stored whole";
            return false;
        }
    }
    // Word() reads through Stream and Raw, so both must be set before the first table can be
    // looked at.
    Stream = stream;
    Raw = inflated;
    if (Word(0) != kSectorMagic) {
        problem = "the sector block is of another kind";
        return false;
    }
    Geometries = Word(4);
    Disks = Word(8);
    Runs = Word(12);
    Keys = Word(16);
    GeometryAt = kHeaderWords * 4;
    BucketAt = Align8(GeometryAt + uint64_t(Geometries) * kGeometryWords * 4);
    uint64_t buckets = 0;
    // The loop ends once the bucket table would start past the end, so an absurd geometry count
    // does not keep it going. Bits is checked before it is used as a shift, here and for the
    // second loop below.
    for (uint32_t g = 0; g < Geometries && BucketAt <= Raw; g++) {
        const uint32_t bits = Word(GeometryAt + (uint64_t(g) * kGeometryWords + 7) * 4);
        if (bits > kMostBits) {
            problem = "a geometry of the sector block has too many buckets";
            return false;
        }
        buckets += (uint64_t(1) << bits) + 1;
    }
    BucketWords = buckets;
    DiskAt = Align8(BucketAt + buckets * 4);
    RunAt = Align8(DiskAt + uint64_t(Disks) * kDiskWords * 4);
    KeyAt = Align8(RunAt + uint64_t(Runs) * 4);
    LowAt = Align8(KeyAt + uint64_t(Keys) * 4);
    HighAt = Align8(LowAt + uint64_t(Keys) * 2);
    // Each offset is built on the one before, so this single equality shows that all tables lie
    // inside the block.
    if (HighAt + Keys != Raw) {
        problem = "the sector block's tables do not fill it";
        Stream = nullptr;
        return false;
    }
    for (uint32_t g = 0; g < Geometries; g++) {
        Geometry r;
        const uint64_t at = GeometryAt + uint64_t(g) * kGeometryWords * 4;
        r.FirstDisk = Word(at + 8);
        r.Disks = Word(at + 12);
        r.FirstKey = Word(at + 16);
        r.Keys = Word(at + 20);
        r.FirstBucket = Word(at + 24);
        r.Bits = Word(at + 28);
        // Added in 64 bits, as two 32-bit fields could wrap round and pass. The disk and run
        // tables are not walked here; Find checks the ranges it takes from them when it reads
        // them.
        if (uint64_t(r.FirstDisk) + r.Disks > Disks || uint64_t(r.FirstKey) + r.Keys > Keys ||
            uint64_t(r.FirstBucket) + (uint64_t(1) << r.Bits) + 1 > BucketWords) {
            problem = "a geometry of the sector block reaches past its tables";
            Stream = nullptr;
            return false;
        }
    }
    // A share in whatever owns the stream's memory, held so that the bytes stay there as long as
    // the index does. It is taken only when the block has been accepted.
    Keep = std::move(keep);
    return true;
}

bool NearIndex::GeometryOf(int sectorSize, int sectorCount, Geometry& g) const
{
    for (uint32_t i = 0; i < Geometries; i++) {
        const uint64_t at = GeometryAt + uint64_t(i) * kGeometryWords * 4;
        if (Word(at) != uint32_t(sectorSize) || Word(at + 4) != uint32_t(sectorCount))
            continue;
        g = {Word(at),      Word(at + 4),  Word(at + 8),  Word(at + 12),
             Word(at + 16), Word(at + 20), Word(at + 24), Word(at + 28)};
        // A geometry without keys has nothing to compare with and counts as not held.
        return g.Keys > 0;
    }
    return false;
}

bool NearIndex::HoldsGeometry(int sectorSize, int sectorCount) const
{
    Geometry g;
    return Stream && GeometryOf(sectorSize, sectorCount, g);
}

uint32_t NearIndex::DiskRecord(uint32_t d) const
{
    // UINT32_MAX stands for no such disk. In Find it becomes a negative record, which ReportNear
    // turns away.
    return d < Disks ? Word(DiskAt + uint64_t(d) * kDiskWords * 4) : UINT32_MAX;
}

// Looks up a sample of the disk's sectors to get candidates, then counts for each one exactly.
// With a and b non-blank sectors on the two disks, n is the number non-blank on either and k how
// many of those differ; near means 10k <= n and k <= kNearMost. The smallest k wins, and among
// equals the lowest disk number. Sectors are equal when their keys are, so their bytes are not
// compared.
bool NearIndex::Find(const uint8_t* store, int sectorSize, int sectorCount, bool list,
                     NearMatch& match) const
{
    match = NearMatch();
    Geometry g;
    if (!Stream || !store || sectorCount <= 0 || sectorSize <= 0 || sectorCount > 65535 ||
        !GeometryOf(sectorSize, sectorCount, g))
        return false;
    // The disk's non-blank sectors; their keys are made as they are needed.
    struct Own {
        uint16_t Sector;
        bool Found; // Key, Lo and Hi are known
        uint32_t Key;
        uint32_t Lo, Hi; // the keys equal to it among the geometry's, ordered by disk
    };
    std::vector<Own> own;
    own.reserve(size_t(sectorCount));
    for (int s = 1; s <= sectorCount; s++)
        if (!Blank(store + size_t(s - 1) * size_t(sectorSize), SectorBytes(s, sectorSize)))
            own.push_back({uint16_t(s), false, 0, 0, 0});
    const int a = int(own.size());
    if (a == 0)
        return false; // every known disk differs in all its sectors
    const uint64_t bucketBase = BucketAt + uint64_t(g.FirstBucket) * 4;
    // Positions in Lo, Hi and the searches count from the geometry's first key; these two helpers
    // add the offset.
    auto keyAt = [&](uint32_t i) { return Word(KeyAt + (uint64_t(g.FirstKey) + i) * 4); };
    auto diskAt = [&](uint32_t i) { return KeyDisk(uint64_t(g.FirstKey) + i) + g.FirstDisk; };
    // Finds where the keys of these sectors lie: each one's bucket, then the
    // run of keys equal to it. The lookups go over the whole block, so the
    // memory for all of them is asked for before any is read.
    auto findSpans = [&](const std::vector<int>& which) {
        for (int i : which) {
            Own& o = own[size_t(i)];
            // The second call asks for all sectors; those the sample already found keep their
            // spans.
            if (o.Found)
                continue;
            const uint8_t* slot = store + size_t(o.Sector - 1) * size_t(sectorSize);
            o.Key = KeyOf(o.Sector, slot, SectorBytes(o.Sector, sectorSize));
            __builtin_prefetch(Byte(bucketBase + uint64_t(BucketOf(o.Key, g.Bits)) * 4));
        }
        for (int i : which) {
            Own& o = own[size_t(i)];
            if (o.Found)
                continue;
            const uint32_t b = BucketOf(o.Key, g.Bits);
            // Both ends are held within the geometry's keys and in order, whatever the bucket
            // words say, so the searches below stay inside its part of the table.
            o.Lo = std::min(Word(bucketBase + uint64_t(b) * 4), g.Keys);
            o.Hi = std::min(std::max(Word(bucketBase + uint64_t(b + 1) * 4), o.Lo), g.Keys);
            if (o.Lo < o.Hi) {
                __builtin_prefetch(Byte(KeyAt + (uint64_t(g.FirstKey) + o.Lo) * 4));
                __builtin_prefetch(Byte(KeyAt + (uint64_t(g.FirstKey) + o.Hi - 1) * 4));
            }
        }
        for (int i : which) {
            Own& o = own[size_t(i)];
            if (o.Found)
                continue;
            const uint32_t key = o.Key, hi = o.Hi;
            // A binary search over [l, h): with after false, the first key not below the wanted
            // one, with after true the first above it. Among 3, 5, 5, 9 the key 5 gives Lo 1 and
            // Hi 3.
            auto first = [&](uint32_t l, uint32_t h, bool after) {
                while (l < h) {
                    const uint32_t m = l + (h - l) / 2;
                    const uint32_t k = keyAt(m);
                    if (k < key || (after && k == key))
                        l = m + 1;
                    else
                        h = m;
                }
                return l;
            };
            o.Lo = first(o.Lo, hi, false);
            // A sector many disks share (a DOS's own) has a long run of keys.
            o.Hi = o.Lo < hi && keyAt(o.Lo) == key ? first(o.Lo, hi, true) : o.Lo;
            o.Found = true;
        }
    };
    // Of the disk's sectors, at most k <= min(64, a / 9) differ from a near
    // disk (10k <= n = k + equal sectors <= k + a): of any min(64, a / 9) + 1
    // of them, one is that disk's. Of twice as many spread over the disk,
    // those of the fewest disks are taken: what a DOS puts on every disk it
    // writes is passed over.
    const int take = std::min(kNearMost, a / 9) + 1;
    // For 40 non-blank sectors take is 40 / 9 + 1 = 5, and the 10 sampled are numbers 0, 4, 8 up
    // to 36 of them. Since take is never more than a, there are always enough to choose from.
    const int sampled = std::min(a, 2 * take);
    std::vector<int> order(static_cast<size_t>(sampled));
    for (int j = 0; j < sampled; j++)
        order[size_t(j)] = int(int64_t(j) * a / sampled);
    findSpans(order);
    auto fewer = [&](int x, int y) {
        const Own &ox = own[size_t(x)], &oy = own[size_t(y)];
        return ox.Hi - ox.Lo < oy.Hi - oy.Lo;
    };
    // Only the first take entries need to be those with the shortest spans, in any order, so a
    // full sort is not worth its time. Which ones are chosen affects the speed, not which near
    // disks can be found.
    std::nth_element(order.begin(), order.begin() + (take - 1), order.end(), fewer);
    auto nonBlankOf = [&](uint32_t d) { return Word(DiskAt + uint64_t(d) * kDiskWords * 4 + 4); };
    // n >= max(a, b) and k >= |a - b|: a disk of too many or too few sectors
    // is passed over unread.
    auto mayBeNear = [&](uint32_t b) {
        // Follows from the test for near: the equal sectors, n - k, are at least 9k, and cannot
        // outnumber the smaller disk's. With a = 100, b = 111 stays (99 <= 100) and b = 112 goes
        // (108 > 100).
        const int64_t diff = int64_t(b) > a ? int64_t(b) - a : a - int64_t(b);
        return diff <= kNearMost && 9 * diff <= std::min<int64_t>(a, b);
    };
    std::vector<uint32_t> candidates;
    for (int t = 0; t < take; t++) {
        const Own& s = own[size_t(order[size_t(t)])];
        for (uint32_t i = s.Lo; i < s.Hi; i++) {
            const uint32_t d = diskAt(i);
            // The disk number comes from the block, so it is checked against the geometry's range
            // before its words are read.
            if (d >= g.FirstDisk && d - g.FirstDisk < g.Disks && mayBeNear(nonBlankOf(d)))
                candidates.push_back(d);
        }
    }
    if (candidates.empty())
        return false;
    // A disk met through several sampled sectors is counted out once. The rising order also
    // decides which of two equally near disks is reported.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    // Non-blank sectors of this disk below each sector number.
    std::vector<int> before(static_cast<size_t>(sectorCount) + 2, 0);
    // Marked one place up and then summed, so before[s] counts the sectors below s. With 2, 3 and
    // 5 non-blank, before[6] - before[2] is 3, the number in sectors 2 to 5.
    for (const Own& o : own)
        before[o.Sector + 1u] = 1;
    for (size_t s = 1; s < before.size(); s++)
        before[s] += before[s - 1];
    std::vector<int> every(static_cast<size_t>(a));
    for (int i = 0; i < a; i++)
        every[size_t(i)] = i;
    // The remaining sectors are looked up only now that there is a candidate to count them for.
    findSpans(every);
    // Whether known disk d has the same key for this sector. The span is ordered by disk, so it
    // can be searched by halves.
    auto holds = [&](const Own& s, uint32_t d) {
        uint32_t l = s.Lo, h = s.Hi;
        while (l < h) {
            const uint32_t m = l + (h - l) / 2;
            if (diskAt(m) < d)
                l = m + 1;
            else
                h = m;
        }
        return l < s.Hi && diskAt(l) == d;
    };
    auto eachRun = [&](uint32_t d, auto visit) {
        const uint64_t at = DiskAt + uint64_t(d) * kDiskWords * 4;
        const uint32_t first = Word(at + 8), count = Word(at + 12);
        // A run range reaching past the table is skipped whole; the sum is made in 64 bits so that
        // it cannot wrap.
        if (uint64_t(first) + count > Runs)
            return;
        for (uint32_t r = first; r < first + count; r++) {
            const uint32_t w = Word(RunAt + uint64_t(r) * 4);
            const int from = int(w & 0xFFFF), n = int(w >> 16);
            // Clipped to the disk's last sector, as the visitors use these numbers as indexes into
            // before and state.
            const int to = std::min(from + n, sectorCount + 1);
            if (from >= 1 && from < to)
                visit(from, to);
        }
    };
    int best = -1, bestK = 0, bestN = 0;
    for (uint32_t d : candidates) {
        const int b = int(nonBlankOf(d));
        int equal = 0;
        for (int i = 0; i < a; i++)
            equal += holds(own[size_t(i)], d);
        int both = 0;
        // Counts the sectors that are non-blank on both disks, a run at a time, from the
        // difference of two sums.
        eachRun(d, [&](int from, int to) { both += before[size_t(to)] - before[size_t(from)]; });
        // An equal sector is non-blank on both disks, so both cannot rightly be smaller; this
        // keeps n and k consistent if the runs say otherwise.
        both = std::max(both, equal);
        // For a = 100, b = 101, both = 100 and equal = 95, n is 101 and k is 6: near, as 60 <=
        // 101. A sector blank on one disk only counts as differing.
        const int n = a + b - both, k = n - equal;
        if (n > 0 && 10 * k <= n && k <= kNearMost && (best < 0 || k < bestK)) {
            best = int(d);
            bestK = k;
            bestN = n;
        }
    }
    if (best < 0)
        return false;
    match.Record = int(DiskRecord(uint32_t(best)));
    match.Differ = bestK;
    match.Sectors = bestN;
    if (list) {
        std::vector<uint8_t> state(static_cast<size_t>(sectorCount) + 1, 0); // 1 this disk, 2 the known one
        // Marks this disk's sectors that the known disk lacks or holds with other content. The
        // runs below add those that are blank here but not there.
        for (int i = 0; i < a; i++)
            state[own[size_t(i)].Sector] = holds(own[size_t(i)], uint32_t(best)) ? 0 : 1;
        eachRun(uint32_t(best), [&](int from, int to) {
            for (int s = from; s < to; s++)
                state[size_t(s)] |= before[size_t(s) + 1] == before[size_t(s)] ? 2 : 0;
        });
        // Stops at one more than kNearListed: the extra entry is not shown, but tells ReportNear
        // that the list goes on.
        for (int s = 1; s <= sectorCount && int(match.Differing.size()) <= kNearListed; s++)
            if (state[size_t(s)])
                match.Differing.push_back(s);
    }
    return true;
}

std::string NearPrefix(const Database& db, int index)
{
    return RecordLine(db, index, "Near") + " in ";
}

int ReportNear(const Database& db, const RunSettings& settings, LineSink& out,
               const std::string& trail, const std::string& displayPath, const uint8_t* store,
               int sectorSize, int sectorCount)
{
    if (!db.HasSectorBlock())
        return 0;
    const NearIndex* index = db.Near();
    NearMatch match;
    // The list of sectors is made only when it will be printed. The record number comes from the
    // block and RecordLine does not check it, so it is held against the digest table here.
    if (!index || !index->Find(store, sectorSize, sectorCount, settings.Verbose, match) ||
        match.Record < 0 || match.Record >= db.DigestCount())
        return 0;
    std::string line = NearPrefix(db, match.Record);
    line += PrintableName(displayPath);
    line += '(';
    line += trail;
    // Ends the line like "): 6 of 101 sectors differ".
    line += "): " + std::to_string(match.Differ) + " of " + std::to_string(match.Sectors) +
            " sectors differ\n";
    out.Emit(line, true, settings.Report);
    if (settings.Verbose) {
        std::string sectors;
        // The entry past kNearListed, if Find left one, becomes the dots.
        for (size_t i = 0; i < match.Differing.size(); i++)
            sectors += i < size_t(kNearListed) ? "  sector " + std::to_string(match.Differing[i]) + "\n"
                                               : std::string("  ...\n");
        if (!sectors.empty())
            out.Emit(sectors, true, settings.Report);
    }
    return 1;
}
