// The entry points of the browser build, called by its worker (web/worker.js)
// with the user's files mounted read-only in the module's file system. A scan
// is the program's own run, `vorn -report -crc PATH`, so its lines, its
// report and its totals are the program's.
#include "driver/driver.h"
#include "database/database.h"
#include "tools/mkdb/report.h"
#include "web/unread.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <ctime>
#include <emscripten.h>
#include <sched.h>
#include <string>

namespace {
std::string gAnswer;
}

extern "C" {

// Runs the program as `PROGRAM -report -crc PATH` in the current folder: the
// database is PROGRAM's name with "vorn.dat" for its last part, and
// report.rep is written to the current folder.
EMSCRIPTEN_KEEPALIVE int vorn_scan(const char* program, const char* path)
{
    std::string p = program, r = "-report", c = "-crc", where = path;
    char* argv[] = {&p[0], &r[0], &c[0], &where[0], nullptr};
    return RunMain(4, argv);
}

// Runs the program as `PROGRAM -extract DIR PATH`: the files of every disk,
// tape and archive under PATH are written under DIR, named as the program
// names them, for the page to save as a zip.
EMSCRIPTEN_KEEPALIVE int vorn_extract(const char* program, const char* path, const char* dir)
{
    std::string p = program, x = "-extract", d = dir, where = path;
    char* argv[] = {&p[0], &x[0], &d[0], &where[0], nullptr};
    return RunMain(4, argv);
}

// Loads a database as the program does. Returns the number of known images,
// -1, or -2 for a file that is no database at all; the text left for
// vorn_answer is the program's two lines ("Database compiled: ..." in the
// local time zone, "Looking for N known images."), the reason it does not
// load, or (-2) what the file looks like when that is easy to tell.
EMSCRIPTEN_KEEPALIVE int vorn_check_database(const char* path)
{
    Database db;
    char reason[1024];
    if (!db.LoadDatabase(path, reason, sizeof reason)) {
        gAnswer = reason;
        return NotADatabase(path, gAnswer) ? -2 : -1;
    }
    std::string looking = LookingLine(db);
    looking.pop_back(); // the page shows the line without its line feed
    gAnswer = CompiledLine(db) + looking;
    return db.DigestCount();
}

// The have list (`have` set) or the fixdat of what a report did not find,
// written to OUTPUT by the code of `vorn-mkdb --have` / `--miss`. Returns
// its exit status.
EMSCRIPTEN_KEEPALIVE int vorn_collection(int have, const char* report, const char* db,
                                         const char* output)
{
    CollectionRun run;
    (have ? run.Have : run.Miss) = report;
    run.Db = db;
    return RunCollection(run, output, uint32_t(std::time(nullptr)), true);
}

// The host files of a report under which nothing was named, one a line:
// those of `vorn-mkdb --unknown`. Returns their number, or -1 (the reason
// left for vorn_answer) for a report or database that cannot be read.
EMSCRIPTEN_KEEPALIVE int vorn_unknown(const char* report, const char* db)
{
    Database database;
    char reason[1024];
    if (!database.LoadDatabase(db, reason, sizeof reason)) {
        gAnswer = reason;
        return -1;
    }
    ReportScan scan;
    std::string error;
    if (!ReadReport(report, database, scan, error)) {
        gAnswer = error;
        return -1;
    }
    const std::vector<std::string> paths = UnnamedHosts(scan);
    gAnswer.clear();
    for (const std::string& path : paths)
        gAnswer += path + "\n";
    return int(paths.size());
}

EMSCRIPTEN_KEEPALIVE const char* vorn_answer() { return gAnswer.c_str(); }

// The files of the last scan that the program would read as archives and
// this build cannot: "PATH<tab>TAG" lines.
EMSCRIPTEN_KEEPALIVE const char* vorn_unread()
{
    gAnswer = TakeUnreadArchives();
    return gAnswer.c_str();
}

} // extern "C"

// The module runs on one thread of one processor; the C library of the
// module leaves these to the system, which has none.
extern "C" int sched_getaffinity(pid_t, size_t size, cpu_set_t* set)
{
    std::memset(set, 0, size);
    if (size > 0)
        reinterpret_cast<unsigned char*>(set)[0] = 1;
    return 0;
}

extern "C" int __sched_cpucount(size_t size, const cpu_set_t* set)
{
    int n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(set);
    for (size_t i = 0; i < size; i++)
        n += __builtin_popcount(p[i]);
    return n;
}

// The module's file system has no rename that refuses to replace, nor links
// to fall back on. It runs on one thread and nothing else writes into the
// folders it makes, so a name that is free when looked at is free when the
// file takes it.
extern "C" int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath,
                         unsigned flags)
{
    if (flags & ~unsigned(RENAME_NOREPLACE)) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if ((flags & RENAME_NOREPLACE) && fstatat(newdir, newpath, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(olddir, oldpath, newdir, newpath);
}
