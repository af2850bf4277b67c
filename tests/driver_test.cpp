#include "command.h"
#include "driver/driver.h"
#include "engine/engine.h"
#include "runner.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUsageHead[] = "VORN v1.02";

class DriverTest : public ::testing::Test {
protected:
    VornSandbox Box;
    Bytes Known = Pattern(700, 42);

    void SetUp() override
    {
        Box.Database({EntryFor(Known, "Known One", kCatGame | kCatDemo, "desc")});
        WriteBytes(Box / "known.bin", Known);
        WriteBytes(Box / "other.bin", Pattern(300, 1));
    }
};

TEST_F(DriverTest, UsageAndInvalidSwitches)
{
    struct Case {
        std::vector<std::string> Args;
        bool Usage;
        std::string Invalid;
    };
    const Case cases[] = {
        {{}, true, ""},
        {{"-crc"}, true, ""},
        {{"-help"}, true, ""},
        {{"/?"}, true, ""},
        {{"/x"}, false, "/x"},
        {{"-x", "-help"}, false, "-x"},
        {{"-help", "-x"}, true, ""},
        {{"-Help"}, false, "-Help"},
        {{"-helpme", "known.bin"}, false, "-helpme"},
        {{"/no/such/folder/known.bin"}, false, "/no/such/folder/known.bin"},
    };
    for (const Case& c : cases) {
        RunResult r = Box.Run(c.Args);
        EXPECT_EQ(r.Status, 1);
        if (c.Usage) {
            EXPECT_EQ(r.Out.rfind(kUsageHead, 0), 0u) << r.Out;
            EXPECT_NE(r.Out.find("Usage:  VORN [options] path\n-help       -this help\n-crc        "
                                 "-print checksums\n-verbose    -verbose\n-thorough   -thorough "
                                 "checksum testing\n-report     -create report\n"),
                      std::string::npos)
                << r.Out;
        } else if (c.Invalid[0] == '/') {
            // Perhaps meant as a path: it is said that none exists.
            EXPECT_EQ(r.Out, "Invalid switch: " + c.Invalid + "\nNo file or folder '" + c.Invalid +
                                 "' exists either.\n");
        } else {
            EXPECT_EQ(r.Out, "Invalid switch: " + c.Invalid + "\n");
        }
        EXPECT_EQ(r.Err, "");
        EXPECT_FALSE(PathExists(Box / "report.rep"));
    }
}

TEST_F(DriverTest, RunOverAFolder)
{
    RunResult r = Box.Run({"."});
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("Scanning ./known.bin\nFound 'Known One' (desc) [game, demo] in "
                         "./known.bin(os/os)\n"),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("Scanning ./other.bin\n"), std::string::npos);
    EXPECT_EQ(r.Out.substr(r.Out.size() - 35), "\nFiles: 2. Checksums: 2. Found: 1.\n") << r.Out;
    EXPECT_EQ(r.Err, "VORN v1.02 (c) 2026 the VORN developers\nDatabase compiled: Tue Nov 14 "
                     "22:13:20 2023\nLooking for 1 known images.\n\n");
    EXPECT_FALSE(PathExists(Box / "report.rep")) << "no report file without -report";
}

TEST_F(DriverTest, ReportAfterThePathAndOnlyTheFirstPath)
{
    RunResult r = Box.Run({"known.bin", "other.bin", "-report"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "Scanning known.bin\nFound 'Known One' (desc) [game, demo] in "
                     "known.bin(os)\n\nFiles: 1. Checksums: 1. Found: 1.\n");
    EXPECT_EQ(Box.Report(), "VORN v1.02 (c) 2026 the VORN developers\nDatabase compiled: Tue Nov "
                            "14 22:13:20 2023\nLooking for 1 known images.\n\nknown.bin\nFound "
                            "'Known One' (desc) [game, demo] in known.bin(os)\n\nFiles: 1. "
                            "Checksums: 1. Found: 1.\n");
}

TEST_F(DriverTest, CompileTimeDayBelowTenHasTwoSpaces)
{
    Box.Database({}, 1704153600); // 2024-01-02 00:00 UTC
    RunResult r = Box.Run({"known.bin"});
    EXPECT_NE(r.Err.find("Database compiled: Tue Jan  2 00:00:00 2024\n"), std::string::npos) << r.Err;
}

TEST_F(DriverTest, AbsolutePathsAreNotSwitches)
{
    std::string abs = Box / "known.bin";
    RunResult r = Box.Run({abs});
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("Found 'Known One' (desc) [game, demo] in " + abs + "(os)"), std::string::npos) << r.Out;
}

