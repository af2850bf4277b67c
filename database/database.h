// database/: the known-image database, the lookup of a (length, digest) pair
// and its Found line, and the writer of vorn.dat. It may use digest/, file/
// and run/; nothing of the walk, the engine or the outputs.
//
// The known-image database "vorn.dat": a header, three zlib blocks (length
// index, digest table, string pool) and the MD5 of everything before it;
// then, in a file compiled from DATs or a scan, the rom block and the MD5 of
// everything before that.
#pragma once
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NearIndex;

constexpr uint32_t kDbMagic = 0x4E524F56; // "VORN", least significant byte first
constexpr uint32_t kDbVersion = 0x00010002;
// The compiler deflates each block in slices of this many bytes, each
// starting without the history of the one before and all but the last
// ending on a sync flush. Any zlib stream loads; one made so loads its
// slices side by side.
constexpr size_t kDbSlice = size_t(1) << 20;

struct LengthRecord {
    int32_t Length;
    int32_t First;
    int32_t Count;
};

struct DigestRecord {
    uint8_t Digest[16];
    uint32_t Categories;
    uint32_t Name;
    uint32_t Description;
};

// The CRC-32s of the entries, by length, when the file carries them: an
// index at the end of the string pool, after the last text, where no offset
// points. It holds the number of records, the number of open lengths, the
// records sorted by (length, crc) and the open lengths sorted; then its size
// in bytes and kCrcIndexMagic end the pool. An open length has an entry whose
// CRC is not known: a lookup of that length cannot be ruled out by its CRC.
constexpr uint32_t kCrcIndexMagic = 0x43524356; // "VCRC", least significant byte first

struct CrcRecord {
    int32_t Length;
    uint32_t Crc;
};

// The order of the index: by length, then by CRC.
inline bool CrcRecordBefore(const CrcRecord& a, const CrcRecord& b)
{
    return a.Length < b.Length || (a.Length == b.Length && a.Crc < b.Crc);
}

// What a collector's DAT says of each entry beyond its length and MD5: the
// rom's file name as the DAT gives it (with its extension), the game it
// belongs to, its CRC-32 and SHA-1. They lie in a block after the file's
// digest, where a reader that does not know it stops: one record per
// digest record, in the same order, then the texts they point into. A run
// that only names things never needs them, and does not load them.
// The blocks after the file's digest are each tagged; a reader passes over
// those whose tag it does not know. The sector prints of a scan are another
// (database/near.h).
constexpr uint32_t kRomBlockTag = 0x534D4F52; // "ROMS", least significant byte first

enum : uint32_t {
    kRomHasCrc = 0x01,
    kRomHasSha1 = 0x02,
};

struct RomRecord {
    uint32_t FileName; // offset in the rom block's texts; 0 ("") when the input gave none
    uint32_t Game;     // the same; 0 ("") when the input gave none
    uint32_t Crc;
    uint32_t Flags;    // kRomHasCrc, kRomHasSha1
    uint8_t Sha1[20];
};

static_assert(sizeof(RomRecord) == 36, "rom records are 36 bytes on disk");
static_assert(sizeof(LengthRecord) == 12, "length records are 12 bytes on disk");
static_assert(sizeof(CrcRecord) == 8, "CRC records are 8 bytes on disk");
static_assert(sizeof(DigestRecord) == 28, "digest records are 28 bytes on disk");

// Whether the file at `path` is not a database at all (it does not begin
// as one), and then what it looks like when that is easy to tell, in
// plain words ("" otherwise). False when it begins as a database, or cannot
// be read.
bool NotADatabase(const char* path, std::string& looks);

