#include "driver/driver.h"

#include "archive/tempdir.h"
#include "database/database.h"
#include "database/printable.h"
#include "disk/obj.h"
#include "engine/engine.h"
#include "output/extract.h"
#include "output/list.h"
#include "output/rebuild.h"
#include "run/progress.h"
#include "walk/parallel.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const kBanner = "VORN v1.02 (c) 2026 the VORN developers\n"
                            "Identifies disk/file images\n"
                            "  Newest version: see the project's README\n"
                            "Usage:  VORN [options] path";

int Usage(const char* message)
{
    if (message)
        std::printf("%s\n", message);
    std::printf("-help       -this help\n");
    std::printf("-crc        -print checksums\n");
    std::printf("-verbose    -verbose\n");
    std::printf("-thorough   -thorough checksum testing\n");
    std::printf("-report     -create report\n");
    std::printf("-rebuild D  -write named images to folder D\n");
    std::printf("-db F       -use database file F\n");
    std::printf("-list       -list the files of every disk, tape and archive\n");
    std::printf("-extract D  -write the files of every disk, tape and archive under folder D\n");
    std::printf("-link       -with -rebuild: link unchanged host files instead of copying\n");
    std::printf("-dry        -with -rebuild: write nothing, list what would be written\n");
    return 0;
}

int ParseOptions(int& argc, char** argv, RunSettings& settings)
{
    int paths = 1;
    for (int i = 1; i < argc; i++) {
        char* arg = argv[i];
        bool isSwitch = arg[0] == '-' || arg[0] == '/';
        // An absolute path that names something on this host is a path, not
        // a switch written with '/'.
        struct stat st;
        if (arg[0] == '/' && stat(arg, &st) == 0)
            isSwitch = false;
        if (!isSwitch) {
            argv[paths++] = arg;
            continue;
        }
        const char* name = arg + 1;
        if (!std::strcmp(name, "help") || !std::strcmp(name, "?")) {
            Usage(kBanner);
            return 0;
        } else if (!std::strcmp(name, "crc")) {
            settings.Crc = true;
        } else if (!std::strcmp(name, "verbose") || !std::strcmp(name, "v")) {
            settings.Verbose = true;
        } else if (!std::strcmp(name, "thorough")) {
            settings.Thorough = true;
        } else if (!std::strcmp(name, "report")) {
            settings.Report = true;
        } else if (!std::strcmp(name, "rebuild")) {
            // The next word is the folder, whatever it starts with.
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::printf("Missing folder after: %s\n", arg);
                return 0;
            }
            settings.RebuildDir = argv[++i];
        } else if (!std::strcmp(name, "list")) {
            settings.List = true;
        } else if (!std::strcmp(name, "extract")) {
            // The next word is the folder, whatever it starts with.
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::printf("Missing folder after: %s\n", arg);
                return 0;
            }
            settings.ExtractDir = argv[++i];
        } else if (!std::strcmp(name, "link")) {
            settings.RebuildLink = true;
        } else if (!std::strcmp(name, "dry")) {
            settings.RebuildDry = true;
        } else if (!std::strcmp(name, "db")) {
            // The next word is the file, whatever it starts with.
            if (i + 1 >= argc || !*argv[i + 1]) {
                std::printf("Missing file after: %s\n", arg);
                return 0;
            }
            settings.DatabaseFile = argv[++i];
        } else {
            std::printf("Invalid switch: %s\n", PrintableName(arg).c_str());
            // Written with '/', it may have been meant as a path.
            if (arg[0] == '/')
                std::printf("No file or folder '%s' exists either.\n", PrintableName(arg).c_str());
            return 0;
        }
    }
    if ((settings.RebuildLink || settings.RebuildDry) && settings.RebuildDir.empty()) {
        std::printf("%s goes with -rebuild\n", settings.RebuildLink ? "-link" : "-dry");
        return 0;
    }
    argc = paths;
    return 1;
}

std::string DatabaseBeside(const std::string& program)
{
    const size_t slash = program.rfind('/');
    return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + "vorn.dat";
}

