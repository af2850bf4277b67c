#include "archive/members.h"
#include "archive/plainzip.h"
#include "builder/archives.h"
#include "file/bytes.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

ZipListing Regular(const std::vector<PlainMember>& members)
{
    ZipListing out;
    for (const PlainMember& m : members)
        if (m.Regular)
            out.emplace_back(m.Name, Bytes(m.Bytes.begin(), m.Bytes.end()));
    return out;
}

struct Case {
    const char* What;
    std::vector<ZipPiece> Pieces;
    ZipLayout Layout;
};

// Method 8 is deflate and 0 is stored; flag value 8 puts the sizes behind the data.
ZipPiece Piece(const std::string& name, const Bytes& data, uint16_t method = 8, uint16_t flags = 0)
{
    ZipPiece p;
    p.Name = name;
    p.Data = data;
    p.Method = method;
    p.Flags = flags;
    return p;
}

// The piece comes by value, so the shared pieces that cases start from stay as they were.
template <class Change>
ZipPiece With(ZipPiece p, Change change)
{
    change(p);
    return p;
}

const Bytes kDisk = Pattern(92176, 3);
const Bytes kProgram = Pattern(5000, 4);

} // namespace

// Every zip unpacked here is read by libarchive to the very same members,
// names and bytes, in the same order.
TEST(PlainZip, AgreesWithLibarchiveOnWhatItTakes)
{
    ZipLayout reversed;
    reversed.CentralReversed = true;
    ZipLayout commented;
    commented.Comment = "a set of disks";
    const ZipPiece folder = With(Piece("GAMES/", {}, 0), [](ZipPiece& p) { p.Attributes = 040755u << 16; });
    const ZipPiece dosFolder = With(Piece("DOCS/", {}, 0), [](ZipPiece& p) {
        p.System = 0;
        p.Attributes = 0x10;
    });
    const Case cases[] = {
        {"deflated", {Piece("D1.ATR", kDisk)}, {}},
        {"stored", {Piece("D1.ATR", kDisk, 0)}, {}},
        {"sizes after the data, with signature", {Piece("D1.ATR", kDisk, 8, 8)}, {}},
        {"sizes after the data, without",
         {With(Piece("D1.ATR", kDisk, 8, 8), [](ZipPiece& p) { p.DescriptorSignature = false; })},
         {}},
        {"made on DOS",
         {With(Piece("GAME.XEX", kProgram), [](ZipPiece& p) {
             p.System = 0;
             p.Attributes = 0x20;
         })},
         {}},
        {"folders passed over", {folder, Piece("GAMES/GAME.XEX", kProgram), dosFolder}, {}},
        {"directory in another order", {Piece("A.XEX", kProgram), Piece("B.ATR", kDisk)}, reversed},
        {"a comment", {Piece("A.XEX", kProgram)}, commented},
        {"an empty member", {Piece("EMPTY", {}, 8), Piece("EMPTY2", {}, 0)}, {}},
        {"names that are only shown", {Piece("../../up.xex", kProgram), Piece("/abs.xex", kProgram)}, {}},
        {"a Mac's resource fork beside its file",
         {Piece("A.XEX", kProgram), Piece("__MACOSX/._A.XEX", Pattern(300, 9))},
         {}},
        {"harmless extra fields",
         {With(Piece("A.XEX", kProgram), [](ZipPiece& p) {
             p.LocalExtra = {0x55, 0x54, 5, 0, 1, 0, 0, 0, 0};
             p.CentralExtra = {0x55, 0x54, 5, 0, 1, 0, 0, 0, 0};
         })},
         {}},
    };
    for (const Case& c : cases) {
        const Bytes zip = AssembleZip(c.Pieces, c.Layout);
        std::vector<PlainMember> members;
        ZipListing expected;
        ASSERT_TRUE(LibarchiveZipListing(zip, expected)) << c.What;
        ASSERT_TRUE(UnpackPlainZip(zip.data(), zip.size(), members)) << c.What;
        EXPECT_EQ(Regular(members), expected) << c.What;
    }
    // And what libarchive's own writer makes.
    const Bytes zip = MakeArchive("zip", {{"dir/KNOWN.XEX", kProgram}, {"D.ATR", kDisk}});
    std::vector<PlainMember> members;
    ZipListing expected;
    ASSERT_TRUE(LibarchiveZipListing(zip, expected));
    ASSERT_TRUE(UnpackPlainZip(zip.data(), zip.size(), members));
    EXPECT_EQ(Regular(members), expected);
}