class Database {
public:
    Database() {}
    ~Database() { FreeDatabase(); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Loads and verifies the file. On failure returns 0 with a one-line
    // reason in `reason` (reasonSize bytes) and leaves no table allocated.
    // With `roms`, the rom block too, when the file has a sound one (a
    // damaged one is not used: the database then loads as if it had none).
    int LoadDatabase(const char* path, char* reason, int reasonSize = 1024, bool roms = false);
    void FreeDatabase();

    // Binary search of the length index.
    int FindLength(int32_t length, int32_t& first, int32_t& count) const;
    // Binary search of records first..first+count-1; the index found, or -1.
    int FindDigest(int32_t first, int32_t count, const uint8_t digest[16]) const;

    int LengthCount() const { return NumLengths; }
    int DigestCount() const { return NumDigests; }
    const LengthRecord* LengthTable() const { return Lengths.get(); }
    const DigestRecord* DigestTable() const { return Digests.get(); }
    uint32_t CompileTime() const { return Time; }

    // The text at a string-pool offset; "" for an offset outside the pool.
    const char* String(uint32_t offset) const;

    // Whether the file carried a sound CRC index (a damaged or foreign one
    // is not used: the database then loads as if it had none).
    bool HasCrcIndex() const { return NumCrcs > 0 || NumOpen > 0; }
    int CrcCount() const { return NumCrcs; }
    int OpenCount() const { return NumOpen; }
    // Whether every entry of this length has its CRC in the index, so that
    // a CRC none of them has rules a lookup of that length out.
    bool CrcDecides(int32_t length) const;

    // The DAT's fields of digest record `index`, or nullptr when none were
    // loaded (a database made before they were kept, or loaded without them).
    const RomRecord* Rom(int index) const
    {
        return Roms && index >= 0 && index < NumDigests ? &Roms[size_t(index)] : nullptr;
    }
    bool HasRoms() const { return Roms != nullptr; }
    // A text of the rom block; "" for an offset outside it.
    const char* RomText(uint32_t offset) const
    {
        return offset < RomTextSize ? RomTexts.get() + offset : "";
    }
    // The record of the entry's own bytes: `index` itself when it is no
    // form (kCatForm); for a form, the record of its file (the same name,
    // categories, file name and game without the mark), or -1 when the
    // database holds none or its rom block was not loaded.
    int OwnRecord(int index) const;
    // The length record `index` is stored under; -1 for no record.
    int64_t RecordLength(int index) const;
    // Whether an entry of this length has this CRC (true when CrcDecides
    // does not hold for the length).
    bool HoldsCrc(int32_t length, uint32_t crc) const;

    // Whether the file carries a sector block (database/near.h). Loading
    // only notes where it lies; the first call of Near reads it, in place,
    // and gives nullptr when it cannot be used. Safe on several threads.
    bool HasSectorBlock() const { return SectorC != 0; }
    const NearIndex* Near() const;
    // For a check of the whole file: whether the digest after the sector
    // block holds, and its stream inflates to its stated size.
    bool CheckSectorBlock(std::string& problem) const;

private:
    // Each table is the storage its block inflates into, so loading copies
    // nothing; the pool carries one zero byte more than its block.
    std::unique_ptr<LengthRecord[]> Lengths;
    std::unique_ptr<DigestRecord[]> Digests;
    std::unique_ptr<char[]> Pool;
    // Reads the CRC index at the end of the pool, if there is a sound one;
    // nothing is kept otherwise.
    void LoadCrcIndex(const uint8_t* pool, size_t size);
    // Reads the rom block of `size` compressed bytes at `at` in `image`, whose
    // digest follows it, if the block is sound.
    void LoadRoms(const uint8_t* image, uint64_t at, uint32_t inflated, uint32_t size);
    // With the rom block: by form record, the record of its file (-1 none).
    void LinkForms();
    std::unique_ptr<RomRecord[]> Roms;
    std::unique_ptr<int32_t[]> FileOfForm;
    std::unique_ptr<char[]> RomTexts;
    size_t RomTextSize = 0;
    std::unique_ptr<CrcRecord[]> Crcs;
    std::unique_ptr<int32_t[]> Open;
    int NumCrcs = 0, NumOpen = 0;
    int NumLengths = 0, NumDigests = 0;
    size_t PoolSize = 0;
    uint32_t Time = 0;
    // Where the sector block lies, and what to read it again from: the file,
    // checked to be the one loaded by its digest.
    std::string Path;
    uint8_t FileDigest[16] = {};
    uint64_t DigestAt = 0;
    uint64_t SectorAt = 0;
    uint32_t SectorU = 0, SectorC = 0;
    mutable std::mutex NearLock;
    mutable std::atomic<bool> NearTried{false};
    mutable std::shared_ptr<NearIndex> NearTable;
    // The file's bytes up to the end of the sector block's digest, mapped or
    // read; nullptr when they cannot be had.
    std::shared_ptr<const uint8_t> SectorImage(std::string& problem) const;
};
