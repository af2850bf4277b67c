// The browser build's tar reader (web/tar.cpp) on archives made here: the
// kinds of header and the damage that ends a walk. The browser test
// compares it with the program over archives made by the system's tar.
#include "web/tar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds tar archives in memory and checks what the reader makes of them. Header lays out one
// block, Entry adds it with its padded data and End closes the archive; Walk then runs a TarWalk
// over the bytes and flattens what it meets into one string. Comparing that string checks names,
// order, byte counts and damage together. The last test calls IsTarHeader on single blocks
// instead.
class Bytes : public ByteStream {
public:
    explicit Bytes(std::vector<uint8_t> b) : Data(std::move(b)) {}
    int64_t Read(void* to, int64_t n) override
    {
        // Clipped to what is left, so a cut archive gives a short read and then 0: with 300 bytes
        // left, a request for 512 returns 300.
        const int64_t got = std::min<int64_t>(n, int64_t(Data.size()) - At);
        if (got > 0)
            std::memcpy(to, Data.data() + At, size_t(got));
        At += got;
        return got;
    }

private:
    std::vector<uint8_t> Data;
    int64_t At = 0;
};

enum Mark { kUstar, kGnu, kOld };

// One header block: `size` is written in octal unless `rawSize` is given.
std::vector<uint8_t> Header(const std::string& name, char type, int64_t size, Mark mark = kUstar,
                            const std::string& prefix = "", const char* rawSize = nullptr)
{
    std::vector<uint8_t> b(512, 0);
    // A name of 100 bytes or more fills the field and leaves no closing NUL.
    std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(reinterpret_cast<char*>(&b[100]), 8, "%07o", 0644);
    // rawSize must point at 12 readable bytes, the whole field; a literal of 11 digits has them
    // through its closing NUL.
    if (rawSize)
        std::memcpy(&b[124], rawSize, 12);
    else
        std::snprintf(reinterpret_cast<char*>(&b[124]), 12, "%011llo", (unsigned long long)size);
    b[156] = uint8_t(type);
    // The ustar mark is two literals because "\000" would be read as a single octal escape,
    // leaving too few bytes for the copy of 8. kOld writes nothing, so its mark stays zero.
    if (mark == kUstar)
        std::memcpy(&b[257],
                    "ustar\0"
                    "00",
                    8);
    else if (mark == kGnu)
        std::memcpy(&b[257], "ustar  \0", 8);
    std::memcpy(&b[345], prefix.data(), std::min<size_t>(prefix.size(), 155));
    // Summed last, over the finished block, with the eight check bytes counted as spaces since the
    // sum can't include itself. The largest possible sum, 512 * 255 = 130560, fits in six octal
    // digits.
    unsigned sum = 0;
    for (int i = 0; i < 512; i++)
        sum += (i >= 148 && i < 156) ? ' ' : b[i];
    std::snprintf(reinterpret_cast<char*>(&b[148]), 8, "%06o", sum);
    return b;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& b)
{
    to.insert(to.end(), b.begin(), b.end());
}

// An entry: its header, then its data padded to whole blocks.
void Entry(std::vector<uint8_t>& to, const std::vector<uint8_t>& header, const std::string& data)
{
    Append(to, header);
    to.insert(to.end(), data.begin(), data.end());
    // 700 bytes leave 188 in the last block, so 324 zeros follow; the outer % gives 0 for empty
    // data and for full blocks. The header's size is not compared with the data, which lets tests
    // claim false sizes.
    to.resize(to.size() + (512 - data.size() % 512) % 512, 0);
}

// A pax record starts with its own length, digits included, so the length is searched upwards. For
// path=FROM/PAX.ATR the body is 19 bytes: 20 fails, as 2 + 19 is 21, and 21 fits.
std::string Pax(const std::string& key, const std::string& value)
{
    const std::string body = " " + key + "=" + value + "\n";
    size_t n = body.size() + 1;
    while (std::to_string(n).size() + body.size() != n)
        n++;
    return std::to_string(n) + body;
}

