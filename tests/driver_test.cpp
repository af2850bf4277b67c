#include "command.h"
#include "driver/driver.h"
#include "engine/engine.h"
#include "runner.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUsageHead[] = "VORN v1.02";

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Runs `program` (found through PATH when it holds no '/') with `args`, in
// an environment of TZ=UTC and `env` alone.
RunResult Spawn(const std::string& program, std::vector<std::string> args,
                std::vector<std::string> env)
{
    ScratchDir dir;
    const std::string outPath = dir / "out", errPath = dir / "err";
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    RunResult r;
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    env.push_back("TZ=UTC");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    // posix_spawnp looks in the PATH of the caller: the child's is set here.
    std::string path = program;
    if (program.find('/') == std::string::npos)
        for (const std::string& e : env)
            if (e.rfind("PATH=", 0) == 0)
                path = e.substr(5) + "/" + program;
    pid_t pid;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out);
    close(err);
    if (rc != 0)
        return r;
    r.Status = VornSandbox::Wait(pid);
    Bytes o = ReadBytes(outPath), e = ReadBytes(errPath);
    r.Out.assign(o.begin(), o.end());
    r.Err.assign(e.begin(), e.end());
    return r;
}

class DriverTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so files, reports and damaged databases of
    // one test don't reach another.
    VornSandbox Box;
    // The one image the database knows. Tests write it under other names and in other folders to
    // see it found there.
    Bytes Known = Pattern(700, 42);

    void SetUp() override
    {
        // The two category bits come out as "[game, demo]" and the last argument as "(desc)" in
        // the Found lines. The contents of other.bin have no entry, so a run over both files finds
        // one.
        Box.Database({EntryFor(Known, "Known One", kCatGame | kCatDemo, "desc")});
        WriteBytes(Box / "known.bin", Known);
        WriteBytes(Box / "other.bin", Pattern(300, 1));
    }
};

TEST_F(DriverTest, UsageAndInvalidSwitches)
{
    // Either Usage is true and the help is expected, or Invalid names the argument that must be
    // refused.
    struct Case {
        std::vector<std::string> Args;
        bool Usage;
        std::string Invalid;
    };
    // Arguments are judged from left to right: "-x -help" stops at -x, while "-help -x" shows the
    // help. Case counts, and a longer word such as -helpme is not taken for -help. A valid switch
    // without a path, as with -crc alone, leads to the usage text too.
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
        // Asking for help ends with the same status as a mistake, since nothing was scanned in
        // either case.
        EXPECT_EQ(r.Status, 1);
        if (c.Usage) {
            // Finding the text at position 0 with rfind limited to 0 is a test for "starts with".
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
    // Names found in the walk are joined to the path as given, hence "./known.bin". A file inside
    // a folder shows "(os/os)", one named directly shows "(os)".
    RunResult r = Box.Run({"."});
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("Scanning ./known.bin\nFound 'Known One' (desc) [game, demo] in "
                         "./known.bin(os/os)\n"),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("Scanning ./other.bin\n"), std::string::npos);
    // The totals line is 35 characters long with both newlines. Change the number along with the
    // text; output shorter than that makes substr throw.
    EXPECT_EQ(r.Out.substr(r.Out.size() - 35), "\nFiles: 2. Checksums: 2. Found: 1.\n") << r.Out;
    // SetUp passes no compile time, so the date is the sandbox's default.
    EXPECT_EQ(r.Err, "VORN v1.02 (c) 2026 the VORN developers\nDatabase compiled: Tue Nov 14 "
                     "22:13:20 2023\nLooking for 1 known images.\n\n");
    EXPECT_FALSE(PathExists(Box / "report.rep")) << "no report file without -report";
}

