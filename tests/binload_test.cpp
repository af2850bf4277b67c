#include "builder/archives.h"
#include "builder/builder.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "builder/tapes.h"
#include "capture.h"
#include "database/dbwriter.h"
#include "digest/md5.h"
#include "engine/engine.h"
#include "file/memfile.h"

#include "walk/walk.h"

#include <gtest/gtest.h>

namespace {

Bytes Image(const std::vector<Segment>& segments)
{
    Bytes image(65536, 0);
    for (const Segment& s : segments)
        std::copy(s.Data.begin(), s.Data.end(), image.begin() + s.Start);
    image[0x2E0] = image[0x2E1] = 0;
    return image;
}

// Runs the memory-image digest over `file` with -crc -report and returns the
// checksum lines it wrote.
std::string ChecksumLines(const Bytes& file, bool* found = nullptr, const Database* db = nullptr)
{
    Database empty;
    RunSettings settings;
    settings.Crc = settings.Report = true;
    CaptureSink sink;
    TempFolder temp;
    RunContext ctx(settings, db ? *db : empty, sink, temp);
    CMemFile m(file.data(), int64_t(file.size()));
    DigestLoadFile(ctx, "os", "x.xex", "exe", m);
    if (found)
        *found = ctx.Count.Found == 1;
    return sink.Report;
}

std::string Line(int64_t length, const Bytes& digested)
{
    char head[32];
    std::snprintf(head, sizeof head, "%08llX|", (long long)length);
    uint8_t d[16];
    Md5(digested.data(), int64_t(digested.size()), d);
    return head + DigestHex(d, true) + "\n";
}

const Segment kCode = {0x0600, {0xA9, 0x00, 0x60}};

TEST(BinaryLoad, OneSegmentOnePass)
{
    Bytes file = {0xFF, 0xFF, 0x00, 0x06, 0x02, 0x06, 0xA9, 0x00, 0x60};
    EXPECT_EQ(ChecksumLines(file), Line(65536, Image({kCode})));
}

TEST(BinaryLoad, RunVectorIsClearedBeforeDigesting)
{
    Bytes file = BinaryLoadFile({kCode, {0x02E0, {0x00, 0x06}}});
    EXPECT_EQ(ChecksumLines(file), Line(65536, Image({kCode})));
}

TEST(BinaryLoad, InitVectorEndsAPass)
{
    const Segment init = {0x02E2, {0x00, 0x06}};
    const Segment later = {0x4000, {1, 2, 3, 4}};
    Bytes file = BinaryLoadFile({kCode, init, later});
    Bytes both = Image({kCode, init});
    Bytes second = Image({later});
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(ChecksumLines(file), Line(131072, both));
}

TEST(BinaryLoad, MarkersAndBadSegments)
{
    // A trailing marker leaves the last segments undigested: total 0.
    EXPECT_EQ(ChecksumLines({0xFF, 0xFF, 0x00, 0x06, 0x02, 0x06, 0xA9, 0x00, 0x60, 0xFF, 0xFF}),
              Line(0, {}));
    EXPECT_EQ(ChecksumLines({0xFF, 0xFF}), Line(0, {}));
    // A marker between segments is skipped.
    Bytes marked = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x06, 0x02, 0x06, 0xA9, 0x00, 0x60};
    EXPECT_EQ(ChecksumLines(marked), Line(65536, Image({kCode})));
    // End below start: no lookup at all.
    EXPECT_EQ(ChecksumLines({0xFF, 0xFF, 0x10, 0x00, 0x0F, 0x00}), "");
}

TEST(BinaryLoad, SegmentsAtTheEdgesOfMemory)
{
    Bytes fill = Pattern(65536, 3);
    Bytes file = BinaryLoadFile({{0x0000, fill}});
    Bytes expect = fill;
    expect[0x2E0] = expect[0x2E1] = 0;
    // The whole image is filled; its init vector is not zero, which also ends the pass.
    EXPECT_EQ(ChecksumLines(file), Line(65536, expect));

    // Short data at the end of the file: the pass is still digested.
    Bytes cut = {0xFF, 0xFF, 0x00, 0x06, 0xFF, 0x06, 0x01, 0x02};
    EXPECT_EQ(ChecksumLines(cut), Line(65536, Image({{0x0600, {1, 2}}})));

    // A header cut short never writes outside the image.
    for (const Bytes& f : {Bytes{0xFF, 0xFF, 0x00}, Bytes{0xFF, 0xFF, 0xF0, 0xFF, 0xFF},
                           Bytes{0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x01}})
        ChecksumLines(f);
}

