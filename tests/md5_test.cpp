#include "builder/builder.h"
#include "database/dbwriter.h"
#include "digest/md5.h"
#include "digest/md5lanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rfc1321Case {
    const char* Message;
    const char* Digest;
};

// The test suite of RFC 1321, appendix A.5.
const Rfc1321Case kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string Feed(const std::string& message, size_t piece)
{
    Md5Context ctx;
    Md5Init(ctx);
    for (size_t i = 0; i < message.size(); i += piece)
        Md5Update(ctx, message.data() + i, int64_t(std::min(piece, message.size() - i)));
    uint8_t d[16];
    Md5Final(ctx, d);
    return DigestHex(d);
}

TEST(Md5, Rfc1321SuiteInEveryPieceSize)
{
    for (const auto& c : kSuite)
        for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000)})
            EXPECT_EQ(Feed(c.Message, piece), c.Digest) << c.Message << " in pieces of " << piece;
}

TEST(Md5, ZeroAndNegativeLengthsChangeNothing)
{
    Md5Context a, b;
    Md5Init(a);
    Md5Init(b);
    Md5Update(a, "abc", 3);
    Md5Update(b, "abc", 3);
    Md5Update(b, "xyz", 0);
    Md5Update(b, "xyz", -5);
    uint8_t da[16], db[16];
    Md5Final(a, da);
    Md5Final(b, db);
    EXPECT_EQ(DigestHex(da), DigestHex(db));
}

TEST(Md5, PaddingBoundaries)
{
    // 55 bytes fit the length in the last block; 56 need one more block.
    EXPECT_EQ(Feed(std::string(55, 'a'), 64), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(Feed(std::string(56, 'a'), 64), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(Feed(std::string(64, 'a'), 7), "014842d480b571495a4a0363793f7367");
}

// Runs of every padding case and of very different lengths, so that lanes
// finish at different blocks, start new runs mid-way and end one by one.
std::vector<Md5Job> Jobs(const Bytes& data, const std::vector<int64_t>& lengths)
{
    std::vector<Md5Job> jobs;
    int64_t offset = 0;
    for (int64_t length : lengths) {
        Md5Job job{};
        job.Data = length ? data.data() + offset : nullptr;
        job.Length = length;
        jobs.push_back(job);
        offset = (offset + 13) % 997; // each run starts elsewhere, unaligned
    }
    return jobs;
}

TEST(Md5Many, EveryLaneKindMatchesTheOneRunDigest)
{
    const Bytes data = Pattern(8192, 3);
    const std::vector<std::vector<int64_t>> sets = {
        {},
        {64},
        {0, 1},
        {55, 56, 57},
        {63, 64, 65, 119, 120},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {7000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 7000},
        {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700},
        {5000, 64, 5000, 128, 5000, 4096, 192, 7100},
        {7000, 1, 63, 64, 65, 127, 128, 129, 500, 501, 502, 503, 504, 505, 506, 507, 7150, 0, 3},
    };
    using Runner = bool (*)(Md5Job*, int);
    const struct {
        const char* Name;
        Runner Run;
    } kinds[] = {
        {"Md5Many", [](Md5Job* j, int n) { Md5Many(j, n); return true; }},
        {"four lanes", Md5Lanes4},
        {"eight lanes", Md5Lanes8},
        {"sixteen lanes", Md5Lanes16},
        {"two sets of eight lanes", Md5Lanes8x2},
        {"two sets of sixteen lanes", Md5Lanes16x2},
    };
    for (const auto& kind : kinds)
        for (const auto& lengths : sets) {
            std::vector<Md5Job> jobs = Jobs(data, lengths);
            if (!kind.Run(jobs.data(), int(jobs.size())))
                continue; // not built for this CPU
            for (size_t i = 0; i < jobs.size(); i++) {
                uint8_t want[16];
                Md5(jobs[i].Data, jobs[i].Length, want);
                EXPECT_EQ(DigestHex(jobs[i].Digest), DigestHex(want))
                    << kind.Name << ": run " << i << " of " << jobs.size() << ", "
                    << jobs[i].Length << " bytes";
            }
        }
}

// Runs that start with whole blocks of zeros (a memory image below its
// program, a blank disk) take those blocks' state from a table: every way
// of digesting them gives what the blocks fed one by one give, on both
// sides of the table's end.
TEST(Md5Many, RunsThatStartWithZeros)
{
    EXPECT_EQ(Feed(std::string(65536, '\0'), 4096), "fcd6bcb56c1689fcef28b57c22475bad");
    std::vector<std::string> runs;
    for (size_t zeros : {size_t(0), size_t(1), size_t(2), size_t(63), size_t(2047), size_t(2048),
                         size_t(2049), size_t(3000)})
        for (size_t tail : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(64), size_t(200)}) {
            std::string run(64 * zeros, '\0');
            const Bytes rest = Pattern(tail, uint32_t(zeros + tail));
            run.append(rest.begin(), rest.end());
            if (tail > 0)
                run[64 * zeros] = '\x01'; // the first byte after the zeros is not one
            runs.push_back(run);
        }
    runs.push_back(std::string(64 * 2048 + 10, '\0')); // zeros into the tail
    std::vector<Md5Job> jobs;
    for (const std::string& run : runs)
        jobs.push_back({reinterpret_cast<const uint8_t*>(run.data()), int64_t(run.size()), {}});
    using Runner = bool (*)(Md5Job*, int);
    const Runner kinds[] = {[](Md5Job* j, int n) { Md5Many(j, n); return true; }, Md5Lanes4,
                            Md5Lanes8, Md5Lanes16, Md5Lanes8x2, Md5Lanes16x2,
                            [](Md5Job* j, int n) {
                                for (int i = 0; i < n; i++)
                                    Md5(j[i].Data, j[i].Length, j[i].Digest);
                                return true;
                            }};
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; k++) {
        for (Md5Job& job : jobs)
            std::memset(job.Digest, 0, 16);
        if (!kinds[k](jobs.data(), int(jobs.size())))
            continue; // not built for this CPU
        for (size_t i = 0; i < runs.size(); i++)
            EXPECT_EQ(DigestHex(jobs[i].Digest), Feed(runs[i], 1000))
                << "way " << k << ", run of " << runs[i].size() << " bytes";
    }
}

