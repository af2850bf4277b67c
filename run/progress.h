// What a run has done so far, for the progress line a terminal shows: the
// host files examined, their bytes, and the folder the walk is in. Kept only
// when that line is shown (RunSettings::Progress).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class RunProgress {
public:
    // A host file examined, of `bytes`.
    void FileDone(int64_t bytes)
    {
        Files.fetch_add(1, std::memory_order_relaxed);
        Bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
    void Walking(const std::string& folder)
    {
        std::lock_guard<std::mutex> guard(Lock);
        Folder = folder;
    }

    int64_t FilesDone() const { return Files.load(std::memory_order_relaxed); }
    int64_t BytesDone() const { return Bytes.load(std::memory_order_relaxed); }
    std::string FolderWalked() const
    {
        std::lock_guard<std::mutex> guard(Lock);
        return Folder;
    }

private:
    std::atomic<int64_t> Files{0}, Bytes{0};
    mutable std::mutex Lock;
    std::string Folder;
};
