#include "driver/driver.h"

#include "archive/tempdir.h"
#include "database/database.h"
#include "database/printable.h"
#include "disk/obj.h"
#include "engine/engine.h"
#include "output/rebuild.h"
#include "walk/parallel.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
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
        } else {
            std::printf("Invalid switch: %s\n", PrintableName(arg).c_str());
            // Written with '/', it may have been meant as a path.
            if (arg[0] == '/')
                std::printf("No file or folder '%s' exists either.\n", PrintableName(arg).c_str());
            return 0;
        }
    }
    argc = paths;
    return 1;
}

std::string DatabasePath(const char* argv0)
{
    std::string program = argv0 ? argv0 : "";
    if (program.find('/') == std::string::npos) {
        // Started through PATH: the database lies beside the executable.
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            self[n] = 0;
            program = self;
        }
    }
    size_t slash = program.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
    return folder + "vorn.dat";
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

    void Begin(TempFolder* temp, FILE* report, Rebuild* rebuild)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Temp = temp;
        Report = report;
        Rebuilding = rebuild;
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
            if (toStdout && std::fwrite(text.data(), 1, text.size(), stdout) != text.size() &&
                errno == EPIPE)
                EarlyEnd::Get().Now(128 + SIGPIPE, true);
        });
    }

private:
    FILE* Report;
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

    std::string dbPath = DatabasePath(argv[0]);
    Database db;
    char reason[1024];
    if (!db.LoadDatabase(dbPath.c_str(), reason, sizeof reason)) {
        std::fprintf(stderr, "Can't load database file '%s'!\n\tBecause: %s\n",
                     PrintableName(dbPath).c_str(), reason);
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

    std::string path = NormalisePath(argv[1]);
    // Judged before the walk, said after the totals: standard output stays
    // the same, and a script can tell a mistyped path from an empty folder.
    const char* unreadable = Unreadable(path);
    TempFolder temp;
    Rebuild rebuild;
    EarlyEnd::Get().Begin(&temp, report, &rebuild);
    StartSignalThread();
    // The rebuild folder is checked and made before anything is scanned.
    if (!settings.RebuildDir.empty()) {
        std::string error;
        if (!rebuild.Open(settings.RebuildDir, path, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            EarlyEnd::Get().Finish(); // closes the report
            return 2;
        }
        rebuild.Attach(settings);
    }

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
    IdentifyInParallel(settings, db, sink, temp, jobs, path, count);

    char totals[128];
    std::snprintf(totals, sizeof totals, "\nFiles: %d. Checksums: %d. Found: %d.\n", count.Files,
                  count.Checksums, count.Found);
    sink.Emit(totals, true, true);
    const bool reportWritten = EarlyEnd::Get().Finish(); // closes the report
    // Lines that never reached their file are a failed run, not a quiet one.
    const bool outputWritten = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (settings.Rebuild)
        std::fputs(rebuild.Summary().c_str(), stderr);
    if (unreadable)
        std::fprintf(stderr, "Can't read '%s': %s\n", PrintableName(argv[1]).c_str(), unreadable);
    if (!reportWritten)
        std::fputs("Can't write the report file 'report.rep' whole: it is cut short.\n", stderr);
    if (!outputWritten)
        std::fputs("Can't write standard output: lines were lost.\n", stderr);
    db.FreeDatabase();
    return unreadable || (settings.Rebuild && rebuild.Failed()) || !reportWritten || !outputWritten
               ? 2
               : 0;
}
