// A file only its own digest can name is digested as it is read, never held
// whole; in a run of one worker a second thread reads it while the first
// digests. The digest is that of every byte, however it was read.
#include "runner.h"

#include <gtest/gtest.h>

#include <cctype>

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

} // namespace
