#include "builder/builder.h"
#include "database/database.h"
#include "database/dbwriter.h"
#include "digest/md5.h"
#include "file/bytes.h"

#include "procstatus.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

// The sanitizer runtime reserves terabytes of address space: a process
// built with it cannot run under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
#define VORN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ASAN 1
#endif
#endif

namespace {

// Sets only the first and last digest bytes, so entries of one length sort by `firstByte` and two
// calls with the same length and `firstByte` make a duplicate pair, whatever their names.
DbEntry Entry(int64_t length, uint8_t firstByte, const std::string& name)
{
    DbEntry e;
    e.Length = length;
    e.Digest[0] = firstByte;
    e.Digest[15] = 0x5A;
    e.Name = name;
    e.Categories = kCatGame;
    return e;
}

// A refused build is reported with the writer's error but does not stop the caller: gtest's ASSERT
// macros cannot be used in a function that returns a value.
Bytes Build(const std::vector<DbEntry>& entries, uint32_t time = 1234)
{
    Bytes out;
    std::string error;
    EXPECT_TRUE(BuildDatabase(entries, time, out, error)) << error;
    return out;
}

// Recomputes the trailing digest after a deliberate change.
void Reseal(Bytes& file)
{
    // The digest covers everything before its own 16 bytes. The file must hold at least those 16,
    // as the unsigned subtraction would wrap on a shorter one.
    Md5(file.data(), int64_t(file.size() - 16), file.data() + file.size() - 16);
}

struct LoadResult {
    int Ok;
    std::string Reason;
};

// The caller owns the Database, so it can still be queried after a failed load. The reason is
// copied into a string before the local buffer goes away.
LoadResult Load(const Bytes& file, Database& db)
{
    ScratchDir dir;
    WriteBytes(dir / "vorn.dat", file);
    // A recognisable text, so that a failure which writes no reason shows up against the expected
    // one.
    char reason[1024] = "untouched";
    int ok = db.LoadDatabase((dir / "vorn.dat").c_str(), reason, sizeof reason);
    return {ok, reason};
}

TEST(Database, WrittenFileLoadsAndFindsEveryEntry)
{
    // Two lengths and four distinct pairs: (100, 0x10) comes twice. Stored order is 100/0x10,
    // 100/0xF0, 300/0x01, 300/0x80, which is neither the order given here nor that of the names.
    std::vector<DbEntry> entries = {Entry(300, 0x80, "b"), Entry(100, 0x10, "a"),
                                    Entry(300, 0x01, "c"), Entry(100, 0xF0, "d"),
                                    Entry(100, 0x10, "a again")};
    Bytes file = Build(entries, 987654);
    Database db;
    LoadResult r = Load(file, db);
    ASSERT_TRUE(r.Ok) << r.Reason;
    EXPECT_EQ(db.CompileTime(), 987654u);
    EXPECT_EQ(db.DigestCount(), 4) << "duplicate pair merged";
    EXPECT_EQ(db.LengthCount(), 2);
    for (const DbEntry& e : entries) {
        int32_t first = -1, count = -1;
        ASSERT_TRUE(db.FindLength(int32_t(e.Length), first, count));
        int index = db.FindDigest(first, count, e.Digest);
        // Has to be fatal, since the index goes straight into the digest table on the next line.
        ASSERT_GE(index, 0);
        std::string name = db.String(db.DigestTable()[index].Name);
        // The first entry of a duplicate pair keeps its name, so looking up "a again" gives "a".
        EXPECT_TRUE(name == e.Name || (e.Name == "a again" && name == "a")) << name;
    }
    // Record 0 is a real entry and is found.
    int32_t first, count;
    ASSERT_TRUE(db.FindLength(100, first, count));
    // entries[1] has the lowest length and the lowest digest in it, hence index 0. A search that
    // took 0 for "not found" would fail here.
    EXPECT_EQ(db.FindDigest(first, count, entries[1].Digest), 0);
}

TEST(Database, LookupsThatFindNothing)
{
    Database db;
    ASSERT_TRUE(Load(Build({Entry(100, 0x10, "a"), Entry(100, 0x30, "b"), Entry(200, 0x10, "c")}), db).Ok);
    int32_t first, count;
    // One below the smallest length, one above the largest, one in the gap between them, and a
    // negative one.
    EXPECT_FALSE(db.FindLength(99, first, count));
    EXPECT_FALSE(db.FindLength(201, first, count));
    EXPECT_FALSE(db.FindLength(150, first, count));
    EXPECT_FALSE(db.FindLength(-5, first, count));
    ASSERT_TRUE(db.FindLength(100, first, count));
    // Sorts between the stored 0x10 and 0x30, so the search ends inside the run and not at one of
    // its edges.
    uint8_t between[16] = {0x20};
    EXPECT_EQ(db.FindDigest(first, count, between), -1);
    // Out-of-range index fields never read outside the table.
    EXPECT_EQ(db.FindDigest(first, 0, between), -1);
    EXPECT_EQ(db.FindDigest(-1, 5, between), -1);
    // The table has three records, 0 to 2. A run of 1000 from record 2 is cut to the table's end,
    // and the one record left in it, that of length 200, is still found.
    EXPECT_EQ(db.FindDigest(2, 1000, Entry(200, 0x10, "").Digest), 2);
    EXPECT_EQ(db.FindDigest(1000, 1, between), -1);
    EXPECT_STREQ(db.String(0xFFFFFFF0u), "");
}

TEST(Database, EmptyDatabaseFindsNothing)
{
    // No entries still make a valid file: the load succeeds and the lookups miss, rather than the
    // load failing.
    Database db;
    ASSERT_TRUE(Load(Build({}), db).Ok);
    EXPECT_EQ(db.DigestCount(), 0);
    int32_t first, count;
    EXPECT_FALSE(db.FindLength(0, first, count));
}

TEST(Database, DamagedFilesFailWithTheirReason)
{
    const Bytes good = Build({Entry(100, 1, "a"), Entry(200, 2, "b")});
    // An empty Reason stands for a failure whose exact text is not fixed; some text must still be
    // given.
    struct Case {
        const char* What;
        std::function<void(Bytes&)> Damage;
        std::string Reason;
    };
    // Offsets follow the layout: byte 8 is in the compile time, 12 is the first block's unpacked
    // size, 20 the first byte of its stream. The codes are zlib's, -3 for bad data and -5 for too
    // little room: two length records need 24 bytes, and "room too small" claims 4. Cutting to 30
    // bytes ends the file inside the first stream.
    const Case cases[] = {
        {"magic", [](Bytes& f) { f[0] = 'X'; }, "Invalid magic."},
        {"version", [](Bytes& f) { put32(f.data() + 4, 0x00010003); },
         "Invalid version. Expecting 00010002. Got 00010003."},
        {"compile time", [](Bytes& f) { f[8] ^= 1; }, "Invalid checksum."},
        {"stored digest", [](Bytes& f) { f[f.size() - 1] ^= 0x40; }, "Invalid checksum."},
        // Sizes of a block that is not in the file are not allocated for
        // (4 GiB here): the file is refused for what it lacks.
        {"missing block claims 4 GiB", [](Bytes& f) {
             // The second block's size fields: past the 12-byte header, the first block's two size
             // words and its packed bytes, whose count is at 16.
             const size_t at = 12 + 8 + le32(f.data() + 16);
             put32(f.data() + at, 0xFFFFFFFF);
             put32(f.data() + at + 4, 0xFFFFFFFF);
         }, "File ends before its data."},
        {"compressed data", [](Bytes& f) { f[f.size() - 20] ^= 0x01; }, ""},
        {"zlib header", [](Bytes& f) { f[20] = 0x00; }, "Decompression error -3."},
        {"room too small", [](Bytes& f) { put32(f.data() + 12, 4); Reseal(f); }, "Decompression error -5."},
        {"truncated", [](Bytes& f) { f.resize(30); }, ""},
        {"empty", [](Bytes& f) { f.clear(); }, "Invalid magic."},
    };
    for (const Case& c : cases) {
        Bytes file = good;
        c.Damage(file);
        Database db;
        LoadResult r = Load(file, db);
        EXPECT_FALSE(r.Ok) << c.What;
        if (!c.Reason.empty())
            EXPECT_EQ(r.Reason, c.Reason) << c.What;
        else
            EXPECT_FALSE(r.Reason.empty()) << c.What;
        // A failed load leaves no records behind, and freeing must be harmless both after a
        // failure and when repeated.
        EXPECT_EQ(db.DigestCount(), 0) << c.What;
        db.FreeDatabase();
        db.FreeDatabase();
    }
}

TEST(Database, AppendedBytesAreIgnoredAndMissingFileHasAReason)
{
    Bytes file = Build({Entry(100, 1, "a")});
    // These bytes come after the digest, so the loader has to find the digest from the block sizes
    // and not by counting back from the end of the file.
    file.insert(file.end(), {1, 2, 3, 4});
    Database db;
    EXPECT_TRUE(Load(file, db).Ok);
    char reason[1024];
    EXPECT_FALSE(db.LoadDatabase("/nonexistent/vorn.dat", reason, sizeof reason));
    EXPECT_STRNE(reason, "");
}

// A hand-laid file of the three blocks as given, sealed with its digest.
Bytes HandLaid(const Bytes& lengths, const Bytes& digests, const Bytes& pool)
{
    Bytes file;
    // Writes the low byte first, whatever the byte order of the host.
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            file.push_back(uint8_t(v >> (8 * i)));
    };
    word(kDbMagic);
    word(kDbVersion);
    word(0);
    for (const Bytes* block : {&lengths, &digests, &pool}) {
        // `n` goes in as the room available and comes back as the packed length; only that many
        // bytes are appended, and the size word must be written after compress has set it.
        uLongf n = compressBound(uLong(block->size()));
        Bytes packed(n);
        compress(packed.data(), &n, block->data(), uLong(block->size()));
        word(uint32_t(block->size()));
        word(uint32_t(n));
        file.insert(file.end(), packed.begin(), packed.begin() + long(n));
    }
    // Room for the digest has to be there first, because Reseal writes over the last 16 bytes.
    file.resize(file.size() + 16);
    Reseal(file);
    return file;
}

