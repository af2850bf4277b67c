// Host files read and digested ahead of their turn, several at once. MD5 is
// one long chain of dependent steps: a single file leaves most of the CPU
// idle, while the digests of many files side by side (engine walk or
// worker) cost about as much as one. Nothing is written here: each file is
// then identified in its turn, finding its digests made.
#pragma once
#include "engine/engine.h"
#include "engine/memo.h"
#include "file/paths.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// How many files are read ahead together (by one thread; a worker of many
// reads fewer: walk/parallel.cpp), the largest one that is, and what a
// group may hold in all: the bytes held ahead stay small beside a disk per
// worker, and larger files are rare and slow enough to be read on their own.
constexpr int kAheadFiles = 16;
constexpr int64_t kAheadFileLimit = int64_t(1) << 20;
constexpr int64_t kAheadBytes = int64_t(2) << 20;
// Memory images of the group's binary load files digested ahead, in passes.
constexpr int64_t kAheadPasses = 8;

// A digest made ahead, or none.
struct AheadDigest {
    bool Made = false;
    uint8_t Digest[16] = {};
};

// A disk a format loaded ahead, and the digests of its sectors and of its
// standard ATR form (engine/forms.h): they are handed over together, so a
// digest never outlives the bytes it is of.
struct AheadDisk {
    std::unique_ptr<ADisk> Disk;
    AheadDigest Sectors;
    AheadDigest Form;
    // The digests of its files made ahead (engine/mountahead.h), when it
    // was mounted ahead: the memo the walk over it starts from.
    std::unique_ptr<DigestMemo> Memo;
};

struct AheadFile {
    std::string HostPath;
    // What the path is, when the folder's listing said (no stat is made
    // for it then); the walk sets it with the path.
    PathKind Kind = PathKind::Unknown;
    // The device and inode of the file opened ahead (the link's target, if
    // it is one), when it was.
    bool Identified = false;
    uint64_t Device = 0, Inode = 0;
    uint8_t* Data = nullptr; // the whole file, when it was read ahead
    int64_t Length = 0;
    // The digest of the whole file (of Data).
    AheadDigest Whole;
    // The digest of a file too large to be held ahead, which only its own
    // digest can name, made side by side with others of its group
    // (DigestLargeAhead), and the length it is of.
    AheadDigest Large;
    int64_t LargeLength = 0;
    // The file's length when it was opened ahead (-1 when it was not).
    int64_t HostLength = -1;
    // The digest of the memory images of a binary load file of few passes,
    // and their length (engine/binload.cpp).
    AheadDigest Image;
    int64_t ImageLength = 0;
    // Per image format (engine/formats.h): the disk the format loaded ahead,
    // or what became of the load. A disk is handed to the walk, which uses
    // it instead of loading the same bytes again.
    enum : int8_t { kNotTried = 0, kLoaded = 1, kRefused = -1 };
    std::vector<int8_t> Loads;
    std::vector<AheadDisk> Disks;

    AheadFile() = default;
    ~AheadFile()
    {
        Release();
        std::free(Kept);
    }
    AheadFile(const AheadFile&) = delete;
    AheadFile& operator=(const AheadFile&) = delete;
    void Release();
    // Format `k`'s disk and its digest, moved out to the caller (nothing when
    // the format loaded nothing ahead).
    AheadDisk TakeDisk(int k);
    // Room for Data of up to kKeptBytes, kept from one file to the next: a
    // run of small files then asks the allocator for nothing.
    uint8_t* Room(int64_t length);

private:
    static constexpr int64_t kKeptBytes = 64 << 10;
    uint8_t* Kept = nullptr;
};

// The files of a group and the room where the standard ATR forms of their
// disks (engine/forms.h) that differ from the files are laid out end to end,
// to be digested with the rest. The room is the group's, kept from group to
// group: fresh pages for every disk would cost more than the copy, and one
// room for all files keeps only what one group needed at most.
struct AheadGroup {
    AheadFile Files[kAheadFiles];
    std::vector<uint8_t> Forms;
};

// Reads those of the group's first `count` files (regular files up to
// kAheadFileLimit, outside the skipped extensions) whose digest a lookup
// needs or whose first bytes show an image, and digests them: first the whole files, then the disks of
// those the database does not name whole. Disks are held up to kAheadBytes
// in all. `mask` and `depth` are what the files will be identified with.
// With `mountDisks`, the disks the walk will mount are mounted too, and
// their files digested side by side across the group (engine/mountahead.h):
// for a thread alone, whose group has the shared cache to itself. Every
// worker of many holding that much would cost more in memory and cache
// misses than the lanes save (all cores were slower with it).
void ReadAhead(const RunSettings& settings, const Database& db, int mask, int depth,
               AheadGroup& group, int count, bool mountDisks);
// The files of a group too large to be read ahead whole that only their own
// digest can name, digested side by side when there are enough of them for
// the lanes to pay (a folder of scans or manuals); each finds its
// digest made in its turn. A run of one thread only: the stretches read
// side by side take room each worker would need too.
void DigestLargeAhead(RunContext& ctx, int mask, AheadGroup& group, int count);
