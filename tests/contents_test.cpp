// -list and -extract: the files of every disk, tape and archive listed with
// their attributes, and written under a folder at their display paths.
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "builder/tapes.h"
#include "output/list.h"
#include "runner.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Lines(const std::string& text, const std::string& start)
{
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at + 1);
        if (line.compare(0, start.size(), start) == 0)
            kept += line;
        at = end + 1;
    }
    return kept;
}

// The output without the listing's lines: headers and entry lines (which
// begin with the right-aligned size column).
std::string WithoutListing(const std::string& text)
{
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at + 1);
        if (line.rfind("Contents of ", 0) != 0 && line.rfind("   ", 0) != 0)
            kept += line;
        at = end + 1;
    }
    return kept;
}

// Every regular file under `dir`, by its path below it.
void Walk(const std::string& dir, const std::string& below, std::map<std::string, Bytes>& files)
{
    for (const std::string& name : ListDir(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            Walk(path, below + name + "/", files);
        else
            files[below + name] = ReadBytes(path);
    }
}

std::map<std::string, Bytes> Tree(const std::string& dir)
{
    std::map<std::string, Bytes> files;
    Walk(dir, "", files);
    return files;
}

struct Pile {
    Bytes Game, Text, Sparta, TapeFile, Member;
};

// A folder of containers: a DOS 2 disk (read by DOS 2 and MyDOS alike), a
// SpartaDOS disk with a dated file, a tape and a zip.
Pile MakePile(VornSandbox& box)
{
    Pile p;
    p.Game = BinaryLoadFile({{0x2000, Pattern(300, 1)}, {0x3000, Pattern(50, 2)}, {0x2E0, {0x00, 0x20}}});
    p.Text = Pattern(500, 3);
    p.Sparta = Pattern(700, 4);
    p.TapeFile = Pattern(200, 5);
    p.Member = Pattern(321, 6);
    MakeDirs(box / "pile");
    CMemDisk dos(720, 128);
    Dos2Writer w(dos);
    w.AddFile("GAME.XEX", p.Game);
    LinkedDosWriter::Entry text = w.AddFile("README.TXT", p.Text);
    w.Finish();
    w.SetEntry(text, 0x42 | 0x20, int(text.Sectors.size()), text.Start); // locked
    WriteBytes(box / "pile/GAMES.ATR", AtrFile(SectorsOf(dos)));
    CMemDisk sparta(720, 128);
    SpartaWriter s(sparta);
    s.AddFile("DATED.DAT", p.Sparta);
    s.Finish();
    WriteBytes(box / "pile/SPARTA.ATR", AtrFile(SectorsOf(sparta)));
    WriteBytes(box / "pile/tape.cas", CasTape(CasFileChunks(p.TapeFile)));
    WriteBytes(box / "pile/set.zip", MakeArchive("zip", {{"inner/MEMBER.BIN", p.Member}}));
    box.Database({EntryFor(p.Game, "The Game")});
    return p;
}

TEST(List, EveryContainerAndFileIsListedAndNothingElseChanges)
{
    VornSandbox box;
    MakePile(box);
    const RunResult plain = box.Run({"pile"}, {"VORN_JOBS=1"});
    const RunResult listed = box.Run({"-list", "pile"}, {"VORN_JOBS=1"});
    ASSERT_EQ(listed.Status, 0) << listed.Err;
    EXPECT_EQ(WithoutListing(listed.Out), plain.Out);
    EXPECT_EQ(listed.Err, plain.Err);
    const std::string headers = Lines(listed.Out, "Contents of ");
    EXPECT_NE(headers.find("Contents of pile/GAMES.ATR: ATR image, 720 sectors of 128 bytes; DOS2, "),
              std::string::npos)
        << headers;
    EXPECT_NE(headers.find("; DOSM, "), std::string::npos) << headers;
    EXPECT_NE(headers.find("Contents of pile/tape.cas: CAS tape, 1 file\n"), std::string::npos);
    EXPECT_NE(headers.find("Contents of pile/set.zip: ZIP archive\n"), std::string::npos);
    EXPECT_NE(headers.find("Contents of pile/SPARTA.ATR: ATR image, 720 sectors of 128 bytes; DOSS, "),
              std::string::npos)
        << headers;
    // Entries: size, attributes, name, what it is, the database's name.
    const std::string entries = Lines(listed.Out, "   ");
    EXPECT_NE(entries.find("       366  3 sectors                     GAME.XEX  [binary load, 3 "
                           "segments, run $2000]  = 'The Game'\n"),
              std::string::npos)
        << entries;
    EXPECT_NE(entries.find("       500  locked, 4 sectors             README.TXT\n"), std::string::npos)
        << entries;
    EXPECT_NE(entries.find("DATED.DAT"), std::string::npos);
    EXPECT_NE(entries.find("       200                                1\n"), std::string::npos);
    EXPECT_NE(entries.find("       321                                inner/MEMBER.BIN\n"),
              std::string::npos);
    // The listing of a disk follows its Scanning line; none reach the
    // report unless -report.
    EXPECT_LT(listed.Out.find("Scanning pile/GAMES.ATR"), listed.Out.find("Contents of pile/GAMES.ATR"));
    const RunResult reported = box.Run({"-report", "pile"}, {"VORN_JOBS=1"});
    const std::string report = box.Report();
    box.Run({"-report", "-list", "pile"}, {"VORN_JOBS=1"});
    EXPECT_EQ(Lines(box.Report(), "Contents of "), headers);
    EXPECT_EQ(WithoutListing(box.Report()), report);
    (void)reported;
    // The same lines in the same order with every worker count.
    EXPECT_EQ(box.Run({"-list", "pile"}, {"VORN_JOBS=6"}).Out, listed.Out);
}

TEST(List, LinesOfDamagedAndLeftOutEntries)
{
    struct Case {
        EntryInfo Entry;
        std::string Line;
    } cases[] = {
        {[] { EntryInfo e; e.Name = "A.COM"; e.Size = 10; e.Damage = "the chain loops"; return e; }(),
         "        10                                A.COM  damaged: the chain loops\n"},
        {[] { EntryInfo e; e.Name = "B.COM"; e.Skipped = true; e.Damage = "too much"; return e; }(),
         "         -                                B.COM  skipped: too much\n"},
        {[] { EntryInfo e; e.Name = "SUB"; e.Folder = true; return e; }(),
         "     <DIR>                                SUB\n"},
        {[] { EntryInfo e; e.Name = "bell\x07"; e.Size = 0; return e; }(),
         "         0                                bell\\x07\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Listing::EntryLine(c.Entry), c.Line);
}

TEST(Extract, FilesAreWrittenAtTheirDisplayPathsOnce)
{
    VornSandbox box;
    Pile p = MakePile(box);
    const RunResult plain = box.Run({"pile"}, {"VORN_JOBS=1"});
    const RunResult one = box.Run({"-extract", "out", "pile"}, {"VORN_JOBS=1"});
    ASSERT_EQ(one.Status, 0) << one.Err;
    EXPECT_EQ(one.Out, plain.Out);
    const std::map<std::string, Bytes> files = Tree(box / "out");
    std::map<std::string, Bytes> expected = {
        {"pile/GAMES.ATR/GAME.XEX", p.Game},
        {"pile/GAMES.ATR/README.TXT", p.Text},
        {"pile/SPARTA.ATR/DATED.DAT", p.Sparta},
        {"pile/tape.cas/1", p.TapeFile},
        {"pile/set.zip/inner/MEMBER.BIN", p.Member},
    };
    // Boot readers hand back the boot sectors as a file of their own.
    for (const auto& f : files)
        if (f.first.find("_boot.") != std::string::npos || f.first.find(".axe") != std::string::npos)
            expected[f.first] = f.second;
    EXPECT_EQ(files, expected);
    EXPECT_NE(one.Err.find("Extracted into out: " + std::to_string(expected.size()) +
                           " files from 4 containers.\n"),
              std::string::npos)
        << one.Err;
    // The same files with many workers; a second run writes nothing new.
    ASSERT_EQ(box.Run({"-extract", "out-many", "pile"}, {"VORN_JOBS=7"}).Status, 0);
    EXPECT_EQ(Tree(box / "out-many"), files);
    const RunResult again = box.Run({"-extract", "out", "pile"}, {"VORN_JOBS=7"});
    EXPECT_NE(again.Err.find("Extracted into out: 0 files from 0 containers.\n"), std::string::npos)
        << again.Err;
    EXPECT_EQ(Tree(box / "out"), files);
    // With the rebuild beside it, both write.
    const RunResult both = box.Run({"-rebuild", "named", "-extract", "out-both", "pile"});
    EXPECT_EQ(both.Status, 0) << both.Err;
    EXPECT_EQ(Tree(box / "out-both"), files);
    EXPECT_EQ(ListDir(box / "named").size(), 1u);
}

TEST(Extract, ClashesTakeTheNextNameAndNothingIsReplaced)
{
    VornSandbox box;
    MakeDirs(box / "pile");
    MakeDirs(box / "out/pile/d.atr");
    const Bytes old = Pattern(40, 9), a = Pattern(130, 10), inner = Pattern(90, 11);
    WriteBytes(box / "out/pile/d.atr/A.DAT", old);
    CMemDisk innerDisk(720, 128);
    Dos2Writer iw(innerDisk);
    iw.AddFile("IN.DAT", inner);
    iw.Finish();
    const Bytes innerAtr = AtrFile(SectorsOf(innerDisk));
    CMemDisk disk(1040, 128);
    Dos2Writer w(disk);
    w.AddFile("A.DAT", a);
    w.AddFile("I.ATR", innerAtr);
    w.Finish();
    WriteBytes(box / "pile/d.atr", AtrFile(SectorsOf(disk)));
    box.Database({});
    const RunResult r = box.Run({"-extract", "out", "pile"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::map<std::string, Bytes> files = Tree(box / "out");
    for (const char* name : {"pile/d.atr/A.DAT", "pile/d.atr/A (2).DAT", "pile/d.atr/I.ATR"})
        ASSERT_EQ(files.count(name), 1u) << name << "\n" << r.Out;
    EXPECT_EQ(files.at("pile/d.atr/A.DAT"), old); // never replaced
    EXPECT_EQ(files.at("pile/d.atr/A (2).DAT"), a);
    // A disk on a disk is a file of its own like any other.
    EXPECT_EQ(files.at("pile/d.atr/I.ATR"), innerAtr);
}

TEST(Extract, HostileNamesStayInsideTheFolderAndTimesComeFromTheDisk)
{
    VornSandbox box;
    MakeDirs(box / "pile");
    const Bytes m = Pattern(77, 12);
    WriteBytes(box / "pile/h.zip",
               MakeArchive("tar", {{"../../escape.bin", m}, {"/abs/root.bin", m}, {".vorn-x", m}}));
    // Members named "." stay inside their archive's folder, never beside it
    // under the archive's own name.
    WriteBytes(box / "pile/dots.zip", MakeArchive("zip", {{".", m}, {"in/.", m}}));
    box.Database({});
    const RunResult r = box.Run({"-extract", "out", "pile"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const auto& f : Tree(box / "out"))
        EXPECT_EQ(f.second, m) << f.first;
    EXPECT_EQ(ListDir(box.Work), (std::vector<std::string>{"out", "pile"}));
    EXPECT_EQ(ListDir(box / "out"), (std::vector<std::string>{"pile"}));
    EXPECT_EQ(ListDir(box / "out/pile"), (std::vector<std::string>{"dots.zip", "h.zip"}));
    EXPECT_EQ(ListDir(box / "out/pile/dots.zip"), (std::vector<std::string>{"_", "in"}));

    // A SpartaDOS file's date and time become its file's.
    VornSandbox dated;
    MakeDirs(dated / "pile");
    CMemDisk sparta(720, 128);
    SpartaWriter s(sparta);
    s.AddFile("DATED.DAT", Pattern(64, 13));
    s.Finish();
    Bytes atr = AtrFile(SectorsOf(sparta));
    // The entry's date and time fields follow its name: 24 Dec 1987, 13:45:06.
    const std::string name = "DATED   DAT";
    auto at = std::search(atr.begin(), atr.end(), name.begin(), name.end());
    ASSERT_NE(at, atr.end());
    const uint8_t when[6] = {24, 12, 87, 13, 45, 6};
    std::copy(when, when + 6, at + 11);
    dated.Database({});
    WriteBytes(dated / "pile/s.atr", atr);
    const RunResult listed = dated.Run({"-list", "-extract", "out", "pile"});
    ASSERT_EQ(listed.Status, 0) << listed.Err;
    EXPECT_NE(listed.Out.find("24-12-87 13:45:06"), std::string::npos) << listed.Out;
    struct stat st;
    ASSERT_EQ(stat((dated / "out/pile/s.atr/DATED.DAT").c_str(), &st), 0);
    EXPECT_EQ(int64_t(st.st_mtime), 567351906); // the sandbox runs in UTC
}

} // namespace
namespace {

// Members whose names are tens of thousands of folders deep (a zip name
// may be 64 KB) are written at their place, and the folders met on the way
// cost memory in their number, not its square.
TEST(Extract, DeepMemberPathsAreWrittenInLittleMemory)
{
    VornSandbox box;
    MakeDirs(box / "pile");
    std::string deep;
    for (int i = 0; i < 32000; i++)
        deep += "x/";
    const Bytes m = Pattern(40, 14);
    WriteBytes(box / "pile/deep.zip", MakeArchive("zip", {{"a/" + deep + "f", m}, {"b/" + deep + "f", m}}));
    box.Database({});
    const RunResult r = box.Run({"-extract", "out", "pile"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // Two folders of one archive: one container.
    EXPECT_NE(r.Err.find("Extracted into out: 2 files from 1 containers.\n"), std::string::npos)
        << r.Err;
    // Longer than a path may be: opened a folder at a time.
    int at = ::open((box / "out/pile/deep.zip/a").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; at >= 0 && i < 32000; i++) {
        const int next = ::openat(at, "x", O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
    }
    ASSERT_GE(at, 0);
    const int fd = ::openat(at, "f", O_RDONLY);
    ::close(at);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    uint8_t got[64];
    EXPECT_EQ(::read(fd, got, sizeof got), ssize_t(m.size()));
    ::close(fd);
    EXPECT_TRUE(std::equal(m.begin(), m.end(), got));
    EXPECT_LT(r.MaxRssKb, 512 * 1024);
}

// A disk stored on a disk is opened (a DCM image: a DOS disk's files are
// never tried as raw ATR or XFD disks, and the listing says so): its files
// lie in a folder of its name inside the outer disk's, its listing has its
// own header, and its own bytes take the next name beside that folder.
TEST(Extract, NestedContainersNestTheirFolders)
{
    VornSandbox box;
    MakeDirs(box / "pile");
    const Bytes in = Pattern(90, 11);
    CMemDisk innerDisk(720, 128);
    Dos2Writer iw(innerDisk);
    iw.AddFile("IN.DAT", in);
    iw.Finish();
    const Bytes dcm = DcmFile(SectorsOf(innerDisk));
    CMemDisk disk(1040, 128);
    Dos2Writer w(disk);
    w.AddFile("INNER.DCM", dcm);
    w.Finish();
    WriteBytes(box / "pile/OUTER.ATR", AtrFile(SectorsOf(disk)));
    box.Database({});
    const RunResult r = box.Run({"-list", "-extract", "out", "pile"}, {"VORN_JOBS=1"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("Contents of pile/OUTER.ATR/INNER.DCM: DCM image, 720 sectors of 128 bytes; "
                         "DOS2, "),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("INNER.DCM  [DCM disk image]\n"), std::string::npos) << r.Out;
    const std::map<std::string, Bytes> files = Tree(box / "out");
    ASSERT_EQ(files.count("pile/OUTER.ATR/INNER.DCM/IN.DAT"), 1u) << r.Out;
    EXPECT_EQ(files.at("pile/OUTER.ATR/INNER.DCM/IN.DAT"), in);
    ASSERT_EQ(files.count("pile/OUTER.ATR/INNER (2).DCM"), 1u);
    EXPECT_EQ(files.at("pile/OUTER.ATR/INNER (2).DCM"), dcm);
    // The same with many workers, and nothing new the second time.
    ASSERT_EQ(box.Run({"-extract", "many", "pile"}, {"VORN_JOBS=6"}).Status, 0);
    EXPECT_EQ(Tree(box / "many"), files);
    const RunResult again = box.Run({"-extract", "out", "pile"}, {"VORN_JOBS=6"});
    EXPECT_NE(again.Err.find("Extracted into out: 0 files from 0 containers.\n"), std::string::npos)
        << again.Err;

    // An ATR image on a DOS disk is listed as one and stays shut.
    VornSandbox raw;
    MakeDirs(raw / "pile");
    CMemDisk outer(1040, 128);
    Dos2Writer ow(outer);
    ow.AddFile("I.ATR", AtrFile(SectorsOf(innerDisk)));
    ow.Finish();
    WriteBytes(raw / "pile/OUTER.ATR", AtrFile(SectorsOf(outer)));
    raw.Database({});
    const RunResult shut = raw.Run({"-list", "-extract", "out", "pile"});
    ASSERT_EQ(shut.Status, 0) << shut.Err;
    EXPECT_NE(shut.Out.find("I.ATR  [ATR disk image, not opened here]\n"), std::string::npos)
        << shut.Out;
    EXPECT_EQ(Tree(raw / "out").count("pile/OUTER.ATR/I.ATR"), 1u);
}

// Temporary files and folders of the run's own form at the top of `dir`.
int Temporaries(const std::string& dir)
{
    int n = 0;
    for (const std::string& name : ListDir(dir))
        n += name.rfind(".vorn-", 0) == 0;
    return n;
}

// Files are written by the workers ahead of their turn; an interrupted run
// leaves none of its temporary files or folders behind, and no file that is
// not whole.
TEST(Extract, InterruptLeavesNothingHalfWritten)
{
    VornSandbox box;
    MakeDirs(box / "pile");
    std::map<std::string, Bytes> known;
    for (int d = 0; d < 300; d++) {
        CMemDisk disk(720, 128);
        Dos2Writer w(disk);
        for (int f = 0; f < 8; f++) {
            const Bytes data = Pattern(1000, uint32_t(d * 8 + f));
            const std::string name = "F" + std::to_string(f) + ".DAT";
            w.AddFile(name, data);
            known["pile/D" + std::to_string(d) + ".ATR/" + name] = data;
        }
        w.Finish();
        WriteBytes(box / ("pile/D" + std::to_string(d) + ".ATR"), AtrFile(SectorsOf(disk)));
    }
    box.Database({});
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        RemoveTree(box / "out");
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        int err = open((box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // -v lines fill the pipe nobody reads: the printer stops while the
        // workers have written files ahead.
        const pid_t pid = box.Start({"-v", "-v", "-extract", "out", "pile"}, {"VORN_JOBS=4"}, out[1], err);
        close(out[1]);
        close(err);
        ASSERT_GT(pid, 0);
        bool ready = false;
        for (int step = 0, last = -1; step < 1000 && !ready; step++) {
            usleep(10000);
            int held = 0;
            ioctl(out[0], FIONREAD, &held);
            ready = held > 0 && held == last && Temporaries(box / "out") > 0;
            last = held;
        }
        EXPECT_TRUE(ready) << "the run never stopped with files written ahead";
        ASSERT_EQ(kill(pid, sig), 0);
        EXPECT_EQ(VornSandbox::Wait(pid), 128 + sig);
        close(out[0]);
        EXPECT_EQ(Temporaries(box / "out"), 0);
        const std::map<std::string, Bytes> files = Tree(box / "out");
        EXPECT_LT(files.size(), known.size());
        for (const auto& f : files) {
            if (f.first.find("_boot.") != std::string::npos)
                continue;
            auto k = known.find(f.first);
            ASSERT_NE(k, known.end()) << f.first;
            EXPECT_EQ(f.second, k->second) << f.first;
        }
    }
}

// What a killed run left at the top of the folder (its lock, its workers'
// folders of temporary files, a temporary file) goes with the next run;
// names of any other form stay.
TEST(Extract, FilesOfKilledRunsAreRemovedByTheNext)
{
    VornSandbox box;
    MakeDirs(box / "pile");
    WriteBytes(box / "pile/t.cas", CasTape(CasFileChunks(Pattern(50, 3))));
    box.Database({});
    const std::string gone = ".vorn-0123456789abcdef";
    MakeDirs(box / ("out/" + gone + "-7.part"));
    WriteBytes(box / ("out/" + gone + "-7.part/8"), Pattern(10, 1));
    WriteBytes(box / ("out/" + gone + "-9.part"), Pattern(10, 2));
    WriteBytes(box / ("out/" + gone + ".lock"), {});
    WriteBytes(box / "out/.vorn-mine.part", Pattern(10, 3));
    const RunResult r = box.Run({"-extract", "out", "pile"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ListDir(box / "out"), (std::vector<std::string>{".vorn-mine.part", "pile"}));
}

// A write that fails (a file size limit) is said, the run goes on with the
// other files, nothing of the failed one is left and the status is 2.
TEST(Extract, FailedWriteIsReportedWithStatus2)
{
    VornSandbox box;
    MakeDirs(box / "pile");
    const Bytes big = Pattern(30000, 1), small = Pattern(300, 2);
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("BIG.DAT", big);
    w.AddFile("SMALL.DAT", small);
    w.Finish();
    WriteBytes(box / "pile/d.xfd", XfdFile(disk));
    box.Database({});
    int out = open((box.Dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open((box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    // The limit and the ignored signal pass through exec to the run.
    struct rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < 20000)
        GTEST_SKIP() << "a file size limit below the test's own";
    struct rlimit limit = {20000, before.rlim_max};
    void (*old)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    const pid_t pid = box.Start({"-extract", "out", "pile"}, {"VORN_JOBS=1"}, out, err);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, old);
    close(out);
    close(err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(VornSandbox::Wait(pid), 2);
    const Bytes e = ReadBytes(box.Dir / "stderr");
    const std::string text(e.begin(), e.end());
    EXPECT_NE(text.find("Can't write 'out/pile/d.xfd/BIG.DAT': File too large.\n"), std::string::npos)
        << text;
    EXPECT_EQ(Temporaries(box / "out"), 0);
    const std::map<std::string, Bytes> files = Tree(box / "out");
    EXPECT_EQ(files.count("pile/d.xfd/BIG.DAT"), 0u);
    ASSERT_EQ(files.count("pile/d.xfd/SMALL.DAT"), 1u);
    EXPECT_EQ(files.at("pile/d.xfd/SMALL.DAT"), small);
}

} // namespace
