// An interrupted run: SIGTERM or SIGINT while a temporary file exists removes
// the run's temporary files and folder and ends with 128 + the signal.
#include "builder/archives.h"
#include "runner.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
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

TEST(SignalTest, InterruptRemovesTemporaryFiles)
{
    VornSandbox box;
    box.Database({});
    // Archives of many members: with -v every member is announced while its
    // temporary file exists, so a run whose output nobody reads stops there
    // once the pipe is full.
    std::vector<Member> members;
    for (int i = 0; i < 60; i++)
        members.push_back({"MEMBER" + std::to_string(i) + ".DAT", Pattern(200, uint32_t(i))});
    Bytes zip = MakeArchive("zip", members);
    MakeDirs(box / "t");
    for (int i = 0; i < 40; i++)
        WriteBytes(box / ("t/A" + std::to_string(i) + ".ZIP"), zip);

    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        int err = open((box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        pid_t pid = box.Start({"-v", "t"}, {"VORN_JOBS=1"}, out[1], err);
        close(out[1]);
        close(err);
        ASSERT_GT(pid, 0);

        // Wait until the run is stuck writing; if it stopped between two
        // files, let one more line through.
        bool ready = false;
        for (int step = 0; step < 2000 && !ready; step++) {
            int before = Pending(out[0]);
            usleep(20000);
            if (before <= 0 || Pending(out[0]) != before)
                continue; // still writing
            if (TemporaryFileExists(box.Tmp)) {
                ready = true;
            } else {
                char c;
                do {
                    if (read(out[0], &c, 1) != 1)
                        break;
                } while (c != '\n');
            }
        }
        ASSERT_TRUE(ready) << "the run never stopped while a temporary file existed";
        ASSERT_EQ(kill(pid, sig), 0);
        EXPECT_EQ(VornSandbox::Wait(pid), 128 + sig);
        close(out[0]);
        EXPECT_TRUE(ListDir(box.Tmp).empty()) << "temporary folder left behind";
        for (const std::string& n : ListDir(box.Work))
            EXPECT_EQ(n.rfind("gd", 0), std::string::npos);
    }
}

} // namespace
