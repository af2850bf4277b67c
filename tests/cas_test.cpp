// CAS tapes: the files cut from the standard records, boot files, what
// damage and turbo parts mark, and the malformed tapes the reader survives.
#include "builder/tapes.h"
#include "disk/cas.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the reader made of a tape.
struct Read {
    // Set from the return value of cas.Read. The tests expect false for input with no usable
    // standard record, and Files is empty then.
    bool IsTape;
    // Kept apart from Damaged because the two vary independently: turbo blocks after a complete
    // file set this and mark no file, while a bad checksum marks a file and leaves this false.
    bool Skipped;
    std::vector<Bytes> Files;
    // Runs parallel to Files, so Damaged[i] belongs to Files[i]. It keeps only whether a damage
    // text was present, not its wording.
    std::vector<bool> Damaged;
};

// Gathers everything the tests compare into plain values, so that the reader object can go out of
// scope here and a whole tape can be checked with a few equality tests.
Read ReadTape(const Bytes& tape)
{
    CCas cas;
    Read r;
    r.IsTape = cas.Read(tape.data(), int64_t(tape.size()));
    r.Skipped = cas.Skipped;
    for (const CasFile& f : cas.Files) {
        r.Files.push_back(f.Bytes);
        r.Damaged.push_back(!f.Damage.empty());
    }
    return r;
}

Bytes Cat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Half-open range: Slice(b, 0, 128) is the first record's worth of data. It does no bounds check,
// so callers must keep from <= to <= b.size().
Bytes Slice(const Bytes& b, size_t from, size_t to)
{
    return Bytes(b.begin() + long(from), b.begin() + long(to));
}

// Works on whole chunks, not bytes. It lets a case put something after the first few chunks of a
// file and then carry on with the rest, end of file record included.
std::vector<Bytes> From(const std::vector<Bytes>& chunks, size_t first)
{
    return std::vector<Bytes>(chunks.begin() + long(first), chunks.end());
}

// Filler that is no boot file: byte 1 of its first record is 0.
Bytes Data(size_t length, uint32_t seed)
{
    Bytes b = Pattern(length, seed);
    // Byte 1 is where a boot file keeps its record count, and a count of 0 rules a boot file out.
    // Without this a pattern could happen to look like a boot header and be cut in two. The length
    // test keeps the write inside the buffer.
    if (length > 1)
        b[1] = 0;
    return b;
}

// The one-line program of a 34-byte CSAVE captured from real hardware.
const Bytes kCsave = {0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x0E, 0x01,
                      0x14, 0x01, 0x00, 0x0A, 0x00, 0x0D, 0x0D, 0x28, 0x0F, 0x05, 0x44, 0x55,
                      0x50, 0x41, 0x32, 0x16, 0x00, 0x80, 0x06, 0x06, 0x34, 0x16};

TEST(Cas, ChecksumsOfRecordsFromRealHardware)
{
    // The checksum adds each carry back in. For an end record of zeros, 0x55 + 0x55 + 0xFE =
    // 0x1A8, and folding the carry gives 0xA9.
    EXPECT_EQ(CasRecord(kCasEnd, {})[131], 0xA9);
    // A partial record also sums its length byte, here 34: the two 0x55 markers, 0xFA, the 34 data
    // bytes and 34 add up to 1176, which folds to 156, or 0x9C.
    EXPECT_EQ(CasRecord(kCasPartial, kCsave)[131], 0x9C);
    Read r = ReadTape(CasTape(CasFileChunks(kCsave)));
    ASSERT_TRUE(r.IsTape);
    // Must be an ASSERT, since the lines below index element 0.
    ASSERT_EQ(r.Files.size(), 1u);
    EXPECT_EQ(r.Files[0], kCsave);
    EXPECT_FALSE(r.Damaged[0]);
    EXPECT_FALSE(r.Skipped);
}