// What this reader is unsure of, damaged or not, goes to libarchive whole:
// nothing of it is unpacked here.
TEST(PlainZip, LeavesToLibarchiveWhatItIsUnsureOf)
{
    auto one = [](ZipPiece p) { return std::vector<ZipPiece>{p}; };
    const ZipPiece good = Piece("D1.ATR", kDisk);
    ZipLayout before;
    before.Before = Bytes(100, 0);
    ZipLayout fakeEnd;
    fakeEnd.Comment = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    const Case cases[] = {
        {"encrypted", one(With(good, [](ZipPiece& p) { p.Flags = 1; })), {}},
        {"another method", one(Piece("D1.ATR", kDisk, 12)), {}},
        {"a wrong CRC", one(With(good, [](ZipPiece& p) { p.BadCrc = true; })), {}},
        {"the local name differs", one(With(good, [](ZipPiece& p) { p.LocalName = "D2.ATR"; })), {}},
        {"a Unicode name", one(With(good, [](ZipPiece& p) { p.CentralExtra = {0x75, 0x70, 1, 0, 1}; })), {}},
        {"a zip64 field", one(With(good, [](ZipPiece& p) { p.LocalExtra = {1, 0, 0, 0}; })), {}},
        {"an extra field that runs over", one(With(good, [](ZipPiece& p) { p.LocalExtra = {9, 9, 8, 0}; })), {}},
        {"a link", one(With(good, [](ZipPiece& p) { p.Attributes = 0120777u << 16; })), {}},
        {"a folder by its name only", one(With(good, [](ZipPiece& p) { p.Name = "D1/"; })), {}},
        {"made elsewhere", one(With(good, [](ZipPiece& p) { p.System = 19; })), {}},
        {"a name not in ASCII", one(With(good, [](ZipPiece& p) { p.Name = "D\xE9.ATR"; })), {}},
        {"a backslash", one(With(good, [](ZipPiece& p) { p.Name = "DISKS\\D1.ATR"; })), {}},
        {"no name", one(With(good, [](ZipPiece& p) { p.Name.clear(); })), {}},
        {"larger than is held in memory", one(Piece("BIG", Bytes(size_t(kMemberInMemory) + 1, 7))), {}},
        {"bytes before the first member", one(good), before},
        {"an end record's signature in the comment", one(good), fakeEnd},
    };
    for (const Case& c : cases) {
        const Bytes zip = AssembleZip(c.Pieces, c.Layout);
        std::vector<PlainMember> members;
        EXPECT_FALSE(UnpackPlainZip(zip.data(), zip.size(), members)) << c.What;
    }

    // Damage after assembly: each is refused, and none is read out of bounds.
    const Bytes whole = AssembleZip({good, Piece("A.XEX", kProgram, 8, 8)});
    std::vector<PlainMember> members;
    ASSERT_TRUE(UnpackPlainZip(whole.data(), whole.size(), members));
    auto refused = [&](const char* what, Bytes zip) {
        std::vector<PlainMember> m;
        EXPECT_FALSE(UnpackPlainZip(zip.data(), zip.size(), m)) << what;
    };
    for (size_t cut : {size_t(0), size_t(4), size_t(29), whole.size() / 2, whole.size() - 1})
        refused("cut short", Bytes(whole.begin(), whole.begin() + long(cut)));
    Bytes junk = whole;
    junk.push_back(0);
    refused("junk after the end record", junk);
    // Both directory entries point at the first member.
    const size_t dirAt = le32(&whole[whole.size() - 6]);
    const size_t second = dirAt + 46 + 6; // after the first entry and its name
    Bytes overlap = whole;
    overlap[second + 42] = overlap[second + 43] = overlap[second + 44] = overlap[second + 45] = 0;
    refused("two entries, one member", overlap);
    // The first member's packed size, in both headers, runs into the second.
    Bytes longer = whole;
    longer[dirAt + 20]++;
    longer[18]++;
    refused("a packed size past the member", longer);
    // The second member's local header past the end of the file, and the
    // first member's packed size (its sizes after the data) past it too.
    Bytes streamedFirst = AssembleZip({Piece("A.XEX", kProgram, 8, 8), good});
    const size_t firstDir = le32(&streamedFirst[streamedFirst.size() - 6]);
    put32(&streamedFirst[firstDir + 20], uint32_t(streamedFirst.size() + 100));
    put32(&streamedFirst[firstDir + 46 + 5 + 42], 0xFFFFFF00u);
    refused("a local header past the directory", streamedFirst);
    // The second member's descriptor disagrees with the directory.
    Bytes descriptor = whole;
    descriptor[dirAt - 4]++;
    refused("a descriptor that disagrees", descriptor);
}

