#include "walk/parallel.h"

#include "engine/ahead.h"
#include "engine/gate.h"
#include "output/rebuild.h"
#include "walk/folder.h"
#include "walk/walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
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
constexpr size_t kKeptRoom = 512;

// What one worker does for the printer: the lines one file gave, kept until
// the files before it have been printed.
class BufferSink : public LineSink {
public:
    BufferSink(TempFolder& temp, std::atomic<size_t>& held) : Temp(temp), Held(held) {}
    ~BufferSink() { Clear(); }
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
            const int fd = s.Spilled ? ::open(s.Path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            if (fd >= 0) {
                std::string chunk(kSpillChunk, '\0');
                ssize_t n;
                while ((n = ::read(fd, &chunk[0], chunk.size())) > 0)
                    give(chunk.substr(0, size_t(n)));
                ::close(fd);
            }
            if (!s.Text.empty())
                give(s.Text);
        }
        Clear();
    }

    // Forgets everything kept; the room of a few lines stays for the next
    // file, so that a run of small files asks the allocator for nothing.
    void Clear()
    {
        for (Stream& s : Streams) {
            if (s.Spilled) {
                unlink(s.Path.c_str());
                s.Spilled = false;
            }
            // The counter every worker shares is touched only when this
            // stream counted something in it.
            if (s.Counted) {
                Held -= s.Counted;
                s.Counted = 0;
            }
            if (s.Text.capacity() > kKeptRoom)
                std::string().swap(s.Text);
            else
                s.Text.clear();
        }
    }

