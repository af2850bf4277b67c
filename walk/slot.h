// How the files of a parallel run travel: the walker fills slots with them
// and stages the slots, the hand-over gives them to the workers and queues
// them for the printer, which writes each slot's lines once it is done.
#pragma once
#include "engine/ahead.h"
#include "walk/folder.h"
#include "walk/lines.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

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
// the walk ends: a tree listed whole by then is small (Workers::Grow).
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
    // The item of file `k`, made by the worker from the folder's paths and
    // the name.
    void MakeItem(size_t k)
    {
        if (Whole)
            return;
        MakeFileItem(Items[k], Trail, DisplayFolder, HostFolder, Names.c_str() + NameAt[k], Depth,
                     Kinds[k]);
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