TEST_F(DriverTest, MissingOrDamagedDatabase)
{
    struct Case {
        const char* What;
        std::function<void(Bytes&)> Damage;
        const char* Reason;
    };
    const Case cases[] = {
        {"magic", [](Bytes& f) { f[1] = 'x'; }, "Invalid magic."},
        {"version", [](Bytes& f) { f[4] = 3; }, "Invalid version. Expecting 00010002. Got 00010003."},
        {"checksum", [](Bytes& f) { f[f.size() - 3] ^= 1; }, "Invalid checksum."},
        {"zlib", [](Bytes& f) { f[20] = 0; }, "Decompression error -3."},
    };
    const Bytes good = ReadBytes(Box.Bin + "/vorn.dat");
    for (const Case& c : cases) {
        Bytes bad = good;
        c.Damage(bad);
        WriteBytes(Box.Bin + "/vorn.dat", bad);
        RunResult r = Box.Run({"-report", "known.bin"});
        EXPECT_EQ(r.Status, 255) << c.What;
        EXPECT_EQ(r.Out, "") << "the path is not examined";
        EXPECT_NE(r.Err.find("Can't load database file '" + Box.Bin + "/vorn.dat'!\n\tBecause: " +
                             c.Reason + "\n"),
                  std::string::npos)
            << r.Err;
        EXPECT_EQ(Box.Report(), "") << "the report stays empty";
    }
    unlink((Box.Bin + "/vorn.dat").c_str());
    RunResult r = Box.Run({"known.bin"});
    EXPECT_EQ(r.Status, 255);
    EXPECT_NE(r.Err.find("Can't load database file"), std::string::npos);
}

TEST(Driver, PathNormalisation)
{
    EXPECT_EQ(NormalisePath("C:\\GAMES\\"), "C:/GAMES");
    EXPECT_EQ(NormalisePath("dir//"), "dir/");
    EXPECT_EQ(NormalisePath("a/b"), "a/b");
    // The root folder is a path like any other; its entries have one '/'.
    EXPECT_EQ(NormalisePath("/"), "/");
    EXPECT_EQ(NormalisePath("//"), "/");
    EXPECT_EQ(NormalisePath("\\"), "/");
    EXPECT_EQ(EntryPath("/", "bin"), "/bin");
    EXPECT_EQ(EntryPath("a", "b"), "a/b");
    EXPECT_EQ(EntryPath("a/", "b"), "a//b");
    EXPECT_EQ(DatabasePath("/opt/vorn/bin/vorn"), "/opt/vorn/bin/vorn.dat");
    EXPECT_EQ(DatabasePath("./vorn"), "./vorn.dat");
    // Without a '/', the folder of the running program.
    std::string self = DatabasePath("vorn");
    EXPECT_EQ(self.substr(self.size() - 9), "/vorn.dat");
    EXPECT_EQ(self[0], '/');
}

TEST_F(DriverTest, BackslashesOnTheCommandLine)
{
    MakeDirs(Box / "GAMES");
    WriteBytes(Box / "GAMES/k.bin", Known);
    RunResult r = Box.Run({"GAMES\\"});
    EXPECT_NE(r.Out.find("in GAMES/k.bin(os/os)"), std::string::npos) << r.Out;
}

