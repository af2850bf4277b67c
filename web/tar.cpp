/*
 * Walks a tar stream one 512-byte block at a time and hands out its entries with their final names
 * and sizes. Next passes over what remains of the previous entry, gathers overrides from extension
 * entries and stops at the first ordinary header. Left and Padding, set there, carry the position
 * to ReadData, which lowers Left, and to the following Next. Cut records a short read and, once
 * set, makes Next return false from then on.
 */
#include "web/tar.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int64_t kTarLargest = int64_t(1) << 48;

// An octal field (spaces before, a space or NUL after), or GNU's base-256
// form for large values, marked by the high bit of its first byte.
int64_t Number(const uint8_t* p, size_t n)
{
    // The low six bits of the first byte begin the value; bit 0x40 is the sign, and a negative
    // number comes back as -1. Testing v >> 55 before each shift keeps the result below 2^63.
    if (n > 0 && (p[0] & 0x80)) {
        uint64_t v = p[0] & 0x3F;
        for (size_t i = 1; i < n; i++) {
            if (v >> 55)
                return -1;
            v = v << 8 | p[i];
        }
        return (p[0] & 0x40) ? -1 : int64_t(v);
    }
    // Digits end at the first byte that is not octal, so "0000644" and a NUL give 420, and a blank
    // field gives 0.
    size_t i = 0;
    while (i < n && p[i] == ' ')
        i++;
    uint64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; i++) {
        if (v >> 60)
            return -1;
        v = v * 8 + uint64_t(p[i] - '0');
    }
    return int64_t(v);
}

// A field filled to its last byte has no NUL, so the length n bounds it.
std::string Field(const uint8_t* p, size_t n)
{
    const void* end = std::memchr(p, 0, n);
    return std::string(reinterpret_cast<const char*>(p),
                       end ? size_t(static_cast<const uint8_t*>(end) - p) : n);
}

// The sixth byte tells the kinds apart: NUL here, a space for GNU. Next joins the prefix at 345
// only for this kind.
bool Ustar(const uint8_t* b) { return std::memcmp(b + 257, "ustar\0", 6) == 0; }
bool Gnu(const uint8_t* b) { return std::memcmp(b + 257, "ustar  \0", 8) == 0; }

bool AllZero(const uint8_t* b)
{
    for (int i = 0; i < kTarBlock; i++)
        if (b[i])
            return false;
    return true;
}

// The path and size records of a pax header: "LENGTH key=value\n" each.
void PaxRecords(const std::string& text, std::string& path, int64_t& size)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t space = text.find(' ', at);
        if (space == std::string::npos)
            return;
        size_t length = 0;
        for (size_t i = at; i < space; i++) {
            if (text[i] < '0' || text[i] > '9' || length > text.size())
                return;
            length = length * 10 + size_t(text[i] - '0');
        }
        // LENGTH counts its own digits, the space and the line feed: in "12 path=a.b\n" it is 2 +
        // 1 + 8 + 1. Refusing shorter values keeps the substr count below from wrapping and makes
        // each pass advance.
        if (length <= space - at + 1 || length > text.size() - at)
            return;
        const std::string record = text.substr(space + 1, at + length - space - 2);
        const size_t eq = record.find('=');
        if (eq != std::string::npos) {
            const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
            if (key == "path")
                path = value;
            else if (key == "size" && !value.empty() &&
                     value.find_first_not_of("0123456789") == std::string::npos &&
                     value.size() < 19)
                size = int64_t(std::stoll(value));
        }
        at += length;
    }
}

} // namespace

bool IsTarHeader(const uint8_t* b, bool marked)
{
    const int64_t stored = Number(b + 148, 8);
    int64_t sum = 0, signedSum = 0;
    for (int i = 0; i < kTarBlock; i++) {
        // The check value is summed with its own eight bytes taken as spaces. Either sum may
        // match, as some writers added the bytes as signed.
        const uint8_t c = (i >= 148 && i < 156) ? uint8_t(' ') : b[i];
        sum += c;
        signedSum += int8_t(c);
    }
    if (stored < 0 || (stored != sum && stored != signedSum))
        return false;
    if (Ustar(b) || Gnu(b))
        return true;
    return !marked && (b[156] == 0 || (b[156] >= '0' && b[156] <= '7'));
}