namespace {

// The program file itself: a link to it, or a name found through PATH,
// leads to the real file, where its database lies.
std::string RealProgram(const char* argv0)
{
    const std::string program = argv0 ? argv0 : "";
#if !defined(__EMSCRIPTEN__)
    for (const char* path : {"/proc/self/exe", program.find('/') != std::string::npos ? program.c_str() : nullptr}) {
        if (!path)
            continue;
        if (char* real = realpath(path, nullptr)) {
            std::string found = real;
            std::free(real);
            return found;
        }
    }
#endif
    return program;
}

} // namespace

std::string DatabasePath(const std::string& given, const char* argv0)
{
    if (!given.empty())
        return given;
    if (const char* env = std::getenv("VORN_DB"))
        if (*env)
            return env;
    const std::string beside = DatabaseBeside(RealProgram(argv0));
#if defined(VORN_INSTALLED_DB)
    // An installed program has none beside it: the installed place's.
    struct stat st;
    if (stat(beside.c_str(), &st) != 0 && stat(VORN_INSTALLED_DB, &st) == 0)
        return VORN_INSTALLED_DB;
#endif
    return beside;
}

std::string NormalisePath(const char* path)
{
    std::string p = path;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    // The root folder keeps its '/': it is a path like any other.
    if (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

namespace {

// The progress line of a long run, on standard error when it is a terminal:
// host files and bytes done, the rate and the folder being walked, redrawn a
// few times a second once the run has lasted a second, and erased at the
// end. Whatever else goes to that screen (standard error, and standard
// output when it is the same screen) erases it first, under the line's lock;
// it comes back at its next turn. Spaces, not control sequences, erase it:
// any terminal shows it right. Made once and never destroyed, so that the
// signal thread can always reach it.
class ProgressLine {
public:
    static ProgressLine& Get()
    {
        static ProgressLine* const line = new ProgressLine;
        return *line;
    }

    // Starts the line's thread over what `progress` counts; `sharesStdout`:
    // standard output is the same screen.
    void Start(const RunProgress* progress, bool sharesStdout)
    {
        Progress = progress;
        Shares = sharesStdout;
        Began = std::chrono::steady_clock::now();
        Stopping = false;
        Running = pthread_create(&Thread, nullptr, &ProgressLine::Main, this) == 0;
    }

    // Ends the thread and erases the line: what stays on the screen is what
    // the run printed.
    void Stop()
    {
        if (!Running)
            return;
        {
            std::lock_guard<std::mutex> guard(Lock);
            Stopping = true;
            Wake.notify_all();
        }
        pthread_join(Thread, nullptr);
        std::lock_guard<std::mutex> guard(Lock);
        EraseLocked();
        Running = false;
    }

    // Runs `write`, a write to standard error (or to standard output, when
    // `toStdout`), with the line erased first when it is on the same screen.
    template <class F> void Clear(bool toStdout, F write)
    {
        if (!Running || (toStdout && !Shares)) {
            write();
            return;
        }
        std::lock_guard<std::mutex> guard(Lock);
        EraseLocked();
        write();
    }

    // At an early end: the line goes, whoever holds the lock.
    void EraseNow()
    {
        const size_t shown = Shown.exchange(0);
        if (shown)
            WriteAll("\r" + std::string(shown, ' ') + "\r");
    }

private:
    ProgressLine() {}

    static void* Main(void* self)
    {
        static_cast<ProgressLine*>(self)->Loop();
        return nullptr;
    }

    void Loop()
    {
        std::unique_lock<std::mutex> guard(Lock);
        auto next = Began + std::chrono::seconds(1);
        for (;;) {
            while (!Stopping && Wake.wait_until(guard, next) != std::cv_status::timeout) {
            }
            if (Stopping)
                return;
            Draw();
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        }
    }

    static std::string Amount(double bytes)
    {
        char text[32];
        if (bytes < 1000)
            std::snprintf(text, sizeof text, "%.0f B", bytes);
        else if (bytes < 1e6)
            std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
        else if (bytes < 1e9)
            std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
        else
            std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
        return text;
    }

    // The screen columns taken by the character of `text` at `at`, and where
    // the next one starts. Counted so that a line never takes more than it
    // is thought to: a character of three or four bytes may be a wide one
    // (East Asian scripts, most symbols), two columns; one of two bytes and
    // a byte that starts no character are one.
    static size_t Unit(const std::string& text, size_t at, size_t& next)
    {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t bytes = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                             : c >= 0xF0 && c <= 0xF4                         ? 4
                                                                              : 1;
        size_t end = at + 1;
        while (end < at + bytes && end < text.size() &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            end++;
        if (end != at + bytes) {
            next = at + 1; // cut short: each byte shows alone
            return 1;
        }
        next = end;
        return bytes >= 3 ? 2 : 1;
    }

    static size_t Columns(const std::string& text)
    {
        size_t n = 0;
        for (size_t at = 0; at < text.size();)
            n += Unit(text, at, at);
        return n;
    }

    void Draw()
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - Began).count();
        const int64_t files = Progress->FilesDone();
        const double bytes = double(Progress->BytesDone());
        std::string text = std::to_string(files) + (files == 1 ? " file, " : " files, ") +
                           Amount(bytes) + ", " + Amount(seconds > 0 ? bytes / seconds : 0) + "/s";
        std::string folder = PrintableName(Progress->FolderWalked());
        // One line of the screen, never wrapped (a wrapped line could not
        // be erased): the folder loses its start first.
        struct winsize size = {};
        const size_t width =
            ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        const size_t room = width - 1;
        if (!folder.empty() && Columns(text) + 2 + 4 <= room) {
            const size_t fits = room - Columns(text) - 2;
            size_t left = Columns(folder);
            if (left > fits) {
                size_t at = 0;
                while (at < folder.size() && left > fits - 3)
                    left -= Unit(folder, at, at);
                folder = "..." + folder.substr(at);
            }
            text += "  " + folder;
        }
        if (Columns(text) > room)
            text = text.substr(0, room); // the counts are plain ASCII
        const size_t length = Columns(text);
        const size_t before = Shown.load();
        WriteAll("\r" + text + (before > length ? std::string(before - length, ' ') : "") + "\r" +
                 text);
        Shown = length;
    }

    void EraseLocked()
    {
        const size_t shown = Shown.exchange(0);
        if (shown)
            WriteAll("\r" + std::string(shown, ' ') + "\r");
    }

    static void WriteAll(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += size_t(n);
        }
    }

    const RunProgress* Progress = nullptr;
    bool Shares = false;
    bool Running = false;
    bool Stopping = false;
    std::chrono::steady_clock::time_point Began;
    pthread_t Thread;
    std::mutex Lock;
    std::condition_variable Wake;
    std::atomic<size_t> Shown{0}; // the characters of the line on the screen
};

// What an early end (a signal, a closed output pipe) must put right: the
// report flushed, the temporary files removed. It is made once and never
// destroyed, so that the signal thread can always reach it; what it points
// to is set and cleared under its lock, while the run lasts.
class EarlyEnd {
public:
    static EarlyEnd& Get()
    {
        static EarlyEnd* const end = new EarlyEnd;
        return *end;
    }

    void Begin(TempFolder* temp, FILE* report, Rebuild* rebuild, Extraction* extraction)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Temp = temp;
        Report = report;
        Rebuilding = rebuild;
        Extracting = extraction;
    }

    // The run's own end: the temporary files go and the report is closed,
    // so that nothing is left for an early end to touch.
    // False when the report could not be written whole (a full disk).
    bool Finish()
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Temp)
            Temp->RemoveAll();
        bool written = true;
        if (Report)
            written = !std::ferror(Report) && std::fclose(Report) == 0;
        Temp = nullptr;
        Report = nullptr;
        Rebuilding = nullptr;
        Extracting = nullptr;
        return written;
    }

    // Ends the process at once with `status`, the report flushed and the
    // temporary files removed. Whoever comes second waits here for the end.
    // A line being written is let finish first (unless `writing`: the
    // caller is that line), so that the report holds whatever standard
    // output got; a line stuck on a full pipe has been written to the
    // report already, and is not waited for long.
    [[noreturn]] void Now(int status, bool writing)
    {
        Ending = true;
        Lock.lock();
        if (!writing)
            Output.try_lock_for(std::chrono::milliseconds(200));
        if (Report)
            std::fflush(Report);
        if (Temp)
            Temp->RemoveAll();
        if (Rebuilding)
            Rebuilding->RemoveTemporaries();
        if (Extracting)
            Extracting->RemoveTemporaries();
        ProgressLine::Get().EraseNow();
        _exit(status);
    }

    // Writes one line (`write`), unless the run is ending: then nothing
    // more is written, and the caller waits for the end.
    template <class F> void Print(F write)
    {
        std::unique_lock<std::timed_mutex> line(Output);
        if (Ending) {
            line.unlock();
            Lock.lock(); // held by Now until the process ends
        }
        write();
    }

