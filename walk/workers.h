// The workers of a parallel run, and their lifetimes: made by the walker as
// the files waiting call for them (or, on a small tree, only as many as pay
// for their start), each with its own descriptor table and a heap grown
// once, taking shares of files from the hand-over until the walk is over.
// A worker reads its share ahead a group at a time and identifies each file
// into the lines of its slot.
#pragma once
#include "archive/tempdir.h"
#include "database/database.h"
#include "engine/gate.h"
#include "run/settings.h"
#include "walk/handover.h"

#include <pthread.h>
#include <vector>

class Workers {
public:
    // `asked`: the count was asked for (VORN_JOBS), and the workers are
    // made as the files call for them, not only as far as they pay.
    Workers(const RunSettings& s, const Database& db, TempFolder& temp, Handover& handover,
            bool asked);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts a thread of the run (the walker, a worker) with the workers'
    // stack; false when none could be made.
    bool Start(pthread_t& thread, void* (*main)(void*), void* arg);
    // How many workers were made.
    size_t Made() const { return Threads.size(); }
    // The walker's: makes up to `wanted` more workers, then works beside
    // them when none could be made or the tree is small. `smallTree`: the
    // walk ended before its first files were handed over.
    void Grow(size_t wanted, bool smallTree);
    // Waits for every worker to end; the walker, which made them, has ended.
    void Join();

    // Every open and close of a thread sharing the process's descriptor
    // table takes that table's one lock: with many workers opening small
    // files, they queued on it for most of their system time. A thread with
    // a table of its own (a copy of the one it had) takes the lock of
    // nobody else. A rebuild passes the files it makes ahead to the printer
    // through a socket, so its workers have tables of their own too: what
    // waits for its turn is held in the printer's table alone.
    void OwnDescriptors() const;

private:
    static void* WorkerMain(void* self);
    void Worker();
    void WorkAlone();
    size_t WorthMaking();
    void IdentifyShare(const std::vector<Place>& places, AheadGroup& ahead);

    const RunSettings& Settings;
    const Database& Db;
    TempFolder& Temp;
    Handover& Hand;
    bool Asked;
    MemoryGate Gate{kGateCapacity};
    pthread_attr_t Attr;
    std::vector<pthread_t> Threads; // the walker's: made as work comes
};