TEST(Cas, FilesCutAtEndOfFileRecords)
{
    // The lengths cover three endings: 300 is two full records and a partial one of 44 bytes, 128
    // is exactly one full record, and 50 is a single partial record.
    const Bytes a = Data(300, 1), b = Data(128, 2), c = Data(50, 3);
    const Bytes boot = CasBootProgram(4, 4), longBoot = CasBootProgram(3, 5);
    Bytes bootTooShort = CasBootProgram(3, 6);
    bootTooShort[1] = 5; // asks for more records than the file has
    Bytes noCount = CasBootProgram(3, 7);
    noCount[1] = 0;
    // What only a boot file's header tells apart: byte 0 is 0 and the
    // records fit below 0x10000 from the load address in bytes 2-3.
    auto header = [](Bytes file, uint8_t flags, uint8_t count, uint16_t load) {
        file[0] = flags;
        file[1] = count;
        file[2] = uint8_t(load);
        file[3] = uint8_t(load >> 8);
        return file;
    };
    // 16 records of 128 bytes are 0x800 bytes, so loading at 0xF800 ends exactly at 0x10000 and
    // still counts as a boot file. The 4 records left over become a second file.
    const Bytes atTop = header(Pattern(20 * 128, 21), 0, 16, 0xF800);
    // One byte higher, 0xF801 + 0x800 = 0x10001, so the header is refused and all 20 records stay
    // one file.
    const Bytes pastTop = header(Pattern(20 * 128, 22), 0, 16, 0xF801);
    // The count of 4 is less than the 6 records present, so accepting this header would show up as
    // a cut after the fourth.
    const Bytes flagged = header(Pattern(6 * 128, 23), 1, 4, 0x0700);
    // A listed program's first line number makes byte 1 '0' (48 records);
    // a binary load file's header FF FF makes 255.
    std::string text;
    // 60 records of text are more than the 48 that byte 1 would ask for, so taking the listing for
    // a boot file would split it and fail the case.
    for (int line = 10; text.size() < 60 * 128; line += 10)
        text += std::to_string(line) + " PRINT \"A LISTED PROGRAM LONGER THAN FORTY-EIGHT RECORDS\"\x9B";
    const Bytes listed(text.begin(), text.end());
    // Longer than 255 records for the same reason: a count of 255 read from the header would leave
    // a visible remainder.
    Bytes binary = Pattern(300 * 128 + 17, 24);
    binary[0] = binary[1] = 0xFF;
    binary[2] = 0x00;
    binary[3] = 0x20;
    binary[4] = 0xFF;
    binary[5] = 0xBF;
    const Bytes eof = CasData(CasRecord(kCasEnd, {}));
    // The boot program reads two more records of its own.
    const Bytes extra = Pattern(256, 8);
    std::vector<Bytes> bootAndMore = CasFileChunks(Cat(longBoot, extra));
    struct Case {
        const char* Name;
        std::vector<Bytes> Chunks;
        std::vector<Bytes> Files;
    } cases[] = {
        {"three files", CasJoin({CasFileChunks(a), CasFileChunks(b), CasFileChunks(c)}), {a, b, c}},
        {"a boot tape", CasFileChunks(boot), {boot}},
        {"a boot file and the records its loader reads", bootAndMore, {longBoot, extra}},
        {"a boot file then another file",
         CasJoin({CasFileChunks(boot), CasFileChunks(a)}),
         {boot, a}},
        {"a boot count larger than the file", CasFileChunks(bootTooShort), {bootTooShort}},
        {"a boot count of 0", CasFileChunks(noCount), {noCount}},
        {"a boot file that ends at the top of memory", CasFileChunks(atTop),
         {Slice(atTop, 0, 16 * 128), Slice(atTop, 16 * 128, atTop.size())}},
        {"records past the top of memory are no boot file", CasFileChunks(pastTop), {pastTop}},
        {"a first byte other than 0 is no boot file", CasFileChunks(flagged), {flagged}},
        {"a listed program is one file", CasFileChunks(listed), {listed}},
        {"a binary load file is one file", CasFileChunks(binary), {binary}},
        {"a partial first record is no boot record",
         CasFileChunks(Slice(boot, 0, 100)),
         {Slice(boot, 0, 100)}},
        {"no end of file: a last unterminated file",
         CasJoin({CasFileChunks(a), {CasFileChunks(c)[0]}}),
         {a, c}},
        {"repeated ends of file give no empty files",
         CasJoin({{eof, eof}, CasFileChunks(a), {eof, eof, eof}}),
         {a}},
        {"labels, baud rates and gaps change nothing",
         CasJoin({{CasChunk("baud", {}, 600)},
                  {CasFileChunks(a)[0]},
                  {CasChunk("FUJI", {'B'})},
                  {CasFileChunks(a)[1], CasChunk("baud", {1, 2, 3}, 0), CasFileChunks(a)[2]},
                  {CasChunk("zzzz", Pattern(40, 9))},
                  {CasFileChunks(a)[3]}}),
         {a}},
    };
    // An ASSERT failing in the loop ends the whole test, so later cases do not run; SCOPED_TRACE
    // names the case that failed.
    for (const Case& t : cases) {
        SCOPED_TRACE(t.Name);
        Read r = ReadTape(CasTape(t.Chunks));
        ASSERT_TRUE(r.IsTape);
        EXPECT_EQ(r.Files, t.Files);
        // Sized from the expected files, so a surplus or missing damage flag fails too.
        EXPECT_EQ(r.Damaged, std::vector<bool>(t.Files.size(), false));
        EXPECT_FALSE(r.Skipped);
    }
}

