// output/: what a run makes of its finds besides its lines; each output
// takes the finds through the hook of run/finds.h. It may use database/,
// digest/, file/ and run/; nothing of the walk or the engine.
//
// -rebuild DIR: every find's bytes become a file of DIR named after its
// entry. A worker writes a find at once into a temporary file of DIR (the
// bytes it holds are gone after the lookup); the name is given in print
// order, so that which copy gets " (2)" does not depend on the workers.
// Nothing in DIR is ever replaced: a name is taken only when free.
#pragma once
#include "database/match.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

// Whether the walk must leave out a folder: the one a rebuild writes to,
// however it is reached.
bool WalkSkips(const RunSettings& settings, const struct stat& st);

// The absolute real path of `path`, which need not exist: the longest start
// that exists is resolved, the rest is taken as written ("." and ".."
// applied to it).
std::string ResolvePath(const std::string& path);
// Whether `inner` is `outer` or lies inside it (both resolved).
bool PathWithin(const std::string& inner, const std::string& outer);

// An entry name as a host file name of at most `room` bytes: '/', NUL and
// control characters become '_', "", "." and ".." become "_", and a longer
// name is cut where no UTF-8 sequence is split.
std::string SafeName(const std::string& name, size_t room);
// The extension of the last component of a path, lower-cased, with its dot;
// "" when it has none (or one too long to be an extension).
std::string OwnExtension(const std::string& path);
// The extension of the file a find of `form` becomes.
std::string FormExtension(MatchForm form, const std::string& displayPath);

class Rebuild : public FindWriter, private OrderedAction {
public:
    Rebuild() {}
    ~Rebuild();
    Rebuild(const Rebuild&) = delete;
    Rebuild& operator=(const Rebuild&) = delete;

    // Checks `dir` against the scanned path (neither may lie inside the
    // other), makes it when missing and makes sure a file can be written
    // there. False with the message (one line) in `error`.
    bool Open(const std::string& dir, const std::string& scanned, std::string& error);
    // The walk of `settings` leaves the folder out and its finds come here.
    void Attach(RunSettings& settings);

    void Named(const char* name, const std::string& displayPath, const MatchBytes& bytes,
               int64_t length, const uint8_t digest[16], LineSink& out) override;

    // Removes the temporary files of the run and lets no new one be made;
    // safe from another thread (the signal thread) at any time.
    void RemoveTemporaries();

    int64_t Written() const { return WrittenCount; }
    int64_t AlreadyThere() const { return AlreadyCount; }
    int64_t NotWritten() const { return NameCount; }
    // Whether a find could not be written (the run's status becomes 2).
    bool Failed() const { return Failure; }
    // The line after the totals.
    std::string Summary() const;

private:
    enum class NameIs { Free, Same, Taken, Unknown };
    struct Known {
        int64_t Length;
        uint8_t Digest[16];
    };

    void Run(const std::string& record) override;
    void Place(const std::string& temp, const std::string& base, const std::string& ext,
               int64_t length, const uint8_t digest[16]);
    // What a name of the folder holds for a find of (length, digest): free,
    // its bytes (compared by `sameBytes` the first time), or anything else.
    NameIs Judge(const std::string& candidate, int64_t length, const uint8_t digest[16],
                 const std::function<bool(const std::string&)>& sameBytes);
    // What is remembered of a name (Unknown when nothing is).
    NameIs Recall(const std::string& candidate, int64_t length, const uint8_t digest[16]);
    void Remember(const std::string& candidate, int64_t length, const uint8_t digest[16]);
    static std::string PendingKey(const std::string& base, const std::string& ext, int64_t length,
                                  const uint8_t digest[16]);
    // Makes a temporary file (named with TemporaryPrefix); -1 when none can
    // be made (or the run is ending).
    int CreateTemporary(std::string& name);
    std::string TemporaryPrefix() const;
    // Lets go of a temporary file of ours: an unnamed one is closed, a named
    // one removed if it is still there.
    void DropTemporary(const std::string& name);
    // The descriptor of an unnamed temporary file ("#fd:serial"), else -1.
    static int UnnamedFd(const std::string& temp);
    // Gives a temporary file the name `candidate` if that is free; 0, or
    // the error (EEXIST: the name is taken).
    int PutInPlace(const std::string& temp, const std::string& candidate);
    // The file `temp` has had its turn: kept (named, or its bytes found
    // there already) or not; the finds that share it are told so.
    void Settle(const std::string& temp, const std::string& key, bool kept);
    std::string Candidate(const std::string& base, const std::string& ext, int64_t k) const;

    std::string Shown; // DIR as the user wrote it
    int Dir = -1;
    size_t NameMax = 255;
    dev_t Device = 0;
    ino_t Inode = 0;
    pid_t Pid = 0;

    std::shared_mutex Making; // shared while a temporary file is made
    std::atomic<bool> Closing{false};
    std::atomic<uint64_t> Serial{0};
    bool Unnamed = false; // files without a name can be made in the folder
    int MaxUnnamed = 0;
    std::atomic<int> OpenUnnamed{0};

    std::mutex Lock; // the two tables
    // Names whose content is known: placed by this run, or found to hold the
    // bytes of a find.
    std::unordered_map<std::string, Known> Verified;
    // Files written and waiting for their turn, by name and bytes; and by
    // file, the finds that share it and whether its turn has come.
    struct Share {
        int Left = 0;
        bool Decided = false, Kept = false;
    };
    std::unordered_map<std::string, std::string> Pending;
    std::unordered_map<std::string, Share> Shares;

    // Counted in print order, by the printing thread only.
    int64_t WrittenCount = 0, AlreadyCount = 0, NameCount = 0;
    bool Failure = false;
};
