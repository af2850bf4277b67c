#include "engine/parallel.h"

#include "engine/ahead.h"
#include "engine/gate.h"
#include "engine/rebuild.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxWorkers = 32;
// Stacks need only the engine's recursion (at most 12 host and disk levels,
// 64 filesystem levels), and small stacks keep many workers inside a tight
// address-space limit.
constexpr size_t kWorkerStack = 4 << 20;

// What the workers may hold together of lines not yet printed. Past it, a
// file's lines go on in a file of the private temporary folder and are read
// back when printed: a file whose disks hold thousands of names, with many
// such files finished ahead of a slow one, would otherwise fill the memory.
constexpr size_t kMaxHeldLines = size_t(8) << 20;
constexpr size_t kSpillChunk = size_t(64) << 10;

// What one worker does for the printer: the lines one file gave, kept until
// the files before it have been printed.
class BufferSink : public LineSink {
public:
    BufferSink(TempFolder& temp, std::atomic<size_t>& held) : Temp(temp), Held(held) {}
    ~BufferSink()
    {
        for (Stream& s : Streams)
            if (s.Fd >= 0) {
                ::close(s.Fd);
                unlink(s.Path.c_str());
            }
    }
    BufferSink(const BufferSink&) = delete;
    BufferSink& operator=(const BufferSink&) = delete;

    void Emit(const std::string& text, bool toStdout, bool toReport) override
    {
        if (toReport)
            Keep(Streams[0], text);
        if (toStdout)
            Keep(Streams[1], text);
    }

    // Ordered actions are kept as (action, record length, record), with the
    // lines and spilled with them.
    void Act(OrderedAction& action, const std::string& record) override
    {
        OrderedAction* who = &action;
        const uint32_t size = uint32_t(record.size());
        std::string kept(reinterpret_cast<const char*>(&who), sizeof who);
        kept.append(reinterpret_cast<const char*>(&size), sizeof size);
        kept += record;
        Keep(Streams[2], kept);
    }

    // Writes everything kept: the report's lines, then those of standard
    // output, each in the order given, then runs the actions in theirs.
    void PrintTo(LineSink& out)
    {
        std::string actions;
        for (int i = 0; i < 3; i++) {
            Stream& s = Streams[i];
            auto give = [&](const std::string& text) {
                if (i < 2)
                    out.Emit(text, i == 1, i == 0);
                else
                    Replay(out, actions += text);
            };
            if (s.Fd >= 0 && ::lseek(s.Fd, 0, SEEK_SET) == 0) {
                std::string chunk(kSpillChunk, '\0');
                ssize_t n;
                while ((n = ::read(s.Fd, &chunk[0], chunk.size())) > 0)
                    give(chunk.substr(0, size_t(n)));
            }
            if (!s.Text.empty())
                give(s.Text);
            Held -= s.Text.size();
            std::string().swap(s.Text);
        }
    }

private:
    struct Stream {
        std::string Text;
        int Fd = -1;
        std::string Path;
    };

