// output/: what a run makes of its finds besides its lines; each output
// takes the finds through the hook of run/finds.h. It may use database/,
// digest/, file/ and run/; nothing of the walk or the engine.
//
// -rebuild DIR: every find's bytes become a file of DIR named after its
// entry. A worker writes a find at once into a temporary file of DIR (the
// bytes it holds are gone after the lookup); the name is given in print
// order, so that which copy gets " (2)" does not depend on the workers.
// Nothing in DIR is ever replaced: a name is taken only when free.
//
// A find whose bytes are its entry's own is written under the entry's file
// name (from the DAT, or the file a scan read), when the database gives one;
// other forms, and a database without file names, take the entry's name and
// the extension of the form. One file per entry and bytes: the same bytes of
// one entry found again, by any form or path, are already there.
//
// -link: a find that is a whole host file, written as it is, becomes a hard
// link to it when the folder lies on its file system (a copy otherwise).
// -dry: nothing is made or written; each file that would be written is said
// on standard error, under its name.
//
// The temporary files of a run are named .vorn-<run>-<n>.part, where <run>
// is a random token; the run holds a lock on .vorn-<run>.lock while it
// lasts. A name of that form is never a find's (SafeName), so a later run
// that finds the lock free (the run was killed) removes the run's files.
#pragma once
#include "database/match.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Whether the walk must leave out a folder: the one a rebuild or an
// extraction writes to, however it is reached.
bool WalkSkips(const RunSettings& settings, const struct stat& st);

// The absolute real path of `path`, which need not exist: the longest start
// that exists is resolved, the rest is taken as written ("." and ".."
// applied to it).
std::string ResolvePath(const std::string& path);
// Whether `inner` is `outer` or lies inside it (both resolved).
bool PathWithin(const std::string& inner, const std::string& outer);
// Whether an output folder (resolved: `realDir`) lies apart from every
// scanned path: neither may hold the other. When not, `error` says so, with
// the folder as `shown`, "the `what` folder" ("rebuild", "extraction").
bool FolderApart(const char* what, const std::string& shown, const std::string& realDir,
                 const std::vector<std::string>& scannedPaths, std::string& error);
// Makes `realDir` with the folders that lead to it and opens it; -1 when it
// cannot be, with errno the first failure's.
int MakeAndOpenFolder(const std::string& realDir);

// An entry name as a host file name of at most `room` bytes: '/', NUL and
// control characters become '_', "", "." and ".." become "_", and a longer
// name is cut where no UTF-8 sequence is split. A name that would begin with
// ".vorn-" (in any case), the form of the rebuild's own files, begins with
// "_vorn-" instead.
std::string SafeName(const std::string& name, size_t room);
// The extension of the last component of a path, lower-cased, with its dot;
// "" when it has none (or one too long to be an extension).
std::string OwnExtension(const std::string& path);
// The extension of the file a find of `form` becomes.
std::string FormExtension(MatchForm form, const std::string& displayPath);
// A file name the database gives as (base, extension) for a folder whose
// names are at most `nameMax` bytes: the extension as given (control
// characters made '_'), the base made safe (SafeName) with room kept for the
// extension and a copy's number.
void FileNameParts(const std::string& fileName, size_t nameMax, std::string& base,
                   std::string& ext);

class Rebuild : public FindWriter, private OrderedAction {
public:
    Rebuild() {}
    ~Rebuild();
    Rebuild(const Rebuild&) = delete;
    Rebuild& operator=(const Rebuild&) = delete;

    // -link and -dry, before Open.
    void Modes(bool link, bool dry)
    {
        Link = link;
        Dry = dry;
    }
    // Checks `dir` against each scanned path (neither may lie inside the
    // other), makes it when missing and makes sure a file can be written
    // there; removes what killed runs left there. With -dry, nothing of that
    // is made or removed: the folder is only read, when it exists. False
    // with the message (one line) in `error`.
    bool Open(const std::string& dir, const std::vector<std::string>& scanned, std::string& error);
    // The walk of `settings` leaves the folder out and its finds come here.
    void Attach(RunSettings& settings);

    void Named(const char* name, const std::string& displayPath, const MatchBytes& bytes,
               int64_t length, const uint8_t digest[16], LineSink& out) override;
    void Found(const FoundEntry& entry, const std::string& displayPath, const MatchBytes& bytes,
               int64_t length, const uint8_t digest[16], LineSink& out) override;

    // Removes the temporary files of the run and lets no new one be made;
    // safe from another thread (the signal thread) at any time.
    void RemoveTemporaries();

    // With -dry, the files that would be written.
    int64_t Written() const { return WrittenCount; }
    // Of those written, the links (-link).
    int64_t Linked() const { return LinkedCount; }
    int64_t AlreadyThere() const { return AlreadyCount; }
    int64_t NotWritten() const { return NameCount; }
    // Whether a find could not be written (the run's status becomes 2).
    bool Failed() const { return Failure; }
    // The line after the totals.
    std::string Summary() const;
    // How often a name of the folder was looked at (tried, examined or
    // read) to place or judge a find.
    int64_t NamesLookedAt() const { return LookedAt; }
    // How many finds at most wait for their turn in files without a name,
    // each holding a descriptor (0: none are made).
    int UnnamedBudget() const { return MaxUnnamed; }

private:
    // A file of the folder there before the run, of a name a find may take.
    struct Member {
        std::string Name;
        int64_t Length;
    };
    // What is known of the names of one entry name and extension: name,
    // name (2), ...
    struct Group {
        std::vector<Member> Existing; // the regular files there
        // Held while the files of the group are digested: the two indexes.
        std::unique_ptr<std::mutex> Digesting{new std::mutex};
        std::unordered_multimap<int64_t, size_t> ByLength;    // not digested yet
        std::unordered_multimap<std::string, size_t> ByBytes; // by length and digest
        std::unordered_set<int64_t> Taken;                    // numbers not free
        int64_t Next = 1;                                     // no number below is free
        std::unordered_map<std::string, int64_t> Placed;      // bytes written by the run
    };