TEST(BinaryLoad, KnownImageIsFoundUnderExe)
{
    ScratchDir dir;
    Bytes image = Image({kCode});
    std::string error;
    DbEntry e;
    e.Length = 65536;
    Md5(image.data(), 65536, e.Digest);
    e.Name = "Code";
    ASSERT_TRUE(WriteDatabase((dir / "vorn.dat").c_str(), {e}, 0, error));
    Database db;
    char reason[1024];
    ASSERT_TRUE(db.LoadDatabase((dir / "vorn.dat").c_str(), reason));
    bool found = false;
    ChecksumLines(BinaryLoadFile({kCode}), &found, &db);
    EXPECT_TRUE(found);
}

// A load file of `passes` segments, each of which fills the init vector:
// six bytes of file per pass.
Bytes InitPasses(int64_t passes)
{
    Bytes file = {0xFF, 0xFF};
    for (int64_t i = 0; i < passes; i++)
        file.insert(file.end(), {0xE2, 0x02, 0xE3, 0x02, 0x01, 0x00});
    return file;
}

// Runs the image digest as Examine does and returns the passes digested.
int64_t PassesDigested(const Bytes& file, const RunSettings& settings, CaptureSink& sink)
{
    Database empty;
    TempFolder temp;
    RunContext ctx(settings, empty, sink, temp);
    CMemFile m(file.data(), int64_t(file.size()));
    DigestLoadFile(ctx, "os", "x.xex", "exe", m, 0);
    return ctx.LoadPassesDigested;
}

TEST(BinaryLoad, PassesCostBoundedWork)
{
    RunSettings all;
    all.Crc = all.Report = all.Verbose = true;
    // Up to the bound every pass is digested; one more and none is.
    int64_t atBound = 1;
    while (atBound + 1 <= LoadPassLimit(int64_t(InitPasses(atBound + 1).size())))
        atBound++;
    {
        CaptureSink sink;
        EXPECT_EQ(PassesDigested(InitPasses(atBound), all, sink), atBound);
        char head[32];
        std::snprintf(head, sizeof head, "%08llX|", (long long)atBound * 65536);
        EXPECT_EQ(sink.Report.substr(0, 9), head);
    }
    {
        CaptureSink sink;
        const Bytes over = InitPasses(atBound + 1);
        EXPECT_EQ(PassesDigested(over, all, sink), 0);
        EXPECT_EQ(sink.Report, "(00)x.xex (os/exe) skipped: " + std::to_string(atBound + 1) +
                                   " loading passes, more than a file of " +
                                   std::to_string(over.size()) + " bytes can need\n");
    }
    // A megabyte of such segments: 174,762 passes, none digested, said
    // once with -verbose.
    const Bytes mega = InitPasses((int64_t(1) << 20) / 6);
    {
        CaptureSink sink;
        EXPECT_EQ(PassesDigested(mega, all, sink), 0);
        EXPECT_NE(sink.Out.find("skipped: 174762 loading passes"), std::string::npos) << sink.Out;
    }
    // Nothing to look up (no -crc -report, no entry of that length): no
    // image is digested, not even the one pass of an ordinary file.
    RunSettings plain;
    plain.Verbose = true;
    const Bytes one = BinaryLoadFile({kCode});
    for (const Bytes* file : {&mega, &one}) {
        CaptureSink sink;
        EXPECT_EQ(PassesDigested(*file, plain, sink), 0);
        EXPECT_EQ(sink.Out, "");
    }
}

} // namespace

