#include "walk/workers.h"

#include "engine/ahead.h"
#include "walk/folder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sched.h>
#include <unistd.h>

namespace {

// Stacks need only the engine's recursion (at most 12 host and disk levels,
// 64 filesystem levels), and small stacks keep many workers inside a tight
// address-space limit.
constexpr size_t kWorkerStack = 4 << 20;

// A worker's allocator heap grows to what a worker commonly holds at
// once, not a few pages at each new high: every growth changes the
// process's mappings, which holds up the page faults of every other
// thread and interrupts every core they run on (with fifteen workers,
// half the time of a tree of 500 disk images). Freed again at once, the
// pages go back to the system; the heap keeps only its size.
void GrowHeap()
{
    constexpr size_t kPiece = 512 << 10; // below the allocator's threshold for mapped blocks
    constexpr int kPieces = 8;
    void* pieces[kPieces];
    for (void*& p : pieces)
        p = std::malloc(kPiece);
    for (void* p : pieces)
        std::free(p);
}

} // namespace

Workers::Workers(const RunSettings& s, const Database& db, TempFolder& temp, Handover& handover,
                 bool asked)
    : Settings(s), Db(db), Temp(temp), Hand(handover), Asked(asked)
{
    pthread_attr_init(&Attr);
    pthread_attr_setstacksize(&Attr, kWorkerStack);
}

Workers::~Workers() { pthread_attr_destroy(&Attr); }

bool Workers::Start(pthread_t& thread, void* (*main)(void*), void* arg)
{
    return pthread_create(&thread, &Attr, main, arg) == 0;
}

void Workers::Grow(size_t wanted, bool smallTree)
{
    // A worker's start (its thread, heap and descriptors, which
    // interrupt every core the run has) can cost more than the files it
    // would take: on a tree of a few hundred small files, fifteen workers
    // made the run slower than one thread. A tree whose walk ends before
    // its first files are handed over (kFirstStaged) is small: the
    // walker identifies a few of its files itself, times them, makes
    // only the workers the rest would keep busy longer than their start
    // takes, and works beside them. A larger tree, or a count asked for,
    // gets the workers its files call for, as they come.
    const bool small = smallTree && !Asked && wanted > 0;
    if (small)
        wanted = std::min(wanted, WorthMaking());
    for (size_t i = 0; i < wanted; i++) {
        pthread_t t;
        if (!Start(t, &Workers::WorkerMain, this))
            break; // go on with the workers made
        Threads.push_back(t);
    }
    if (Threads.empty() || small)
        WorkAlone();
}

void Workers::Join()
{
    for (pthread_t t : Threads)
        pthread_join(t, nullptr);
}

void Workers::OwnDescriptors() const
{
#if defined(__linux__) && defined(CLONE_FILES)
    (void)unshare(CLONE_FILES); // on failure the shared table still serves
#endif
}

void* Workers::WorkerMain(void* self)
{
    static_cast<Workers*>(self)->Worker();
    return nullptr;
}

void Workers::Worker()
{
    GrowHeap();
    OwnDescriptors();
    AheadGroup ahead;
    std::vector<Place> taken;
    while (Hand.TakeShare(taken, true))
        IdentifyShare(taken, ahead);
}

// No worker could be made: the walker identifies what it handed over.
void Workers::WorkAlone()
{
    AheadGroup ahead;
    std::vector<Place> taken;
    while (Hand.TakeShare(taken, false))
        IdentifyShare(taken, ahead);
}

// Of the files waiting, a few (up to kTimedFiles, or what a millisecond
// takes) identified by the walker and timed: how many workers the rest
// would keep busy for longer than their start costs.
size_t Workers::WorthMaking()
{
    constexpr size_t kTimedFiles = 4;
    constexpr double kTimedFor = 1e-3;   // seconds the walker times files at most
    constexpr double kWorkerCost = 4e-3; // seconds of work a worker's start is worth
    AheadGroup ahead;
    std::vector<Place> taken;
    const auto start = std::chrono::steady_clock::now();
    double spent = 0;
    size_t timed = 0;
    while (timed < kTimedFiles && spent < kTimedFor && Hand.TakeShare(taken, false, 1)) {
        IdentifyShare(taken, ahead);
        timed += taken.size();
        spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const size_t left = Hand.FilesWaiting();
    if (timed == 0)
        return 0;
    return size_t(spent / double(timed) * double(left) / kWorkerCost);
}

// Reads and digests the files ahead a group at a time, then identifies
// them one by one; the printer hears of a group when it is done, and is
// woken only when it waits for a file of it.
void Workers::IdentifyShare(const std::vector<Place>& places, AheadGroup& ahead)
{
    for (const Place& place : places)
        place.In->MakeItem(place.At);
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
        Hand.Done(&places[first], n);
        first += n;
    }
}
