// Independent jobs spread over a few threads, for the database compiler's
// big steps (parsing, sorting, compressing). vorn itself runs none of them.
#pragma once
#include <cstddef>
#include <functional>

// Threads a step may use: the host's processors, at most 8.
size_t Workers();

// Runs job(0) .. job(count - 1) on up to Workers() threads, this one among
// them, and returns when all are done. Jobs must write only to places of
// their own, so that the result is the same on any number of threads, and
// must not throw. When no thread can be started this one does every job.
void RunJobs(size_t count, const std::function<void(size_t)>& job);