namespace {

// Whether the plain reader's view of `zip` is libarchive's: what it
// unpacks, libarchive reads without a fault to the same members. (What it
// leaves alone is libarchive's anyway.)
::testing::AssertionResult SameAsLibarchive(const Bytes& zip)
{
    std::vector<PlainMember> members;
    if (!UnpackPlainZip(zip.data(), zip.size(), members))
        return ::testing::AssertionSuccess();
    ZipListing expected;
    if (!LibarchiveZipListing(zip, expected))
        return ::testing::AssertionFailure() << "unpacked here, a fault for libarchive";
    if (Regular(members) != expected)
        return ::testing::AssertionFailure() << "other members than libarchive's";
    return ::testing::AssertionSuccess();
}

// One member, its stream given as it is and its sizes and CRC those of
// what libdeflate makes of it.
Bytes StreamZip(const Bytes& stream, const Bytes& decoded)
{
    ZipPiece p = Piece("A.XEX", decoded);
    p.Packed = stream;
    return AssembleZip({p});
}

// Literals of the fixed code, then `tail` sent after them, then the end
// of the block.
Bytes FixedBlock(size_t literals, const std::function<void(DeflateBits&)>& tail)
{
    DeflateBits b;
    b.Put(1, 1);
    b.Put(1, 2);
    for (size_t i = 0; i < literals; i++)
        b.Fixed('A' + int(i % 7));
    tail(b);
    b.Fixed(256);
    return b.Done();
}

// Literal/length code lengths: 'A' and the end of block two bits each,
// and the lengths of `more` symbols; `count` of them declared in all.
std::vector<uint8_t> LengthsWith(size_t count, std::initializer_list<std::pair<int, uint8_t>> more)
{
    std::vector<uint8_t> lengths(count, 0);
    lengths['A'] = 2;
    lengths[256] = 2;
    for (const auto& m : more)
        lengths[size_t(m.first)] = m.second;
    return lengths;
}

} // namespace