TEST_F(DriverTest, ReportAfterThePaths)
{
    RunResult r = Box.Run({"known.bin", "other.bin", "-report"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "Scanning known.bin\nFound 'Known One' (desc) [game, demo] in "
                     "known.bin(os)\nScanning other.bin\n\nFiles: 2. Checksums: 2. Found: 1.\n");
    EXPECT_EQ(Box.Report(), "VORN v1.02 (c) 2026 the VORN developers\nDatabase compiled: Tue Nov "
                            "14 22:13:20 2023\nLooking for 1 known images.\n\nknown.bin\nFound "
                            "'Known One' (desc) [game, demo] in known.bin(os)\nother.bin\n\nFiles: 2. "
                            "Checksums: 2. Found: 1.\n");
}

// Every path is identified in turn, as it would be alone: one banner, one
// totals line counting them all, and the worst status. The word after
// -rebuild or -db is that switch's, never a path.
TEST_F(DriverTest, EveryPathGivenIsScannedInTurn)
{
    MakeDirs(Box / "tree/sub");
    WriteBytes(Box / "tree/sub/k.bin", Known);
    WriteBytes(Box / "tree/z.bin", Pattern(100, 3));
    const std::string banner = "VORN v1.02 (c) 2026 the VORN developers\nDatabase compiled: Tue Nov 14 "
                               "22:13:20 2023\nLooking for 1 known images.\n\n";
    // Each path alone, for the expected output of several.
    auto alone = [&](const std::string& path, const char* jobs) {
        std::string out = Box.Run({path}, {jobs}).Out;
        return out.substr(0, out.rfind("\nFiles: "));
    };
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        SCOPED_TRACE(jobs);
        const std::string each = alone("known.bin", jobs) + alone("tree", jobs) + alone("other.bin", jobs);
        RunResult r = Box.Run({"known.bin", "tree", "other.bin"}, {jobs});
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Out, each + "\nFiles: 4. Checksums: 4. Found: 2.\n");
        EXPECT_EQ(r.Err, banner);

        // A path that cannot be read, among others: all are scanned, each
        // unreadable one is said after the totals in turn, and the status is 2.
        r = Box.Run({"gone1", "known.bin", "gone2/"}, {jobs});
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Out, "Scanning gone1\nScanning known.bin\nFound 'Known One' (desc) [game, demo] in "
                         "known.bin(os)\nScanning gone2\n\nFiles: 3. Checksums: 3. Found: 1.\n");
        EXPECT_EQ(r.Err, banner + "Can't read 'gone1': No such file or directory\nCan't read 'gone2/': "
                                  "No such file or directory\n");
    }

    // -rebuild takes the word after it, and the scanned paths are all
    // checked against it.
    RunResult r = Box.Run({"-rebuild", "out", "known.bin", "tree"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.find("out"), std::string::npos) << r.Out;
    EXPECT_EQ(ListDir(Box / "out").size(), 1u) << "the two finds are one image";
    EXPECT_NE(r.Err.find("1 written, 1 already there"), std::string::npos) << r.Err;
    r = Box.Run({"-rebuild", "tree/sub", "known.bin", "tree"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find("The rebuild folder 'tree/sub' lies inside the scanned path 'tree': nothing "
                         "is scanned.\n"),
              std::string::npos)
        << r.Err;
    // As does -db, the file it names is no path either.
    WriteBytes(Box / "own.dat", ReadBytes(Box.Bin + "/vorn.dat"));
    r = Box.Run({"known.bin", "-db", "own.dat", "other.bin"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out.find("own.dat"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("\nFiles: 2. Checksums: 2. Found: 1.\n"), std::string::npos) << r.Out;
    for (const char* last : {"-db", "/db"}) {
        r = Box.Run({"known.bin", last});
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Out, std::string("Missing file after: ") + last + "\n");
    }
}

// -db F, else VORN_DB, else the database beside the real program: a link to
// the program finds the one beside what it leads to.
TEST_F(DriverTest, WhereTheDatabaseIsFound)
{
    const std::string other = Box.Dir / "elsewhere.dat";
    VornSandbox second;
    second.Database({EntryFor(Pattern(300, 1), "Other One")});
    WriteBytes(other, ReadBytes(second.Bin + "/vorn.dat"));
    struct Case {
        std::vector<std::string> Args;
        std::vector<std::string> Env;
        const char* Found; // in other.bin
    };
    const Case cases[] = {
        {{"other.bin"}, {}, nullptr},
        {{"-db", other, "other.bin"}, {}, "Other One"},
        {{"other.bin", "/db", other}, {}, "Other One"},
        {{"other.bin"}, {"VORN_DB=" + other}, "Other One"},
        {{"-db", Box.Bin + "/vorn.dat", "other.bin"}, {"VORN_DB=" + other}, nullptr},
    };
    for (const Case& c : cases) {
        RunResult r = Box.Run(c.Args, c.Env);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out.find("Found '") != std::string::npos, c.Found != nullptr) << r.Out;
        if (c.Found) {
            EXPECT_NE(r.Out.find(std::string("Found '") + c.Found + "'"), std::string::npos) << r.Out;
        }
    }

    // The program copied into a folder of its own with its database; a link
    // to it from elsewhere, and a start through PATH by its name alone.
    const std::string real = Box.Dir / "opt", links = Box.Dir / "links";
    MakeDirs(real);
    MakeDirs(links);
    WriteBytes(real + "/vorn", ReadBytes(VORN_EXE));
    ASSERT_EQ(chmod((real + "/vorn").c_str(), 0755), 0);
    WriteBytes(real + "/vorn.dat", ReadBytes(other));
    ASSERT_EQ(symlink((real + "/vorn").c_str(), (links + "/vorn").c_str()), 0);
    for (const std::string& program : {links + "/vorn", std::string("vorn")}) {
        RunResult r = Spawn(program, {Box / "other.bin"}, {"PATH=" + links});
        EXPECT_EQ(r.Status, 0) << program << r.Err;
        EXPECT_NE(r.Out.find("Found 'Other One'"), std::string::npos) << program << r.Out;
    }
    // With none beside it (and none installed), the one beside the real
    // program is the one it cannot load.
    unlink((real + "/vorn.dat").c_str());
    if (!PathExists(VORN_INSTALLED_DB)) {
        RunResult r = Spawn(links + "/vorn", {Box / "other.bin"}, {});
        EXPECT_EQ(r.Status, 255);
        EXPECT_NE(r.Err.find("Can't load database file '" + real + "/vorn.dat'!"), std::string::npos)
            << r.Err;
    }
    // The sandbox's link leads to the build's program, beside the bundled
    // database, not the test's beside the link.
    RunResult r = Box.Run({"other.bin"}, {"VORN_DB="});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err.find("Looking for 1 known images."), std::string::npos) << r.Err;
}

