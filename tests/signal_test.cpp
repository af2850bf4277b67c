// An interrupted run: SIGTERM, SIGINT, SIGHUP or SIGQUIT while a temporary
// file exists removes the run's temporary files and folder, flushes the
// report and ends with 128 + the signal; an output pipe closed early ends
// the run the same way, quietly, with 128 + SIGPIPE.
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "command.h"
#include "runner.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Whether the run's private folder under `tmp` holds a file.
bool TemporaryFileExists(const std::string& tmp)
{
    for (const std::string& dir : ListDir(tmp))
        if (!ListDir(tmp + "/" + dir).empty())
            return true;
    return false;
}

int Pending(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Whether the run's main thread (the only one that writes with one worker)
// waits for room in the pipe, as Linux says in its wchan. Where that cannot
// be read, output that stayed put through the pause `before` was taken is
// taken for it: a run slowed by a busy machine can look the same.
bool WaitsToWrite(pid_t pid, int fd, int before)
{
    const Bytes wchan = ReadBytes("/proc/" + std::to_string(pid) + "/wchan");
    const std::string where(wchan.begin(), wchan.end());
    if (!where.empty() && where != "0")
        return where.find("pipe_write") != std::string::npos;
    return before > 0 && Pending(fd) == before;
}

// A folder of archives of many members: with -v every member is announced
// while its temporary file exists, so a run whose output nobody reads stops
// there once the pipe is full.
void ManyMembers(VornSandbox& box)
{
    box.Database({});
    // A lone stream does not say its size: it is unpacked to a temporary
    // file, and the files of the disk inside are identified while it exists.
    CMemDisk disk(720, 128, "MANY.ATR");
    {
        Dos2Writer w(disk);
        for (int i = 0; i < 60; i++)
            w.AddFile("MEMBER" + std::to_string(i) + ".DAT", Pattern(200, uint32_t(i)));
        w.Finish();
    }
    const Bytes stream = Compress("gz", AtrFile(disk));
    MakeDirs(box / "t");
    for (int i = 0; i < 40; i++)
        WriteBytes(box / ("t/A" + std::to_string(i) + ".ATR.GZ"), stream);
}

// Nothing of the run is left: no temporary folder, no file beside the tree
// but the report.
void NothingLeft(const VornSandbox& box)
{
    EXPECT_TRUE(ListDir(box.Tmp).empty()) << "temporary folder left behind";
    for (const std::string& n : ListDir(box.Work))
        EXPECT_EQ(n.rfind("gd", 0), std::string::npos);
}

// Every line standard output got lies in the report too: it was flushed.
void ReportHolds(const VornSandbox& box, const std::string& out)
{
    const std::string report = box.Report();
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_NE(report.find(out.substr(start, end - start + 1)), std::string::npos)
            << out.substr(start, end - start);
}

std::string ReadAll(int fd)
{
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    return text;
}

TEST(SignalTest, InterruptRemovesTemporaryFiles)
{
    VornSandbox box;
    ManyMembers(box);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        // A pipe of one page fills early in the run, far from its end.
        (void)fcntl(out[1], F_SETPIPE_SZ, 4096);
        int err =
            open((box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        pid_t pid = box.Start({"-v", "-report", "t"}, {"VORN_JOBS=1"}, out[1], err);
        close(out[1]);
        close(err);
        ASSERT_GT(pid, 0);

        // Wait until the run is stuck writing; if it stopped between two
        // files, take what it wrote and let it go on to the next stop.
        std::string got;
        bool ready = false;
        for (int step = 0; step < 2000 && !ready; step++) {
            int before = Pending(out[0]);
            usleep(20000);
            if (!WaitsToWrite(pid, out[0], before))
                continue; // still writing
            if (TemporaryFileExists(box.Tmp)) {
                ready = true;
            } else {
                std::string text(size_t(std::max(Pending(out[0]), 1)), '\0');
                const ssize_t n = read(out[0], &text[0], text.size());
                if (n > 0)
                    got.append(text, 0, size_t(n));
            }
        }
        ASSERT_TRUE(ready) << "the run never stopped while a temporary file existed";
        ASSERT_EQ(kill(pid, sig), 0);
        got += ReadAll(out[0]);
        EXPECT_EQ(VornSandbox::Wait(pid), 128 + sig);
        close(out[0]);
        NothingLeft(box);
        ReportHolds(box, got);
    }
}

TEST(SignalTest, ClosedOutputPipeEndsTheRunQuietly)
{
    VornSandbox box;
    ManyMembers(box);
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        SCOPED_TRACE(jobs);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        int err =
            open((box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        pid_t pid = box.Start({"-v", "-report", "t"}, {jobs}, out[1], err);
        close(out[1]);
        close(err);
        ASSERT_GT(pid, 0);
        // What `vorn -v t | head -20` does: twenty lines, then the pipe closes.
        std::string got;
        for (int lines = 0; lines < 20;) {
            char c;
            ASSERT_EQ(read(out[0], &c, 1), 1) << "the run ended before 20 lines";
            got += c;
            lines += c == '\n';
        }
        close(out[0]);
        EXPECT_EQ(VornSandbox::Wait(pid), 128 + SIGPIPE);
        // Nothing is said beyond the header.
        const Bytes errBytes = ReadBytes(box.Dir / "stderr");
        const std::string errText(errBytes.begin(), errBytes.end());
        const std::string header = "known images.\n\n";
        EXPECT_TRUE(errText.size() >= header.size() &&
                    errText.compare(errText.size() - header.size(), header.size(), header) == 0)
            << errText;
        NothingLeft(box);
        ReportHolds(box, got);
    }
}

// Both programs under a file size limit (ulimit -f): the write past it fails
// with EFBIG and is said as any failed write is, where SIGXFSZ would end the
// run and leave the file cut short without a word.
TEST(SignalTest, AFileSizeLimitFailsTheWriteNotTheRun)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    std::string listing;
    MakeDirs(box / "d");
    for (int i = 0; i < 300; i++) {
        Bytes data = Pattern(size_t(200 + i), uint32_t(900 + i));
        data[0] = 0x55; // no binary load file, no image
        WriteBytes(box / ("d/f" + std::to_string(i) + ".bin"), data);
        entries.push_back(EntryFor(data, "Name " + std::to_string(i)));
        listing += std::to_string(data.size()) + "\t" + Md5Hex(data) + "\tgame\tName " +
                   std::to_string(i) + "\t\n";
    }
    box.Database(entries);
    WriteBytes(box / "names.tsv", Bytes(listing.begin(), listing.end()));
    const rlim_t kLimit = 4096; // well below the report, standard output and database
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < kLimit)
        GTEST_SKIP() << "a file size limit below the test's own";
    const struct rlimit limit = {kLimit, before.rlim_max};
    // Run with the limit and the signal's default action: the programs
    // themselves must keep it from ending them.
    auto limited = [&](const std::function<void()>& start) {
        void (*old)(int) = signal(SIGXFSZ, SIG_DFL);
        setrlimit(RLIMIT_FSIZE, &limit);
        start();
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, old);
    };

    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=3"}) {
        SCOPED_TRACE(jobs);
        int out = open((box.Dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = open((box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out, 0);
        ASSERT_GE(err, 0);
        pid_t pid = -1;
        limited([&] { pid = box.Start({"-crc", "-report", "d"}, {jobs}, out, err); });
        close(out);
        close(err);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(VornSandbox::Wait(pid), 2);
        const Bytes said = ReadBytes(box.Dir / "stderr");
        const std::string text(said.begin(), said.end());
        EXPECT_NE(text.find("\nCan't write the report file 'report.rep' whole: it is cut short.\n"
                            "Can't write standard output: lines were lost.\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(box.Report().size(), size_t(kLimit));
    }

    RunResult made;
    limited([&] { made = Mkdb(box.Dir, {"-o", box / "names.dat", box / "names.tsv"}); });
    EXPECT_EQ(made.Status, 1);
    EXPECT_NE(made.Err.find("vorn-mkdb: can't write '" + box / "names.dat" + "': File too large\n"),
              std::string::npos)
        << made.Err;
    for (const std::string& name : ListDir(box.Work))
        EXPECT_EQ(name.rfind("names.dat", 0), std::string::npos) << "left behind: " << name;
}

} // namespace
