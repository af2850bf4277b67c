/*
 * Passes slots from a walker through workers to a printer while keeping the walk's order. Printing
 * owns each slot from Give until NextBatch moves it out, while Waiting holds plain pointers to
 * those with files not yet taken. Taken counts files handed to workers and Left those not yet
 * finished; the slot is Done when Left reaches 0.
 */
#include "walk/handover.h"

#include <algorithm>
#include <utility>

Handover::Handover(int jobs)
    : Jobs(jobs), Limit((size_t(jobs) * kMostTaken * kInFlight + 256) / kSlotFiles)
{
}

size_t Handover::Give(std::vector<std::unique_ptr<Slot>>& staged,
                      std::vector<std::unique_ptr<Slot>>& spare, size_t made)
{
    std::unique_lock<std::mutex> guard(Lock);
    // The limit is tested once for the whole stage, so adding it may carry the queue past Limit.
    while (Printing.size() >= Limit) {
        WalkerWaits = true;
        Space.wait(guard);
        WalkerWaits = false;
    }
    size_t files = 0;
    for (std::unique_ptr<Slot>& slot : staged) {
        // A slot without files never reaches Done(), so its Done flag must be set by the caller or
        // the printer would stop at it.
        if (slot->Files > 0) {
            slot->Taken = 0;
            slot->Left = slot->Files;
            Waiting.push_back(slot.get());
            files += slot->Files;
        }
        Printing.push_back(std::move(slot));
    }
    WaitingFiles += files;
    staged.clear();
    while (!Printed.empty() && spare.size() < kStaged) {
        spare.push_back(std::move(Printed.back()));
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
        // `made` must not exceed Jobs, or this unsigned subtraction wraps.
        const size_t room = size_t(Jobs) - made;
        wanted = std::min(groups, room);
    }
    return wanted;
}

void Handover::Stop()
{
    std::lock_guard<std::mutex> guard(Lock);
    Walked = true;
    Work.notify_all();
    Ready.notify_all();
}

bool Handover::TakeShare(std::vector<Place>& taken, bool wait, size_t most)
{
    std::unique_lock<std::mutex> guard(Lock);
    while (wait && Waiting.empty() && !Walked) {
        IdleWorkers++;
        Work.wait(guard);
        IdleWorkers--;
    }
    // Files still waiting after Stop are handed out before this returns false; `taken` then keeps
    // its old content.
    if (Waiting.empty())
        return false;
    // Rounded up: 10 files for 4 jobs give 3, so the share is not 0 while files wait.
    size_t share = (WaitingFiles + size_t(Jobs) - 1) / size_t(Jobs);
    share = std::min(share, most);
    taken.clear();
    // Whole slots while they fit the share; the files of one slot
    // only when the share is smaller than what is left of it.
    while (!Waiting.empty()) {
        Slot* slot = Waiting.front();
        const size_t left = slot->Files - slot->Taken;
        // With a share of 10 and two slots of 8 files, the first is taken whole and the second
        // left alone.
        if (!taken.empty() && taken.size() + left > share)
            break;
        const size_t take = std::min(left, share - taken.size());
        // Decided at the first take only; a slot once split stays marked as shared.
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

void Handover::Done(const Place* first, size_t n)
{
    std::lock_guard<std::mutex> guard(Lock);
    for (size_t i = 0; i < n; i++)
        if (--first[i].In->Left == 0)
            first[i].In->Done = true;
    // Finishing a slot behind the front wakes nobody, as the printer could not print it yet.
    if (PrinterWaits && FrontDone())
        Ready.notify_one();
}

size_t Handover::FilesWaiting()
{
    std::lock_guard<std::mutex> guard(Lock);
    return WaitingFiles;
}

bool Handover::NextBatch(std::vector<std::unique_ptr<Slot>>& batch, GatherSink& gather)
{
    std::unique_lock<std::mutex> guard(Lock);
    // Slots beyond Limit are not kept and are freed by the clear below.
    for (std::unique_ptr<Slot>& slot : batch)
        if (Printed.size() < Limit)
            Printed.push_back(std::move(slot));
    batch.clear();
    if (!FrontDone() && !(Printing.empty() && Walked)) {
        // Writing may be slow, so the lock is released for it; the state is tested again
        // afterwards because it may have changed.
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
        return false;
    while (FrontDone()) {
        batch.push_back(std::move(Printing.front()));
        Printing.pop_front();
    }
    // The walker is woken once there is room for several stages, not for each slot. With a Limit
    // of 40 and a kStaged of 8, say, that is at 20 slots or fewer.
    if (WalkerWaits && Printing.size() + std::min(4 * kStaged, Limit / 2) <= Limit)
        Space.notify_one();
    return true;
}
