#include "archive/members.h"
#include "archive/plainzip.h"
#include "builder/archives.h"
#include "file/bytes.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace {

using Listing = std::vector<std::pair<std::string, Bytes>>;

// The regular members libarchive reads, in its order; false on any fault.
bool LibarchiveReads(const Bytes& zip, Listing& out)
{
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    bool ok = archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK;
    archive_entry* entry = nullptr;
    int rc = ARCHIVE_OK;
    while (ok && (rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        Bytes data;
        uint8_t buf[8192];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
            data.insert(data.end(), buf, buf + n);
        ok = n == 0;
        out.emplace_back(archive_entry_pathname(entry), data);
    }
    archive_read_free(a);
    return ok && rc == ARCHIVE_EOF;
}

Listing Regular(const std::vector<PlainMember>& members)
{
    Listing out;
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

ZipPiece Piece(const std::string& name, const Bytes& data, uint16_t method = 8, uint16_t flags = 0)
{
    ZipPiece p;
    p.Name = name;
    p.Data = data;
    p.Method = method;
    p.Flags = flags;
    return p;
}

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
        Listing expected;
        ASSERT_TRUE(LibarchiveReads(zip, expected)) << c.What;
        ASSERT_TRUE(UnpackPlainZip(zip.data(), zip.size(), members)) << c.What;
        EXPECT_EQ(Regular(members), expected) << c.What;
    }
    // And what libarchive's own writer makes.
    const Bytes zip = MakeArchive("zip", {{"dir/KNOWN.XEX", kProgram}, {"D.ATR", kDisk}});
    std::vector<PlainMember> members;
    Listing expected;
    ASSERT_TRUE(LibarchiveReads(zip, expected));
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
    // The second member's descriptor disagrees with the directory.
    Bytes descriptor = whole;
    descriptor[dirAt - 4]++;
    refused("a descriptor that disagrees", descriptor);
}
