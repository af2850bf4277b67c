// Near matches: a disk that nothing names exactly, compared with the sector
// prints of the known disks of its geometry.
//
// A sector is blank when all its bytes are equal (the boot sectors of a
// double-density disk are their 128 bytes). A disk's print holds, for each
// non-blank sector, its key: the CRC-32 of the sector number (two bytes, low
// first) followed by the sector's bytes. For two disks, n is the number of
// sector numbers at which either has a non-blank sector and k the number of
// those at which they differ; a known disk is near when n > 0, 10k <= n and
// k <= 64, and the nearest is the one of fewest k (the first printed, on a
// tie).
//
// The prints lie in the database's sector block (tag "SECT", after the
// file's digest), laid out to be used where it lies: the zlib stream is
// stored, in pieces of kSectorPiece bytes, so that a run maps the file and
// touches only the pages its lookups need. Its bytes, all words least
// significant byte first and every table starting on a multiple of 8:
//   header     magic kSectorMagic, geometries, disks, runs, keys, 0, 0, 0
//   geometries per geometry: sector size, sector count, first disk, disks,
//              first key, keys, first bucket, bucket bits
//   buckets    per geometry 2^bits + 1 words: where the keys whose top bits
//              are each value begin, counted from its first key
//   disks      per disk: its digest record, its non-blank sectors, first
//              run, runs
//   runs       per run of non-blank sectors: first sector, count (16 bits each)
//   keys       per non-blank sector of each disk its key, by geometry, then
//              by key, then by disk
//   disks of the keys, in the same order: the disk's number within its
//              geometry, its low 16 bits for every key, then its high 8 bits
// So a printed sector costs 7 bytes, a disk 16 bytes and 4 bytes a run of
// its non-blank sectors, and about every 16 keys have a bucket word.
// Disks are numbered in the order they were printed, so the first of two at
// equal distance has the lower number.
#pragma once
#include "run/settings.h"
#include "run/sinks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Database;

constexpr uint32_t kSectorBlockTag = 0x54434553; // "SECT", least significant byte first
constexpr uint32_t kSectorMagic = 0x31544353;    // "SCT1"
constexpr uint32_t kSectorPiece = 65532;         // stored bytes per deflate block, a multiple of 4

// At most this many differing sectors, and at most a tenth of n.
constexpr int kNearMost = 64;
// With -verbose, at most this many differing sector numbers are listed.
constexpr int kNearListed = 16;

struct SectorKey {
    uint16_t Sector;
    uint32_t Key;
};

// The print of one disk: its geometry and its non-blank sectors in order.
struct SectorPrint {
    int SectorSize = 0;
    int SectorCount = 0;
    std::vector<SectorKey> Keys;
};

// The print of a sector store (sectorCount slots of sectorSize bytes).
void MakeSectorPrint(const uint8_t* store, int sectorSize, int sectorCount, SectorPrint& print);

// One printed disk for the writer: the digest record its Near line names.
struct PrintedDisk {
    uint32_t Record;
    const SectorPrint* Print;
};

// The block's bytes for the disks in order (one of two equal prints of the
// same geometry is kept, the first); false when they exceed its 32-bit
// fields.
bool BuildSectorBlock(const std::vector<PrintedDisk>& disks, std::vector<uint8_t>& raw,
                      std::string& error);
// `raw` as a zlib stream of stored pieces, appended to `out`.
void PutStoredStream(std::vector<uint8_t>& out, const std::vector<uint8_t>& raw);

// The nearest known disk of a store.
struct NearMatch {
    int Record = -1;
    int Differ = 0; // k
    int Sectors = 0; // n
    std::vector<int> Differing; // sector numbers, with `list`: the first kNearListed + 1
};

// The sector block of a loaded database, read where it lies.
class NearIndex {
public:
    // `stream` holds the block's compressed bytes (`size` of them), which
    // must outlive the index; `keep` is what holds them. False when the
    // block is not one this reader can use.
    bool Open(const uint8_t* stream, uint64_t size, uint64_t inflated,
              std::shared_ptr<const void> keep, std::string& problem);

    // The nearest known disk, if any.
    bool Find(const uint8_t* store, int sectorSize, int sectorCount, bool list,
              NearMatch& match) const;
    // Whether some known disk has this geometry.
    bool HoldsGeometry(int sectorSize, int sectorCount) const;

    uint32_t GeometryCount() const { return Geometries; }
    uint32_t DiskCount() const { return Disks; }
    uint32_t KeyCount() const { return Keys; }
    // The digest record of disk `d`.
    uint32_t DiskRecord(uint32_t d) const;

private:
    // Byte `at` of the block's bytes, and the word there; a word or half
    // word on a multiple of its size never spans two pieces.
    const uint8_t* Byte(uint64_t at) const;
    uint32_t Word(uint64_t at) const;
    // The disk of key k, within its geometry.
    uint32_t KeyDisk(uint64_t k) const;
    struct Geometry {
        uint32_t Size, Count, FirstDisk, Disks, FirstKey, Keys, FirstBucket, Bits;
    };
    bool GeometryOf(int sectorSize, int sectorCount, Geometry& g) const;

    const uint8_t* Stream = nullptr;
    uint64_t Raw = 0;
    std::shared_ptr<const void> Keep;
    uint32_t Geometries = 0, Disks = 0, Runs = 0, Keys = 0;
    uint64_t GeometryAt = 0, BucketAt = 0, DiskAt = 0, RunAt = 0, KeyAt = 0, LowAt = 0, HighAt = 0;
    uint64_t BucketWords = 0;
};

// Looks a disk that nothing named up among the prints, and on a near match
// writes "Near '<name>' (<description>) [<categories>] in <path>(<trail>):
// <k> of <n> sectors differ" where a Found line would stand, and with
// -verbose the differing sector numbers, one a line. It is not counted as
// found. Returns 1 on a near match.
int ReportNear(const Database& db, const RunSettings& settings, LineSink& out,
               const std::string& trail, const std::string& displayPath, const uint8_t* store,
               int sectorSize, int sectorCount);

// The Near line's words up to " in ": the prefix a report's Near line of
// record `index` begins with.
std::string NearPrefix(const Database& db, int index);
