// What the files on one disk may cost: a mount's files add up to at most
// twice its disk (and 1 MiB), the host file's disks and files to its budget.
// A file that does not fit is left out alone, charged for what was read of
// it; once no room is left, the rest of the mount is left out with one note.
// Costs are counted in the bytes the readers read, never in time.
#include "builder/dosfs.h"
#include "builder/images.h"
#include "capture.h"
#include "engine/engine.h"
#include "fs/dosm.h"
#include "fs/doss.h"

#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace {

// Passes writes on to `target`, counting the bytes offered (taken or not)
// and the writes: what the reader read to fill the file.
class Tally : public CGenFile {
public:
    explicit Tally(CGenFile& target) : Target(target) {}
    int Read(void*, int, int*) override { return 0; }
    int Write(const void* buffer, int count, int* done) override
    {
        Bytes += count;
        Writes++;
        return Target.Write(buffer, count, done);
    }
    void* ReadBlock(int) override { return nullptr; }
    void FreeBlock(void*) override {}
    int64_t Seek(int64_t, int) override { return -1; }
    int Close() override { return 1; }

    int64_t Bytes = 0;
    int Writes = 0;

private:
    CGenFile& Target;
};

struct Cost {
    int64_t Bytes = 0; // read for the files
    int Files = 0;     // extracted
};

// A reader that counts what its files cost.
template <class Fs> class Counted : public Fs {
public:
    explicit Counted(Cost& cost) : Into(cost) {}
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override
    {
        Tally tally(out);
        int result = Fs::ExtractTo(tally, node, path);
        Into.Bytes += tally.Bytes;
        Into.Files++;
        return result;
    }

private:
    Cost& Into;
};

struct Walk {
    Database Db;
    RunSettings Settings;
    CaptureSink Sink;
    TempFolder Temp;
    RunContext Ctx{Settings, Db, Sink, Temp};

    Walk() { Settings.Verbose = true; }