TEST(Cas, DamageAndTurboParts)
{
    // 400 bytes make three full records, a partial one of 16 and the end record, so fa has indexes
    // 0 to 4. The 200 bytes of b make fb[0], fb[1] and an end record.
    const Bytes a = Data(400, 11), b = Data(200, 12);
    const std::vector<Bytes> fa = CasFileChunks(a), fb = CasFileChunks(b);
    const Bytes eof = CasData(CasRecord(kCasEnd, {}));
    Bytes badSum = CasRecord(kCasFull, Slice(a, 128, 256));
    // Flipping one bit of the checksum alone leaves the data intact, yet the reader must drop the
    // record, since it cannot tell which of the two is wrong.
    badSum[131] ^= 1;
    const Bytes pwmd = CasChunk("pwmd", Pattern(300, 13), 0x0804);
    const Bytes fsk = CasChunk("fsk ", Pattern(64, 14), 100);
    // A turbo block that reads like a standard record is never one.
    const Bytes lookalike = CasChunk("pwmd", CasRecord(kCasFull, Pattern(128, 15)));
    const std::vector<Bytes> turbo = {CasChunk("pwms", {0x44, 0xAC}, 0x01),
                                      CasChunk("pwmc", {9, 0, 4}), pwmd,
                                      CasChunk("pwml", {1, 2, 3, 4})};
    // What remains of a once its second record is dropped: 128 + 144 = 272 bytes, joined with no
    // filler for the gap.
    const Bytes aWithout2 = Cat(Slice(a, 0, 128), Slice(a, 256, 400));
    struct Case {
        const char* Name;
        std::vector<Bytes> Chunks;
        std::vector<Bytes> Files;
        std::vector<bool> Damaged;
        bool Skipped;
    } cases[] = {
        {"a bad checksum leaves its record out",
         CasJoin({{fa[0], CasData(badSum), fa[2], fa[3], fa[4]}, fb}),
         {aWithout2, b},
         {true, false},
         false},
        {"turbo blocks after a loader mark nothing",
         CasJoin({fa, turbo, {lookalike}, fb}),
         {a, b},
         {false, false},
         true},
        {"a turbo block inside a file",
         CasJoin({{fa[0], fa[1], pwmd}, From(fa, 2), fb}),
         {a, b},
         {true, false},
         true},
        {"a raw signal between files marks the next",
         CasJoin({fa, {fsk}, fb}),
         {a, b},
         {false, true},
         true},
        {"an end of file clears that mark",
         CasJoin({fa, {fsk, eof}, fb}),
         {a, b},
         {false, false},
         true},
        {"a damaged record between files marks the next",
         CasJoin({fa, {CasData(badSum)}, fb}),
         {a, b},
         {false, true},
         false},
        {"the tape cut inside a chunk",
         CasJoin({fa, {fb[0], CasChunk("data", fb[1], 0, 400)}}),
         {a, Slice(b, 0, 128)},
         {false, true},
         false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.Name);
        Read r = ReadTape(CasTape(t.Chunks));
        ASSERT_TRUE(r.IsTape);
        EXPECT_EQ(r.Files, t.Files);
        EXPECT_EQ(r.Damaged, t.Damaged);
        EXPECT_EQ(r.Skipped, t.Skipped);
    }
}

