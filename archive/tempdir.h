// The run's private temporary folder: made on first need (mode 0700, under
// $TMPDIR, else /dev/shm or /tmp), holding the gdXXXXXX files that archive
// members are extracted to, and
// removed with its content when the run ends or is interrupted. Nobody else
// can write into it, so a fresh name there never meets a planted file.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

class TempFolder {
public:
    TempFolder() {}
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // A path inside the folder that does not exist yet. False when no folder
    // can be made (said once on standard error).
    bool NewName(std::string& path);

    // Removes every file in the folder and the folder itself; no name is
    // handed out after that.
    void RemoveAll();

    // The folder of the run, or "" before it is made.
    std::string Folder();

private:
    bool EnsureLocked(); // with Lock held
    std::mutex Lock;
    std::string Dir;
    bool Tried = false;
    std::atomic<unsigned> Serial{0};
};
