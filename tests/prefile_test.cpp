// The preloaded read file: which reads come from the window and which go to
// the source, positions, and honest counts at the end of the source.
#include "builder/images.h"
#include "file/memfile.h"
#include "file/prefile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// A source that logs where and how much each read asked for.
class CLoggingFile : public CProbeFile {
public:
    using CProbeFile::CProbeFile;
    std::vector<std::pair<int64_t, int>> Log;
    int Read(void* buffer, int count, int* done) override
    {
        // The position is noted before the base read moves it, and count is what was asked for,
        // not what was delivered.
        Log.emplace_back(Pos, count);
        return CProbeFile::Read(buffer, count, done);
    }
};

TEST(PreFile, SmallSourceGetsAWindowOfItsOwnSize)
{
    Bytes data = Pattern(9000, 1);
    CLoggingFile source(data);
    CPreFile pre;
    // 20 stands for 20 * 1024 = 20480 bytes, cut here to the source's 9000. The log shows that
    // Attach loads the window itself.
    ASSERT_TRUE(pre.Attach(&source, 20));
    EXPECT_EQ(pre.WindowSize, 9000);
    EXPECT_EQ(pre.GetLength(), 9000);
    ASSERT_EQ(source.Log.size(), 1u);
    EXPECT_EQ(source.Log[0], std::make_pair(int64_t(0), 9000));
    // A read is served from the window only if it ends before the window does: 8998 + 1 = 8999 is
    // below 9000, 8999 + 1 is not.
    for (int i = 0; i < 8999; i++) {
        uint8_t b = 0;
        int done = -1;
        ASSERT_TRUE(pre.Read(&b, 1, &done));
        ASSERT_EQ(done, 1);
        ASSERT_EQ(b, data[size_t(i)]) << i;
    }
    EXPECT_EQ(source.Log.size(), 1u) << "bytes 0 to 8998 come from the window";
    uint8_t b = 0;
    int done = 0;
    ASSERT_TRUE(pre.Read(&b, 1, &done));
    EXPECT_EQ(b, data[8999]);
    ASSERT_EQ(source.Log.size(), 2u) << "the window's last byte comes from the source";
    EXPECT_EQ(source.Log[1], std::make_pair(int64_t(8999), 1));
    EXPECT_EQ(pre.GetPos(), 9000);
    // At the end: success with nothing delivered.
    ASSERT_TRUE(pre.Read(&b, 1, &done));
    EXPECT_EQ(done, 0);
}

TEST(PreFile, SequentialReadsReloadTheWindow)
{
    Bytes data = Pattern(50000, 2);
    CLoggingFile source(data);
    CPreFile pre;
    ASSERT_TRUE(pre.Attach(&source, 20));
    Bytes got;
    uint8_t b;
    int done;
    while (pre.Read(&b, 1, &done) && done == 1)
        got.push_back(b);
    EXPECT_EQ(got, data);
    // The last byte of each full window goes straight to the source, and the next position,
    // outside the window, reloads it: 20479 alone, then 20480 onwards. The load at 40960 gets only
    // 9040 bytes; the read at 50000 gets none and ends the loop.
    const std::vector<std::pair<int64_t, int>> expected = {
        {0, 20480}, {20479, 1}, {20480, 20480}, {40959, 1}, {40960, 20480}, {50000, 1}};
    EXPECT_EQ(source.Log, expected);
}

TEST(PreFile, CountsNeverIncludeBytesPastTheEnd)
{
    // The window loaded at 40960 reaches past the end of the 50000 bytes; its
    // tail holds nothing, and no read may hand it out.
    Bytes data = Pattern(50000, 3);
    CProbeFile source(data);
    CPreFile pre;
    ASSERT_TRUE(pre.Attach(&source, 20));
    uint8_t buffer[200];
    int done = 0;
    pre.Seek(40960, 0);
    // Loads the window, with 50000 - 40960 = 9040 real bytes out of 20480.
    ASSERT_TRUE(pre.Read(buffer, 4, &done));
    pre.Seek(49950, 0);
    ASSERT_TRUE(pre.Read(buffer, 100, &done));
    EXPECT_EQ(done, 50);
    EXPECT_EQ(0, std::memcmp(buffer, data.data() + 49950, 50));
    EXPECT_EQ(pre.GetPos(), 50000);
    ASSERT_TRUE(pre.Read(buffer, 1, &done));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(source.Furthest, 50000);
}

