#include "capture.h"
#include "engine/ahead.h"
#include "walk/folder.h"
#include "runner.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

class WalkTest : public ::testing::Test {
protected:
    VornSandbox Box;
    Bytes Known = Pattern(500, 5);
    // A binary load file that is itself known.
    Bytes Program = BinaryLoadFile({{0x0600, {0xA9, 0x00, 0x60}}});

    void SetUp() override
    {
        Bytes image(65536, 0);
        image[0x600] = 0xA9;
        image[0x602] = 0x60;
        Box.Database({EntryFor(Known, "Known", 0), EntryFor(Program, "Program", 0),
                      EntryFor(image, "Program image", 0)});
    }
};

TEST_F(WalkTest, EmptyFilesSkippedExtensionsAndMissingPaths)
{
    MakeDirs(Box / "d");
    WriteBytes(Box / "d/empty", {});
    WriteBytes(Box / "d/game.JPG", Known);
    WriteBytes(Box / "d/notes.Txt", Known);
    RunResult r = Box.Run({"-report", "-crc", "d"});
    EXPECT_NE(r.Out.find("Scanning d/empty\n"), std::string::npos);
    EXPECT_EQ(r.Out.find("game.JPG"), std::string::npos) << "skipped files are not announced";
    EXPECT_NE(r.Out.find("Files: 1. Checksums: 3. Found: 0."), std::string::npos) << r.Out;
    EXPECT_EQ(Count(Box.Report(), "|"), 0u) << "no checksum line for an empty or skipped file";

    // -verbose applies no skip list: the file is digested and found.
    r = Box.Run({"-v", "d/game.JPG"});
    EXPECT_EQ(r.Out, "(00)d/game.JPG (os)\nFound 'Known' in d/game.JPG(os)\n\nFiles: 1. "
                     "Checksums: 1. Found: 1.\n");

    // A command-line path of four characters or fewer is never skipped.
    WriteBytes(Box / ".txt", Known);
    r = Box.Run({".txt"});
    EXPECT_NE(r.Out.find("Found 'Known' in .txt(os)"), std::string::npos) << r.Out;

    // A missing path is announced and counted as any other; the run says
    // on standard error that it cannot be read.
    r = Box.Run({"no/such/file"});
    EXPECT_EQ(r.Out, "Scanning no/such/file\n\nFiles: 1. Checksums: 1. Found: 0.\n");
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("Can't read 'no/such/file': No such file or directory\n"),
              std::string::npos);
}

TEST_F(WalkTest, ThoroughGoesOnAfterAHit)
{
    WriteBytes(Box / "p.xex", Program);
    RunResult r = Box.Run({"p.xex"});
    EXPECT_EQ(Count(r.Out, "Found '"), 1u) << r.Out;
    r = Box.Run({"-thorough", "p.xex"});
    EXPECT_NE(r.Out.find("Found 'Program' in p.xex(os)\nFound 'Program image' in p.xex(os/exe)\n"),
              std::string::npos)
        << r.Out;
    // Without a whole-file hit the memory image is looked up anyway.
    Bytes other = Program;
    other.push_back(0xFF);
    other.push_back(0xFF);
    WriteBytes(Box / "q.xex", BinaryLoadFile({{0x0600, {0xA9, 0x00, 0x60}}, {0x0600, {0xA9}}}));
    r = Box.Run({"q.xex"});
    EXPECT_NE(r.Out.find("Found 'Program image' in q.xex(os/exe)"), std::string::npos) << r.Out;
}

TEST_F(WalkTest, SeparatorsDepthLinesAndTrails)
{
    MakeDirs(Box / "top/sub");
    WriteBytes(Box / "top/a.bin", Known);
    WriteBytes(Box / "top/sub/b.bin", Known);
    RunResult r = Box.Run({"-v", "-report", "-crc", "top"});
    EXPECT_NE(r.Out.find("(01)top/a.bin (os/os)\n"), std::string::npos) << r.Out;
    EXPECT_NE(
        r.Out.find("(02)top/sub/b.bin (os/os/os)\nFound 'Known' in top/sub/b.bin(os/os/os)\n"),
        std::string::npos)
        << r.Out;
    std::string dashes(50, '-');
    EXPECT_EQ(Count(Box.Report(), dashes + "\n"), 3u) << "one before each entry, folders included";
}