    void Keep(Stream& s, const std::string& text)
    {
        s.Text += text;
        Held += text.size();
        if (Held <= kMaxHeldLines || s.Text.size() < kSpillChunk)
            return;
        if (s.Fd < 0) {
            if (!Temp.NewName(s.Path))
                return; // no folder: kept in memory
            s.Fd = ::open(s.Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (s.Fd < 0)
                return;
        }
        size_t done = 0;
        while (done < s.Text.size()) {
            ssize_t n = ::write(s.Fd, s.Text.data() + done, s.Text.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        Held -= done;
        s.Text.erase(0, done);
        if (s.Text.empty())
            std::string().swap(s.Text);
    }

    // Hands every whole action record at the start of `kept` to `out` and
    // leaves what is left of a record cut by a chunk's end.
    static void Replay(LineSink& out, std::string& kept)
    {
        const size_t head = sizeof(OrderedAction*) + sizeof(uint32_t);
        size_t at = 0;
        while (kept.size() - at >= head) {
            OrderedAction* who;
            uint32_t size;
            std::memcpy(&who, kept.data() + at, sizeof who);
            std::memcpy(&size, kept.data() + at + sizeof who, sizeof size);
            if (kept.size() - at - head < size)
                break;
            out.Act(*who, kept.substr(at + head, size));
            at += head + size;
        }
        kept.erase(0, at);
    }

    TempFolder& Temp;
    std::atomic<size_t>& Held;
    Stream Streams[3]; // the report's lines, standard output's lines, ordered actions
};

struct Slot {
    Slot(TempFolder& temp, std::atomic<size_t>& held) : Lines(temp, held) {}
    bool IsFile = false;
    std::string Trail, DisplayPath, HostPath;
    int Depth = 0;
    BufferSink Lines;
    Counters Count;
    bool Done = false;
};

class Pool {
public:
    Pool(const RunSettings& s, const Database& db, LineSink& out, TempFolder& temp, int jobs)
        : Settings(s), Db(db), Out(out), Temp(temp), Jobs(jobs), Limit(size_t(jobs) * 8 + 64)
    {
    }

    void Run(const std::string& path, Counters& total)
    {
        WalkRoot = path;
        std::vector<pthread_t> threads;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kWorkerStack);
        for (int i = 0; i < Jobs; i++) {
            pthread_t t;
            if (pthread_create(&t, &attr, &Pool::WorkerMain, this) != 0)
                break; // fewer workers than asked for: go on with those made
            threads.push_back(t);
        }
        pthread_t walker;
        bool walkerMade = !threads.empty() &&
                          pthread_create(&walker, &attr, &Pool::WalkerMain, this) == 0;
        pthread_attr_destroy(&attr);
        if (!walkerMade) {
            // Not even two threads could be made: the plain run.
            Stop();
            for (pthread_t t : threads)
                pthread_join(t, nullptr);
            RunContext ctx(Settings, Db, Out, Temp);
            Identify(ctx, 0, "os", path, path, 0);
            total += ctx.Count;
            return;
        }
        Print(total);
        pthread_join(walker, nullptr);
        for (pthread_t t : threads)
            pthread_join(t, nullptr);
    }

private:
    const RunSettings& Settings;
    const Database& Db;
    LineSink& Out;
    TempFolder& Temp;
    int Jobs;
    size_t Limit;
    std::string WalkRoot;
    MemoryGate Gate{kGateCapacity};
    std::atomic<size_t> HeldLines{0};

    std::mutex Lock;
    std::condition_variable Space, Work, Ready;
    std::deque<std::unique_ptr<Slot>> Printing;
    std::deque<Slot*> Waiting;
    bool Walked = false;

    static void* WorkerMain(void* self)
    {
        static_cast<Pool*>(self)->Worker();
        return nullptr;
    }
    static void* WalkerMain(void* self)
    {
        Pool* pool = static_cast<Pool*>(self);
        pool->Walk("os", pool->WalkRoot, pool->WalkRoot, 0);
        pool->Stop();
        return nullptr;
    }

    void Stop()
    {
        std::lock_guard<std::mutex> guard(Lock);
        Walked = true;
        Work.notify_all();
        Ready.notify_all();
    }

    void Push(std::unique_ptr<Slot> slot)
    {
        std::unique_lock<std::mutex> guard(Lock);
        Space.wait(guard, [&] { return Printing.size() < Limit; });
        if (slot->IsFile) {
            Waiting.push_back(slot.get());
            Work.notify_one();
        }
        Printing.push_back(std::move(slot));
        Ready.notify_all();
    }

    // The folder walk of the single-thread run, with every file handed to a
    // worker instead of identified on the spot.
    void Walk(const std::string& trail, const std::string& displayPath,
              const std::string& hostPath, int depth)
    {
        if (hostPath.empty() || depth > kMaxDepth)
            return;
        struct stat st;
        if (stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (WalkSkips(Settings, st))
                return;
            DIR* dir = opendir(hostPath.c_str());
            if (!dir)
                return;
            const std::string entryTrail = trail + "/os";
            while (dirent* e = readdir(dir)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                    continue;
                if (Settings.Report && Settings.Crc) {
                    std::unique_ptr<Slot> sep(new Slot(Temp, HeldLines));
                    sep->Lines.Emit(std::string(50, '-') + "\n", false, true);
                    sep->Done = true;
                    Push(std::move(sep));
                }
                Walk(entryTrail, displayPath + "/" + e->d_name, hostPath + "/" + e->d_name,
                     depth + 1);
            }
            closedir(dir);
            return;
        }
        std::unique_ptr<Slot> file(new Slot(Temp, HeldLines));
        file->IsFile = true;
        file->Trail = trail;
        file->DisplayPath = displayPath;
        file->HostPath = hostPath;
        file->Depth = depth;
        Push(std::move(file));
    }

    // A worker takes the next few files at once (its share of those
    // waiting, at most kAheadFiles), reads and digests them together, then
    // identifies them one by one, each handed to the printer when done.
    void Worker()
    {
        AheadFile ahead[kAheadFiles];
        Slot* slots[kAheadFiles];
        for (;;) {
            int n = 0;
            {
                std::unique_lock<std::mutex> guard(Lock);
                Work.wait(guard, [&] { return !Waiting.empty() || Walked; });
                if (Waiting.empty())
                    return;
                size_t share = (Waiting.size() + size_t(Jobs) - 1) / size_t(Jobs);
                if (share > size_t(kAheadFiles))
                    share = kAheadFiles;
                // The files of one batch are identified with one mask and
                // depth: the walker's files all have mask 0; the depth may
                // differ between folders.
                while (n < int(share) && !Waiting.empty() &&
                       (n == 0 || Waiting.front()->Depth == slots[0]->Depth)) {
                    slots[n++] = Waiting.front();
                    Waiting.pop_front();
                }
            }
            for (int i = 0; i < n; i++)
                ahead[i].HostPath = slots[i]->HostPath;
            ReadAhead(Settings, Db, 0, slots[0]->Depth, ahead, n);
            for (int i = 0; i < n; i++) {
                Slot* slot = slots[i];
                RunContext ctx(Settings, Db, slot->Lines, Temp);
                ctx.Gate = &Gate;
                Identify(ctx, 0, slot->Trail, slot->DisplayPath, slot->HostPath, slot->Depth,
                         &ahead[i]);
                ahead[i].Release();
                std::lock_guard<std::mutex> guard(Lock);
                slot->Count = ctx.Count;
                slot->Done = true;
                Ready.notify_all();
            }
        }
    }

    void Print(Counters& total)
    {
        for (;;) {
            std::unique_ptr<Slot> slot;
            {
                std::unique_lock<std::mutex> guard(Lock);
                Ready.wait(guard, [&] {
                    return (!Printing.empty() && Printing.front()->Done) ||
                           (Printing.empty() && Walked);
                });
                if (Printing.empty())
                    return;
                slot = std::move(Printing.front());
                Printing.pop_front();
                Space.notify_one();
            }
            slot->Lines.PrintTo(Out);
            total += slot->Count;
        }
    }
};

} // namespace

int WorkerCount()
{
    if (const char* env = std::getenv("VORN_JOBS")) {
        int n = std::atoi(env);
        if (n >= 1)
            return n < kMaxWorkers ? n : kMaxWorkers;
    }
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
    if (jobs <= 1) {
        RunContext ctx(settings, db, out, temp);
        Identify(ctx, 0, "os", path, path, 0);
        total += ctx.Count;
        return;
    }
    Pool pool(settings, db, out, temp, jobs);
    pool.Run(path, total);
}
