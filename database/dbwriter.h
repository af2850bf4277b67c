// Writes a vorn.dat from a list of entries: sorted by (length, digest) as the
// loader's binary searches need, duplicates merged (first kept), strings
// shared in the pool, the file's own MD5 at its end.
#pragma once
#include "database/near.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum : uint32_t {
    kCatGame = 0x01,
    kCatEdu = 0x02,
    kCatDemo = 0x04,
    kCatMag = 0x08,
    kCatRom = 0x10,
    kCatUser = 0x20,
    // A record of another form of a scanned file (its disk, its memory
    // image, its ROM): the Found line shows only the six bits above.
    kCatForm = 0x80,
};

// A text that many entries hold at once (a DAT game's description, given to
// each of its roms): copies share one string, so that a long text held by
// many entries costs its bytes once, and the writer, which knows a shared
// text by where it lies, reads it once.
class SharedText {
public:
    SharedText() {}
    SharedText(std::string text)
        : Text(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text)))
    {
    }
    SharedText(const char* text) : SharedText(std::string(text)) {}

    const std::string& str() const { return Text ? *Text : Empty(); }
    operator const std::string&() const { return str(); }
    bool empty() const { return !Text; }
    size_t size() const { return str().size(); }
    const char* data() const { return str().data(); }
    const char* c_str() const { return str().c_str(); }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const std::string& a, const SharedText& b) { return a == b.str(); }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend bool operator==(const char* a, const SharedText& b) { return a == b.str(); }
    template <typename T>
    friend bool operator!=(const SharedText& a, const T& b) { return !(a == b); }
    friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
    friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const char* a, const SharedText& b) { return a + b.str(); }
    friend std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

private:
    static const std::string& Empty();
    std::shared_ptr<const std::string> Text;
};

struct DbEntry {
    int64_t Length = 0;
    uint8_t Digest[16] = {};
    uint32_t Categories = 0;
    std::string Name;
    SharedText Description;
    // The CRC-32 of the same bytes, where the input gives it (the index a
    // lookup checks before the MD5; database/database.h).
    bool HasCrc = false;
    uint32_t Crc = 0;
    // What a DAT (or a scanned file) says beyond that, kept in the rom table
    // (database/database.h): the rom's file name with its extension, the game
    // it belongs to, its SHA-1.
    std::string FileName;
    SharedText Game;
    bool HasSha1 = false;
    uint8_t Sha1[20] = {};
    // The sector prints of the disks a scanned file loads as
    // (database/near.h): its Near lines name this entry's record.
    std::vector<std::shared_ptr<const SectorPrint>> Prints;
};

// An entry left out because an earlier one has the same (length, digest).
struct DbMerge {
    int64_t Length = 0;
    uint8_t Digest[16] = {};
    std::string Kept, Dropped; // names of the entry kept and of the one left out
};

struct DbWriteStats {
    size_t Written = 0;    // entries in the file
    size_t Duplicates = 0; // (length, digest) pairs merged into an earlier entry
    size_t Lengths = 0;    // records of the length index
    std::vector<DbMerge>* Merged = nullptr; // when set, receives one row per merge
};

// Builds the whole file image in memory. The big steps run on a few threads
// (see database/jobs.h); the bytes do not depend on how many. With
// `crcIndex`, the entries' CRCs end the string pool as its CRC index
// (database/database.h); the lengths of entries without one stay open.
bool BuildDatabase(std::vector<DbEntry> entries, uint32_t compileTime, std::vector<uint8_t>& out,
                   std::string& error, DbWriteStats* stats = nullptr, bool crcIndex = false);

// Writes it to a temporary name beside `path`, then renames it into place, so
// a failed write never leaves a half-written database.
bool WriteDatabase(const char* path, std::vector<DbEntry> entries, uint32_t compileTime,
                   std::string& error, DbWriteStats* stats = nullptr, bool crcIndex = false);

// Writes `size` bytes to a temporary name beside `path`, then renames it
// into place, so that a failure leaves no half-written file.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error);

// "game, edu" style words <-> category bits; "form" is the form mark.
bool ParseCategories(std::string_view words, uint32_t& bits);
std::string CategoryWords(uint32_t bits, const char* separator = ",");

// 2 * count hexadecimal digits <-> count bytes (a digest of any size).
bool ParseHexBytes(std::string_view hex, uint8_t* bytes, size_t count);
std::string HexBytes(const uint8_t* bytes, size_t count, bool upper = false);
// 32 hexadecimal digits <-> 16 digest bytes.
bool ParseDigest(std::string_view hex, uint8_t digest[16]);
std::string DigestHex(const uint8_t digest[16], bool upper = false);