TEST_F(DriverTest, CompileTimeDayBelowTenHasTwoSpaces)
{
    // Replaces the database from SetUp. The day is padded to two columns with a space, not a zero,
    // which a date from the 10th on would not show.
    Box.Database({}, 1704153600); // 2024-01-02 00:00 UTC
    RunResult r = Box.Run({"known.bin"});
    EXPECT_NE(r.Err.find("Database compiled: Tue Jan  2 00:00:00 2024\n"), std::string::npos) << r.Err;
}

TEST_F(DriverTest, AbsolutePathsAreNotSwitches)
{
    // It begins with '/', as a switch may, but something exists under that name, so it is taken as
    // a path. The usage test has the opposite case.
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
        {"magic", [](Bytes& f) { f[1] = 'x'; }, "'%' is not a VORN database."},
        {"DAT", [](Bytes& f) { f = Text("clrmamepro (\n\tname \"Atari\"\n)\ngame (\n"); },
         "'%' is not a VORN database: it looks like a DAT file, which vorn-mkdb makes into a "
         "database."},
        {"XML DAT", [](Bytes& f) { f = Text("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<datafile>\n"); },
         "'%' is not a VORN database: it looks like a DAT file, which vorn-mkdb makes into a "
         "database."},
        {"empty", [](Bytes& f) { f.clear(); }, "'%' is not a VORN database: it is empty."},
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
        std::string reason = c.Reason;
        if (reason.find('%') != std::string::npos)
            reason.replace(reason.find('%'), 1, Box.Bin + "/vorn.dat");
        EXPECT_NE(r.Err.find("Can't load database file '" + Box.Bin + "/vorn.dat'!\n\tBecause: " +
                             reason + "\n"),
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
    EXPECT_EQ(DatabaseBeside("/opt/vorn/bin/vorn"), "/opt/vorn/bin/vorn.dat");
    EXPECT_EQ(DatabaseBeside("./vorn"), "./vorn.dat");
    EXPECT_EQ(DatabaseBeside("vorn"), "vorn.dat");
    // -db first, whatever the name the program was started by.
    EXPECT_EQ(DatabasePath("my.dat", "vorn"), "my.dat");
}

TEST_F(DriverTest, BackslashesOnTheCommandLine)
{
    MakeDirs(Box / "GAMES");
    WriteBytes(Box / "GAMES/k.bin", Known);
    // The argument is GAMES with one backslash at its end. It must be turned and dropped before
    // the walk, or the entry would read "GAMES//k.bin".
    RunResult r = Box.Run({"GAMES\\"});
    EXPECT_NE(r.Out.find("in GAMES/k.bin(os/os)"), std::string::npos) << r.Out;
}

// The path given on the command line must be readable: standard output is
// that of any run (the Scanning line and the totals), standard error says
// why not, with the path as typed, and the status is 2. Paths deeper in the
// tree that cannot be read are said in the walk, and make the status 1.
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

    // Readable: a file, an empty folder; a folder holding what cannot be read.
    MakeDirs(Box / "empty");
    for (const char* path : {"known.bin", "empty"}) {
        RunResult r = Box.Run({path});
        EXPECT_EQ(r.Status, 0) << path;
        EXPECT_EQ(r.Err, banner) << path;
    }
    for (const char* path : {"tree", "tree/"}) {
        RunResult r = Box.Run({path});
        EXPECT_EQ(r.Status, 1) << path;
        EXPECT_EQ(r.Err.size(), banner.size() + 53 + 54) << r.Err;
        EXPECT_NE(r.Err.find("Can't read 'tree/fifo': not a regular file or folder\n"),
                  std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("Can't read 'tree/dangling': No such file or directory\n"),
                  std::string::npos) << r.Err;
    }
    // What cannot be read inside a tree does not hide a path that cannot be
    // read at all: that one's status wins.
    RunResult both = Box.Run({"tree", "nothere"});
    EXPECT_EQ(both.Status, 2);
    RunResult r = Box.Run({"-report", "nothere"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(Box.Report().find("Can't read"), std::string::npos) << "said on standard error only";
}

TEST_F(DriverTest, TheRootFolderIsScanned)
{
    // The jobs setting is tried with one and with several, as the result must not depend on it.
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        SCOPED_TRACE(jobs);
        int out[2];
        // Close-on-exec keeps the parent's descriptors, above all the read end, from staying open
        // in the program that is started.
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        int err = open((Box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        pid_t pid = Box.Start({"/"}, {jobs}, out[1], err);
        // With this copy of the write end left open, the read below would never see the end of the
        // pipe if the program died early.
        close(out[1]);
        close(err);
        ASSERT_GT(pid, 0);
        // The first line names something under the root; the rest of the
        // machine is not waited for.
        std::string line;
        // Reads byte by byte and stops at the newline, at the end of the pipe or at 4096
        // characters, so output without a newline can't keep it going.
        for (char c; line.size() < 4096 && read(out[0], &c, 1) == 1 && c != '\n';)
            line += c;
        kill(pid, SIGTERM);
        // Closed before waiting, so that the program can't stay blocked on a full pipe. Its status
        // is ignored, as it was killed.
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
            // Only known.bin and other.bin may be counted; a report taken into the walk would make
            // it three files.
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
    // The target is relative to the folder of the link. As the link is called "rep", leaving out
    // files by the name report.rep would not be enough.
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
    // The complaint stands between the first banner line and the database lines, so the report is
    // created before the database is loaded.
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
    // Waiting comes before the file is read, so that all of the program's standard error is in it.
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
                            " VORN_DB=" + Quote(box.Bin + "/vorn.dat") + " TZ=UTC " + line + " 2>" + Quote(box.Dir / "stderr") + " " + closing;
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
