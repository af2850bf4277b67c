// A file only its own digest can name is digested as it is read, never held
// whole; in a run of one worker a second thread reads it while the first
// digests. The digest is that of every byte, however it was read.
#include "capture.h"
#include "engine/engine.h"
#include "runner.h"
#include "walk/walk.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

namespace {

TEST(Stream, ALargeFileIsDigestedWholeHoweverItIsRead)
{
    VornSandbox box;
    // Lengths around the reads of 256 KB: under eight of them (read on one
    // thread), just past eight, and past thirteen by a few bytes; none a
    // multiple of 128 (which would make the file an XFD image, held whole).
    const size_t kChunk = 256 << 10;
    const std::vector<size_t> lengths = {3 * kChunk + 1, 8 * kChunk + 3, 13 * kChunk + 17};
    std::vector<DbEntry> entries;
    MakeDirs(box / "d");
    for (size_t i = 0; i < lengths.size(); i++) {
        Bytes data = Pattern(lengths[i], uint32_t(40 + i));
        data[0] = 0x55; // no binary load file, no image
        WriteBytes(box / ("d/f" + std::to_string(i) + ".bin"), data);
        entries.push_back(EntryFor(data, "Large " + std::to_string(i)));
    }
    box.Database(entries);
    for (size_t i = 0; i < lengths.size(); i++) {
        const std::string name = "d/f" + std::to_string(i) + ".bin";
        Bytes data = Pattern(lengths[i], uint32_t(40 + i));
        data[0] = 0x55;
        std::string hex = Md5Hex(data);
        for (char& c : hex)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-crc", "-report", name}, std::vector<std::string>{"-crc", "-report", "d"}}) {
            for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=3"}) {
                RunResult r = box.Run(args, {jobs});
                EXPECT_NE(r.Out.find("Found 'Large " + std::to_string(i) + "'"), std::string::npos)
                    << name << " " << jobs << "\n" << r.Out;
                EXPECT_NE(box.Report().find("|" + hex + "\n"), std::string::npos) << name << " " << jobs;
            }
        }
    }
}

// The bytes this process has read through the system so far.
int64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        int64_t value = 0;
        io >> value;
        if (key == "rchar:")
            return value;
    }
    return -1;
}

// In a run of one worker, the large files of a group are digested side by
// side before their turn, and each is then named from that digest, however
// large: every file is read once.
TEST(Stream, LargeFilesDigestedAheadAreReadOnce)
{
    ScratchDir dir;
    MakeDirs(dir / "d");
    // Two under the largest size held whole, two over it.
    const std::vector<size_t> lengths = {(1 << 20) + 17, (16 << 20) + 33, (17 << 20) + 1,
                                         (20 << 20) + 5};
    std::vector<DbEntry> entries;
    int64_t total = 0;
    for (size_t i = 0; i < lengths.size(); i++) {
        Bytes data = Pattern(lengths[i], uint32_t(70 + i));
        data[0] = 0x55; // no binary load file, no image
        WriteBytes(dir / ("d/f" + std::to_string(i) + ".bin"), data);
        entries.push_back(EntryFor(data, "Large " + std::to_string(i)));
        total += int64_t(data.size());
    }
    std::string error;
    ASSERT_TRUE(WriteDatabase((dir / "vorn.dat").c_str(), entries, 0, error)) << error;
    Database db;
    char reason[1024];
    ASSERT_TRUE(db.LoadDatabase((dir / "vorn.dat").c_str(), reason));
    RunSettings settings;
    CaptureSink sink;
    TempFolder temp;
    RunContext ctx(settings, db, sink, temp);
    const int64_t before = BytesRead();
    if (before < 0)
        GTEST_SKIP() << "the system does not say what a process has read";
    WalkPath(ctx, dir / "d", dir / "d");
    const int64_t read = BytesRead() - before;
    for (size_t i = 0; i < lengths.size(); i++)
        EXPECT_NE(sink.Out.find("Found 'Large " + std::to_string(i) + "'"), std::string::npos)
            << sink.Out;
    EXPECT_GE(read, total);
    EXPECT_LT(read, total + total / 8) << "a file was read twice";
}

} // namespace