// What a walk gives: "name:bytes" for each regular entry, the bytes of
// data read from it, then "damaged" when the walk met damage.
std::string Walk(std::vector<uint8_t> bytes)
{
    Bytes in(std::move(bytes));
    TarWalk walk(in);
    TarEntry e;
    std::string seen;
    while (walk.Next(e)) {
        // The data of such an entry is left unread, so the following Next has to get past it by
        // itself.
        if (!e.Regular)
            continue;
        char buf[256];
        int64_t got = 0;
        // The small buffer makes larger entries take several reads, at least three for 700 bytes.
        // The count is of bytes delivered, not of the size claimed.
        for (int64_t n; (n = walk.ReadData(buf, sizeof buf)) > 0;)
            got += n;
        seen += e.Name + ":" + std::to_string(got) + " ";
    }
    if (walk.Damaged())
        seen += "damaged";
    return seen;
}

std::vector<uint8_t> End() { return std::vector<uint8_t>(1024, 0); }

} // namespace

TEST(WebTar, KindsOfHeaderAndEntry)
{
    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
        std::string Want;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> t;
        Entry(t, Header("A.XEX", '0', 3), "abc");
        // A NUL type is a regular file too, and 600 bytes make the data span two blocks.
        Entry(t, Header("B.XEX", '\0', 600, kGnu), std::string(600, 'b'));
        Entry(t, Header("C.XEX", '7', 1, kOld), "c");
        Append(t, End());
        cases.push_back({"regular entries of each mark", t, "A.XEX:3 B.XEX:600 C.XEX:1 "});
    }
    {
        std::vector<uint8_t> t;
        Entry(t, Header("DISKS/", '5', 0), "");
        // Type '0' in an old header, yet a folder: the closing slash of the name tells.
        Entry(t, Header("OLD/", '0', 0, kOld), "");
        // The link claims 5 bytes, but the next header follows at once with no data between.
        Entry(t, Header("HARD.XEX", '1', 5), "");
        Entry(t, Header("SOFT.XEX", '2', 0), "");
        Entry(t, Header("FIFO", '6', 0), "");
        Entry(t, Header("SPARSE", 'S', 3), "xyz");
        Entry(t, Header("ODD.XEX", 'Z', 2), "zz");
        Append(t, End());
        cases.push_back({"folders, links, devices, sparse files pass; an unknown type is a file", t,
                         "ODD.XEX:2 "});
    }
    {
        std::vector<uint8_t> t;
        const std::string longName = std::string(120, 'L') + ".ATR";
        // The data is the real name with a closing NUL, 124 + 1 bytes; it replaces the cut name in
        // the header that follows.
        Entry(t, Header("././@LongLink", 'L', int64_t(longName.size() + 1), kGnu), longName + '\0');
        Entry(t, Header(longName.substr(0, 100), '0', 2, kGnu), "ok");
        Entry(t, Header("NAME.ATR", '0', 1, kUstar, "SOME/FOLDER"), "p");
        const std::string pax =
            Pax("path", "FROM/PAX.ATR") + Pax("size", "4") + Pax("mtime", "1.5");
        Entry(t, Header("PaxHeaders/X", 'x', int64_t(pax.size())), pax);
        // The pax path and size win over this header's name and its 9 bytes. AFTER.ATR then shows
        // that they hold for one entry.
        Entry(t, Header("CUT-NAME", '0', 9), "four");
        Entry(t, Header("AFTER.ATR", '0', 1), "a");
        Append(t, End());
        cases.push_back({"long names, the ustar prefix and pax records", t,
                         longName + ":2 SOME/FOLDER/NAME.ATR:1 FROM/PAX.ATR:4 AFTER.ATR:1 "});
    }
    {
        std::vector<uint8_t> t;
        // Each length is wrong: the first record has 4 bytes and claims 3, the second claims 99
        // and runs past the data, the third has 7 and claims 5.
        const std::string bad = "3 x\n"
                                "99 path=NO\n"
                                "5 size\n";
        Entry(t, Header("PaxHeaders/X", 'x', int64_t(bad.size())), bad);
        Entry(t, Header("KEPT.ATR", '0', 1), "k");
        Append(t, End());
        cases.push_back({"pax records of wrong lengths change nothing", t, "KEPT.ATR:1 "});
    }
    {
        std::vector<uint8_t> t;
        // The high bit of the first byte marks a binary, big-endian size, here 5.
        const char base256[12] = {char(0x80), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
        Entry(t, Header("BIG.XEX", '0', 0, kGnu, "", base256), "12345");
        Append(t, End());
        cases.push_back({"a size in base 256", t, "BIG.XEX:5 "});
    }
    for (const Case& c : cases)
        EXPECT_EQ(Walk(c.Bytes), c.Want) << c.What;
}

