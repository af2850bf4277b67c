// Plain zips: an end record after the central directory, one directory
// entry per member (46 bytes, then name, extra fields, comment), each
// pointing at a local header (30 bytes, then name, extra fields, data, and
// a data descriptor when flag bit 3 says the sizes come after the data).
// Everything a member's identification depends on is checked to agree
// between the two headers, so that whichever libarchive would go by, the
// result is the same; a zip where they differ is libarchive's to read.
#include "archive/plainzip.h"

#include "archive/archive.h"
#include "archive/members.h"
#include "archive/zipfields.h"
#include "digest/crc32.h"
#include "file/bytes.h"

#include <algorithm>
#include <cstring>
#include <libdeflate.h>
#include <sys/stat.h>

namespace {

// Flag bits that change nothing of how a member is read: deflate's
// compression level (1, 2), sizes after the data (3), a UTF-8 name (11).
constexpr uint16_t kPlainFlags = 0x0002 | 0x0004 | 0x0008 | 0x0800;
constexpr uint16_t kSizesAfterData = 0x0008;
constexpr uint16_t kStored = 0, kDeflated = 8;
// Systems a directory entry may say made it, which set its attributes.
constexpr unsigned kMadeOnDos = 0, kMadeOnUnix = 3;

// A directory entry's fields, and where its name lies.
struct Entry : ZipFields {
    const uint8_t* Name = nullptr;
    bool Regular = true;
};

// Extra fields that each fit, none of which would change a name or a size:
// an Info-ZIP Unicode name replaces the one shown, a zip64 field the sizes.
bool PlainExtras(const uint8_t* p, size_t n)
{
    size_t at = 0;
    while (at < n) {
        if (n - at < 4)
            return false;
        const uint16_t id = le16(p + at), size = le16(p + at + 2);
        if (id == 0x0001 || id == 0x7075 || n - at - 4 < size)
            return false;
        at += 4 + size;
    }
    return true;
}

// Printable ASCII, which every character set shows alike; no backslash,
// which some readers take for a folder separator.
bool PlainName(const uint8_t* p, size_t n)
{
    if (n == 0)
        return false;
    for (size_t i = 0; i < n; i++)
        if (p[i] < 0x20 || p[i] > 0x7E || p[i] == '\\')
            return false;
    return true;
}

// Whether the entry is a regular file (true) or a folder (false), as its
// attributes and name agree on; false in `known` where they do not, or
// where it is neither.
bool RegularEntry(const ZipFields& f, const uint8_t* name, bool& known)
{
    const unsigned system = f.System;
    const uint32_t attributes = f.Attributes;
    const bool slash = name[f.NameLength - 1] == '/';
    known = false;
    if (system == kMadeOnUnix) {
        const uint32_t type = (attributes >> 16) & S_IFMT;
        if ((type != S_IFREG && type != S_IFDIR) || slash != (type == S_IFDIR))
            return false;
    } else if (system == kMadeOnDos) {
        if (slash != ((attributes & 0x10) != 0))
            return false;
    } else {
        return false;
    }
    known = true;
    return !slash;
}

// The end record: the last one, which the file ends with (its comment
// aside), for a directory of one disk just before it.
bool FindDirectory(const uint8_t* data, size_t length, size_t& dirAt, size_t& dirSize,
                   size_t& count)
{
    if (length < kZipEndSize)
        return false;
    const size_t lowest = length - kZipEndSize > 0xFFFF ? length - kZipEndSize - 0xFFFF : 0;
    for (size_t e = length - kZipEndSize + 1; e-- > lowest;) {
        const uint8_t* end = data + e;
        if (le32(end) != kZipEndSignature)
            continue;
        if (e + kZipEndSize + le16(end + 20) != length)
            return false; // a comment that holds an end record's signature, or junk
        if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10))
            return false;
        if (e >= 20 && le32(data + e - 20) == kZip64LocatorSignature)
            return false;
        count = le16(end + 10);
        dirSize = le32(end + 12);
        dirAt = le32(end + 16);
        return count > 0 && dirSize <= e && dirAt == e - dirSize;
    }
    return false;
}

bool ReadDirectory(const uint8_t* data, size_t dirAt, size_t dirSize, size_t count,
                   std::vector<Entry>& entries)
{
    if (count > size_t(kMaxArchiveMembers))
        return false;
    entries.clear();
    int64_t held = 0;
    size_t at = dirAt;
    const size_t dirEnd = dirAt + dirSize;
    while (entries.size() < count) {
        if (dirEnd - at < kZipCentralSize)
            return false;
        const uint8_t* h = data + at;
        Entry e;
        static_cast<ZipFields&>(e) = ZipCentralFields(h);
        const size_t nameLength = e.NameLength, extraLength = e.ExtraLength,
                     commentLength = e.CommentLength;
        if (e.Signature != kZipCentralSignature ||
            dirEnd - at - kZipCentralSize < nameLength + extraLength + commentLength)
            return false;
        e.Name = h + kZipCentralSize;
        bool known = false;
        if ((e.Flags & ~kPlainFlags) != 0 || (e.Method != kStored && e.Method != kDeflated) ||
            e.Disk != 0 || !PlainName(e.Name, nameLength) ||
            !PlainExtras(h + kZipCentralSize + nameLength, extraLength))
            return false;
        e.Regular = RegularEntry(e, e.Name, known);
        if (!known || e.Size > kMemberInMemory || (!e.Regular && e.Size != 0) ||
            (e.Method == kStored && e.Packed != e.Size))
            return false;
        held += e.Size;
        if (held > kPlainZipHeld)
            return false;
        entries.push_back(e);
        at += kZipCentralSize + nameLength + extraLength + commentLength;
    }
    return at == dirEnd;
}

