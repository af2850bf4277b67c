// The progress line of a long run: on a terminal only, never with -verbose,
// never in the report or on standard output, and erased at the end. The
// terminal is a pseudo-terminal; the run is made long by a standard output
// that is not read until the line has been seen.
#include "runner.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

class ProgressTest : public ::testing::Test {
protected:
    VornSandbox Box;
    Bytes Known = Pattern(500, 9);
    const std::string Banner = "VORN v1.02 (c) 2026 the VORN developers\nDatabase compiled: Tue Nov 14 "
                               "22:13:20 2023\nLooking for 1 known images.\n\n";

    void SetUp() override
    {
        Box.Database({EntryFor(Known, "Known", 0)});
        MakeDirs(Box / "many");
        WriteBytes(Box / "many/known.bin", Known);
        // Far more lines than a pipe holds: the run waits on its standard
        // output until the test reads it.
        for (int i = 0; i < 3000; i++)
            WriteBytes(Box / ("many/" + std::string(60, 'f') + std::to_string(i) + ".bin"),
                       Pattern(10, uint8_t(i)));
    }

    struct Seen {
        int Status = -1;
        std::string Out, Err; // Err as the terminal got it
    };

    // Runs vorn with standard error on a terminal (or, when `terminal` is
    // false, a pipe) and standard output on a pipe that is read only once
    // the terminal showed `until`, or `wait` went by. A terminal is
    // `columns` wide when that is not 0.
    Seen Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
             bool terminal, const std::string& until, std::chrono::milliseconds wait,
             unsigned short columns = 0)
    {
        Seen seen;
        int err[2] = {-1, -1};
        if (terminal) {
            err[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            EXPECT_GE(err[0], 0);
            EXPECT_EQ(grantpt(err[0]), 0);
            EXPECT_EQ(unlockpt(err[0]), 0);
            err[1] = open(ptsname(err[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
            struct winsize size = {};
            size.ws_row = 24;
            size.ws_col = columns;
            if (columns) {
                EXPECT_EQ(ioctl(err[1], TIOCSWINSZ, &size), 0);
            }
        } else {
            EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        }
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = Box.Start(args, env, out[1], err[1]);
        close(out[1]);
        close(err[1]);
        EXPECT_GT(pid, 0);
        const auto start = std::chrono::steady_clock::now();
        bool reading = false, outOpen = true, errOpen = true;
        while (outOpen || errOpen) {
            if (!reading)
                reading = (!until.empty() && seen.Err.find(until) != std::string::npos) ||
                          std::chrono::steady_clock::now() - start >= wait;
            pollfd fds[2] = {{err[0], short(errOpen ? POLLIN : 0), 0},
                             {out[0], short(outOpen && reading ? POLLIN : 0), 0}};
            if (poll(fds, 2, 50) < 0 && errno != EINTR)
                break;
            char buf[65536];
            if (errOpen && fds[0].revents) {
                const ssize_t n = read(err[0], buf, sizeof buf);
                if (n > 0)
                    seen.Err.append(buf, size_t(n));
                else
                    errOpen = false; // the terminal ends with EIO once the run is over
            }
            if (outOpen && reading && fds[1].revents) {
                const ssize_t n = read(out[0], buf, sizeof buf);
                if (n > 0)
                    seen.Out.append(buf, size_t(n));
                else
                    outOpen = false;
            }
        }
        close(out[0]);
        close(err[0]);
        seen.Status = VornSandbox::Wait(pid);
        return seen;
    }
};

// What stays on a screen that got `text`: a carriage return goes back to
// the start of the line, a line feed to the next one, and a character
// takes the place it is written to.
std::string Screen(const std::string& text)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    std::string screen;
    for (std::string& line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
        screen += line + "\n";
    }
    screen.pop_back();
    return screen;
}

TEST_F(ProgressTest, ALongRunShowsItsProgressOnATerminalAndErasesIt)
{
    const RunResult plain = Box.Run({"-report", "many"});
    const std::string plainReport = Box.Report();
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        SCOPED_TRACE(jobs);
        Seen s = Run({"-report", "many"}, {jobs}, true, "B/s", std::chrono::seconds(60));
        EXPECT_EQ(s.Status, 0);
        // Files and bytes done, the rate and the folder walked.
        EXPECT_NE(s.Err.find(" files, "), std::string::npos) << s.Err;
        EXPECT_NE(s.Err.find("B/s  many"), std::string::npos) << s.Err;
        // Nothing of it stays on the screen, standard output or the report.
        EXPECT_EQ(Screen(s.Err), Screen(plain.Err)) << s.Err;
        EXPECT_EQ(s.Out, plain.Out);
        EXPECT_EQ(Box.Report(), plainReport);
    }
}

// The screen columns of a UTF-8 text of ASCII and East Asian characters
// (three bytes, two columns each).
size_t Columns(const std::string& text)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xE0) {
            n += 2;
            i += 2;
        } else {
            n++;
        }
    }
    return n;
}

// A folder of wide characters is cut to the terminal's width as it shows
// there: a line that wrapped could not be erased, and each redraw would
// leave a row of it on the screen.
TEST_F(ProgressTest, AFolderOfWideCharactersFitsTheTerminal)
{
    std::string wide;
    for (int i = 0; i < 30; i++)
        wide += "\xE6\xBC\xA2\xE5\xAD\x97"; // two East Asian characters
    MakeDirs(Box / wide);
    ASSERT_EQ(rename((Box / "many").c_str(), (Box / (wide + "/many")).c_str()), 0);
    Seen s = Run({wide}, {"VORN_JOBS=1"}, true, "B/s", std::chrono::seconds(60), 40);
    EXPECT_EQ(s.Status, 0);
    size_t drawn = 0;
    size_t start = 0;
    for (size_t end; (end = s.Err.find_first_of("\r\n", start)) != std::string::npos;
         start = end + 1) {
        const std::string line = s.Err.substr(start, end - start);
        if (line.find("B/s  ...") == std::string::npos)
            continue;
        drawn++;
        EXPECT_LT(Columns(line), 40u) << line;
    }
    EXPECT_GT(drawn, 0u) << s.Err;
}

TEST_F(ProgressTest, NoProgressLineWithVerboseOrOffATerminal)
{
    const RunResult verbose = Box.Run({"-v", "many"});
    Seen s = Run({"-v", "many"}, {}, true, "", std::chrono::milliseconds(2500));
    EXPECT_EQ(s.Status, 0);
    EXPECT_EQ(s.Err.find(" files, "), std::string::npos) << s.Err;
    EXPECT_EQ(s.Out, verbose.Out);

    s = Run({"many"}, {}, false, "", std::chrono::milliseconds(2500));
    EXPECT_EQ(s.Status, 0);
    EXPECT_EQ(s.Err, Banner);
}

} // namespace
