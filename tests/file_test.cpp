/*
 * Checks the file classes used through CGenFile: reads, writes, seeks, field access and what they
 * report at the end of the data or when closed. Tests that need a file on disk write it into a
 * ScratchDir, run a CFile over it and compare counts, positions and bytes with the known pattern.
 * State left by one call matters to the next, so many expectations hold only in the order written.
 * The last test runs one set of seeks over a disk file, a memory file and a CPreFile attached to a
 * memory file.
 */
#include "builder/builder.h"
#include "file/file.h"
#include "file/memfile.h"
#include "file/prefile.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(CFile, ReadsAtTheEndReportShortCounts)
{
    ScratchDir dir;
    WriteBytes(dir / "f", Pattern(100, 1));
    CFile f;
    ASSERT_TRUE(f.Open((dir / "f").c_str()));
    EXPECT_EQ(f.GetLength(), 100);
    uint8_t buf[10];
    // Starts at a value no read can report, so a count left unwritten shows up. From position 96
    // of 100, a request for 10 gives 4; at the end a read still succeeds, with a count of 0.
    int done = -7;
    f.Seek(96, 0);
    EXPECT_TRUE(f.Read(buf, 10, &done));
    EXPECT_EQ(done, 4);
    EXPECT_EQ(f.GetPos(), 100);
    EXPECT_TRUE(f.Read(buf, 10, &done));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(f.Seek(0, 2), 100);
    EXPECT_EQ(f.GetPos(), 100);
}

// Only a regular file is opened, and without waiting on what is not one: a
// FIFO nobody writes to would block the open for ever. What is opened reads
// as any file, without the flag it was opened with.
TEST(CFile, OnlyRegularFilesAreOpenedAndNothingIsWaitedOn)
{
    ScratchDir dir;
    WriteBytes(dir / "f", Pattern(10, 1));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    MakeDirs(dir / "folder");
    struct Case {
        std::string Path;
        bool Opens, NotRegular;
        int Error; // errno of a failed open that found nothing
    };
    const Case cases[] = {
        {dir / "f", true, false, 0},
        {dir / "fifo", false, true, 0},
        {"/dev/null", false, true, 0},
        {dir / "folder", false, true, 0},
        {dir / "missing", false, false, ENOENT},
    };
    for (const Case& c : cases) {
        CFile f;
        // Cleared for each case, so that ENOENT can only come from this open and not from an
        // earlier one.
        errno = 0;
        EXPECT_EQ(bool(f.Open(c.Path.c_str())), c.Opens) << c.Path;
        EXPECT_EQ(f.NotRegular, c.NotRegular) << c.Path;
        // Only the missing path has an errno to check; for a FIFO, device or folder the reason is
        // in NotRegular.
        if (c.Error) {
            EXPECT_EQ(errno, c.Error) << c.Path;
        }
        if (c.Opens) {
            EXPECT_EQ(fcntl(f.Handle, F_GETFL) & O_NONBLOCK, 0) << c.Path;
            uint8_t b[10];
            int done = 0;
            EXPECT_TRUE(f.Read(b, 10, &done));
            EXPECT_EQ(done, 10);
        } else {
            EXPECT_EQ(f.Handle, -1) << c.Path;
        }
    }
}

TEST(CFile, ClosedAndDoubleOpen)
{
    ScratchDir dir;
    WriteBytes(dir / "a", {1, 2, 3});
    WriteBytes(dir / "b", {9});
    CFile f;
    uint8_t b = 0;
    int done = 55;
    EXPECT_FALSE(f.Read(&b, 1, &done));
    EXPECT_EQ(done, 55) << "a closed file does not write through done";
    EXPECT_FALSE(f.Write(&b, 1, &done));
    EXPECT_EQ(f.Seek(0, 0), -1);

    ASSERT_TRUE(f.Open((dir / "a").c_str()));
    // Moves the position to 1. The 2 read further down then proves that the refused Open and
    // Create changed neither the file nor the position.
    f.Read8();
    EXPECT_FALSE(f.Open((dir / "b").c_str()));
    EXPECT_FALSE(f.Create((dir / "c").c_str()));
    // The refusal must come before the disk is touched, or a failed Create would leave an empty
    // file behind.
    EXPECT_FALSE(PathExists(dir / "c"));
    EXPECT_EQ(f.Read8(), 2) << "the first file stays readable at its position";
    EXPECT_EQ(f.Close(), 1);
    EXPECT_EQ(f.Close(), 1) << "a second close is harmless";
    EXPECT_EQ(f.IsOpen, 0);
    EXPECT_EQ(f.GetLength(), 3) << "the length last measured survives the close";
    EXPECT_TRUE(f.Open((dir / "b").c_str())) << "a closed file object can be opened again";
    EXPECT_EQ(f.Read8(), 9);
    f.Close();
    EXPECT_FALSE(f.Open((dir / "missing").c_str()));
    EXPECT_EQ(f.IsOpen, 0) << "a failed open leaves the object closed";
    EXPECT_FALSE(f.Read(&b, 1, &done));
}

