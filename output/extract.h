// -extract DIR: every file taken out of a container is written under DIR at
// its display path, each component made safe as the rebuild makes names
// (SafeName): a disk image becomes a folder of its name holding its files,
// and containers inside it nest the same way. Host files themselves are not
// copied.
//
// A worker writes each file at once into a temporary file in a folder of its
// own at the top of DIR (.vorn-<run>-<n>.part/, output/ownfiles.h), dated
// from its filesystem where it keeps a date, else from the run's start; the
// name is given in print order, so that which file gets " (2)" does not
// depend on the workers. The same bytes at the same display path (two
// readers of one directory) are written once, known by their digest.
// Nothing in DIR is replaced: a name whose file holds the same bytes is left
// as it is (the same file read by two readers, or a second run), one that
// holds others makes the file take the next " (k)"; a folder's name taken by
// a file makes the folder do the same. A file opened as a container is
// placed after its own files, so that their folder has its name and the
// file takes the next " (k)".
#pragma once
#include "run/entries.h"
#include "run/settings.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Extraction : public EntryWriter, private OrderedAction {
public:
    Extraction() {}
    ~Extraction();
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    // Checks `dir` against each scanned path (neither may lie inside the
    // other), makes it when missing and makes sure a file can be written
    // there; removes what killed runs left there. False with the message
    // (one line) in `error`.
    bool Open(const std::string& dir, const std::vector<std::string>& scanned, std::string& error);
    // The walk of `settings` leaves the folder out and the files taken out
    // of containers come here.
    void Attach(RunSettings& settings);

    void Container(const ContainerInfo& container, LineSink& out) override;
    void Entry(const EntryInfo& entry, const MatchBytes& bytes, LineSink& out) override;

    // Removes the temporary files of the run and lets no new one be made;
    // safe from another thread (the signal thread) at any time.
    void RemoveTemporaries();

    int64_t Written() const { return WrittenCount; }
    int64_t AlreadyThere() const { return AlreadyCount; }
    // Places what still waits once the run's files are all handed (call
    // before Summary and Failed).
    void Finish();
    // Whether a file could not be written (the run's status becomes 2).
    bool Failed() const { return Failure; }
    // The line said at the end of the run.
    std::string Summary() const;

private:
    void Run(const std::string& record) override;
    // Writes the bytes into a new temporary file; its name, or "" with the
    // reason in `why`.
    std::string WriteTemporary(const EntryInfo& entry, const MatchBytes& bytes, std::string& why);
    // The folder (open, of the table's) for the components of a display
    // path before its last; -1 with the error when it cannot be had.
    int FolderOf(const std::vector<std::string>& components, std::string& shown, int& error);
    // Names the temporary file in print order; `from` is the display path of
    // its container, `print` the length and digest of its bytes ("" for a
    // host file's).
    void Place(const std::string& temp, const std::string& displayPath, const std::string& from,
               const std::string& print);
    void Drop(const std::string& temp);
    // Places the containers' own bytes that wait, innermost first, unless
    // `next` (a display path) lies inside them.
    void PlaceWaiting(const std::string& next);

    std::string Shown; // DIR as the user wrote it, printable
    int Dir = -1;
    size_t NameMax = 255;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Token;
    int LockFd = -1;
    bool Locked = false;
    int64_t Start = 0; // the run's start, the time of files without one

    std::mutex TempLock; // the temporary files that exist, and whether more may come
    std::unordered_set<std::string> Temps;     // below DIR: "<folder>/<n>"
    std::vector<std::string> TempFolders;     // the workers' folders of them
    bool Closing = false;
    std::atomic<uint64_t> Serial{0};

    // Used in print order, by the printing thread only.
    // By folder asked for (its parent's number, then its safe name): its own
    // number and the name it took. Keyed by the parent, not by the whole
    // path, so that a deep path costs memory in its length, not its square.
    struct FolderName {
        uint64_t Number;
        std::string Name;
    };
    std::unordered_map<std::string, FolderName> Folders;
    uint64_t FolderCount = 0; // DIR itself is folder 0
    std::string OpenFolder, OpenShown; // the folder of OpenFd: asked for, taken
    int OpenFd = -1;
    std::unordered_set<std::string> FromContainers; // display paths of the containers written from
    // By the path below DIR of each file the run placed: its length and digest.
    std::unordered_map<std::string, std::string> Placed;
    // Containers' own bytes, written, waiting for their files to be placed.
    struct Waiting {
        std::string Temp, DisplayPath, From, Print;
    };
    std::vector<Waiting> Containers;
    int64_t WrittenCount = 0, AlreadyCount = 0;
    bool Failure = false;
};