bool TarWalk::ReadBlock(uint8_t* block)
{
    const int64_t got = In.Read(block, kTarBlock);
    if (got == kTarBlock)
        return true;
    // A stream that ends exactly between blocks is not marked as cut; a partial block is.
    if (got > 0)
        Cut = true;
    return false;
}

bool TarWalk::Skip(int64_t n)
{
    uint8_t buf[4096];
    while (n > 0) {
        const int64_t want = std::min<int64_t>(n, sizeof buf);
        if (In.Read(buf, want) != want) {
            Cut = true;
            return false;
        }
        n -= want;
    }
    return true;
}

bool TarWalk::ReadText(int64_t size, std::string& text)
{
    // No name or record set is larger than this; more is a damaged archive.
    if (size < 0 || size > (int64_t(1) << 20)) {
        Cut = true;
        return false;
    }
    text.resize(size_t(size));
    if (size > 0 && In.Read(&text[0], size) != size) {
        Cut = true;
        return false;
    }
    // Data fills whole blocks: 600 bytes leave 424 to skip, and the outer remainder turns 512 into
    // 0 for exact multiples.
    return Skip((kTarBlock - size % kTarBlock) % kTarBlock);
}

bool TarWalk::Next(TarEntry& entry)
{
    if (Cut || !Skip(Left + Padding))
        return false;
    Left = Padding = 0;
    // Kept outside the loop to outlast several extension entries, and new in each call so they
    // affect one entry only.
    std::string longName, paxPath;
    int64_t paxSize = -1;
    uint8_t b[kTarBlock];
    for (;;) {
        if (!ReadBlock(b) || AllZero(b) || !IsTarHeader(b, false))
            return false;
        const char type = char(b[156]);
        int64_t size = Number(b + 124, 12);
        // No file is near this large; such a size is damage.
        if (size < 0 || size > kTarLargest)
            return false;
        std::string text;
        // Extension entries describe the entry after them.
        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            // Types 'K' and 'g' are read too, though their text goes unused, to bring the stream
            // to the next header.
            if (!ReadText(size, text))
                return false;
            if (type == 'L')
                longName = Field(reinterpret_cast<const uint8_t*>(text.data()), text.size());
            else if (type == 'x')
                PaxRecords(text, paxPath, paxSize);
            continue;
        }
        std::string name = Field(b, 100);
        if (Ustar(b)) {
            const std::string prefix = Field(b + 345, 155);
            if (!prefix.empty())
                name = prefix + "/" + name;
        }
        if (!longName.empty())
            name = longName;
        if (!paxPath.empty())
            name = paxPath;
        if (paxSize >= 0 && paxSize <= kTarLargest)
            size = paxSize;
        // Links, devices and folders carry no data; an old folder is a
        // regular entry whose name ends in a slash.
        const bool noData = type == '1' || type == '2' || type == '3' || type == '4' || type == '6';
        // Must follow the pax size: a size left on a link would make the next call skip real
        // headers.
        if (noData)
            size = 0;
        entry.Name = name;
        entry.Size = size;
        entry.Regular = !noData && type != '5' && type != 'V' && type != 'D' && type != 'S' &&
                        type != 'M' && type != 'N' && !(name.size() && name.back() == '/');
        Left = size;
        Padding = (kTarBlock - size % kTarBlock) % kTarBlock;
        return true;
    }
}

int64_t TarWalk::ReadData(void* to, int64_t n)
{
    // Stopping at Left keeps reads out of the padding.
    n = std::min(n, Left);
    if (n <= 0)
        return 0;
    const int64_t got = In.Read(to, n);
    if (got < n)
        Cut = true;
    Left -= std::max<int64_t>(got, 0);
    return got;
}