// The local header of `e` agrees with its directory entry, and its data
// (with its descriptor) lies before `limit`: where the data begins.
bool ReadLocal(const uint8_t* data, const Entry& e, size_t limit, size_t& dataAt)
{
    if (e.Local > limit || limit - e.Local < kZipLocalSize)
        return false;
    const uint8_t* h = data + e.Local;
    const ZipFields f = ZipLocalFields(h);
    const size_t nameLength = f.NameLength, extraLength = f.ExtraLength;
    if (f.Signature != kZipLocalSignature || f.Flags != e.Flags || f.Method != e.Method ||
        nameLength != e.NameLength || limit - e.Local - kZipLocalSize < nameLength + extraLength ||
        std::memcmp(h + kZipLocalSize, e.Name, nameLength) != 0 ||
        !PlainExtras(h + kZipLocalSize + nameLength, extraLength))
        return false;
    dataAt = e.Local + kZipLocalSize + nameLength + extraLength;
    if (limit - dataAt < e.Packed)
        return false;
    const uint32_t crc = f.Crc, packed = f.Packed, size = f.Size;
    if (!(e.Flags & kSizesAfterData))
        return crc == e.Crc && packed == e.Packed && size == e.Size;
    // Sizes after the data: the local header may leave them zero, the
    // descriptor (its signature optional) must give the directory's.
    if ((crc != 0 && crc != e.Crc) || (packed != 0 && packed != e.Packed) ||
        (size != 0 && size != e.Size))
        return false;
    size_t at = dataAt + e.Packed;
    if (limit - at >= 4 && le32(data + at) == kZipDescriptorSignature && e.Crc != kZipDescriptorSignature)
        at += 4;
    return limit - at >= 12 && le32(data + at) == e.Crc && le32(data + at + 4) == e.Packed &&
           le32(data + at + 8) == e.Size;
}

// One decompressor for each thread, made at its first zip.
libdeflate_decompressor* Decompressor()
{
    struct Held {
        libdeflate_decompressor* D = libdeflate_alloc_decompressor();
        ~Held() { libdeflate_free_decompressor(D); }
    };
    static thread_local Held held;
    return held.D;
}

bool Unpack(const uint8_t* data, size_t dataAt, const Entry& e, std::vector<uint8_t>& out)
{
    out.resize(e.Size);
    const uint8_t* in = data + dataAt;
    if (e.Method == kStored) {
        if (e.Size)
            std::memcpy(out.data(), in, e.Size);
    } else {
        libdeflate_decompressor* d = Decompressor();
        size_t taken = 0;
        // The stream must make exactly the size given and end where the
        // packed size says; else libarchive tells of what is wrong.
        if (!d || libdeflate_deflate_decompress_ex(d, in, e.Packed, out.data(), out.size(), &taken,
                                                   nullptr) != LIBDEFLATE_SUCCESS ||
            taken != e.Packed)
            return false;
    }
    return Crc32(0, out.data(), out.size()) == e.Crc;
}

} // namespace

bool UnpackPlainZip(const uint8_t* data, size_t length, std::vector<PlainMember>& members)
{
    size_t dirAt = 0, dirSize = 0, count = 0;
    std::vector<Entry> entries;
    if (length < kZipLocalSize || le32(data) != kZipLocalSignature ||
        !FindDirectory(data, length, dirAt, dirSize, count) ||
        !ReadDirectory(data, dirAt, dirSize, count, entries))
        return false;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.Local < b.Local; });
    if (entries.front().Local != 0)
        return false;
    members.assign(entries.size(), PlainMember());
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry& e = entries[i];
        // Each member's bytes end before the next begins: none overlap.
        const size_t limit = i + 1 < entries.size() ? entries[i + 1].Local : dirAt;
        size_t dataAt = 0;
        if (!ReadLocal(data, e, limit, dataAt))
            return false;
        PlainMember& m = members[i];
        m.Name.assign(reinterpret_cast<const char*>(e.Name), e.NameLength);
        m.Regular = e.Regular;
        if (e.Regular && !Unpack(data, dataAt, e, m.Bytes))
            return false;
    }
    return true;
}

bool ReadPlainZip(MemberVisitor& visitor, const std::string& trail,
                  const std::string& displayPath, const uint8_t* data, int64_t length, int depth)
{
    std::vector<PlainMember> members;
    if (!data || length <= 0 || !UnpackPlainZip(data, size_t(length), members))
        return false;
    const std::string memberTrail = trail + "/zip";
    for (const PlainMember& m : members)
        if (m.Regular)
            visitor.Held(memberTrail, displayPath + "/" + m.Name, m.Bytes, depth + 1);
    return true;
}
