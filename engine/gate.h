// The memory gate of a parallel run: a worker that takes up a large file or
// disk first waits for room, so that however many workers there are, the
// large images they hold at once stay within one bound. One worker is always
// let in; what a worker meets inside a large file rides on its room, so a
// worker that holds room never waits and the gate cannot deadlock.
#pragma once
#include "engine/engine.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

class MemoryGate {
public:
    explicit MemoryGate(int64_t capacity) : Capacity(capacity) {}

    void Enter(int64_t weight)
    {
        std::unique_lock<std::mutex> guard(Lock);
        Room.wait(guard, [&] { return Used == 0 || Used + weight <= Capacity; });
        Used += weight;
    }

    void Leave(int64_t weight)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Used -= weight;
        Room.notify_all();
    }

private:
    std::mutex Lock;
    std::condition_variable Room;
    int64_t Capacity;
    int64_t Used = 0;
};

// Room for everything under the workers' large files, and what counts as
// large: smaller things are held by every worker without asking.
constexpr int64_t kGateCapacity = int64_t(192) << 20;
constexpr int64_t kLargeObject = int64_t(1) << 20;

// Holds room for an object of `size` bytes while it lives: a worker examining
// such a file holds it, a disk of its sectors, files extracted from it and
// their own images, about four times its size (at most that of the largest
// file read whole).
class GateHold {
public:
    GateHold(RunContext& ctx, int64_t size) : Ctx(ctx)
    {
        if (!ctx.Gate || ctx.GateHeld || size <= kLargeObject)
            return;
        const int64_t cap = int64_t(17) << 20;
        Weight = 4 * (size < cap ? size : cap);
        ctx.Gate->Enter(Weight);
        ctx.GateHeld = Weight;
    }
    ~GateHold()
    {
        if (Weight) {
            Ctx.GateHeld = 0;
            Ctx.Gate->Leave(Weight);
        }
    }
    GateHold(const GateHold&) = delete;
    GateHold& operator=(const GateHold&) = delete;

private:
    RunContext& Ctx;
    int64_t Weight = 0;
};