private:
    struct Stream {
        std::string Text;
        size_t Counted = 0; // of Text, in Held
        // Lines spilled to a file of the private folder. It is opened by its
        // path each time: the walker, the worker and the printer each touch
        // a slot, and a worker's descriptors are its own (Pool).
        bool Spilled = false;
        std::string Path;
    };

    // The room of a few lines is this slot's own; only what a file holds
    // beyond it is counted against kMaxHeldLines, so that the small lines
    // of most files never touch the counter every worker shares.
    void Count(Stream& s)
    {
        const size_t over = s.Text.size() > kKeptRoom ? s.Text.size() - kKeptRoom : 0;
        if (over != s.Counted) {
            Held += over;
            Held -= s.Counted;
            s.Counted = over;
        }
    }

    void Keep(Stream& s, const std::string& text)
    {
        s.Text += text;
        Count(s);
        if (s.Text.size() < kSpillChunk || Held <= kMaxHeldLines)
            return;
        if (!s.Spilled && !Temp.NewName(s.Path))
            return; // no folder: kept in memory
        const int fd = s.Spilled
                           ? ::open(s.Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                           : ::open(s.Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        s.Spilled = true;
        size_t done = 0;
        while (done < s.Text.size()) {
            ssize_t n = ::write(fd, s.Text.data() + done, s.Text.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
        s.Text.erase(0, done);
        if (s.Text.empty())
            std::string().swap(s.Text);
        Count(s);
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

// What the printer writes at once: the lines of many files, gathered and
// handed on in one piece, so that a run of small files costs a write now and
// then instead of one per line. What is held goes out when it grows large,
// when it has waited a moment, and whenever the printer would wait.
class GatherSink : public LineSink {
public:
    explicit GatherSink(LineSink& out) : Out(out) {}
    ~GatherSink() { Flush(); }
    GatherSink(const GatherSink&) = delete;
    GatherSink& operator=(const GatherSink&) = delete;

    void Emit(const std::string& text, bool toStdout, bool toReport) override
    {
        if (Report.empty() && Stdout.empty())
            Since = std::chrono::steady_clock::now();
        if (toReport)
            Report += text;
        if (toStdout)
            Stdout += text;
        if (Report.size() + Stdout.size() >= kGatherBytes ||
            std::chrono::steady_clock::now() - Since >= kGatherTime)
            Flush();
    }

    // An ordered action runs after the lines given before it are written.
    void Act(OrderedAction& action, const std::string& record) override
    {
        Flush();
        Out.Act(action, record);
    }

    void Flush()
    {
        if (!Report.empty())
            Out.Emit(Report, false, true);
        if (!Stdout.empty())
            Out.Emit(Stdout, true, false);
        Report.clear();
        Stdout.clear();
    }

private:
    static constexpr size_t kGatherBytes = 32 << 10;
    static constexpr std::chrono::milliseconds kGatherTime{20};

    LineSink& Out;
    std::string Report, Stdout;
    std::chrono::steady_clock::time_point Since;
};

// The walker stages what it finds and hands it over this many slots at a
// time; a worker takes its share of the files waiting, at most kMostTaken
// (the printer hears of each group of a share as it is done; shares of 64
// files take the lock every thread takes a quarter as often as shares of 16
// did, and a tree of small files went 1.2 times as fast, the trees of disks
// as fast as before). The files not yet printed may be kInFlight shares a
// worker, so that the workers have files waiting while the printer waits
// for the front; the walker goes on once a few stages' room (or half the
// room, for few workers) is free. Stages are large: each handing over takes
// the one lock every worker takes, and a walker that waits for it holds
// them all up. A slot holds up to kSlotFiles files one after the other, so
// that on a tree of small files the walker, the workers and the printer
// each handle a slot where they handled every file.
constexpr size_t kSlotFiles = 8;
constexpr size_t kStaged = 128 / kSlotFiles;
// The first files are handed over only once this many slots are staged, or
// the walk ends: a tree listed whole by then is small (Pool::Hand).
constexpr size_t kFirstStaged = 256 / kSlotFiles;
constexpr size_t kMostTaken = 64;
constexpr size_t kInFlight = 4;
// A worker's group read ahead: half what one thread reads ahead, so that
// the groups of every worker, their files and disks, stay in the shared
// cache (with sixteen ATR files a group, all cores were slower than with
// eight). A group's files waiting call for one more worker.
constexpr size_t kWorkerGroup = 8;
static_assert(kWorkerGroup <= size_t(kAheadFiles), "a group fits the files read ahead");

// Files of the walk, one after the other, and the lines they gave (or only
// lines of the walk's own, when it holds no file).
struct Slot {
    Slot(TempFolder& temp, std::atomic<size_t>& held) : Lines(temp, held), Temp(temp), Held(held) {}
    // Made ready for other files; the room of its strings stays.
    void Reuse()
    {
        // The files' lines were cleared as they were printed.
        for (size_t k = 0; k < Files; k++)
            Counts[k] = Counters();
        Files = Taken = Left = 0;
        Done = HasLines = Whole = OneWorker = false;
        Separators = Pending = 0;
        Lines.Clear();
    }
    // The lines of file `k`, kept by the worker that identifies it.
    BufferSink& Sink(size_t k)
    {
        if (!Sinks[k])
            Sinks[k].reset(new BufferSink(Temp, Held));
        return *Sinks[k];
    }
    // The files of one folder, by name: the walker writes only the names,
    // and the worker makes the items from them (those after Files keep the
    // room of their strings).
    uint64_t Folder = 0;
    std::string Trail, DisplayFolder, HostFolder;
    int Depth = 0;
    std::string Names;
    size_t NameAt[kSlotFiles] = {};
    PathKind Kinds[kSlotFiles] = {};
    // Or one item as it is (a walk of one file): Items[0].
    bool Whole = false;
    WalkItem Items[kSlotFiles];
    size_t Files = 0;
    // Under the lock: the files handed to workers, and those not yet
    // identified. A slot that one worker takes whole gets its files' lines
    // after the walk's, as they come; the files of a slot split between
    // workers each keep lines of their own.
    size_t Taken = 0;
    size_t Left = 0;
    bool OneWorker = false;
    // The report's separator lines before the slot's first line, counted
    // by the walker and written by the printer: under -report -crc every
    // file has one, and the walker, the busiest thread on small files, then
    // touches the slot's lines only for the rare line of its own. Those
    // before each later file are written by the worker ahead of its lines.
    uint32_t Separators = 0;
    uint32_t Before[kSlotFiles] = {};
    uint32_t Pending = 0; // the walker's: those after the last file
    bool HasLines = false;
    BufferSink Lines; // the walk's own lines, then those of a slot one worker took
    std::unique_ptr<BufferSink> Sinks[kSlotFiles];
    Counters Counts[kSlotFiles];
    bool Done = false;

private:
    TempFolder& Temp;
    std::atomic<size_t>& Held;
};

// A file of a slot, as a worker takes it.
struct Place {
    Slot* In;
    size_t At;
};

class Pool : public WalkVisitor {
public:
    Pool(const RunSettings& s, const Database& db, LineSink& out, TempFolder& temp, int jobs,
         bool asked)
        : Settings(s), Db(db), Out(out), Temp(temp), Jobs(jobs), Asked(asked),
          Limit((size_t(jobs) * kMostTaken * kInFlight + 256) / kSlotFiles)
    {
    }

    void Run(const std::string& path, Counters& total)
    {
        WalkRoot = path;
        pthread_attr_init(&Attr);
        pthread_attr_setstacksize(&Attr, kWorkerStack);
        pthread_t walker;
        if (pthread_create(&walker, &Attr, &Pool::WalkerMain, this) != 0) {
            // Not even a second thread could be made: the plain run.
            pthread_attr_destroy(&Attr);
            RunContext ctx(Settings, Db, Out, Temp);
            WalkPath(ctx, path, path);
            total += ctx.Count;
            return;
        }
        Print(total);
        pthread_join(walker, nullptr);
        // The walker made the workers; it has ended, so the list is whole.
        for (pthread_t t : Workers)
            pthread_join(t, nullptr);
        pthread_attr_destroy(&Attr);
    }

    // The walker's side: files go into slots one after the other, the
    // walk's own lines into the slot of the file after them.
    void Take(WalkItem& item) override
    {
        if (!Open)
            Open = NewSlot();
        if (item.Type == WalkItem::kLine) {
            const std::string& separator = ReportSeparator();
            const bool isSeparator = item.ToReport && !item.ToStdout && item.Text == separator;
            if (Open->Files > 0) {
                if (isSeparator) {
                    Open->Pending++;
                    return;
                }
                // A line of the walk's own comes before the next file's
                // lines: it starts the next slot.
                NextSlot();
            }
            if (!Open->HasLines && isSeparator) {
                Open->Separators++;
                return;
            }
            if (!Open->HasLines)
                for (uint32_t i = 0; i < Open->Separators; i++)
                    Open->Lines.Emit(separator, false, true);
            Open->Separators = 0;
            Open->HasLines = true;
            Open->Lines.Emit(item.Text, item.ToStdout, item.ToReport);
            return;
        }
        // Only the walk of one file gives one.
        if (Open->Files > 0)
            NextSlot();
        Open->Whole = true;
        std::swap(Open->Items[Open->Files++], item);
        Stage();
    }

    void TakeName(const std::string& trail, const std::string& displayFolder,
                  const std::string& hostFolder, uint64_t folder, const char* name, int depth,
                  PathKind kind) override
    {
        if (!Open)
            Open = NewSlot();
        if (Open->Files > 0 && (Open->Whole || Open->Folder != folder))
            NextSlot();
        Slot& slot = *Open;
        if (slot.Files == 0) {
            slot.Folder = folder;
            slot.Trail = trail;
            slot.DisplayFolder = displayFolder;
            slot.HostFolder = hostFolder;
            slot.Depth = depth;
            slot.Names.clear();
        } else {
            slot.Before[slot.Files] = slot.Pending;
            slot.Pending = 0;
        }
        slot.NameAt[slot.Files] = slot.Names.size();
        slot.Names += name;
        slot.Names += '\0';
        slot.Kinds[slot.Files] = kind;
        if (++slot.Files == kSlotFiles)
            Stage();
    }

private:
    const RunSettings& Settings;
    const Database& Db;
    LineSink& Out;
    TempFolder& Temp;
    int Jobs;
    // The count was asked for (VORN_JOBS): the workers are made as before,
    // not only as far as they pay.
    bool Asked;
    size_t Limit;
    std::string WalkRoot;
    MemoryGate Gate{kGateCapacity};
    std::atomic<size_t> HeldLines{0};
    pthread_attr_t Attr;
    std::vector<pthread_t> Workers;            // the walker's: made as work comes
    bool HandedOnce = false;                   // the walker's: files were handed over
    std::unique_ptr<Slot> Open;                // the walker's: being filled
    std::vector<std::unique_ptr<Slot>> Staged; // the walker's: not yet handed over
    std::vector<std::unique_ptr<Slot>> Spare;  // the walker's: printed, to be used again

    std::mutex Lock;
    std::condition_variable Space, Work, Ready;
    std::deque<std::unique_ptr<Slot>> Printing;
    std::deque<Slot*> Waiting;
    size_t WaitingFiles = 0;
    // Slots printed, for the walker to use again: the threads then pass the
    // same few blocks around instead of each file's being made by the
    // walker and freed by the printer, which keeps the allocator's locks
    // busy between all the threads.
    std::vector<std::unique_ptr<Slot>> Printed;
    bool Walked = false;
    // Who sleeps: nobody is woken who is not waiting for what came.
    bool WalkerWaits = false, PrinterWaits = false;
    int IdleWorkers = 0;

    // Every open and close of a thread sharing the process's descriptor
    // table takes that table's one lock: with many workers opening small
    // files, they queued on it for most of their system time. A thread with
    // a table of its own (a copy of the one it had) takes the lock of
    // nobody else. A rebuild hands the descriptors of the files it makes
    // from the worker to the printer, so there they stay shared.
    void OwnDescriptors() const
    {
#if defined(__linux__) && defined(CLONE_FILES)
        if (!Settings.Rebuild)
            (void)unshare(CLONE_FILES); // on failure the shared table still serves
#endif
    }

    static void* WorkerMain(void* self)
    {
        static_cast<Pool*>(self)->Worker();
        return nullptr;
    }
    static void* WalkerMain(void* self)
    {
        Pool* pool = static_cast<Pool*>(self);
        pool->Walk();
        pool->Stop();
        return nullptr;
    }

    void Walk()
    {
        OwnDescriptors();
        const PathKind kind = KindOf(WalkRoot);
        if (kind == PathKind::Folder) {
            WalkFolders(Settings, *this, "os", WalkRoot, WalkRoot, 0);
        } else {
            WalkItem item;
            item.DisplayPath = item.HostPath = WalkRoot;
            item.Trail = "os";
            item.Kind = kind;
            Take(item);
        }
        // The separators after the last file, of entries that were no files,
        // go last on their own.
        if (Open && Open->Files > 0)
            NextSlot();
        if (Open) {
            Open->Done = true;
            Staged.push_back(std::move(Open));
        }
        Hand(true);
    }

    std::unique_ptr<Slot> NewSlot()
    {
        if (Spare.empty())
            return std::unique_ptr<Slot>(new Slot(Temp, HeldLines));
        std::unique_ptr<Slot> slot = std::move(Spare.back());
        Spare.pop_back();
        return slot;
    }

    // The slot being filled goes to the stage; a full stage is handed over.
    void Stage()
    {
        Staged.push_back(std::move(Open));
        if (Staged.size() >= (HandedOnce ? kStaged : kFirstStaged))
            Hand();
    }

    // The slot being filled is staged and another is begun, which starts
    // with the separators that came after the last file.
    void NextSlot()
    {
        const uint32_t pending = Open->Pending;
        Open->Pending = 0;
        Stage();
        Open = NewSlot();
        Open->Separators = pending;
    }

    // The item of a slot's file, made by the worker from the folder's
    // paths and the name.
    static void MakeItem(Slot& slot, size_t k)
    {
        if (slot.Whole)
            return;
        MakeFileItem(slot.Items[k], slot.Trail, slot.DisplayFolder, slot.HostFolder,
                     slot.Names.c_str() + slot.NameAt[k], slot.Depth, slot.Kinds[k]);
    }

    void Stop()
    {
        std::lock_guard<std::mutex> guard(Lock);
        Walked = true;
        Work.notify_all();
        Ready.notify_all();
    }

    // Whether the printer, if it waits, can go on.
    bool FrontDone() const { return !Printing.empty() && Printing.front()->Done; }

    // Hands the staged slots to the printer's queue and their files to the
    // workers, waiting while the printer is too far behind. `last`: the
    // walk is over.
    void Hand(bool last = false)
    {
        if (Staged.empty())
            return;
        std::unique_lock<std::mutex> guard(Lock);
        while (Printing.size() >= Limit) {
            WalkerWaits = true;
            Space.wait(guard);
            WalkerWaits = false;
        }
        size_t files = 0;
        for (std::unique_ptr<Slot>& slot : Staged) {
            if (slot->Files > 0) {
                slot->Taken = 0;
                slot->Left = slot->Files;
                Waiting.push_back(slot.get());
                files += slot->Files;
            }
            Printing.push_back(std::move(slot));
        }
        WaitingFiles += files;
        Staged.clear();
        while (!Printed.empty() && Spare.size() < kStaged) {
            Spare.push_back(std::move(Printed.back()));
            Printed.pop_back();
        }
        if (IdleWorkers > 0 && files > 0) {
            if (files >= size_t(IdleWorkers))
                Work.notify_all();
            else
                for (size_t i = 0; i < files; i++)
                    Work.notify_one();
        }
        if (PrinterWaits && FrontDone())
            Ready.notify_one();
        // Workers are made as the files waiting call for them, so that a
        // small tree costs no more threads than it can use.
        size_t wanted = 0;
        if (IdleWorkers == 0) {
            const size_t groups = (WaitingFiles + kWorkerGroup - 1) / kWorkerGroup;
            const size_t room = size_t(Jobs) - Workers.size();
            wanted = std::min(groups, room);
        }
        guard.unlock();
        // A worker's start (its thread, heap and descriptors, which
        // interrupt every core the run has) can cost more than the files it
        // would take: on a tree of a few hundred small files, fifteen workers
        // made the run slower than one thread. A tree whose walk ends before
        // its first files are handed over (kFirstStaged) is small: the
        // walker identifies a few of its files itself, times them, makes
        // only the workers the rest would keep busy longer than their start
        // takes, and works beside them. A larger tree, or a count asked for,
        // gets the workers its files call for, as they come.
        const bool small = last && !HandedOnce && !Asked && wanted > 0;
        HandedOnce = true;
        if (small)
            wanted = std::min(wanted, WorkersWorthMaking());
        for (size_t i = 0; i < wanted; i++) {
            pthread_t t;
            if (pthread_create(&t, &Attr, &Pool::WorkerMain, this) != 0)
                break; // go on with the workers made
            Workers.push_back(t);
        }
        if (Workers.empty() || small)
            WorkAlone();
    }

    // Of the files waiting, a few (up to kTimedFiles, or what a millisecond
    // takes) identified by the walker and timed: how many workers the rest
    // would keep busy for longer than their start costs.
    size_t WorkersWorthMaking()
    {
        constexpr size_t kTimedFiles = 4;
        constexpr double kTimedFor = 1e-3;   // seconds the walker times files at most
        constexpr double kWorkerCost = 4e-3; // seconds of work a worker's start is worth
        AheadGroup ahead;
        std::vector<Place> taken;
        const auto start = std::chrono::steady_clock::now();
        double spent = 0;
        size_t timed = 0;
        while (timed < kTimedFiles && spent < kTimedFor && TakeShare(taken, false, 1)) {
            IdentifyShare(taken, ahead);
            timed += taken.size();
            spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        size_t left;
        {
            std::lock_guard<std::mutex> guard(Lock);
            left = WaitingFiles;
        }
        if (timed == 0)
            return 0;
        return size_t(spent / double(timed) * double(left) / kWorkerCost);
    }

    // A worker's allocator heap grows to what a worker commonly holds at
    // once, not a few pages at each new high: every growth changes the
    // process's mappings, which holds up the page faults of every other
    // thread and interrupts every core they run on (with fifteen workers,
    // half the time of a tree of 500 disk images). Freed again at once, the
    // pages go back to the system; the heap keeps only its size.
    static void GrowHeap()
    {
        constexpr size_t kPiece = 512 << 10; // below the allocator's threshold for mapped blocks
        constexpr int kPieces = 8;
        void* pieces[kPieces];
        for (void*& p : pieces)
            p = std::malloc(kPiece);
        for (void* p : pieces)
            std::free(p);
    }

    // No worker could be made: the walker identifies what it handed over.
    void WorkAlone()
    {
        AheadGroup ahead;
        std::vector<Place> taken;
        while (TakeShare(taken, false))
            IdentifyShare(taken, ahead);
    }

    void Worker()
    {
        GrowHeap();
        OwnDescriptors();
        AheadGroup ahead;
        std::vector<Place> taken;
        while (TakeShare(taken, true))
            IdentifyShare(taken, ahead);
    }

    // A share of the files waiting: as many as each worker would have of
    // them, at most kMostTaken, from the slots at the front (the last
    // files of a slot may go to another worker: a slot of eight large files
    // would leave the others idle at the end). False when there are none,
    // and (if `wait`) none will come.
    bool TakeShare(std::vector<Place>& taken, bool wait, size_t most = kMostTaken)
    {
        std::unique_lock<std::mutex> guard(Lock);
        while (wait && Waiting.empty() && !Walked) {
            IdleWorkers++;
            Work.wait(guard);
            IdleWorkers--;
        }
        if (Waiting.empty())
            return false;
        size_t share = (WaitingFiles + size_t(Jobs) - 1) / size_t(Jobs);
        share = std::min(share, most);
        taken.clear();
        // Whole slots while they fit the share; the files of one slot
        // only when the share is smaller than what is left of it.
        while (!Waiting.empty()) {
            Slot* slot = Waiting.front();
            const size_t left = slot->Files - slot->Taken;
            if (!taken.empty() && taken.size() + left > share)
                break;
            const size_t take = std::min(left, share - taken.size());
            if (slot->Taken == 0)
                slot->OneWorker = take == slot->Files;
            for (size_t i = 0; i < take; i++)
                taken.push_back({slot, slot->Taken++});
            if (slot->Taken == slot->Files)
                Waiting.pop_front();
            if (take < left || taken.size() == share)
                break;
        }
        WaitingFiles -= taken.size();
        return true;
    }

    // Reads and digests the files ahead a group at a time, then identifies
    // them one by one; the printer hears of a group when it is done, and is
    // woken only when it waits for a file of it.
    void IdentifyShare(const std::vector<Place>& places, AheadGroup& ahead)
    {
        for (const Place& place : places)
            MakeItem(*place.In, place.At);
        for (size_t first = 0; first < places.size();) {
            // A group is read ahead with one depth.
            const int depth = places[first].In->Items[places[first].At].Depth;
            size_t n = 1;
            while (first + n < places.size() && n < kWorkerGroup &&
                   places[first + n].In->Items[places[first + n].At].Depth == depth)
                n++;
            for (size_t i = 0; i < n; i++) {
                const WalkItem& item = places[first + i].In->Items[places[first + i].At];
                ahead.Files[i].HostPath = item.HostPath;
                ahead.Files[i].Kind = item.Kind;
            }
            ReadAhead(Settings, Db, 0, depth, ahead, int(n), false);
            for (size_t i = 0; i < n; i++) {
                Slot& slot = *places[first + i].In;
                const size_t k = places[first + i].At;
                BufferSink& lines = slot.OneWorker ? slot.Lines : slot.Sink(k);
                for (uint32_t b = k > 0 ? slot.Before[k] : 0; b > 0; b--)
                    lines.Emit(ReportSeparator(), false, true);
                const WalkItem& item = slot.Items[k];
                RunContext ctx(Settings, Db, lines, Temp);
                ctx.Gate = &Gate;
                Identify(ctx, 0, item.Trail, item.DisplayPath, item.HostPath, item.Depth,
                         &ahead.Files[i]);
                ahead.Files[i].Release();
                // The printer reads it once the slot is done, which it
                // learns under the lock.
                slot.Counts[k] = ctx.Count;
            }
            std::lock_guard<std::mutex> guard(Lock);
            for (size_t i = 0; i < n; i++)
                if (--places[first + i].In->Left == 0)
                    places[first + i].In->Done = true;
            if (PrinterWaits && FrontDone())
                Ready.notify_one();
            first += n;
        }
    }

    // Takes every finished slot at the front at once and prints them;
    // what was printed is written out before the printer waits again.
    void Print(Counters& total)
    {
        GatherSink gather(Out);
        std::vector<std::unique_ptr<Slot>> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(Lock);
                for (std::unique_ptr<Slot>& slot : batch)
                    if (Printed.size() < Limit)
                        Printed.push_back(std::move(slot));
                batch.clear();
                if (!FrontDone() && !(Printing.empty() && Walked)) {
                    guard.unlock();
                    gather.Flush();
                    guard.lock();
                    while (!FrontDone() && !(Printing.empty() && Walked)) {
                        PrinterWaits = true;
                        Ready.wait(guard);
                        PrinterWaits = false;
                    }
                }
                if (Printing.empty())
                    return;
                while (FrontDone()) {
                    batch.push_back(std::move(Printing.front()));
                    Printing.pop_front();
                }
                if (WalkerWaits && Printing.size() + std::min(4 * kStaged, Limit / 2) <= Limit)
                    Space.notify_one();
            }
            for (std::unique_ptr<Slot>& slot : batch) {
                for (uint32_t i = 0; i < slot->Separators; i++)
                    gather.Emit(ReportSeparator(), false, true);
                slot->Lines.PrintTo(gather);
                for (size_t k = 0; k < slot->Files; k++) {
                    if (!slot->OneWorker && slot->Sinks[k])
                        slot->Sinks[k]->PrintTo(gather);
                    total += slot->Counts[k];
                }
                slot->Reuse();
            }
        }
    }
};

} // namespace

namespace {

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