TEST(Md5Many, RfcSuiteSideBySide)
{
    std::vector<Md5Job> jobs;
    for (const auto& c : kSuite)
        jobs.push_back({reinterpret_cast<const uint8_t*>(c.Message), int64_t(std::strlen(c.Message)), {}});
    Md5Many(jobs.data(), int(jobs.size()));
    for (size_t i = 0; i < jobs.size(); i++)
        EXPECT_EQ(DigestHex(jobs[i].Digest), kSuite[i].Digest) << kSuite[i].Message;
}

TEST(DigestFile, EmptyChunkedAndMissingFiles)
{
    ScratchDir dir;
    uint8_t d[16];
    int64_t len = -1;
    WriteBytes(dir / "empty", {});
    ASSERT_TRUE(DigestFile((dir / "empty").c_str(), d, &len));
    EXPECT_EQ(DigestHex(d), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(len, 0);

    for (size_t size : {size_t(65536), size_t(65537), size_t(200000)}) {
        Bytes data = Pattern(size, uint32_t(size));
        WriteBytes(dir / "f", data);
        ASSERT_TRUE(DigestFile((dir / "f").c_str(), d, &len));
        EXPECT_EQ(DigestHex(d), Md5Hex(data));
        EXPECT_EQ(len, int64_t(size));
    }
    EXPECT_FALSE(DigestFile((dir / "missing").c_str(), d));
}

} // namespace

// Streams fed side by side, a stretch of each at a time, then each its own
// tail: every count of runs (one lane, eight, sixteen, more than sixteen),
// each run its own bytes, digests as Md5 of the whole.
TEST(Md5SideBySide, StretchesOfManyRunsMatchTheOneRunDigest)
{
    for (int count : {1, 2, 3, 5, 8, 9, 16, 17, 20}) {
        std::vector<Bytes> runs;
        for (int k = 0; k < count; k++)
            runs.push_back(Pattern(size_t(1000 + 977 * k), uint8_t(k)));
        std::vector<Md5Context> contexts(static_cast<size_t>(count));
        std::vector<Md5Context*> each;
        for (Md5Context& c : contexts) {
            Md5Init(c);
            each.push_back(&c);
        }
        // Stretches of 64 and of 192 bytes, as long as the shortest run has them.
        size_t at = 0;
        for (size_t stretch : {size_t(64), size_t(192), size_t(192)}) {
            std::vector<const uint8_t*> data;
            for (const Bytes& r : runs)
                data.push_back(r.data() + at);
            Md5UpdateSideBySide(each.data(), data.data(), count, int64_t(stretch));
            at += stretch;
        }
        for (int k = 0; k < count; k++) {
            Md5Update(contexts[size_t(k)], runs[size_t(k)].data() + at, int64_t(runs[size_t(k)].size() - at));
            uint8_t got[16], want[16];
            Md5Final(contexts[size_t(k)], got);
            Md5(runs[size_t(k)].data(), int64_t(runs[size_t(k)].size()), want);
            EXPECT_EQ(DigestHex(got), DigestHex(want)) << "run " << k << " of " << count;
        }
    }
}