private:
    EarlyEnd() {}
    std::mutex Lock;
    std::timed_mutex Output;
    std::atomic<bool> Ending{false};
    TempFolder* Temp = nullptr;
    FILE* Report = nullptr;
    Rebuild* Rebuilding = nullptr;
    Extraction* Extracting = nullptr;
};

// Lines go to the report first, then to standard output. Once nobody reads
// standard output any more (a closed pipe), the run ends quietly, as the
// signal it would have ended by.
class DirectSink : public LineSink {
public:
    explicit DirectSink(FILE* report) : Report(report) {}
    void Emit(const std::string& text, bool toStdout, bool toReport) override
    {
        EarlyEnd::Get().Print([&] {
            if (toReport && Report)
                std::fwrite(text.data(), 1, text.size(), Report);
            if (toStdout)
                ProgressLine::Get().Clear(true, [&] {
                    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() &&
                        errno == EPIPE)
                        EarlyEnd::Get().Now(128 + SIGPIPE, true);
                });
        });
    }

    // What an action writes goes to standard error.
    void Act(OrderedAction& action, const std::string& record) override
    {
        ProgressLine::Get().Clear(false, [&] { action.Run(record); });
    }

private:
    FILE* Report;
};

// The lines of host files and folders of the tree that cannot be read, to
// standard error in print order; any makes the run's status 1.
class CantReadLines : public OrderedAction {
public:
    void Run(const std::string& record) override
    {
        std::fwrite(record.data(), 1, record.size(), stderr);
        Said++;
    }
    int64_t Said = 0;
};