TEST(WebTar, DamageEndsTheWalk)
{
    std::vector<uint8_t> whole;
    Entry(whole, Header("A.XEX", '0', 700), std::string(700, 'a'));
    Entry(whole, Header("B.XEX", '0', 3), "bbb");
    Append(whole, End());

    std::vector<uint8_t> badSum = whole;
    // B's header starts at 1536: 512 for A's header and 1024 for its padded data. The flipped bit
    // turns one octal digit into another, so the field still parses but no longer matches.
    badSum[1536 + 148] ^= 1; // B's check value
    std::vector<uint8_t> cutData(whole.begin(), whole.begin() + 512 + 300);
    std::vector<uint8_t> cutHeader(whole.begin(), whole.begin() + 1536 + 100);
    // Ends right after B's padded data. Stopping on a block boundary without the zero blocks is
    // not damage.
    std::vector<uint8_t> noEnd(whole.begin(), whole.begin() + 1536 + 512 + 512);
    std::vector<uint8_t> huge;
    // The claim is 8589934591 bytes, so NEXT.XEX's header and data block are read as HUGE.XEX's
    // data: 1024 bytes, then damage.
    Entry(huge, Header("HUGE.XEX", '0', 0, kUstar, "", "77777777777"), "");
    Entry(huge, Header("NEXT.XEX", '0', 1), "n");
    // Twelve 0xFF bytes are -1 in two's complement. The walk ends there without an entry and
    // without reporting damage.
    const char neg[12] = {char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF),
                          char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
    std::vector<uint8_t> negative;
    Entry(negative, Header("NEG.XEX", '0', 0, kGnu, "", neg), "");

    struct Case {
        const char* What;
        std::vector<uint8_t> Bytes;
        std::string Want;
    };
    const Case cases[] = {
        {"whole", whole, "A.XEX:700 B.XEX:3 "},
        {"a header whose check value fails", badSum, "A.XEX:700 "},
        {"data cut short", cutData, "A.XEX:300 damaged"},
        {"a header cut short", cutHeader, "A.XEX:700 damaged"},
        {"no end blocks", noEnd, "A.XEX:700 B.XEX:3 "},
        {"a size larger than the stream", huge, "HUGE.XEX:1024 damaged"},
        {"a negative size", negative, ""},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Walk(c.Bytes), c.Want) << c.What;
}

TEST(WebTar, WhatIsAHeader)
{
    const std::vector<uint8_t> ustar = Header("A", '0', 1), old = Header("A", '0', 1, kOld),
                               oddOld = Header("A", 'Q', 1, kOld);
    std::vector<uint8_t> bad = ustar;
    // Changes the name after the sum was stored, so the check fails.
    bad[0] ^= 1;
    EXPECT_TRUE(IsTarHeader(ustar.data(), true));
    EXPECT_TRUE(IsTarHeader(Header("A", 'x', 1, kGnu).data(), true));
    EXPECT_FALSE(IsTarHeader(old.data(), true)) << "an old header carries no mark";
    EXPECT_TRUE(IsTarHeader(old.data(), false));
    // Without a mark, the type must be a known one as well; the sum alone does not make a header.
    EXPECT_FALSE(IsTarHeader(oddOld.data(), false));
    EXPECT_FALSE(IsTarHeader(bad.data(), false));
    EXPECT_FALSE(IsTarHeader(std::vector<uint8_t>(512, 0).data(), false));
}