namespace {

// A tape of many small programs, each within its own bound: together they
// may cost no more than the room of the host file they lie in.
TEST(BinaryLoad, ProgramsOfOneHostFileShareItsRoom)
{
    std::vector<std::vector<Bytes>> files;
    for (int i = 0; i < 400; i++) {
        Bytes program = InitPasses(20);
        program.back() = uint8_t(i); // no two alike: the last init address
        files.push_back(CasFileChunks(program, 100));
    }
    const Bytes tape = CasTape(CasJoin(files));
    ScratchDir dir;
    const std::string path = dir / "many.cas";
    WriteBytes(path, tape);

    RunSettings all;
    all.Crc = all.Report = all.Verbose = true;
    Database empty;
    TempFolder temp;
    CaptureSink sink;
    RunContext ctx(all, empty, sink, temp);
    Identify(ctx, 0, "os", path, path, 0);
    const int64_t room = 4096 + int64_t(tape.size()) / 1024;
    EXPECT_GT(ctx.LoadPassesDigested, room - 20);
    EXPECT_LE(ctx.LoadPassesDigested, room);
    EXPECT_NE(sink.Out.find("20 loading passes, more than is left for the file it lies in"),
              std::string::npos);
    // The room is the host file's: the next one starts afresh.
    EXPECT_EQ(ctx.LoadPassesLeft, INT64_MAX);
}

// The programs of the disks in one host file share its room too, however
// their images were digested: in their turn, ahead with the rest of their
// disk (the walk's mounts, a folder's group of files), or met again in
// another reader's listing of the same disk.
TEST(BinaryLoad, ProgramsOnDisksShareTheHostFileRoom)
{
    // Four passes each, no two alike: the last init address tells them apart.
    int made = 0;
    auto program = [&made] {
        Bytes p = InitPasses(4);
        p[p.size() - 2] = uint8_t(made & 0xFF);
        p[p.size() - 1] = uint8_t(made++ >> 8);
        return p;
    };
    // 20 disks of 64 programs in a zip; and one disk of 20 folders of 64
    // programs, alone in a folder.
    std::vector<Member> disks;
    for (int d = 0; d < 20; d++) {
        CMemDisk disk(720, 128);
        Dos2Writer w(disk);
        for (int i = 0; i < 64; i++)
            w.AddFile("P" + std::to_string(i) + ".COM", program());
        w.Finish();
        disks.push_back({"D" + std::to_string(d) + ".ATR", AtrFile(disk)});
    }
    CMemDisk folders(2048, 256);
    MyDosWriter w(folders);
    for (int d = 0; d < 20; d++) {
        const int dir = w.MkDir("F" + std::to_string(d));
        for (int i = 0; i < 64; i++)
            w.AddFile("P" + std::to_string(i) + ".COM", program(), dir);
    }
    w.Finish();

    ScratchDir dir;
    MakeDirs(dir / "one");
    const Bytes zip = MakeArchive("zip", disks), atr = AtrFile(folders);
    ASSERT_LE(atr.size(), size_t(1) << 20) << "small enough to be read ahead";
    WriteBytes(dir / "disks.zip", zip);
    WriteBytes(dir / "one/folders.atr", atr);
    const struct {
        std::string Path;
        size_t HostLength;
    } cases[] = {{dir / "disks.zip", zip.size()}, {dir / "one", atr.size()}};
    for (const auto& c : cases) {
        RunSettings all;
        all.Crc = all.Report = all.Verbose = true;
        Database empty;
        TempFolder temp;
        CaptureSink sink;
        RunContext ctx(all, empty, sink, temp);
        WalkPath(ctx, c.Path, c.Path);
        const int64_t room = 4096 + int64_t(c.HostLength) / 1024;
        int64_t looked = 0; // the programs' checksum lines
        for (size_t at = sink.Report.find("00040000|"); at != std::string::npos;
             at = sink.Report.find("00040000|", at + 1))
            looked++;
        EXPECT_EQ(looked, room / 4) << c.Path;
        EXPECT_NE(sink.Out.find("4 loading passes, more than is left for the file it lies in"),
                  std::string::npos)
            << c.Path;
    }
}

} // namespace