TEST(CFile, CreateTruncatesAndLengthFollowsWrites)
{
    ScratchDir dir;
    // Longer than the 300 bytes written later: without truncation the old tail would remain and
    // the final comparison would fail.
    WriteBytes(dir / "f", Pattern(5000, 2));
    CFile f;
    ASSERT_TRUE(f.Create((dir / "f").c_str()));
    EXPECT_EQ(f.GetLength(), 0);
    Bytes data = Pattern(300, 3);
    int done = 0;
    EXPECT_TRUE(f.Write(data.data(), 300, &done));
    EXPECT_EQ(done, 300);
    EXPECT_EQ(f.GetLength(), 300);
    EXPECT_EQ(f.GetPos(), 300);
    f.Close();
    EXPECT_EQ(ReadBytes(dir / "f"), data);
}

TEST(CFile, MissingFileFailsToOpen)
{
    CFile f;
    EXPECT_FALSE(f.Open("/nonexistent/vorn/file"));
    EXPECT_EQ(f.IsOpen, 0);
}

TEST(CGenFile, LittleEndianFields)
{
    ScratchDir dir;
    {
        // No Close here: the end of the block destroys f, and all nine bytes must be in the file
        // by then.
        CFile f;
        ASSERT_TRUE(f.Create((dir / "le").c_str()));
        f.Write16(0x1234);
        f.Write32(0x11223344);
        f.Write16(0x12345); // only the low 16 bits
        f.Write8(0x1FF);
    }
    EXPECT_EQ(ReadBytes(dir / "le"), (Bytes{0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 0x45, 0x23, 0xFF}));

    // Seven bytes for reads of 2, 4 and 2: the last finds only 0x7F, which becomes the low byte,
    // with zero as the high one.
    WriteBytes(dir / "r", {0x96, 0x02, 0x01, 0x02, 0x03, 0x04, 0x7F});
    CFile f;
    ASSERT_TRUE(f.Open((dir / "r").c_str()));
    EXPECT_EQ(f.Read16(), 0x0296);
    EXPECT_EQ(f.Read32(), 0x04030201u);
    EXPECT_EQ(f.Read16(), 0x007F) << "bytes past the end read as zero";
}

TEST(CFile, ReadBlockReadsAtThePosition)
{
    ScratchDir dir;
    Bytes data = Pattern(64, 4);
    WriteBytes(dir / "f", data);
    CFile f;
    ASSERT_TRUE(f.Open((dir / "f").c_str()));
    f.Seek(10, 0);
    uint8_t* block = static_cast<uint8_t*>(f.ReadBlock(20));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + 20), Bytes(data.begin() + 10, data.begin() + 30));
    // The block comes from the file object and is handed back through it; the position stays at
    // 30, just after the 20 bytes read from 10.
    f.FreeBlock(block);
    EXPECT_EQ(f.GetPos(), 30);
}

TEST(CMemFile, ReadsSeeksAndRefusesWrites)
{
    Bytes data = {1, 2, 3, 4, 5};
    CMemFile m(data.data(), int64_t(data.size()));
    EXPECT_EQ(m.GetLength(), 5);
    uint8_t buf[8];
    int done = 0;
    m.Seek(3, 0);
    EXPECT_TRUE(m.Read(buf, 8, &done));
    EXPECT_EQ(done, 2);
    EXPECT_EQ(buf[0], 4);
    EXPECT_TRUE(m.Read(buf, 8, &done));
    EXPECT_EQ(done, 0);
    // One before the end of five bytes is position 4, so the next read gives the last byte and the
    // one after it gives zero.
    EXPECT_EQ(m.Seek(-1, 2), 4);
    EXPECT_EQ(m.Read8(), 5);
    EXPECT_EQ(m.Read8(), 0);
    EXPECT_FALSE(m.Write(buf, 1, &done));
}

TEST(GenFile, SeekFromTheEndMeansTheSameForEveryClass)
{
    // Origin 2 is the host's SEEK_END: the length plus the offset.
    ScratchDir dir;
    const Bytes data = Pattern(100, 5);
    WriteBytes(dir / "f", data);
    CFile host;
    ASSERT_TRUE(host.Open((dir / "f").c_str()));
    CMemFile memory(data.data(), int64_t(data.size()));
    // A memory file of its own for the window, so that nothing done through the window can move
    // the position of `memory`, checked in the same loop.
    CMemFile source(data.data(), int64_t(data.size()));
    CPreFile window;
    ASSERT_TRUE(window.Attach(&source, 1));
    const std::pair<const char*, CGenFile*> files[] = {
        {"CFile", &host}, {"CMemFile", &memory}, {"CPreFile", &window}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.first);
        // From the start of the file (100 - 100 = 0) to beyond its end (100 + 5 = 105), which is
        // accepted and not cut back to 100.
        for (int64_t offset : {int64_t(-100), int64_t(-10), int64_t(-1), int64_t(0), int64_t(5)}) {
            EXPECT_EQ(f.second->Seek(offset, 2), 100 + offset);
            EXPECT_EQ(f.second->GetPos(), 100 + offset);
        }
        // Coming back from 105, this lands on 97. The read shows that data is really taken from
        // there, not just that the position is reported so.
        f.second->Seek(-3, 2);
        EXPECT_EQ(f.second->Read8(), data[97]);
    }
}

} // namespace
