// The run against the machine's limits: hostile inputs under an address-space
// limit, with every worker and with one; a huge sparse file; a file whose
// length only looks like a disk's. Good files beside them are still found.
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "runner.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// The sanitizer runtime reserves terabytes of address space: a vorn built
// with it cannot start under a limit.
#if defined(__SANITIZE_ADDRESS__)
#define VORN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ASAN 1
#endif
#endif

namespace {

constexpr uint64_t kAddressSpace = uint64_t(1) << 30;

class LimitsTest : public ::testing::Test {
protected:
    VornSandbox Box;
    Bytes Known = Pattern(3000, 77);

    void SetUp() override
    {
#ifdef VORN_ASAN
        GTEST_SKIP() << "the sanitizer build cannot run under an address-space limit";
#endif
        Box.Database({EntryFor(Known, "Known", kCatGame)});
    }

    // Runs vorn under the limit and checks what every run must give.
    RunResult LimitedRun(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        RunResult r = Box.Run(args, env, kAddressSpace);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err.find("bad_alloc"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find("terminate"), std::string::npos) << r.Err;
        EXPECT_TRUE(ListDir(Box.Tmp).empty()) << "temporary files left behind";
        return r;
    }

};

// The largest disk an image can hold (65535 sectors of 256 bytes) with a
// SpartaDOS file that fills it: per worker, the file's bytes, the disk, the
// extracted file and that file's own bytes are in memory at once.
Bytes LargestSpartaAtr()
{
    CMemDisk disk(kMaxSectors, 256);
    SpartaWriter w(disk);
    // Zeros after the first sectors, so that the DOS 2 readers find no
    // directory in the middle of the file.
    Bytes huge(15 << 20, 0);
    Bytes head = Pattern(60000, 5);
    std::copy(head.begin(), head.end(), huge.begin());
    w.AddFile("HUGE.DAT", huge);
    w.AddFile("SMALL.DAT", Pattern(2000, 6));
    w.Finish();
    return AtrFile(disk);
}

TEST_F(LimitsTest, HostileInputsUnderAnAddressSpaceLimit)
{
    MakeDirs(Box / "h");
    WriteBytes(Box / "h/good.bin", Known);
    // More large disks than there can be workers (32), so that every one
    // could be busy with one at the same time; links cost no room.
    WriteBytes(Box / "h/big00.atr", LargestSpartaAtr());
    for (int i = 1; i < 40; i++) {
        std::string name = Box / ("h/big" + std::to_string(100 + i) + ".atr");
        ASSERT_EQ(link((Box / "h/big00.atr").c_str(), name.c_str()), 0);
    }
    // A MyDOS disk of the largest size, whose file is the known one.
    CMemDisk my(kMaxSectors, 256);
    {
        MyDosWriter w(my);
        w.AddFile("KNOWN.DAT", Known);
        w.AddFile("BIG.DAT", Pattern(1 << 20, 8)); // links reach sector 8191 only
        w.Finish();
    }
    WriteBytes(Box / "h/mydos.xfd", XfdFile(my));
    // Archives that unpack to far more than they hold: members over the
    // member bound, and a lone stream of zeros.
    Bytes zeros(size_t(65) << 20, 0);
    WriteBytes(Box / "h/bomb.zip", MakeArchive("zip", {{"A", zeros}, {"KNOWN", Known}, {"B", zeros}}));
    WriteBytes(Box / "h/zeros.gz", Compress("gz", zeros));
    zeros.clear();
    zeros.shrink_to_fit();

    for (const char* jobs : {"", "VORN_JOBS=1"}) {
        std::vector<std::string> env;
        if (*jobs)
            env.push_back(jobs);
        RunResult r = LimitedRun({"h"}, env);
        EXPECT_NE(r.Out.find("Found 'Known' [game] in h/good.bin(os/os)\n"), std::string::npos)
            << jobs << r.Out;
        EXPECT_NE(r.Out.find("Found 'Known' [game] in h/mydos.xfd/KNOWN.DAT(os/os/xfd/dosm)\n"),
                  std::string::npos)
            << jobs << r.Out;
        EXPECT_NE(r.Out.find("Found 'Known' [game] in h/bomb.zip/KNOWN(os/os/zip)\n"),
                  std::string::npos)
            << jobs << r.Out;
        EXPECT_NE(r.Out.find("Files: 44. Checksums:"), std::string::npos) << jobs << r.Out;
        // However many workers: 256 MB and the largest disk image held.
        EXPECT_LT(r.MaxRssKb, (256 + 16) * 1024) << jobs;
    }
}

TEST_F(LimitsTest, HugeSparseFileAndLengthsNoDiskHas)
{
    MakeDirs(Box / "s");
    WriteBytes(Box / "s/good.bin", Known);
    // 3 GiB of holes behind a binary load header: streamed through a small
    // buffer, far beyond any length the database records, so not looked up,
    // and too large to be a program (a billion empty segments).
    std::string sparse = Box / "s/sparse.bin";
    WriteBytes(sparse, {0xFF, 0xFF});
    ASSERT_EQ(truncate(sparse.c_str(), int64_t(3) << 30), 0);
    // A multiple of 128 bytes, but more sectors than a disk has: no XFD. It
    // is held whole, and its empty segments make one memory image.
    std::string tooLong = Box / "s/toolong.xfd";
    WriteBytes(tooLong, {0xFF, 0xFF});
    ASSERT_EQ(truncate(tooLong.c_str(), int64_t(17) << 20), 0);

    RunResult r = LimitedRun({"-report", "-crc", "s"}, {});
    EXPECT_NE(r.Out.find("Found 'Known' [game] in s/good.bin(os/os)\n"), std::string::npos) << r.Out;
    std::string report = Box.Report();
    // The whole-file digests, and the memory image of the one held whole.
    EXPECT_EQ(Count(report, "|"), 4u) << report;
    EXPECT_NE(report.find("\nC0000000|"), std::string::npos) << report;
    EXPECT_NE(report.find("\n01100000|"), std::string::npos) << report;
    EXPECT_NE(report.find("\n00010000|"), std::string::npos) << report;
    struct stat st;
    ASSERT_EQ(stat(sparse.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, int64_t(3) << 30) << "the scanned file is left as it was";
}

} // namespace