    // The lines that say something was left out.
    std::vector<std::string> Skipped() const
    {
        std::vector<std::string> lines;
        size_t at = 0;
        for (size_t end; (end = Sink.Out.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = Sink.Out.substr(at, end - at);
            if (line.find(") skipped: ") != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }
    int Count(const std::string& text) const
    {
        int n = 0;
        for (size_t at = Sink.Out.find(text); at != std::string::npos; at = Sink.Out.find(text, at + 1))
            n++;
        return n;
    }
};

int64_t ExpectedRoom(const CDisk& disk)
{
    return 2 * int64_t(disk.GetSectorCount()) * disk.GetSectorSize() + (1 << 20);
}

// 64 directory entries that all lead to one directory of 64 entries
// (LONG.DAT, L1 ... L63) that all name one long chain, which does not loop: 4096 files of most of the
// disk. The mount reads at most its room (and the one write it refuses),
// identifies the files that fit, then says one note for the file that does
// not and one for the rest.
TEST(MountBudget, ManyEntriesSharingOneLongChainReadAtMostTheRoom)
{
    struct Case {
        const char* What;
        std::function<void(CMemDisk&)> Lay;
        std::function<std::unique_ptr<CFs>(Cost&)> Make;
        const char* Tag;
        int64_t FileBytes;
        int64_t Slack; // what one refused write may read past the room
    };
    const Case cases[] = {
        {"MyDOS", [](CMemDisk& d) {
             MyDosWriter w(d);
             int shared = w.MkDir("D");
             LinkedDosWriter::Entry f = w.AddFile("LONG.DAT", Pattern(600 * 125, 1), shared);
             for (int i = 1; i < 64; i++) {
                 w.AddEntry(0x10, "D", 8, shared);
                 w.AddEntry(0x42, "L" + std::to_string(i), f.Count, f.Start, shared);
             }
             w.Finish();
         },
         [](Cost& cost) { return std::unique_ptr<CFs>(new Counted<CDosM>(cost)); }, "dosm", 600 * 125, 125},
        // SpartaDOS reads a file whole before writing it: the one that does
        // not fit is read whole, and no file is longer than its disk.
        {"SpartaDOS", [](CMemDisk& d) {
             SpartaWriter w(d);
             int shared = w.MkDir("D");
             SpartaWriter::File f = w.AddFile("LONG.DAT", Pattern(600 * 128, 1), shared);
             for (int i = 1; i < 64; i++) {
                 w.AddEntry(SpartaWriter::kMainDir, 0x28, "D", shared, 0);
                 w.AddEntry(shared, 0x08, "L" + std::to_string(i), f.Map, f.Length);
             }
             w.Finish();
         },
         [](Cost& cost) { return std::unique_ptr<CFs>(new Counted<CDosS>(cost)); }, "doss", 600 * 128, 600 * 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(720, 128);
        c.Lay(disk);
        Cost cost;
        std::unique_ptr<CFs> fs = c.Make(cost);
        Walk walk;
        ASSERT_EQ(ProbeFs(walk.Ctx, kMaskAll, "os/atr", "d.atr", c.Tag, *fs, disk, 2), 1);
        const int64_t room = ExpectedRoom(disk);
        const int fit = int(room / c.FileBytes);
        const std::string trail = std::string(" (os/atr/") + c.Tag + ")";
        EXPECT_LE(cost.Bytes, room + c.Slack);
        EXPECT_EQ(cost.Files, fit + 1) << "the files that fit and the one that does not";
        ASSERT_LT(fit + 1, 64) << "the files that fit lie in the first shared directory";
        EXPECT_EQ(walk.Count(trail + "\n"), fit) << walk.Sink.Out.substr(0, 2000);
        const std::vector<std::string> skipped = walk.Skipped();
        ASSERT_EQ(skipped.size(), 2u) << walk.Sink.Out.substr(0, 2000);
        const std::string why = " skipped: the disk's files add up to more than it can hold";
        EXPECT_EQ(skipped[0], "(04)d.atr/D/L" + std::to_string(fit) + trail + why) << "the file that does not fit";
        EXPECT_EQ(skipped[1], "(04)d.atr/D/L" + std::to_string(fit + 1) + trail + why) << "the rest, once";
        EXPECT_EQ(walk.Ctx.MountBytesLeft, INT64_MAX) << "the outer room comes back";
    }
}

// A disk image on a disk that does not fit what is left of the host file's
// budget is left out alone: the files after it are still identified.
TEST(MountBudget, AnImageThatDoesNotFitTheHostBudgetIsLeftOutAlone)
{
    CMemDisk inner(720, 128);
    MyDosWriter iw(inner);
    iw.AddFile("GAME.COM", Pattern(3000, 2));
    iw.Finish();
    const Bytes dcm = DcmFile(SectorsOf(inner));
    CMemDisk outer(1040, 128);
    MyDosWriter ow(outer);
    ow.AddFile("INNER.DCM", dcm);
    ow.AddFile("SMALL.COM", Pattern(1000, 3));
    ow.Finish();

    Cost cost;
    Counted<CDosM> fs(cost);
    Walk walk;
    walk.Ctx.ExtractBytesLeft = int64_t(dcm.size()) + 1000 + 50000; // both files, not the disk
    ASSERT_EQ(ProbeFs(walk.Ctx, 0, "os/atr", "o.atr", "dosm", fs, outer, 2), 1);
    const std::vector<std::string> skipped = walk.Skipped();
    ASSERT_EQ(skipped.size(), 1u) << walk.Sink.Out;
    EXPECT_EQ(skipped[0], "(05)o.atr/INNER.DCM (os/atr/dosm/dcm) skipped: too much is found inside the file");
    EXPECT_NE(walk.Sink.Out.find("(03)o.atr/SMALL.COM (os/atr/dosm)\n"), std::string::npos) << walk.Sink.Out;
    EXPECT_EQ(walk.Sink.Out.find("GAME.COM"), std::string::npos);
    EXPECT_EQ(walk.Ctx.ExtractBytesLeft, 50000) << "charged for the two files";
}

// A file that does not fit the host file's budget is charged for what was
// read of it as if it had fit: nothing is left, and the rest of the mount is
// left out with one note.
TEST(MountBudget, AFileThatDoesNotFitTheHostBudgetSpendsIt)
{
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    w.AddFile("A.COM", Pattern(1000, 4));
    w.AddFile("B.COM", Pattern(6000, 5));
    w.AddFile("C.COM", Pattern(10, 6));
    w.AddFile("D.COM", Pattern(10, 7));
    w.Finish();

    Cost cost;
    Counted<CDosM> fs(cost);
    Walk walk;
    walk.Ctx.ExtractBytesLeft = 5000;
    ASSERT_EQ(ProbeFs(walk.Ctx, kMaskAll, "os/atr", "d.atr", "dosm", fs, disk, 2), 1);
    EXPECT_NE(walk.Sink.Out.find("(03)d.atr/A.COM (os/atr/dosm)\n"), std::string::npos);
    const std::vector<std::string> skipped = walk.Skipped();
    ASSERT_EQ(skipped.size(), 2u) << walk.Sink.Out;
    EXPECT_EQ(skipped[0], "(03)d.atr/B.COM (os/atr/dosm) skipped: too much is found inside the file");
    EXPECT_EQ(skipped[1], "(03)d.atr/C.COM (os/atr/dosm) skipped: too much is found inside the file");
    EXPECT_EQ(cost.Files, 2) << "nothing is read once the budget is spent";
    EXPECT_LE(cost.Bytes, 5000 + 125);
    EXPECT_LT(walk.Ctx.ExtractBytesLeft, 0);
}

} // namespace
