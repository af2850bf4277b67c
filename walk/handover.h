// The hand-over of a parallel run, under the one lock every thread takes:
// the walker's stages of slots come in here; the workers take their shares
// of the files waiting and say when a group is done; the printer takes the
// slots in the walk's order once each is done, and gives them back to be
// filled again. Whoever waits for something is woken when it comes, and
// nobody else.
#pragma once
#include "walk/lines.h"
#include "walk/slot.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class Handover {
public:
    Handover(int jobs);

    // The walker's: hands the staged slots to the printer's queue and their
    // files to the workers, waiting while the printer is too far behind;
    // `spare` gets slots printed since. What comes back is the number of
    // workers the files waiting call for, `made` having been made so far.
    size_t Give(std::vector<std::unique_ptr<Slot>>& staged,
                std::vector<std::unique_ptr<Slot>>& spare, size_t made);
    // The walker's: the walk is over.
    void Stop();

    // A worker's: a share of the files waiting, as many as each worker would
    // have of them, at most `most`, from the slots at the front (the last
    // files of a slot may go to another worker: a slot of eight large files
    // would leave the others idle at the end). False when there are none,
    // and (if `wait`) none will come.
    bool TakeShare(std::vector<Place>& taken, bool wait, size_t most = kMostTaken);
    // A worker's: the `n` files from `first` on are identified.
    void Done(const Place* first, size_t n);
    // How many files wait for a worker.
    size_t FilesWaiting();

    // The printer's: gives back the slots of `batch`, printed, then fills it
    // with every finished slot at the front, in order, waiting for the front
    // when none is (what `gather` holds is written out first). False when
    // every slot has been printed.
    bool NextBatch(std::vector<std::unique_ptr<Slot>>& batch, GatherSink& gather);

private:
    // Whether the printer, if it waits, can go on.
    bool FrontDone() const { return !Printing.empty() && Printing.front()->Done; }

    const int Jobs;
    const size_t Limit; // slots not yet printed, at most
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
};