TEST(Database, CountsComeFromTheSizeFields)
{
    // A hand-laid file: U1 = 36 gives three length records, U2 = 280 ten
    // digest records, whatever the content.
    Bytes lengths(36, 0), digests(280, 0), pool = {'x', 0};
    // Lengths 10, 20 and 30 at the head of the 12-byte records; the other fields stay zero.
    for (int i = 0; i < 3; i++)
        put32(lengths.data() + 12 * i, uint32_t(10 * (i + 1)));
    Database db;
    ASSERT_TRUE(Load(HandLaid(lengths, digests, pool), db).Ok);
    EXPECT_EQ(db.LengthCount(), 3);
    EXPECT_EQ(db.DigestCount(), 10);
}

// The CRC index ends the pool. One that is not whole and in order is not
// used, and the database loads as if it had none; the texts before it read
// as always.
TEST(Database, CrcIndexIsUsedOnlyWhenSound)
{
    // The sound case is three records, (10, 5), (10, 9) and (20, 1), and one open length, 30. That
    // is 7 words after two counts, 36 bytes in all. Claiming 4 records would need 44 bytes, and a
    // SizeChange of -4 declares 32; neither agrees with what is laid out.
    struct Case {
        const char* What;
        std::vector<uint32_t> Words; // records (length, crc), open lengths, as laid out
        uint32_t Records, Open;
        int64_t SizeChange;          // added to the size field
        bool Magic, Used;
    };
    const Case cases[] = {
        {"sound", {10, 5, 10, 9, 20, 1, 30}, 3, 1, 0, true, true},
        {"no magic", {10, 5, 10, 9, 20, 1, 30}, 3, 1, 0, false, false},
        {"records out of order", {10, 9, 10, 5, 20, 1, 30}, 3, 1, 0, true, false},
        {"a record twice", {10, 5, 10, 5, 20, 1, 30}, 3, 1, 0, true, false},
        {"counts beyond the size", {10, 5, 10, 9, 20, 1, 30}, 4, 1, 0, true, false},
        {"size beyond the pool", {10, 5, 10, 9, 20, 1, 30}, 3, 1, 1000, true, false},
        {"size short of the counts", {10, 5, 10, 9, 20, 1, 30}, 3, 1, -4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes index(8 + 4 * c.Words.size());
        put32(index.data(), c.Records);
        put32(index.data() + 4, c.Open);
        for (size_t i = 0; i < c.Words.size(); i++)
            put32(index.data() + 8 + 4 * i, c.Words[i]);
        // A text, the index, its size and the magic.
        Bytes pool(2 + index.size() + 8, 0);
        pool[0] = 'x';
        std::copy(index.begin(), index.end(), pool.begin() + 2);
        put32(pool.data() + 2 + index.size(), uint32_t(int64_t(index.size()) + c.SizeChange));
        put32(pool.data() + 6 + index.size(), c.Magic ? kCrcIndexMagic : 0);
        // One length record, length 10 with a run of one digest, so the tables are valid and only
        // the index differs between the cases.
        Bytes lengths(12, 0), digests(28, 0);
        put32(lengths.data(), 10);
        put32(lengths.data() + 8, 1);
        Database db;
        ASSERT_TRUE(Load(HandLaid(lengths, digests, pool), db).Ok);
        EXPECT_EQ(db.DigestCount(), 1);
        EXPECT_STREQ(db.String(0), "x");
        EXPECT_EQ(db.HasCrcIndex(), c.Used);
        EXPECT_EQ(db.CrcDecides(10), c.Used);
        EXPECT_FALSE(db.CrcDecides(30)) << "an open length";
        // HoldsCrc answers whether an entry may have this CRC. Without a usable index it is true
        // for everything, so no lookup is ruled out. With one, it is false only for a decided
        // length that lacks the CRC, as 10/7 and 20/2; the open length 30 stays true.
        EXPECT_TRUE(db.HoldsCrc(10, 5));
        EXPECT_TRUE(db.HoldsCrc(10, 9));
        EXPECT_EQ(db.HoldsCrc(10, 7), !c.Used);
        EXPECT_EQ(db.HoldsCrc(20, 2), !c.Used);
        EXPECT_TRUE(db.HoldsCrc(30, 2));
    }
}

// Enough entries that every big step runs its parallel path: several sort
// slices, blocks of several deflate slices, blocks that inflate on helper
// threads. Pseudo-random lengths and digests, a few duplicate pairs.
std::vector<DbEntry> BigEntries(size_t count)
{
    std::vector<DbEntry> entries(count);
    // A fixed seed and wrapping 32-bit arithmetic give the same entries on each call, which the
    // comparison of two builds relies on.
    uint32_t x = 12345;
    auto next = [&]() { return x = x * 1103515245u + 12345u; };
    for (size_t i = 0; i < count; i++) {
        DbEntry& e = entries[i];
        // Entry 999 copies 499, 1999 copies 1499, and so on. The source is never itself a copy,
        // and each full thousand entries loses exactly one to merging.
        if (i % 1000 == 999) { // the same pair as an earlier entry: merged
            e = entries[i - 500];
            e.Name += " again";
            continue;
        }
        // At most 5000 different lengths, so with these counts many entries share one and the runs
        // are long enough to test the digest order.
        e.Length = int64_t(next() % 5000) * 128;
        for (int b = 0; b < 16; b += 4)
            put32(e.Digest + b, next());
        e.Categories = 1u << (i % 6);
        e.Name = "Entry " + std::to_string(i) + " (1984)(Maker " + std::to_string(i % 97) + ")";
        e.Description = i % 3 ? "" : "Side " + std::to_string(i % 2 + 1);
    }
    return entries;
}

TEST(Database, BigFileIsTheSameOnEveryBuildAndFindsEveryEntry)
{
    const std::vector<DbEntry> entries = BigEntries(140000);
    Bytes file = Build(entries, 42);
    EXPECT_EQ(file, Build(entries, 42)) << "the file does not depend on thread timing";
    Database db;
    LoadResult r = Load(file, db);
    ASSERT_TRUE(r.Ok) << r.Reason;
    // One duplicate in each thousand: 140 are merged away.
    EXPECT_EQ(db.DigestCount(), 140000 - 140);
    // Stored order: lengths ascending, digests ascending within each run.
    for (int i = 1; i < db.LengthCount(); i++)
        ASSERT_LT(db.LengthTable()[i - 1].Length, db.LengthTable()[i].Length);
    for (int i = 0; i < db.LengthCount(); i++) {
        const LengthRecord& run = db.LengthTable()[i];
        // Starts at the second record of the run, as each is compared with the one before it. The
        // strict comparison also shows that no duplicate is left.
        for (int j = run.First + 1; j < run.First + run.Count; j++)
            ASSERT_LT(std::memcmp(db.DigestTable()[j - 1].Digest, db.DigestTable()[j].Digest, 16), 0);
    }
    for (size_t i = 0; i < entries.size(); i++) {
        const DbEntry& e = entries[i];
        int32_t first = -1, count = -1;
        ASSERT_TRUE(db.FindLength(int32_t(e.Length), first, count)) << i;
        int index = db.FindDigest(first, count, e.Digest);
        ASSERT_GE(index, 0) << i;
        const DigestRecord& found = db.DigestTable()[index];
        const DbEntry& kept = i % 1000 == 999 ? entries[i - 500] : e; // the first name wins
        ASSERT_EQ(db.String(found.Name), kept.Name) << i;
        ASSERT_EQ(db.String(found.Description), kept.Description) << i;
        ASSERT_EQ(found.Categories, kept.Categories) << i;
    }
}

// Offsets of the three blocks' size fields (U at +0, C at +4) in a file.
std::vector<size_t> SizeFields(const Bytes& f)
{
    // The first size field follows the 12-byte header; each next one lies 8 bytes plus the packed
    // size further on. The results are for lengths, digests and pool, in that order.
    std::vector<size_t> at = {12};
    for (int b = 0; b < 2; b++)
        at.push_back(at.back() + 8 + le32(f.data() + at.back() + 4));
    return at;
}

TEST(Database, DamageInBigBlocksIsFoundOnEveryThread)
{
    const Bytes good = Build(BigEntries(60000));
    const std::vector<size_t> sizes = SizeFields(good);
    // Two Reasons are not loader texts: "loads" expects success, and "as one stream" has the
    // expected text worked out from zlib below.
    struct Case {
        const char* What;
        std::function<void(Bytes&)> Damage;
        std::string Reason;
    };
    const Case cases[] = {
        // Stored data carries zlib's own check, which finds the change first.
        {"digest table byte", [&](Bytes& f) { f[sizes[1] + 1000] ^= 0x10; }, "Decompression error -3."},
        {"pool stream", [&](Bytes& f) { f[sizes[2] + 10] ^= 0xFF; Reseal(f); }, ""},
        {"pool cut short", [&](Bytes& f) { put32(f.data() + sizes[2], le32(f.data() + sizes[2]) - 1); Reseal(f); },
         "Decompression error -5."},
        // A size field one above what its stream gives: the digest covers the
        // length that came out, so the resealed file fails and the original
        // digest still holds.
        {"pool size resealed", [&](Bytes& f) { put32(f.data() + sizes[2], le32(f.data() + sizes[2]) + 1); Reseal(f); },
         "Invalid checksum."},
        {"pool size, digest kept", [&](Bytes& f) { put32(f.data() + sizes[2], le32(f.data() + sizes[2]) + 1); },
         "loads"},
        {"digest table size, digest kept", [&](Bytes& f) { put32(f.data() + sizes[1], le32(f.data() + sizes[1]) + 28); },
         "loads"},
        {"cut inside the pool", [&](Bytes& f) { f.resize(sizes[2] + 100); }, "File ends before its data."},
        // Inside a later slice of the pool, which inflates on its own thread:
        // the failure is the one the whole stream gives.
        {"pool, a later slice", [&](Bytes& f) { f[sizes[2] + 8 + le32(f.data() + sizes[2] + 4) * 5 / 8] ^= 0x04; Reseal(f); },
         "as one stream"},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, which also keeps the offsets in `sizes` valid, as they
        // were taken from the undamaged file.
        Bytes file = good;
        c.Damage(file);
        Database db;
        LoadResult r = Load(file, db);
        if (c.Reason == "loads") {
            EXPECT_TRUE(r.Ok) << c.What << ": " << r.Reason;
            // The count stays the same even where the digest table claims 28 bytes, one record,
            // more than its stream yields.
            EXPECT_EQ(db.DigestCount(), 60000 - 60) << c.What;
            continue;
        }
        EXPECT_FALSE(r.Ok) << c.What;
        if (c.Reason == "as one stream") {
            // Runs the same damaged stream through uncompress in one go and builds the expected
            // text from its return code, so the loader's slices must report the same failure as a
            // single pass.
            const size_t at = sizes[2] + 8;
            std::vector<uint8_t> out(le32(file.data() + sizes[2]));
            uLongf produced = uLongf(out.size());
            int rc = uncompress(out.data(), &produced, file.data() + at, le32(file.data() + sizes[2] + 4));
            EXPECT_EQ(r.Reason, rc == Z_OK ? std::string("Invalid checksum.")
                                           : "Decompression error " + std::to_string(rc) + ".")
                << c.What;
        } else if (!c.Reason.empty())
            EXPECT_EQ(r.Reason, c.Reason) << c.What;
        else
            EXPECT_FALSE(r.Reason.empty()) << c.What;
        EXPECT_EQ(db.DigestCount(), 0) << c.What;
    }
}

// A zlib stream of `size` zero bytes, made a slice at a time (the zeros are
// never held whole): about a thousandth of their size.
Bytes ZeroStream(uint64_t size)
{
    z_stream z{};
    deflateInit(&z, 9);
    Bytes zeros(1 << 20, 0), out, chunk(1 << 16);
    for (uint64_t left = size;;) {
        const uint64_t step = std::min<uint64_t>(left, zeros.size());
        left -= step;
        z.next_in = zeros.data();
        z.avail_in = uInt(step);
        int rc;
        do {
            z.next_out = chunk.data();
            z.avail_out = uInt(chunk.size());
            rc = deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
            out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
        } while (z.avail_out == 0);
        if (!left && rc == Z_STREAM_END)
            break;
    }
    deflateEnd(&z);
    return out;
}

// A file of three blocks given as (size field, compressed bytes), sealed with
// the digest of what lies before it (or with a wrong one).
Bytes Laid(const std::vector<std::pair<uint32_t, Bytes>>& blocks, bool sealed)
{
    Bytes file(12);
    put32(file.data(), kDbMagic);
    put32(file.data() + 4, kDbVersion);
    for (const auto& block : blocks) {
        uint8_t sizes[8];
        put32(sizes, block.first);
        put32(sizes + 4, uint32_t(block.second.size()));
        file.insert(file.end(), sizes, sizes + 8);
        file.insert(file.end(), block.second.begin(), block.second.end());
    }
    file.resize(file.size() + 16);
    if (sealed)
        Reseal(file);
    return file;
}

Bytes Packed(const Bytes& data)
{
    uLongf n = compressBound(uLong(data.size()));
    Bytes packed(n);
    compress(packed.data(), &n, data.data(), uLong(data.size()));
    packed.resize(n);
    return packed;
}

struct ChildLoad {
    int Ok = -1;
    std::string Reason;
    int Digests = 0;
    long GrowthKb = 0; // peak resident memory beyond what the child held before the load
};

// Loads the file in a child process, with `room` bytes of address space
// beyond what it holds (not in the sanitizer build), and tells its result
// and how much resident memory the load took at its peak.
ChildLoad LoadInChild(const std::string& path, uint64_t room)
{
    ChildLoad result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
#ifndef VORN_ASAN
        const rlim_t limit = rlim_t(StatusKb("VmSize:")) * 1024 + rlim_t(room);
        struct rlimit as = {limit, limit};
        setrlimit(RLIMIT_AS, &as);
#else
        (void)room;
#endif
        const long before = StatusKb("VmRSS:");
        Database db;
        char reason[1024] = "";
        const int ok = db.LoadDatabase(path.c_str(), reason, sizeof reason);
        const long growth = StatusKb("VmHWM:") - before;
        const std::string text = std::to_string(ok) + " " + std::to_string(db.DigestCount()) + " " +
                                 std::to_string(growth) + " " + reason;
        if (write(fds[1], text.data(), text.size()) < 0)
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[1024];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
        return result;
    const size_t space = text.find(' '), second = text.find(' ', space + 1),
                 third = text.find(' ', second + 1);
    result.Ok = std::atoi(text.c_str());
    result.Digests = std::atoi(text.c_str() + space + 1);
    result.GrowthKb = std::atol(text.c_str() + second + 1);
    result.Reason = text.substr(third + 1);
    return result;
}

// Size fields that claim far more than their streams give, or streams that
// give it but fail the digest: the load is judged at the cost of what the
// records really are, never at that of the claims.
TEST(Database, ClaimsBeyondTheRecordsCostNoMemory)
{
    constexpr uint32_t kBomb = 128u << 20;
    const Bytes bomb = ZeroStream(kBomb); // 128 MiB of zeros in about 125 KB
    // As many length records as the digest records can hold.
    constexpr uint32_t kBombLengths = kBomb / 28 * 12;
    const Bytes bombLengths = ZeroStream(kBombLengths);
    const Bytes loose = Pattern(1100000, 7); // stored: gives about its own size
    Bytes storedLoose(compressBound(uLong(loose.size())));
    {
        uLongf n = uLongf(storedLoose.size());
        compress2(storedLoose.data(), &n, loose.data(), uLong(loose.size()), 0);
        storedLoose.resize(n);
    }
    Bytes oneLength(12, 0);
    put32(oneLength.data(), 10);
    put32(oneLength.data() + 8, 1);
    const Bytes lengths = Packed(oneLength), pool = Packed({'x', 0});
    const Bytes digestZeros = ZeroStream(1 << 20);
    Bytes digestsShort = Laid({{12, lengths}, {(1u << 20) + 28, digestZeros}, {2, pool}}, false);
    {
        // The digest over the lengths the blocks give, not over the field.
        Bytes as = Laid({{12, lengths}, {1u << 20, digestZeros}, {2, pool}}, true);
        std::copy(as.end() - 16, as.end(), digestsShort.end() - 16);
    }
    struct Case {
        const char* What;
        Bytes File;
        std::string Reason; // empty: loads
        int Digests;
    } cases[] = {
        // Each block really gives its 128 MiB, and the digest is wrong.
        {"three zero blocks, wrong digest", Laid({{kBombLengths, bombLengths}, {kBomb, bomb}, {kBomb, bomb}}, false),
         "Invalid checksum.", 0},
        // A stream of about 1 MB whose field claims 1 GiB, sealed as claimed.
        {"pool claims 1 GiB", Laid({{12, lengths}, {28, Packed(Bytes(28, 0))}, {1u << 30, storedLoose}}, true),
         "Invalid checksum.", 0},
        // The same for the pool's bytes broken: the reason is zlib's.
        {"zero pool, stream cut", Laid({{12, lengths}, {28, Packed(Bytes(28, 0))},
                                        {kBomb, Bytes(bomb.begin(), bomb.end() - 9)}}, false),
         "Decompression error -3.", 0},
        // More length records than there are digest records to hold.
        {"lengths beyond the digests", Laid({{36, Packed(Bytes(36, 0))}, {28, Packed(Bytes(28, 0))}, {2, pool}}, true),
         "Decompression error -5.", 0},
        // Sound files whose blocks inflate far beyond their bytes.
        {"zero digest table, sealed", Laid({{12, lengths}, {1u << 20, digestZeros}, {2, pool}}, true), "",
         (1 << 20) / 28},
        {"zero digest table, its field one record high", digestsShort, "", (1 << 20) / 28},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        WriteBytes(dir / "vorn.dat", c.File);
        const ChildLoad r = LoadInChild(dir / "vorn.dat", uint64_t(256) << 20);
        ASSERT_GE(r.Ok, 0) << "the child did not report";
        EXPECT_EQ(r.Ok, c.Reason.empty() ? 1 : 0);
        EXPECT_EQ(r.Reason, c.Reason);
        EXPECT_EQ(r.Digests, c.Digests);
        EXPECT_LT(r.GrowthKb, 64 * 1024) << "KiB of resident memory for the load";
        // The same in this process, for the tables' contents.
        Database db;
        LoadResult here = Load(c.File, db);
        EXPECT_EQ(here.Reason, c.Reason);
        if (c.Reason.empty()) {
            ASSERT_EQ(db.DigestCount(), c.Digests);
            EXPECT_EQ(db.LengthCount(), 1);
            EXPECT_EQ(db.DigestTable()[c.Digests - 1].Name, 0u);
            EXPECT_STREQ(db.String(0), "x");
        }
    }
}

TEST(DbWriter, RefusesLengthsBeyondTheField)
{
    Bytes out;
    std::string error;
    // 2^31 is one more than a signed 32-bit length can hold. The cast comes before the shift
    // because 1 << 31 does not fit an int. The error must name the entry.
    EXPECT_FALSE(BuildDatabase({Entry(int64_t(1) << 31, 1, "huge")}, 0, out, error));
    EXPECT_NE(error.find("huge"), std::string::npos);
}

TEST(DbWriter, CategoryAndDigestText)
{
    uint32_t bits = 0;
    EXPECT_TRUE(ParseCategories("game,demo", bits));
    EXPECT_EQ(bits, kCatGame | kCatDemo);
    // Empty text is valid and clears the bits left by the call before.
    EXPECT_TRUE(ParseCategories("", bits));
    EXPECT_EQ(bits, 0u);
    EXPECT_FALSE(ParseCategories("game,toys", bits));
    EXPECT_EQ(CategoryWords(0x3F), "game,edu,demo,mag,rom,user");
    uint8_t d[16];
    // The capital E is accepted on reading, while DigestHex writes lower case. The refused texts
    // are one digit short and one with a letter outside the hex digits.
    EXPECT_TRUE(ParseDigest("d41d8cd98f00b204e9800998ecf8427E", d));
    EXPECT_EQ(DigestHex(d), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_FALSE(ParseDigest("d41d8cd98f00b204e9800998ecf8427", d));
    EXPECT_FALSE(ParseDigest("g41d8cd98f00b204e9800998ecf8427e", d));
}

} // namespace

namespace {

// The DATs' fields lie in a tagged block after the file's digest: a reader
// that does not ask for them (or an older one) loads the same tables, and a
// damaged block, or one of another tag, is passed over.
TEST(Database, RomBlockAfterTheDigest)
{
    std::vector<DbEntry> entries = {Entry(100, 0x10, "a"), Entry(300, 0x80, "b")};
    Bytes plain = Build(entries);
    entries[0].FileName = "a.atr";
    entries[0].Game = SharedText("Game A");
    entries[0].HasCrc = true;
    entries[0].Crc = 0x1234ABCD;
    entries[0].HasSha1 = true;
    for (int i = 0; i < 20; i++)
        entries[0].Sha1[i] = uint8_t(i);
    Bytes full = Build(entries);
    ASSERT_GT(full.size(), plain.size());
    // The file up to its first digest is the one without the fields, but
    // for the entry's CRC, which only the rom block keeps.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), full.begin()));

    auto load = [](const Bytes& file, bool roms, Database& db) {
        ScratchDir dir;
        WriteBytes(dir / "vorn.dat", file);
        char reason[1024];
        return db.LoadDatabase((dir / "vorn.dat").c_str(), reason, sizeof reason, roms);
    };
    Database without, with;
    ASSERT_TRUE(load(full, false, without));
    EXPECT_FALSE(without.HasRoms());
    ASSERT_TRUE(load(full, true, with));
    ASSERT_TRUE(with.HasRoms());
    const int a = with.FindDigest(0, 1, entries[0].Digest);
    ASSERT_GE(a, 0);
    const RomRecord* rom = with.Rom(a);
    ASSERT_NE(rom, nullptr);
    EXPECT_STREQ(with.RomText(rom->FileName), "a.atr");
    EXPECT_STREQ(with.RomText(rom->Game), "Game A");
    EXPECT_EQ(rom->Crc, 0x1234ABCDu);
    EXPECT_EQ(rom->Flags, uint32_t(kRomHasCrc | kRomHasSha1));
    EXPECT_EQ(rom->Sha1[19], 19);
    EXPECT_STREQ(with.RomText(with.Rom(1 - a)->FileName), "");

    const struct {
        const char* What;
        std::function<void(Bytes&)> Change;
    } damaged[] = {
        {"a byte of the block", [&](Bytes& f) { f[plain.size() + 14] ^= 1; }},
        {"its digest", [](Bytes& f) { f.back() ^= 1; }},
        {"another tag", [&](Bytes& f) { f[plain.size()] ^= 0x20; }},
        {"cut short", [](Bytes& f) { f.resize(f.size() - 1); }},
    };
    // An empty block of another tag before it is passed over.
    {
        Bytes file(full.begin(), full.begin() + long(plain.size()));
        const uint8_t empty[12] = {'N', 'O', 'N', 'E', 0, 0, 0, 0, 0, 0, 0, 0};
        file.insert(file.end(), empty, empty + 12);
        file.resize(file.size() + 16);
        Md5(file.data(), int64_t(file.size() - 16), file.data() + file.size() - 16);
        // The rom block after it, sealed anew over everything before it.
        const size_t romBlock = file.size();
        file.insert(file.end(), full.begin() + long(plain.size()), full.end());
        Md5(file.data(), int64_t(file.size() - 16), file.data() + file.size() - 16);
        ASSERT_GT(file.size(), romBlock);
        Database db;
        ASSERT_TRUE(load(file, true, db));
        EXPECT_TRUE(db.HasRoms());
    }
    for (const auto& d : damaged) {
        Bytes file = full;
        d.Change(file);
        Database db;
        ASSERT_TRUE(load(file, true, db)) << d.What;
        EXPECT_FALSE(db.HasRoms()) << d.What;
        EXPECT_EQ(db.DigestCount(), 2) << d.What;
    }
}

} // namespace
