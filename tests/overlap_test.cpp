// Large files digested side by side, a stretch of each in turn: each digest
// is that of its file alone, whatever the lengths; a file that gives less
// than its length is left for its turn.
#include "builder/builder.h"
#include "database/dbwriter.h"
#include "digest/md5.h"
#include "engine/overlap.h"

#include <gtest/gtest.h>

TEST(DigestSideBySide, EachFileAsIfAlone)
{
    ScratchDir dir;
    const size_t stretch = 256 << 10;
    const size_t sizes[] = {1, 64, stretch, stretch + 1, 2 * stretch, 600001, 1048577, 77};
    const int count = int(sizeof sizes / sizeof sizes[0]);
    std::vector<Bytes> data;
    CFile files[count];
    CFile* open[count];
    int64_t lengths[count];
    for (int k = 0; k < count; k++) {
        data.push_back(Pattern(sizes[k], uint32_t(k + 1)));
        const std::string path = dir / ("f" + std::to_string(k));
        WriteBytes(path, data.back());
        ASSERT_TRUE(files[k].Open(path.c_str()));
        files[k].Seek(1000, 0); // read from the start whatever the position
        open[k] = &files[k];
        lengths[k] = int64_t(sizes[k]);
    }
    lengths[count - 1] = 5000; // claims more than the file has
    uint8_t digests[count][16];
    bool made[count];
    DigestSideBySide(open, lengths, count, digests, made);
    for (int k = 0; k < count - 1; k++) {
        ASSERT_TRUE(made[k]) << sizes[k];
        uint8_t want[16];
        Md5(data[size_t(k)].data(), int64_t(sizes[k]), want);
        EXPECT_EQ(DigestHex(digests[k]), DigestHex(want)) << sizes[k];
    }
    EXPECT_FALSE(made[count - 1]);
}
