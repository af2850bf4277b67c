// A fixed set of workers taking job numbers from one shared counter: no
// queue and no locks, as every job is known before the first starts.
#include "database/jobs.h"

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <thread>

namespace {

constexpr size_t kMaxWorkers = 8;

void* RunWork(void* work)
{
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

} // namespace

size_t Workers()
{
    size_t n = std::thread::hardware_concurrency();
    return std::min(std::max(n, size_t(1)), kMaxWorkers);
}

void RunJobs(size_t count, const std::function<void(size_t)>& job)
{
    std::atomic<size_t> next{0};
    const std::function<void()> work = [&]() {
        for (size_t i; (i = next++) < count;)
            job(i);
    };
    pthread_t threads[kMaxWorkers];
    size_t started = 0;
    for (size_t t = 1; t < std::min(Workers(), count); t++)
        if (pthread_create(&threads[started], nullptr, RunWork,
                           const_cast<std::function<void()>*>(&work)) == 0)
            started++;
    work();
    for (size_t t = 0; t < started; t++)
        pthread_join(threads[t], nullptr);
}