    void Run(const std::string& record) override;
    // A find to be written under (base, ext), of entry record `entry` (-1:
    // not known).
    void Write(const std::string& base, const std::string& ext, int entry,
               const std::string& displayPath, const MatchBytes& bytes, int64_t length,
               const uint8_t digest[16], LineSink& out);
    void Place(const std::string& temp, const std::string& base, const std::string& ext,
               int64_t length, const uint8_t digest[16], const std::string& entryKey);
    // -dry: the name a find would be given, said.
    void PlaceDry(const std::string& base, const std::string& ext, int64_t length,
                  const uint8_t digest[16], const std::string& entryKey,
                  const std::string& displayPath);
    // -link: the host file `path`, when it holds these bytes and lies on the
    // folder's file system, linked under a temporary name of the run.
    bool LinkTemporary(const char* path, int64_t length, const uint8_t digest[16],
                       std::string& name);
    // The entry and bytes have a file now (in print order).
    void EntryPlaced(const std::string& entryKey);
    // The group of (base, ext), made from the folder's list the first time;
    // under Lock.
    Group& GroupOf(const std::string& base, const std::string& ext);
    // Whether a file of the group there before the run holds the bytes
    // (length, digest) that `sameBytes` compares.
    bool AlreadyThere(const std::string& base, const std::string& ext, int64_t length,
                      const uint8_t digest[16],
                      const std::function<bool(const std::string&)>& sameBytes);
    // Lists the folder once: the names finds may take, by group, and what
    // killed runs left (removed).
    void ReadFolder();
    static std::string PendingKey(const std::string& base, const std::string& ext, int64_t length,
                                  const uint8_t digest[16]);
    // Takes a token and a lock on .vorn-<token>.lock; false when no lock
    // file can be made.
    bool TakeLock();
    // Makes a temporary file: unnamed (`unnamed` set) while the budget
    // allows, else named .vorn-<token>-<n>.part; -1 when none can be made
    // (or the run is ending).
    int CreateTemporary(std::string& name, bool& unnamed);
    // Hands a finished unnamed file to the printer's table (or names it when
    // it cannot) and closes `fd`; false with errno when neither worked.
    bool HandOver(int fd, std::string& name);
    std::string TemporaryPrefix() const;
    // Lets go of a temporary file of ours: an unnamed one is closed, a named
    // one removed if it is still there.
    void DropTemporary(const std::string& name);
    void Forget(const std::string& named);
    // The printer's descriptor of an unnamed temporary file ("#serial"), -1
    // for a named one or when it never came.
    int UnnamedFd(const std::string& temp);
    void Receive();
    // Gives a temporary file the name `candidate` if that is free; 0, or
    // the error (EEXIST: the name is taken).
    int PutInPlace(const std::string& temp, const std::string& candidate);
    // The file `temp` has had its turn: kept (named, or its bytes found
    // there already) or not; the finds that share it are told so.
    void Settle(const std::string& temp, const std::string& key, bool kept);
    std::string Candidate(const std::string& base, const std::string& ext, int64_t k) const;

    std::string Shown; // DIR as the user wrote it
    bool Link = false, Dry = false, Verbose = false;
    int Dir = -1;
    size_t NameMax = 255;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Token;
    int LockFd = -1;
    bool Locked = false;

    std::shared_mutex Making; // shared while a temporary file is made
    std::atomic<bool> Closing{false};
    std::atomic<uint64_t> Serial{0};
    std::mutex TempLock; // the named temporary files that exist
    std::unordered_set<std::string> NamedTemps;

    // Unnamed files reach the printer's table through a socket: the
    // workers' tables are their own, and each holds only what it works on.
    int MaxUnnamed = 0;
    std::atomic<int> OpenUnnamed{0};
    int Pair[2] = {-1, -1};
    std::thread Receiver;
    std::mutex ReceivedLock;
    std::condition_variable ReceivedSome;
    std::unordered_map<uint64_t, int> Received; // serial -> descriptor (-1: lost)
    bool ReceiverEnded = false;

    std::mutex Lock; // the tables below
    std::unordered_map<std::string, std::vector<std::pair<int64_t, std::string>>> Listed;
    std::unordered_map<std::string, Group> Groups;
    // Files written and waiting for their turn, by name and bytes; and by
    // file, the finds that share it and whether its turn has come.
    struct Share {
        int Left = 0;
        bool Decided = false, Kept = false;
    };
    std::unordered_map<std::string, std::string> Pending;
    std::unordered_map<std::string, Share> Shares;
    // Temporary files that are links to host files (-link).
    std::unordered_set<std::string> LinkedTemps;
    // Entry and bytes that have their file, in print order: one file each.
    std::unordered_set<std::string> EntriesPlaced;
    std::atomic<int64_t> LookedAt{0};

    // Counted in print order, by the printing thread only.
    int64_t WrittenCount = 0, AlreadyCount = 0, NameCount = 0, LinkedCount = 0;
    bool Failure = false;
};