TEST(PreFile, RandomReadsMatchTheSource)
{
    Bytes data = Pattern(70001, 4);
    CProbeFile source(data);
    CPreFile pre;
    // A window of 4096 bytes against counts up to 8999 mixes reads inside the window, reloads and
    // reads too long for it.
    ASSERT_TRUE(pre.Attach(&source, 4));
    Bytes noise = Pattern(4000, 5);
    std::vector<uint8_t> buffer(9000);
    for (size_t i = 0; i + 3 < noise.size(); i += 4) {
        // Before the remainder the value reaches 255 * 512 + 510 = 131070, after it at most 70099,
        // so a few positions lie beyond the source's 70001 bytes. Those reads must fail, not
        // succeed with nothing delivered.
        const int64_t at = (int64_t(noise[i]) << 9 | noise[i + 1] << 1) % 70100;
        const int count = (noise[i + 2] << 8 | noise[i + 3]) % 9000;
        pre.Seek(at, 0);
        int done = -1;
        const int ok = pre.Read(buffer.data(), count, &done);
        if (at > 70001) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        const int64_t want = std::min<int64_t>(count, 70001 - at);
        ASSERT_EQ(done, want) << at << " " << count;
        ASSERT_EQ(0, std::memcmp(buffer.data(), data.data() + at, size_t(want)))
            << at << " " << count;
        ASSERT_EQ(pre.GetPos(), at + want);
    }
}

TEST(PreFile, LongReadsBypassTheWindow)
{
    Bytes data = Pattern(60000, 6);
    CLoggingFile source(data);
    CPreFile pre;
    ASSERT_TRUE(pre.Attach(&source, 20));
    pre.Seek(100, 0);
    Bytes buffer(30000);
    int done = 0;
    // 20480 is the window's full size, so the read goes to the source in one piece and leaves the
    // window marked as holding nothing.
    ASSERT_TRUE(pre.Read(buffer.data(), 20480, &done));
    EXPECT_EQ(done, 20480);
    EXPECT_EQ(source.Log.back(), std::make_pair(int64_t(100), 20480));
    EXPECT_EQ(pre.GetPos(), 20580);
    EXPECT_EQ(pre.WindowEnd, -1);
    pre.Seek(50000, 0);
    ASSERT_TRUE(pre.Read(buffer.data(), 30000, &done));
    EXPECT_EQ(done, 10000);
    EXPECT_EQ(pre.GetPos(), 60000);
    EXPECT_EQ(0, std::memcmp(buffer.data(), data.data() + 50000, 10000));
    // The next short read reloads the window where it now stands.
    pre.Seek(7, 0);
    uint8_t b;
    ASSERT_TRUE(pre.Read(&b, 1, &done));
    EXPECT_EQ(b, data[7]);
    EXPECT_EQ(source.Log.back(), std::make_pair(int64_t(7), 20480));
}

TEST(PreFile, SeekMovesOnlyThePosition)
{
    Bytes data = Pattern(9000, 7);
    CLoggingFile source(data);
    CPreFile pre;
    ASSERT_TRUE(pre.Attach(&source, 20));
    // Counted after Attach, which may seek on its own account.
    const int seeks = source.Seeks;
    // Origins are 0 for the start, 1 for the current position and 2 for the end: 9000 - 10 = 8990,
    // then 8900, then 9090. A position past the end is allowed here; it is the read from it that
    // fails.
    EXPECT_EQ(pre.Seek(-10, 2), 8990);
    EXPECT_EQ(pre.Seek(-90, 1), 8900);
    EXPECT_EQ(pre.Seek(190, 1), 9090);
    EXPECT_EQ(pre.Seek(5, 7), 9090) << "unknown origin";
    EXPECT_EQ(source.Seeks, seeks);
    uint8_t b;
    int done = 77;
    EXPECT_FALSE(pre.Read(&b, 1, &done));
    // 9090 + INT64_MAX does not fit in 64 bits. Reads then fail, until a seek from the start gives
    // a valid position again.
    EXPECT_EQ(pre.Seek(INT64_MAX, 1), -1) << "an overflowing move lands nowhere";
    EXPECT_FALSE(pre.Read(&b, 1, &done));
    pre.Seek(8990, 0);
    ASSERT_TRUE(pre.Read(&b, 1, &done));
    EXPECT_EQ(b, data[8990]);
}

