#include "walk/parallel.h"

#include "walk/folder.h"
#include "walk/handover.h"
#include "walk/lines.h"
#include "walk/printer.h"
#include "walk/staging.h"
#include "walk/walk.h"
#include "walk/workers.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxWorkers = 32;

// A parallel run: the walker (a thread of its own) stages the files of the
// walk (walk/staging.h) and hands them over (walk/handover.h) to the
// workers it makes (walk/workers.h); this thread prints their lines in the
// walk's order (walk/printer.h).
class Pool : private StageTaker {
public:
    Pool(const RunSettings& s, const Database& db, LineSink& out, TempFolder& temp, int jobs,
         bool asked)
        : Settings(s), Db(db), Out(out), Temp(temp), Queue(jobs),
          Team(s, db, temp, Queue, asked), Walker(s, temp, HeldLines, *this)
    {
    }

    void Run(const std::string& path, Counters& total)
    {
        WalkRoot = path;
        pthread_t walker;
        if (!Team.Start(walker, &Pool::WalkerMain, this)) {
            // Not even a second thread could be made: the plain run.
            RunContext ctx(Settings, Db, Out, Temp);
            WalkPath(ctx, path, path);
            total += ctx.Count;
            return;
        }
        PrintInOrder(Queue, Out, total);
        pthread_join(walker, nullptr);
        // The walker made the workers; it has ended, so the list is whole.
        Team.Join();
    }

private:
    static void* WalkerMain(void* self)
    {
        Pool* pool = static_cast<Pool*>(self);
        pool->Walk();
        pool->Queue.Stop();
        return nullptr;
    }

    void Walk()
    {
        Team.OwnDescriptors();
        const PathKind kind = KindOf(WalkRoot);
        if (kind == PathKind::Folder) {
            WalkFolders(Settings, Walker, "os", WalkRoot, WalkRoot, 0);
        } else {
            WalkItem item;
            item.DisplayPath = item.HostPath = WalkRoot;
            item.Trail = "os";
            item.Kind = kind;
            Walker.Take(item);
        }
        Walker.End();
    }

    // A stage of the walker's goes over to the workers and the printer;
    // the workers its files call for are made.
    void Hand(std::vector<std::unique_ptr<Slot>>& staged, std::vector<std::unique_ptr<Slot>>& spare,
              bool last, bool first) override
    {
        const size_t wanted = Queue.Give(staged, spare, Team.Made());
        Team.Grow(wanted, last && first);
    }

    const RunSettings& Settings;
    const Database& Db;
    LineSink& Out;
    TempFolder& Temp;
    std::string WalkRoot;
    std::atomic<size_t> HeldLines{0};
    Handover Queue;
    Workers Team;
    Stager Walker;
};

// The count VORN_JOBS asks for, or 0.
int JobsAsked()
{
    const char* env = std::getenv("VORN_JOBS");
    const int n = env ? std::atoi(env) : 0;
    return n >= 1 ? std::min(n, kMaxWorkers) : 0;
}

} // namespace

int WorkerCount()
{
    if (const int n = JobsAsked())
        return n;
    cpu_set_t set;
    int cores = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
    if (cores < 1)
        cores = 1;
    return cores < kMaxWorkers ? cores : kMaxWorkers;
}

void IdentifyInParallel(const RunSettings& settings, const Database& db, LineSink& out,
                        TempFolder& temp, int jobs, const std::string& path, Counters& total)
{
    // A single file is one worker's work whatever the count: the plain run.
    if (jobs <= 1 || KindOf(path) != PathKind::Folder) {
        // Lines are gathered into fewer writes, but for a terminal, where
        // someone watches each file's line as it comes.
        GatherSink gather(out);
        RunContext ctx(settings, db, isatty(STDOUT_FILENO) ? out : gather, temp);
        WalkPath(ctx, path, path);
        total += ctx.Count;
        return;
    }
    Pool pool(settings, db, out, temp, jobs, JobsAsked() > 0);
    pool.Run(path, total);
}