TEST_F(WalkTest, DepthLimit)
{
    // Folders nested so that the file lies at depth 13 and its folder at 12.
    std::string path = "n0";
    for (int i = 1; i <= 12; i++)
        path += "/n" + std::to_string(i);
    MakeDirs(Box / path);
    WriteBytes(Box / (path + "/deep.bin"), Known);
    std::string parent = path.substr(0, path.rfind('/'));
    WriteBytes(Box / (parent + "/shallow.bin"), Known);
    RunResult r = Box.Run({"-report", "-crc", "n0"});
    EXPECT_NE(r.Out.find("shallow.bin(os"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("deep.bin"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Files: 1. Checksums: 1. Found: 1."), std::string::npos) << r.Out;
    EXPECT_EQ(Count(Box.Report(), std::string(50, '-')), 14u)
        << "the depth-12 folder is still listed";
}

TEST_F(WalkTest, SpecialFilesAreNotOpened)
{
    MakeDirs(Box / "d");
    ASSERT_EQ(mkfifo((Box / "d/fifo").c_str(), 0600), 0);
    WriteBytes(Box / "d/k.bin", Known);
    RunResult r = Box.Run({"d"});
    EXPECT_EQ(r.Status, 1) << "the FIFO is said as unreadable";
    EXPECT_NE(r.Out.find("Found 'Known' in d/k.bin(os/os)"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Scanning d/fifo\n"), std::string::npos);
}

TEST_F(WalkTest, OddNamesAndUnreadableFiles)
{
    MakeDirs(Box / "d");
    // Each name, and how it is printed: a control character as \xNN.
    const std::pair<const char*, const char*> names[] = {{"with space.bin", "with space.bin"},
                                                         {"-dash.bin", "-dash.bin"},
                                                         {"new\nline.bin", "new\\x0Aline.bin"},
                                                         {"\xE9t\xE9.bin", "\xE9t\xE9.bin"}};
    for (const auto& n : names)
        WriteBytes(Box / (std::string("d/") + n.first), Known);
    WriteBytes(Box / "d/locked.bin", Known);
    chmod((Box / "d/locked.bin").c_str(), 0);
    RunResult r = Box.Run({"d"});
    EXPECT_EQ(r.Status, access((Box / "d/locked.bin").c_str(), R_OK) == 0 ? 0 : 1);
    for (const auto& n : names)
        EXPECT_NE(r.Out.find(std::string("in d/") + n.second + "(os/os)"), std::string::npos)
            << n.second;
}

TEST_F(WalkTest, LinksLoopsDevicesAndUnreadableFolders)
{
    MakeDirs(Box / "d/locked");
    WriteBytes(Box / "d/k.bin", Known);
    WriteBytes(Box / "d/locked/inner.bin", Known);
    ASSERT_EQ(symlink(".", (Box / "d/loop").c_str()), 0);         // a folder that holds itself
    ASSERT_EQ(symlink("k.bin", (Box / "d/link.bin").c_str()), 0); // followed like the file
    ASSERT_EQ(symlink("/dev/null", (Box / "d/null").c_str()), 0); // a device: never opened
    ASSERT_EQ(symlink("nowhere", (Box / "d/dangling").c_str()), 0);
    chmod((Box / "d/locked").c_str(), 0);
    // Only an unprivileged run meets the folder as unreadable.
    const bool locked = access((Box / "d/locked/inner.bin").c_str(), R_OK) != 0;

    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        RunResult r = Box.Run({"-v", "d"}, {jobs});
        EXPECT_EQ(r.Status, 1) << jobs << ": the device and the dangling link are unreadable";
        // The link back to the folder is not entered; every other entry is
        // examined once, the file behind a link under the link's name.
        EXPECT_EQ(Count(r.Out, "Found 'Known' in d/k.bin("), 1u) << jobs;
        EXPECT_EQ(Count(r.Out, "Found 'Known' in d/link.bin("), 1u) << jobs;
        EXPECT_EQ(Count(r.Out, "(01)d/null (os/os)\n"), 1u) << jobs;
        EXPECT_EQ(Count(r.Out, "(01)d/dangling (os/os)\n"), 1u) << jobs;
        EXPECT_EQ(Count(r.Out, "(01)d/loop (os/os) skipped: a folder that contains itself\n"), 1u)
            << jobs;
        EXPECT_EQ(r.Out.find("d/loop/"), std::string::npos) << jobs;
        EXPECT_EQ(Count(r.Out, "/locked/inner.bin("), locked ? 0u : 1u) << jobs;
    }
    chmod((Box / "d/locked").c_str(), 0700);
}

// Under -report -crc the walk's separator lines come before every entry, the
// walk's own lines between them; many workers print them in the order of
// one.
TEST_F(WalkTest, SeparatorsAndTheWalksOwnLinesKeepTheirOrder)
{
    MakeDirs(Box / "d/s/e");
    MakeDirs(Box / "d/t");
    WriteBytes(Box / "d/k.bin", Known);
    WriteBytes(Box / "d/s/k.bin", Known);
    WriteBytes(Box / "d/t/x.bin", {1, 2, 3});
    ASSERT_EQ(symlink(".", (Box / "d/a").c_str()), 0);
    ASSERT_EQ(symlink("..", (Box / "d/s/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (Box / "d/s/e/in").c_str()), 0);
    RunResult one = Box.Run({"-v", "-report", "-crc", "d"}, {"VORN_JOBS=1"});
    const std::string report = Box.Report();
    ASSERT_EQ(Count(report, "skipped: a folder that contains itself\n"), 3u) << report;
    ASSERT_NE(report.find(ReportSeparator() + ReportSeparator()), std::string::npos) << report;
    for (const char* jobs : {"VORN_JOBS=2", "VORN_JOBS=7"}) {
        RunResult r = Box.Run({"-v", "-report", "-crc", "d"}, {jobs});
        EXPECT_EQ(r.Out, one.Out) << jobs;
        EXPECT_EQ(Box.Report(), report) << jobs;
    }
}

// Links back up the path are cut where they lead back; a link to a folder
// beside it is walked like the folder, under the link's name.
TEST_F(WalkTest, FoldersThatContainThemselvesAreWalkedOnce)
{
    struct Case {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Links; // link, target
        size_t Skips; // lines saying a folder contains itself
    };
    const Case cases[] = {
        {"three links to itself", {{"d/a", "."}, {"d/b", "."}, {"d/c", "."}}, 3},
        {"four links to itself", {{"d/a", "."}, {"d/b", "."}, {"d/c", "."}, {"d/e", "."}}, 4},
        {"a link to the folder above", {{"d/s/up", ".."}, {"d/s/top", "../../d"}}, 2},
    };
    for (const Case& c : cases) {
        RemoveTree(Box / "d");
        MakeDirs(Box / "d/s");
        WriteBytes(Box / "d/k.bin", Known);
        for (const auto& link : c.Links)
            ASSERT_EQ(symlink(link.second.c_str(), (Box / link.first).c_str()), 0) << c.Name;
        for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=2", "VORN_JOBS=7"}) {
            RunResult r = Box.Run({"-v", "-report", "d"}, {jobs});
            EXPECT_EQ(Count(r.Out, "k.bin ("), 1u) << c.Name << " " << jobs << "\n" << r.Out;
            EXPECT_EQ(Count(r.Out, "Found 'Known' in d/k.bin(os/os)"), 1u) << c.Name << jobs;
            EXPECT_EQ(Count(r.Out, "skipped: a folder that contains itself\n"), c.Skips)
                << c.Name << " " << jobs;
            EXPECT_EQ(Count(Box.Report(), "skipped: a folder that contains itself\n"), c.Skips)
                << c.Name << " " << jobs << ": the report has every -v line";
            EXPECT_NE(r.Out.find("Files: 1. Checksums: 1. Found: 1."), std::string::npos) << c.Name;
        }
    }
    // The depth and trail are those the folder would have had.
    RunResult r = Box.Run({"-v", "d"});
    EXPECT_NE(r.Out.find("(02)d/s/up (os/os/os) skipped: a folder that contains itself\n"),
              std::string::npos)
        << r.Out;
    // Without -v nothing is said.
    r = Box.Run({"d"});
    EXPECT_EQ(r.Out.find("contains itself"), std::string::npos);
}

TEST_F(WalkTest, ALinkToASiblingFolderIsWalked)
{
    MakeDirs(Box / "d/a");
    MakeDirs(Box / "d/b");
    WriteBytes(Box / "d/b/k.bin", Known);
    ASSERT_EQ(symlink("../b", (Box / "d/a/tob").c_str()), 0);
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=3"}) {
        RunResult r = Box.Run({"d"}, {jobs});
        EXPECT_EQ(Count(r.Out, "Found 'Known' in d/b/k.bin(os/os/os)"), 1u) << r.Out;
        EXPECT_EQ(Count(r.Out, "Found 'Known' in d/a/tob/k.bin(os/os/os/os)"), 1u) << r.Out;
        EXPECT_EQ(r.Out.find("contains itself"), std::string::npos);
    }
}

// The lines of a run, sorted: the walk's order is the folder's listing.
std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Every host file or folder inside the tree that cannot be opened or listed
// gets one line on standard error, in print order, and the walk goes on;
// standard output and the report are those of a run without them, and the
// status is 1. The same with any number of workers, and with -v.
TEST_F(WalkTest, WhatCannotBeReadInsideTheTreeIsSaid)
{
    MakeDirs(Box / "d/sub/deeper");
    WriteBytes(Box / "d/k.bin", Known);
    WriteBytes(Box / "d/sub/deeper/k2.bin", Known);
    ASSERT_EQ(mkfifo((Box / "d/sub/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("nowhere", (Box / "d/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", (Box / "d/sub/loop").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", (Box / "d/null").c_str()), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un at = {};
    at.sun_family = AF_UNIX;
    const std::string sockPath = Box / "d/sock";
    ASSERT_LT(sockPath.size(), sizeof at.sun_path);
    std::copy(sockPath.begin(), sockPath.end(), at.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    std::vector<std::string> expected = {
        "Can't read 'd/dangling': No such file or directory",
        "Can't read 'd/null': not a regular file or folder",
        "Can't read 'd/sock': not a regular file or folder",
        "Can't read 'd/sub/fifo': not a regular file or folder",
        "Can't read 'd/sub/loop': Too many levels of symbolic links",
    };
    // Only an unprivileged run meets files and folders it may not read.
    WriteBytes(Box / "d/locked.bin", Known);
    MakeDirs(Box / "d/sub/shut");
    WriteBytes(Box / "d/sub/shut/inside.bin", Known);
    chmod((Box / "d/locked.bin").c_str(), 0);
    chmod((Box / "d/sub/shut").c_str(), 0);
    const bool locked = access((Box / "d/locked.bin").c_str(), R_OK) != 0;
    if (locked) {
        expected.push_back("Can't read 'd/locked.bin': Permission denied");
        expected.push_back("Can't read 'd/sub/shut': Permission denied");
    }
    std::sort(expected.begin(), expected.end());
    const std::string banner = "VORN v1.02 (c) 2026 the VORN developers\nDatabase compiled: Tue Nov 14 "
                               "22:13:20 2023\nLooking for 3 known images.\n\n";

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"d"}, {"-report", "-crc", "d"}, {"-v", "d"}}) {
        std::string firstErr;
        for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=2", "VORN_JOBS=8"}) {
            SCOPED_TRACE(args[0] + " " + jobs);
            RunResult r = Box.Run(args, {jobs});
            EXPECT_EQ(r.Status, 1);
            ASSERT_EQ(r.Err.rfind(banner, 0), 0u) << r.Err;
            EXPECT_EQ(SortedLines(r.Err.substr(banner.size())), expected) << r.Err;
            // Print order: the same whatever the workers.
            if (firstErr.empty())
                firstErr = r.Err;
            EXPECT_EQ(r.Err, firstErr);
            EXPECT_EQ(r.Out.find("Can't read"), std::string::npos) << r.Out;
            EXPECT_EQ(Count(r.Out, "Found 'Known' in d/"), locked ? 2u : 4u)
                << "the walk goes on\n" << r.Out;
            if (args[0] == "-report") {
                EXPECT_EQ(Box.Report().find("Can't read"), std::string::npos) << Box.Report();
            }
        }
    }
    // Standard output is that of the tree without them, but for their
    // Scanning lines.
    const RunResult with = Box.Run({"d"});
    std::vector<std::string> gone = {"d/sub/fifo", "d/dangling", "d/sub/loop", "d/null", "d/sock"};
    if (locked)
        gone.push_back("d/locked.bin");
    chmod((Box / "d/sub/shut").c_str(), 0700);
    for (const std::string& path : gone)
        unlink((Box / path).c_str());
    if (locked)
        RemoveTree(Box / "d/sub/shut");
    const RunResult without = Box.Run({"d"});
    EXPECT_EQ(without.Status, 0);
    EXPECT_EQ(without.Err, banner);
    std::string kept;
    std::istringstream in(with.Out);
    for (std::string line; std::getline(in, line);)
        if (std::find(gone.begin(), gone.end(), line.substr(std::min(line.size(), size_t(9)))) == gone.end())
            kept += line + "\n";
    const size_t files = gone.size();
    EXPECT_EQ(kept.substr(0, kept.rfind("\nFiles: ")), without.Out.substr(0, without.Out.rfind("\nFiles: ")))
        << files;
    close(sock);
}

// Under a limit on open files that leaves the walk no descriptor for the
// files of a folder, or for a folder below it, each is said as unreadable
// once it has waited in vain, and the run ends with status 1: it never
// reports a tree it could not read as read whole.
TEST_F(WalkTest, WhatNoDescriptorIsLeftForIsSaid)
{
    // The sanitizers' runtime checks an object's type through a pipe of
    // its own: starved of descriptors, it takes every object for a bad one.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build cannot run without spare descriptors";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer build cannot run without spare descriptors";
#endif
#endif
    MakeDirs(Box / "d/sub");
    WriteBytes(Box / "d/a.bin", Known);
    WriteBytes(Box / "d/b.bin", Known);
    WriteBytes(Box / "d/sub/c.bin", Known);
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=8"}) {
        SCOPED_TRACE(jobs);
        const RunResult r = Box.Run({"d"}, {jobs}, 0, 4);
        EXPECT_EQ(r.Status, 1) << r.Err;
        EXPECT_EQ(Count(r.Out, "Found 'Known'"), 0u) << r.Out;
        // Whatever the walk could not open is said, file or folder.
        for (const char* path : {"d/a.bin", "d/b.bin"})
            EXPECT_NE(r.Err.find(std::string("Can't read '") + path + "': Too many open files\n"),
                      std::string::npos)
                << r.Err;
        EXPECT_EQ(Count(r.Err, "Can't read 'd/sub"), 1u) << r.Err;
    }
}

// Records the lines said as unreadable.
class CantReadCapture : public OrderedAction {
public:
    std::string Lines;
    void Run(const std::string& record) override { Lines += record; }
};

// A file listed as a file and replaced by a FIFO before its turn is not
// waited on (nobody would ever write to it): it is said as unreadable.
TEST(WalkFiles, AFileReplacedByAFifoAfterTheListingIsNotWaitedOn)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "was.bin").c_str(), 0600), 0);
    Database db;
    TempFolder temp;
    CantReadCapture cantRead;
    RunSettings settings;
    settings.CantRead = &cantRead;
    CaptureSink sink;
    RunContext ctx(settings, db, sink, temp);
    AheadGroup group;
    group.Files[0].HostPath = dir / "was.bin";
    group.Files[0].Kind = PathKind::File; // as the listing said
    ReadAhead(settings, db, 0, 1, group, 1, true);
    Identify(ctx, 0, "os/os", "d/was.bin", dir / "was.bin", 1, &group.Files[0]);
    EXPECT_EQ(sink.Out, "Scanning d/was.bin\n");
    EXPECT_EQ(cantRead.Lines, "Can't read 'd/was.bin': not a regular file or folder\n");
}

} // namespace