TEST(PreFile, AttachRules)
{
    Bytes a = Pattern(1000, 8), other = Pattern(500, 9);
    CMemFile first(a.data(), int64_t(a.size())), second(other.data(), int64_t(other.size()));
    CPreFile pre;
    uint8_t b;
    int done;
    EXPECT_FALSE(pre.Read(&b, 1, &done)) << "detached";
    EXPECT_EQ(pre.ReadBlock(4), nullptr);
    ASSERT_TRUE(pre.Attach(&first, 20));
    // A second source is refused while the first is attached, and the first goes on serving reads.
    EXPECT_FALSE(pre.Attach(&second, 20));
    EXPECT_EQ(pre.GetLength(), 1000);
    ASSERT_TRUE(pre.Read(&b, 1, &done));
    EXPECT_EQ(b, a[0]);

    EXPECT_FALSE(pre.Write(&b, 1, &done));
    EXPECT_EQ(pre.GetPos(), 1);

    pre.Seek(500, 0);
    ASSERT_TRUE(pre.Read(&b, 1, &done));
    const int64_t sourceAt = first.GetPos();
    pre.Close();
    EXPECT_FALSE(pre.Read(&b, 1, &done));
    EXPECT_EQ(pre.Window, nullptr);
    EXPECT_EQ(first.GetPos(), sourceAt) << "the source stays where the last access left it";
    ASSERT_TRUE(pre.Attach(&second, 1)) << "a closed view attaches again";
    ASSERT_TRUE(pre.Read(&b, 1, &done));
    EXPECT_EQ(b, other[0]);
}

TEST(PreFile, AWindowThatCannotBeHadFailsTheAttach)
{
    // Only 16 bytes exist, but the claimed length of 1 TiB keeps the window from being cut to the
    // source's size, so the full 4 GiB is asked for.
    CProbeFile huge(Bytes(16, 1), int64_t(1) << 40);
    CPreFile pre;
    EXPECT_FALSE(pre.Attach(&huge, 1 << 22)); // a 4 GiB window
    EXPECT_EQ(pre.IsOpen, 0);
    EXPECT_EQ(pre.Window, nullptr);
    uint8_t b;
    int done;
    EXPECT_FALSE(pre.Read(&b, 1, &done));
    EXPECT_FALSE(pre.Attach(&huge, -1));
    // Two failed attaches leave the view detached but usable.
    ASSERT_TRUE(pre.Attach(&huge, 20));
    ASSERT_TRUE(pre.Read(&b, 1, &done));
    EXPECT_EQ(b, 1);
}

TEST(PreFile, EmptySourceReadsGoToTheSource)
{
    Bytes none;
    CLoggingFile source(none);
    CPreFile pre;
    ASSERT_TRUE(pre.Attach(&source, 20));
    // With a window of no bytes, not even the first read can be served from it.
    EXPECT_EQ(pre.WindowSize, 0);
    uint8_t b;
    int done = -1;
    ASSERT_TRUE(pre.Read(&b, 1, &done));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(source.Log.back(), std::make_pair(int64_t(0), 1));
}

TEST(PreFile, BlocksComeFromTheSourcesOwnPosition)
{
    Bytes data = Pattern(3000, 10);
    CMemFile source(data.data(), int64_t(data.size()));
    CPreFile pre;
    ASSERT_TRUE(pre.Attach(&source, 1));
    pre.Seek(100, 0);
    // The source is moved behind the view's back: ReadBlock must follow the source's 2000, not the
    // view's 100, and must leave the view's 100 alone.
    source.Seek(2000, 0);
    uint8_t* block = static_cast<uint8_t*>(pre.ReadBlock(16));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(0, std::memcmp(block, data.data() + 2000, 16));
    pre.FreeBlock(block);
    pre.FreeBlock(nullptr);
    EXPECT_EQ(pre.GetPos(), 100);
    // The byte-order helpers work through the window.
    EXPECT_EQ(pre.Read16(), data[100] | data[101] << 8);
}

} // namespace