// The path given on the command line must be readable: standard output is
// that of any run (the Scanning line and the totals), standard error says
// why not, with the path as typed, and the status is 2. Paths deeper in the
// tree that cannot be read are no error of the run.
TEST_F(DriverTest, APathThatCannotBeReadIsAnError)
{
    ASSERT_EQ(mkfifo((Box / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("loop", (Box / "loop").c_str()), 0);
    MakeDirs(Box / "tree");
    WriteBytes(Box / "tree/known.bin", Known);
    ASSERT_EQ(mkfifo((Box / "tree/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("nowhere", (Box / "tree/dangling").c_str()), 0);
    const std::string banner = "VORN v1.02 (c) 2026 the VORN developers\nDatabase compiled: Tue Nov 14 "
                               "22:13:20 2023\nLooking for 1 known images.\n\n";
    struct Case {
        std::string Path;
        const char* Shown; // in the Scanning line
        const char* Reason;
    };
    std::vector<Case> cases = {
        {"nothere", "nothere", "No such file or directory"},
        {"nothere/", "nothere", "No such file or directory"},
        {"known.bin/inside", "known.bin/inside", "Not a directory"},
        {"loop", "loop", "Too many levels of symbolic links"},
        {"fifo", "fifo", "not a regular file or folder"},
        {"/dev/null", "/dev/null", "not a regular file or folder"},
    };
    if (geteuid() != 0) { // the superuser reads everything
        WriteBytes(Box / "locked.bin", Known);
        chmod((Box / "locked.bin").c_str(), 0);
        cases.push_back({"locked.bin", "locked.bin", "Permission denied"});
    }
    for (const Case& c : cases) {
        RunResult r = Box.Run({c.Path});
        EXPECT_EQ(r.Status, 2) << c.Path;
        EXPECT_EQ(r.Out, std::string("Scanning ") + c.Shown + "\n\nFiles: 1. Checksums: 1. Found: 0.\n")
            << c.Path;
        EXPECT_EQ(r.Err, banner + "Can't read '" + c.Path + "': " + c.Reason + "\n") << c.Path;
    }

    // Readable: a file, a folder (holding what cannot be read), an empty folder.
    MakeDirs(Box / "empty");
    for (const char* path : {"known.bin", "tree", "tree/", "empty"}) {
        RunResult r = Box.Run({path});
        EXPECT_EQ(r.Status, 0) << path;
        EXPECT_EQ(r.Err, banner) << path;
    }
    RunResult r = Box.Run({"-report", "nothere"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(Box.Report().find("Can't read"), std::string::npos) << "said on standard error only";
}

TEST_F(DriverTest, TheRootFolderIsScanned)
{
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        SCOPED_TRACE(jobs);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        int err = open((Box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        pid_t pid = Box.Start({"/"}, {jobs}, out[1], err);
        close(out[1]);
        close(err);
        ASSERT_GT(pid, 0);
        // The first line names something under the root; the rest of the
        // machine is not waited for.
        std::string line;
        for (char c; line.size() < 4096 && read(out[0], &c, 1) == 1 && c != '\n';)
            line += c;
        kill(pid, SIGTERM);
        close(out[0]);
        VornSandbox::Wait(pid);
        EXPECT_EQ(line.rfind("Scanning /", 0), 0u) << line;
        EXPECT_NE(line.rfind("Scanning //", 0), 0u) << line;
    }
}

TEST_F(DriverTest, TheReportIsLeftOutOfTheWalk)
{
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        // The second run meets the report of the first as well as its own.
        for (int run = 0; run < 2; run++) {
            SCOPED_TRACE(std::string(jobs) + " run " + std::to_string(run));
            RunResult r = Box.Run({"-report", "-crc", "."}, {jobs});
            EXPECT_EQ(r.Status, 0);
            EXPECT_EQ(r.Out.find("report.rep"), std::string::npos) << r.Out;
            EXPECT_EQ(Box.Report().find("report.rep"), std::string::npos) << Box.Report();
            EXPECT_NE(r.Out.find("\nFiles: 2. Checksums: 2. Found: 1.\n"), std::string::npos) << r.Out;
        }
    }
    // Named on the command line, it is left out too.
    RunResult r = Box.Run({"-report", "report.rep"});
    EXPECT_EQ(r.Out, "\nFiles: 0. Checksums: 0. Found: 0.\n");
    // Reached through a link in the tree: the file opened is the report.
    MakeDirs(Box / "linked");
    ASSERT_EQ(symlink("../report.rep", (Box / "linked/rep").c_str()), 0);
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        SCOPED_TRACE(jobs);
        RunResult linked = Box.Run({"-report", "-crc", "-v", "linked"}, {jobs});
        EXPECT_EQ(linked.Status, 0);
        EXPECT_EQ(linked.Out.find("linked/rep"), std::string::npos) << linked.Out;
        EXPECT_NE(linked.Out.find("\nFiles: 0. Checksums: 0. Found: 0.\n"), std::string::npos)
            << linked.Out;
    }
}

TEST_F(DriverTest, AReportThatCannotBeCreatedIsSaidAndTheRunGoesOn)
{
    MakeDirs(Box / "report.rep"); // a folder: no file of that name can be made
    RunResult without = Box.Run({"known.bin"});
    RunResult r = Box.Run({"-report", "known.bin"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, without.Out);
    EXPECT_EQ(r.Err, "VORN v1.02 (c) 2026 the VORN developers\nCan't create the report file "
                     "'report.rep': Is a directory. The run goes on without -report.\nDatabase "
                     "compiled: Tue Nov 14 22:13:20 2023\nLooking for 1 known images.\n\n");
}

TEST_F(DriverTest, OutputThatCannotBeWrittenFailsTheRun)
{
    // The report on a full device: the run goes on, then says so and fails.
    ASSERT_EQ(symlink("/dev/full", (Box / "report.rep").c_str()), 0);
    RunResult r = Box.Run({"-report", "known.bin"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("Can't write the report file 'report.rep' whole: it is cut short.\n"),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Out.find("Found: 1."), std::string::npos) << r.Out;
    // Standard output on a full device.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int err = open((Box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    pid_t pid = Box.Start({"known.bin"}, {}, full, err);
    close(full);
    close(err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(VornSandbox::Wait(pid), 2);
    Bytes said = ReadBytes(Box.Dir / "stderr");
    EXPECT_NE(std::string(said.begin(), said.end()).find("Can't write standard output"),
              std::string::npos);
}

// Runs `line` through the shell in the sandbox's working folder, with the
// environment a sandbox run has, standard error to Dir/stderr, and then the
// redirections `closing` (such as ">&-"). The exit status.
int RunShell(const VornSandbox& box, const std::string& line, const std::string& closing = "")
{
    const std::string cmd = "cd " + Quote(box.Work) + " && TMPDIR=" + Quote(box.Tmp) +
                            " TZ=UTC " + line + " 2>" + Quote(box.Dir / "stderr") + " " + closing;
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Standard input, output or error closed when a run starts are opened on
// /dev/null: no file the run opens takes their place, so what is written to
// them never reaches a rebuilt image or the report.
TEST(Driver, ClosedStandardFilesTakeNothingOfTheRun)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    std::vector<Bytes> files;
    MakeDirs(box / "d");
    for (int i = 0; i < 200; i++) {
        files.push_back(Pattern(size_t(300 + i), uint32_t(500 + i)));
        files.back()[0] = 0x55; // no binary load file, no image
        WriteBytes(box / ("d/f" + std::to_string(i) + ".bin"), files.back());
        char name[16];
        std::snprintf(name, sizeof name, "Name %03d", i);
        entries.push_back(EntryFor(files.back(), name));
    }
    box.Database(entries);
    const std::string vorn = Quote(box.Bin + "/vorn");
    ASSERT_EQ(RunShell(box, vorn + " -report d >/dev/null"), 0);
    const std::string report = box.Report();
    const struct {
        const char* Closed;
        const char* Jobs;
        bool Report;
    } cases[] = {{"<&- >&-", "1", false}, {"<&- >&-", "3", false}, {">&-", "1", true},
                 {">&- 2>&-", "1", true}, {"<&- >&- 2>&-", "3", true}};
    int run = 0;
    for (const auto& c : cases) {
        const std::string out = "out" + std::to_string(run++);
        const std::string what = std::string(c.Closed) + " VORN_JOBS=" + c.Jobs;
        MakeDirs(box / out);
        std::remove((box / "report.rep").c_str());
        const int status = RunShell(box,
                                    "VORN_JOBS=" + std::string(c.Jobs) + " " + vorn +
                                        (c.Report ? " -report" : "") + " -rebuild " + out + " d",
                                    c.Closed);
        EXPECT_EQ(status, 0) << what;
        if (c.Report) {
            EXPECT_TRUE(box.Report() == report) << what << "\n" << box.Report();
        }
        for (int i = 0; i < 200; i++) {
            char name[32];
            std::snprintf(name, sizeof name, "/Name %03d.bin", i);
            EXPECT_TRUE(ReadBytes(box / (out + name)) == files[size_t(i)]) << what << " " << name;
        }
    }
    // The database compiler: a listing written to a closed standard output
    // is written to /dev/null, as it would be with >/dev/null.
    const std::string dump = Quote(VORN_MKDB_EXE) + " --dump " + Quote(box.Bin + "/vorn.dat");
    EXPECT_EQ(RunShell(box, dump, ">&-"), 0);
    const Bytes said = ReadBytes(box.Dir / "stderr");
    EXPECT_EQ(std::string(said.begin(), said.end()), "");
}

} // namespace
