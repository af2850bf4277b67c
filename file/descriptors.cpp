#include "file/descriptors.h"

#include <atomic>
#include <cerrno>
#include <time.h>

namespace {

// An open waits 1, 2, 4 ... 64 ms between tries, about two seconds in all.
constexpr int kMostWaits = 40;
constexpr int kLongestWaitShift = 6;

// Every wait of some open went unanswered, and no open has succeeded since.
std::atomic<bool> Starved{false};

} // namespace

bool DescriptorsMayComeBack(int error, int& waits)
{
    if (error == EINTR)
        return true;
    if ((error != EMFILE && error != ENFILE) || (waits == 0 && Starved.load()) ||
        waits >= kMostWaits) {
        if (waits >= kMostWaits)
            Starved = true;
        errno = error;
        return false;
    }
    const long ms = 1L << (waits < kLongestWaitShift ? waits : kLongestWaitShift);
    waits++;
    struct timespec pause = {0, ms * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    errno = error;
    return true;
}

void DescriptorOpened()
{
    if (Starved.load(std::memory_order_relaxed))
        Starved = false;
}