// libdeflate takes streams that zlib, and so libarchive, refuses: each such
// member is left to libarchive, and each stream zlib takes is read here.
TEST(PlainZip, InflatesOnlyWhatZlibInflates)
{
    const std::vector<uint8_t> twoDistances = {1, 1};
    struct Case {
        const char* What;
        Bytes Stream;
        bool Zlib; // whether zlib inflates it
    };
    const Case cases[] = {
        {"length code 285", FixedBlock(1, [](DeflateBits& b) { b.Fixed(285); b.FixedDistance(0); }), true},
        {"reserved length code 286", FixedBlock(1, [](DeflateBits& b) { b.Fixed(286); b.FixedDistance(0); }), false},
        {"reserved length code 287", FixedBlock(1, [](DeflateBits& b) { b.Fixed(287); b.FixedDistance(0); }), false},
        {"distance code 29",
         FixedBlock(40000, [](DeflateBits& b) { b.Fixed(257); b.FixedDistance(29); b.Put(0, 13); }), true},
        {"reserved distance code 30",
         FixedBlock(40000, [](DeflateBits& b) { b.Fixed(257); b.FixedDistance(30); b.Put(0, 14); }), false},
        {"reserved distance code 31",
         FixedBlock(40000, [](DeflateBits& b) { b.Fixed(257); b.FixedDistance(31); b.Put(0, 14); }), false},
        {"286 length codes declared, all used",
         [&] {
             DeflateBits b;
             b.Dynamic(true, LengthsWith(286, {{257, 2}, {285, 2}}), twoDistances);
             b.Symbol('A');
             b.Symbol(285);
             b.Distance(0);
             b.Symbol(257);
             b.Distance(1);
             b.Symbol(256);
             return b.Done();
         }(),
         true},
        {"288 length codes declared",
         [&] {
             DeflateBits b;
             b.Dynamic(true, LengthsWith(288, {{286, 2}, {287, 2}}), twoDistances);
             b.Symbol('A');
             b.Symbol(256);
             return b.Done();
         }(),
         false},
        {"32 distance codes declared",
         [&] {
             DeflateBits b;
             std::vector<uint8_t> distances(32, 0);
             distances[0] = distances[31] = 1;
             b.Dynamic(true, LengthsWith(258, {{257, 1}}), distances);
             b.Symbol('A');
             b.Symbol(256);
             return b.Done();
         }(),
         false},
        {"one distance codeword, sent as 0",
         [&] {
             DeflateBits b;
             b.Dynamic(true, LengthsWith(258, {{257, 1}}), {1});
             b.Symbol('A');
             b.Symbol(257);
             b.Put(0, 1);
             b.Symbol(256);
             return b.Done();
         }(),
         true},
        {"one distance codeword, sent as 1",
         [&] {
             DeflateBits b;
             b.Dynamic(true, LengthsWith(258, {{257, 1}}), {1});
             b.Symbol('A');
             b.Symbol(257);
             b.Put(1, 1);
             b.Symbol(256);
             return b.Done();
         }(),
         false},
        {"no distance codes, one used",
         [&] {
             DeflateBits b;
             b.Dynamic(true, LengthsWith(258, {{257, 1}}), {0});
             b.Symbol('A');
             b.Symbol(257);
             b.Put(0, 1);
             b.Symbol(256);
             return b.Done();
         }(),
         false},
        {"no distance codes, none used",
         [&] {
             DeflateBits b;
             b.Dynamic(true, LengthsWith(258, {{257, 1}}), {0});
             b.Symbol('A');
             b.Symbol(256);
             return b.Done();
         }(),
         true},
        {"a lone end of block sent as 1",
         [&] {
             DeflateBits b;
             std::vector<uint8_t> lengths(257, 0);
             lengths[256] = 1;
             b.Dynamic(false, lengths, twoDistances);
             b.Put(1, 1);
             b.Put(1, 1); // then a final block of one literal
             b.Put(1, 2);
             b.Fixed('A');
             b.Fixed(256);
             return b.Done();
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes decoded;
        ASSERT_TRUE(LibdeflateInflate(c.Stream, decoded));
        const Bytes zip = StreamZip(c.Stream, decoded);
        ZipListing expected;
        ASSERT_EQ(LibarchiveZipListing(zip, expected), c.Zlib);
        std::vector<PlainMember> members;
        ASSERT_EQ(UnpackPlainZip(zip.data(), zip.size(), members), c.Zlib);
        if (c.Zlib) {
            EXPECT_EQ(Regular(members), expected);
        }
    }
}

// Extra fields: those known to change nothing are read past; any other,
// and the 'xl' field above all (its own "made by" and attributes, which
// libarchive applies, can make the file a link), leaves the zip to
// libarchive.
TEST(PlainZip, ReadsPastOnlyTheExtraFieldsItKnows)
{
    auto field = [](uint16_t id, const Bytes& body) {
        Bytes f;
        f.reserve(4 + body.size());
        for (const uint8_t b : {uint8_t(id), uint8_t(id >> 8), uint8_t(body.size()), uint8_t(body.size() >> 8)})
            f.push_back(b);
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    // 'xl': a bitmap of what follows (1 "made by", 4 external attributes).
    const Bytes link = field(0x6C78, {0x05, 0x14, 0x03, 0x00, 0x00, 0xFF, 0xA1});
    const Bytes dosFolder = field(0x6C78, {0x05, 0x14, 0x00, 0x10, 0x00, 0x00, 0x00});
    // Reserved, then tag 1 of 24 bytes: three times.
    Bytes ntfs = {0, 0, 0, 0, 1, 0, 24, 0};
    const Bytes times = Pattern(24, 5);
    ntfs.insert(ntfs.end(), times.begin(), times.end());
    struct Case {
        const char* What;
        Bytes Local, Central;
        bool Plain; // read here
    };
    const Case cases[] = {
        {"a link by the local 'xl' field", link, {}, false},
        {"a folder by the local 'xl' field", dosFolder, {}, false},
        {"an 'xl' field in the directory", {}, link, false},
        {"a Unicode comment", field(0x6375, {1, 0, 0, 0, 0, 'x'}), {}, false},
        {"encryption's field", field(0x9901, {2, 0, 'A', 'E', 3, 8, 0}), {}, false},
        {"an unknown field", field(0xCAFE, {}), field(0xCAFE, {}), false},
        {"an extended timestamp", field(0x5455, {3, 1, 2, 3, 4, 5, 6, 7, 8}), field(0x5455, {1, 1, 2, 3, 4}), true},
        {"an empty extended timestamp, which libarchive refuses", field(0x5455, {}), {}, false},
        {"Info-ZIP's owners", field(0x7875, {1, 4, 0xE8, 3, 0, 0, 4, 0xE8, 3, 0, 0}), field(0x7875, {}), true},
        {"Info-ZIP's owners, cut short", field(0x7875, {1, 4, 0xE8}), field(0x7875, {9}), true},
        {"Info-ZIP's old times and owners", field(0x5855, {1, 2, 3, 4, 5, 6, 7, 8, 0xE8, 3, 0xE8, 3}),
         field(0x5855, {1, 2, 3, 4, 5, 6, 7, 8}), true},
        {"Info-ZIP's old owners", field(0x7855, {0xE8, 3, 0xE8, 3}), field(0x7855, {}), true},
        {"NTFS times", field(0x000A, ntfs), field(0x000A, ntfs), true},
        {"NTFS times, cut short", field(0x000A, {0, 0, 0, 0, 1, 0, 24, 0, 1}), field(0x000A, {0}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const ZipPiece p = With(Piece("A.XEX", kProgram), [&](ZipPiece& z) {
            z.LocalExtra = c.Local;
            z.CentralExtra = c.Central;
        });
        const Bytes zip = AssembleZip({p});
        std::vector<PlainMember> members;
        EXPECT_EQ(UnpackPlainZip(zip.data(), zip.size(), members), c.Plain);
        EXPECT_TRUE(SameAsLibarchive(zip));
    }
}

// Both readers over zips made of random parts and then damaged: whatever
// the plain reader unpacks, libarchive reads to the same members. The
// streams are also damaged on their own and sealed again with the sizes
// and CRC of what libdeflate makes of them, so that what is tried is how
// each inflates.
TEST(PlainZip, AgreesWithLibarchiveOnGeneratedAndDamagedZips)
{
    std::mt19937 rng(29);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::vector<Bytes> extras = {
        {},
        {0x55, 0x54, 5, 0, 1, 0, 0, 0, 0},
        {0x75, 0x78, 3, 0, 1, 1, 0},
        {0x78, 0x6C, 7, 0, 0x05, 0x14, 0x03, 0x00, 0x00, 0xFF, 0xA1},
        {0x78, 0x6C, 3, 0, 0x01, 0x14, 0x00},
        {0x0A, 0x00, 4, 0, 0, 0, 0, 0},
        {0x75, 0x70, 6, 0, 1, 0, 0, 0, 0, 'B'},
    };
    const uint32_t attributes[] = {0100644u << 16, 0120777u << 16, 040755u << 16, 0x20, 0x10, 0};
    const char* const names[] = {"A.XEX", "DISKS/B.ATR", "DISKS/", "C", "../D", "E.CAS"};
    int unpacked = 0, unpackedDamaged = 0;
    for (int round = 0; round < 1500; round++) {
        std::vector<ZipPiece> pieces;
        const int count = pick(1, 3);
        for (int i = 0; i < count; i++) {
            Bytes data = pick(0, 3) == 0 ? Bytes(size_t(pick(0, 4000)), uint8_t(pick(0, 255)))
                                         : Pattern(size_t(pick(0, 3000)), uint32_t(pick(0, 1000)));
            ZipPiece p = Piece(names[pick(0, 5)], data, pick(0, 3) ? 8 : 0, pick(0, 1) ? 8 : 0);
            p.DescriptorSignature = pick(0, 1);
            p.System = uint8_t(pick(0, 4) ? 3 : 0);
            p.Attributes = pick(0, 2) ? (p.System == 3 ? 0100644u << 16 : 0x20u) : attributes[pick(0, 5)];
            if (p.Name.back() == '/') {
                p.Data.clear();
                p.Attributes = p.System == 3 ? 040755u << 16 : 0x10u;
            }
            p.LocalExtra = extras[size_t(pick(0, 6))];
            p.CentralExtra = pick(0, 1) ? p.LocalExtra : extras[size_t(pick(0, 6))];
            if (p.Method == 8 && !p.Data.empty() && pick(0, 1)) {
                // The stream damaged, then sealed with what libdeflate makes of it.
                Bytes stream = RawDeflate(p.Data), decoded;
                for (int k = pick(1, 3); k > 0; k--)
                    stream[size_t(pick(0, int(stream.size()) - 1))] ^= uint8_t(1 << pick(0, 7));
                if (LibdeflateInflate(stream, decoded)) {
                    p.Data = decoded;
                    p.Packed = stream;
                }
            }
            pieces.push_back(p);
        }
        ZipLayout layout;
        layout.CentralReversed = pick(0, 3) == 0;
        const Bytes zip = AssembleZip(pieces, layout);
        std::vector<PlainMember> members;
        unpacked += UnpackPlainZip(zip.data(), zip.size(), members);
        ASSERT_TRUE(SameAsLibarchive(zip)) << "round " << round;
        // The whole zip damaged: bytes changed, mostly in its headers.
        for (int d = 0; d < 4; d++) {
            Bytes bad = zip;
            for (int k = pick(1, 4); k > 0; k--) {
                const size_t at = pick(0, 1) ? size_t(pick(0, int(std::min<size_t>(bad.size(), 80)) - 1))
                                             : size_t(pick(0, int(bad.size()) - 1));
                if (pick(0, 1))
                    bad[at] ^= uint8_t(1 << pick(0, 7));
                else
                    bad[at] = uint8_t(pick(0, 255));
            }
            unpackedDamaged += UnpackPlainZip(bad.data(), bad.size(), members);
            ASSERT_TRUE(SameAsLibarchive(bad)) << "round " << round << ", damage " << d;
        }
    }
    // Both kinds were tried on zips the plain reader unpacks.
    EXPECT_GT(unpacked, 100);
    EXPECT_GT(unpackedDamaged, 20);
}