// Why the path given on the command line cannot be read, or null when it
// can: a file is opened and a folder listed, and closed again. A FIFO, device
// or socket is not opened (the walk would block on it).
const char* Unreadable(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = opendir(path.c_str());
        if (!dir)
            return std::strerror(errno);
        closedir(dir);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode))
        return "not a regular file or folder";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    close(fd);
    return nullptr;
}

const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The signals that end a run are taken by one thread that removes the
// temporary files and flushes the report, then ends the run with the
// conventional status.
void* SignalThread(void* arg)
{
    sigset_t* set = static_cast<sigset_t*>(arg);
    int sig = 0;
    if (sigwait(set, &sig) == 0)
        EarlyEnd::Get().Now(128 + sig, false);
    return nullptr;
}

void StartSignalThread()
{
    // A write to a closed pipe fails with EPIPE instead (DirectSink).
    std::signal(SIGPIPE, SIG_IGN);
    static sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndSignals)
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, SignalThread, &set) == 0)
        pthread_detach(thread);
    else
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace

std::string CompiledLine(const Database& db)
{
    char when[200];
    time_t t = time_t(db.CompileTime());
    struct tm local;
    localtime_r(&t, &local);
    std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
    return std::string("Database compiled: ") + when + "\n";
}

std::string LookingLine(const Database& db)
{
    return "Looking for " + std::to_string(db.DigestCount()) + " known images.\n";
}

