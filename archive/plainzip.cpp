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

// Extra fields that each fit, all of them known to change nothing of a
// member's kind, name, size or bytes: NTFS times, the extended timestamp,
// Info-ZIP's Unix times and owners (old and new). libarchive applies others
// (a Unicode name, zip64 sizes, encryption, the 'xl' field's own "made by"
// and attributes, which can make a file a link), so a zip with any other
// field is libarchive's, as is one with an empty timestamp, which it
// refuses.
bool PlainExtras(const uint8_t* p, size_t n)
{
    size_t at = 0;
    while (at < n) {
        if (n - at < 4)
            return false;
        const uint16_t id = le16(p + at), size = le16(p + at + 2);
        if ((id != 0x000A && id != 0x5455 && id != 0x5855 && id != 0x7855 && id != 0x7875) ||
            (id == 0x5455 && size == 0) || n - at - 4 < size)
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

// libdeflate takes some streams that zlib, and so libarchive, refuse: the
// reserved length codes 286 and 287 and distance codes 30 and 31, more than
// 286 length or 30 distance codes in a header, incomplete codes. A stream
// libdeflate inflated is walked once more, without its output, by zlib's
// rules; only one both take is read here.
class ZlibRules {
public:
    ZlibRules(const uint8_t* in, size_t n)
    {
        S.In = in;
        S.N = n;
    }

    // Whether zlib inflates the stream to `size` bytes, ending at its end.
    bool Take(size_t size)
    {
        for (;;) {
            S.Refill();
            const bool final = S.Bits(1) != 0;
            const unsigned type = S.Bits(2);
            if (type == 0) {
                if (!Stored(size))
                    return false;
            } else if (type == 1) {
                if (!Codes(Fixed().Lengths, Fixed().Distances, size))
                    return false;
            } else if (type == 2) {
                if (!Dynamic(size))
                    return false;
            } else {
                return false;
            }
            if (final)
                break;
            if (S.At > S.N + 8)
                return false; // empty blocks past the end
        }
        const size_t used = S.At * 8 - S.Count;
        return used <= S.N * 8 && (used + 7) / 8 == S.N && Out == size;
    }

private:
    // A canonical code: most codewords looked up in one step by their
    // first kFast bits, the longer ones found a bit at a time.
    static constexpr int kFast = 10;
    struct Code {
        uint16_t Fast[1 << kFast]; // symbol << 4 | length, 0 when not there
        uint16_t Count[16];
        uint16_t Sorted[288];
    };

    // zlib's judgement of a set of lengths: none over-subscribed; an
    // incomplete one only when it is a single codeword of one bit (not in
    // the code of code lengths), or empty (where a symbol read then fails).
    static bool Build(Code& c, const uint8_t* lengths, unsigned n, bool lengthCode)
    {
        std::memset(c.Count, 0, sizeof c.Count);
        for (unsigned s = 0; s < n; s++)
            c.Count[lengths[s]]++;
        c.Count[0] = 0;
        int max = 15;
        while (max > 0 && c.Count[max] == 0)
            max--;
        std::memset(c.Fast, 0, sizeof c.Fast);
        if (max == 0)
            return !lengthCode;
        int left = 1;
        for (int len = 1; len <= 15; len++) {
            left = (left << 1) - c.Count[len];
            if (left < 0)
                return false;
        }
        if (left > 0 && (lengthCode || max != 1))
            return false;
        uint16_t offsets[16], next[16];
        offsets[1] = 0;
        next[1] = 0;
        for (int len = 1; len < 15; len++) {
            offsets[len + 1] = uint16_t(offsets[len] + c.Count[len]);
            next[len + 1] = uint16_t((next[len] + c.Count[len]) << 1);
        }
        for (unsigned s = 0; s < n; s++) {
            const int len = lengths[s];
            if (len == 0)
                continue;
            c.Sorted[offsets[len]++] = uint16_t(s);
            const unsigned code = next[len]++;
            if (len > kFast)
                continue;
            unsigned reversed = 0;
            for (int b = 0; b < len; b++)
                reversed |= ((code >> b) & 1u) << (len - 1 - b);
            for (unsigned k = reversed; k < (1u << kFast); k += 1u << len)
                c.Fast[k] = uint16_t(s << 4 | unsigned(len));
        }
        return true;
    }

    struct FixedCodes {
        Code Lengths, Distances;
        FixedCodes()
        {
            uint8_t lengths[288];
            std::memset(lengths, 8, 144);
            std::memset(lengths + 144, 9, 112);
            std::memset(lengths + 256, 7, 24);
            std::memset(lengths + 280, 8, 8);
            Build(Lengths, lengths, 288, false);
            std::memset(lengths, 5, 32);
            Build(Distances, lengths, 32, false);
        }
    };
    static const FixedCodes& Fixed()
    {
        static const FixedCodes codes;
        return codes;
    }

    // The bits of the stream, lowest first. Codes() keeps a copy in locals,
    // which stay in registers while it reads a block.
    struct BitStream {
        const uint8_t* In = nullptr;
        size_t N = 0, At = 0;
        uint64_t Buffer = 0;
        unsigned Count = 0;

        // At least 56 bits in hand; past the input's end, zeros (which Take
        // counts against the end).
        void Refill()
        {
            if (N - std::min(At, N) >= 8) {
                uint64_t word = 0;
                std::memcpy(&word, In + At, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                word = __builtin_bswap64(word);
#endif
                Buffer |= word << Count;
                At += (63 - Count) >> 3;
                Count |= 56;
                return;
            }
            while (Count <= 56) {
                Buffer |= uint64_t(At < N ? In[At] : 0) << Count;
                At++;
                Count += 8;
            }
        }
        unsigned Bits(unsigned n)
        {
            const unsigned v = unsigned(Buffer & ((uint64_t(1) << n) - 1));
            Buffer >>= n;
            Count -= n;
            return v;
        }
        // The next symbol of `c`, or -1 for a codeword it does not have.
        int Decode(const Code& c)
        {
            const unsigned fast = c.Fast[Buffer & ((1u << kFast) - 1)];
            if (fast) {
                Bits(fast & 15);
                return int(fast >> 4);
            }
            int code = 0, first = 0, index = 0;
            for (unsigned len = 1; len <= 15; len++) {
                code |= int((Buffer >> (len - 1)) & 1);
                const int count = c.Count[len];
                if (code - count < first) {
                    Bits(len);
                    return c.Sorted[index + (code - first)];
                }
                index += count;
                first = (first + count) << 1;
                code <<= 1;
            }
            return -1;
        }
    };

    bool Stored(size_t size)
    {
        S.Bits(S.Count & 7);
        const unsigned length = S.Bits(16), inverse = S.Bits(16);
        if (length != (~inverse & 0xFFFF))
            return false;
        const size_t at = S.At - S.Count / 8;
        S.Buffer = 0;
        S.Count = 0;
        if (at > S.N || S.N - at < length || size - Out < length)
            return false;
        S.At = at + length;
        Out += length;
        return true;
    }

    bool Dynamic(size_t size)
    {
        static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        const unsigned lengthCount = S.Bits(5) + 257, distanceCount = S.Bits(5) + 1,
                       codeCount = S.Bits(4) + 4;
        if (lengthCount > 286 || distanceCount > 30)
            return false;
        uint8_t lengths[288 + 32] = {};
        for (unsigned i = 0; i < codeCount; i++) {
            S.Refill();
            lengths[kOrder[i]] = uint8_t(S.Bits(3));
        }
        if (!Build(Lengths, lengths, 19, true))
            return false;
        const unsigned total = lengthCount + distanceCount;
        std::memset(lengths, 0, sizeof lengths);
        for (unsigned i = 0; i < total;) {
            S.Refill();
            const int symbol = S.Decode(Lengths);
            if (symbol < 0)
                return false;
            if (symbol < 16) {
                lengths[i++] = uint8_t(symbol);
                continue;
            }
            unsigned repeat = 0;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0)
                    return false;
                value = lengths[i - 1];
                repeat = 3 + S.Bits(2);
            } else if (symbol == 17) {
                repeat = 3 + S.Bits(3);
            } else {
                repeat = 11 + S.Bits(7);
            }
            if (total - i < repeat)
                return false;
            std::memset(lengths + i, value, repeat);
            i += repeat;
        }
        if (lengths[256] == 0 || !Build(Lengths, lengths, lengthCount, false) ||
            !Build(Distances, lengths + lengthCount, distanceCount, false))
            return false;
        return Codes(Lengths, Distances, size);
    }

    bool Codes(const Code& lengthCode, const Code& distanceCode, size_t size)
    {
        static const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                 15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                                   17,   25,   33,   49,   65,   97,    129,   193,
                                                   257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                                   4097, 6145, 8193, 12289, 16385, 24577};
        static const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        BitStream s = S;
        size_t out = Out;
        bool ok = false;
        for (;;) {
            // A codeword, a length's extra bits, a distance and its: 48 bits,
            // topped up only when fewer are in hand (a literal takes few).
            if (s.Count < 48)
                s.Refill();
            const int symbol = s.Decode(lengthCode);
            if (symbol < 0)
                break;
            if (symbol < 256) {
                if (out == size)
                    break;
                out++;
                continue;
            }
            if (symbol == 256) {
                ok = true;
                break;
            }
            const unsigned l = unsigned(symbol) - 257;
            if (l >= 29)
                break;
            const size_t length = kLengthBase[l] + s.Bits(kLengthExtra[l]);
            const int d = s.Decode(distanceCode);
            if (d < 0 || d >= 30)
                break;
            const size_t distance = kDistanceBase[d] + s.Bits(kDistanceExtra[d]);
            if (distance > out || size - out < length)
                break;
            out += length;
        }
        S = s;
        Out = out;
        return ok;
    }

    BitStream S;
    size_t Out = 0;
    Code Lengths, Distances;
};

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
            taken != e.Packed || !ZlibRules(in, e.Packed).Take(e.Size))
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
    // Every local header lies before the directory: the last one's bytes
    // end there, so none of them is looked for past the file's end.
    if (entries.front().Local != 0 || entries.back().Local > dirAt)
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