TEST(Cas, RecordsThatAreNotStandard)
{
    const Bytes good = CasRecord(kCasFull, Pattern(128, 21));
    // With resum the checksum is made to match again, so the altered byte itself is the only
    // ground for refusal. Without it, the stale checksum is what must be caught.
    auto changed = [&](size_t at, uint8_t flip, bool resum) {
        Bytes r = good;
        r[at] ^= flip;
        if (resum)
            r[131] = CasChecksum(r);
        return r;
    };
    // A partial record holds its length in byte 130, and the cases below try both sides of the
    // valid range 1 to 127. Each change is followed by a new checksum so that the length alone is
    // at fault.
    Bytes zeroCount = CasRecord(kCasPartial, Pattern(10, 22));
    zeroCount[130] = 0;
    zeroCount[131] = CasChecksum(zeroCount);
    Bytes bigCount = zeroCount;
    bigCount[130] = 128;
    bigCount[131] = CasChecksum(bigCount);
    const Bytes cases[] = {
        {},
        {0x55},
        Slice(good, 0, 131),
        Cat(good, {0}),
        Bytes(65535, 0x55),
        changed(0, 0x01, true),
        changed(2, 0x07, true),
        changed(2, 0xFC, true),
        changed(50, 0x40, false),
        zeroCount,
        bigCount,
    };
    for (const Bytes& record : cases) {
        SCOPED_TRACE(record.size());
        Read r = ReadTape(CasTape({CasData(record)}));
        EXPECT_FALSE(r.IsTape) << "a tape of no standard record is a plain file";
        EXPECT_TRUE(r.Files.empty());
        // Beside a good file it marks that file.
        r = ReadTape(CasTape({CasData(good), CasData(record), CasData(CasRecord(kCasEnd, {}))}));
        ASSERT_EQ(r.Files.size(), 1u);
        // Bytes 3 to 130 are a record's data, after two markers and the control byte and before
        // the checksum. The bad record adds nothing to them.
        EXPECT_EQ(r.Files[0], Slice(good, 3, 131));
        EXPECT_TRUE(r.Damaged[0]);
    }
}

TEST(Cas, NotTapesAndLargeTapes)
{
    const Bytes tape = CasTape(CasFileChunks(Data(1000, 31)));
    Bytes notFuji = tape;
    notFuji[0] = 'f';
    // Seven bytes are one short of a chunk header, and the empty file has a size of 0 and possibly
    // a null data pointer.
    for (const Bytes& file : {Slice(tape, 0, 7), notFuji, Bytes()}) {
        EXPECT_FALSE(ReadTape(file).IsTape);
        EXPECT_FALSE(CCas::MayLoad(file.data(), int64_t(file.size())));
    }
    EXPECT_TRUE(CCas::MayLoad(tape.data(), int64_t(tape.size())));
    // A label longer than the tape, fewer than 8 bytes left at the end.
    EXPECT_FALSE(ReadTape(CasChunk("FUJI", {}, 0, 9000)).IsTape);
    // Seven trailing bytes cannot hold another chunk header; they are ignored and do not mark the
    // file before them.
    Read r = ReadTape(Cat(tape, {1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(r.Files.size(), 1u);
    EXPECT_FALSE(r.Damaged[0]);

    // Thousands of records, thousands of files.
    const Bytes big = Data(128 * 6000 + 17, 32);
    r = ReadTape(CasTape(CasFileChunks(big)));
    ASSERT_EQ(r.Files.size(), 1u);
    EXPECT_EQ(r.Files[0], big);
    // Each part is one partial record and one end record, so this tape has 6000 chunks. Byte 0 is
    // 1, which keeps these tiny files from being read as boot files.
    std::vector<std::vector<Bytes>> parts(3000, CasFileChunks({1, 2, 3}));
    r = ReadTape(CasTape(CasJoin(parts)));
    EXPECT_EQ(r.Files.size(), 3000u);
}

} // namespace