namespace {

// Allocator arenas: workers that share one wait on each other's locks (a
// collection of disks and programs took 1.3 times as long with eight for
// fifteen workers as with one each; with two, a tree of 500 disk images 1.7
// times as long as with four), but each reserves 64 MB of address space: one
// a worker, and the walker's, within a quarter of a limit on it at most.
// Each keeps a little of what it freed (see M_TRIM_THRESHOLD below).
int ArenaCount(int jobs)
{
    constexpr uint64_t kReserved = uint64_t(64) << 20;
    const int most = jobs + 1;
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return most;
    const uint64_t fit = uint64_t(limit.rlim_cur) / 4 / kReserved;
    return fit < 2 ? 2 : fit > uint64_t(most) ? most : int(fit);
}

} // namespace

int RunMain(int argc, char** argv)
{
    CObj::TellsFailures = false;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Before any thread is made: the database's helpers take arenas too.
    const int jobs = WorkerCount();
    mallopt(M_ARENA_MAX, ArenaCount(jobs));
    // Large blocks (images, disks, extracted files) straight from the system
    // and back to it when freed: the allocator would otherwise keep what the
    // workers freed, on top of what they hold.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    RunSettings settings;
    if (!ParseOptions(argc, argv, settings))
        return 1;
    if (argc < 2) {
        Usage(kBanner);
        return 1;
    }
    const char* bannerEnd = std::strchr(kBanner, '\n');
    std::string banner(kBanner, size_t(bannerEnd - kBanner));
    banner += "\n";
    std::fputs(banner.c_str(), stderr);

    FILE* report = nullptr;
    if (settings.Report) {
        report = std::fopen("report.rep", "w");
        if (!report) {
            std::fprintf(stderr, "Can't create the report file 'report.rep': %s. The run goes on "
                                 "without -report.\n",
                         std::strerror(errno));
            settings.Report = false;
        }
    }
    struct stat own;
    if (report && fstat(fileno(report), &own) == 0) {
        settings.ReportKnown = true;
        settings.ReportDevice = uint64_t(own.st_dev);
        settings.ReportInode = uint64_t(own.st_ino);
    }

    const std::string dbPath = DatabasePath(settings.DatabaseFile, argv[0]);
    Database db;
    char reason[1024];
    // A rebuild names files as the database's rom block gives them.
    if (!db.LoadDatabase(dbPath.c_str(), reason, sizeof reason, !settings.RebuildDir.empty())) {
        // A file that is no database at all is said so in plain words.
        std::string looks;
        std::string because = reason;
        if (NotADatabase(dbPath.c_str(), looks))
            because = "'" + PrintableName(dbPath) + "' is not a VORN database" +
                      (looks.empty() ? "" : ": " + looks) + ".";
        std::fprintf(stderr, "Can't load database file '%s'!\n\tBecause: %s\n",
                     PrintableName(dbPath).c_str(), because.c_str());
        if (report)
            std::fclose(report);
        return -1;
    }

    std::string compiled = CompiledLine(db);
    std::string looking = LookingLine(db) + "\n";
    std::fputs(compiled.c_str(), stderr);
    std::fputs(looking.c_str(), stderr);
    if (report) {
        std::fputs(banner.c_str(), report);
        std::fputs(compiled.c_str(), report);
        std::fputs(looking.c_str(), report);
    }

    // Every path given, in turn.
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++)
        paths.push_back(NormalisePath(argv[i]));
    TempFolder temp;
    Rebuild rebuild;
    Extraction extraction;
    EarlyEnd::Get().Begin(&temp, report, &rebuild, &extraction);
    StartSignalThread();
    // The rebuild folder is checked and made before anything is scanned.
    if (!settings.RebuildDir.empty()) {
        std::string error;
        rebuild.Modes(settings.RebuildLink, settings.RebuildDry);
        if (!rebuild.Open(settings.RebuildDir, paths, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            EarlyEnd::Get().Finish(); // closes the report
            return 2;
        }
        rebuild.Attach(settings);
    }
    if (!settings.ExtractDir.empty()) {
        std::string error;
        // The two folders are kept apart: each run's names are its own.
        const std::string realExtract = ResolvePath(settings.ExtractDir);
        const std::string realRebuild =
            settings.RebuildDir.empty() ? std::string() : ResolvePath(settings.RebuildDir);
        if (!realRebuild.empty() &&
            (PathWithin(realExtract, realRebuild) || PathWithin(realRebuild, realExtract))) {
            std::fprintf(stderr,
                         "The extraction folder '%s' and the rebuild folder '%s' overlap: nothing "
                         "is scanned.\n",
                         PrintableName(settings.ExtractDir).c_str(),
                         PrintableName(settings.RebuildDir).c_str());
            EarlyEnd::Get().Finish(); // closes the report
            return 2;
        }
        if (!extraction.Open(settings.ExtractDir, paths, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            EarlyEnd::Get().Finish(); // closes the report
            return 2;
        }
        extraction.Attach(settings);
    }
    Listing listing(settings.Report);
    if (settings.List)
        settings.Listing = &listing;
    CantReadLines cantRead;
    settings.CantRead = &cantRead;

    DirectSink sink(report);
    Counters count;
    // One thread alone frees and takes again the same few megabytes for
    // every group of files it reads ahead (their disks, files and images):
    // given back to the system each time, they came back as fresh pages,
    // a quarter of the run. Kept, they cost nothing above the run's peak, as
    // the one heap's top is all there is to keep. Workers keep a little on
    // top of each of their heaps (what one disk and its files take), not
    // all of it, or every worker's own peak would add up: given back at
    // every free, a collection of disks and programs came back as 30 fresh
    // pages a file; kept, about 0.9 of the time.
    mallopt(M_TRIM_THRESHOLD, jobs <= 1 ? 64 << 20 : 1 << 20);
    // A long run shows how far it got, on a terminal only, and never beside
    // the lines of -verbose.
    RunProgress progress;
    if (!settings.Verbose && isatty(STDERR_FILENO)) {
        settings.Progress = &progress;
        struct stat out, err;
        const bool sameScreen = isatty(STDOUT_FILENO) && fstat(STDOUT_FILENO, &out) == 0 &&
                                fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
        ProgressLine::Get().Start(&progress, sameScreen);
    }
    // Judged before each walk, said after the totals: standard output stays
    // the same, and a script can tell a mistyped path from an empty folder.
    std::vector<std::pair<int, const char*>> unreadable;
    for (size_t i = 0; i < paths.size(); i++) {
        if (const char* why = Unreadable(paths[i]))
            unreadable.push_back({int(i) + 1, why});
        IdentifyInParallel(settings, db, sink, temp, jobs, paths[i], count);
    }
    ProgressLine::Get().Stop();

    char totals[128];
    std::snprintf(totals, sizeof totals, "\nFiles: %d. Checksums: %d. Found: %d.\n", count.Files,
                  count.Checksums, count.Found);
    sink.Emit(totals, true, true);
    const bool reportWritten = EarlyEnd::Get().Finish(); // closes the report
    // Lines that never reached their file are a failed run, not a quiet one.
    const bool outputWritten = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (settings.Rebuild)
        std::fputs(rebuild.Summary().c_str(), stderr);
    if (settings.Extraction) {
        extraction.Finish();
        std::fputs(extraction.Summary().c_str(), stderr);
    }
    for (const auto& path : unreadable)
        std::fprintf(stderr, "Can't read '%s': %s\n", PrintableName(argv[path.first]).c_str(),
                     path.second);
    if (!reportWritten)
        std::fputs("Can't write the report file 'report.rep' whole: it is cut short.\n", stderr);
    if (!outputWritten)
        std::fputs("Can't write standard output: lines were lost.\n", stderr);
    db.FreeDatabase();
    if (!unreadable.empty() || (settings.Rebuild && rebuild.Failed()) ||
        (settings.Extraction && extraction.Failed()) || !reportWritten ||
        !outputWritten)
        return 2;
    // What could not be read inside the trees: the run is incomplete.
    return cantRead.Said > 0 ? 1 : 0;
}
