// engine/: what one file is. Identify takes a file (a host file the walk
// hands it, or a file found on a disk, on a tape or in an archive), looks it
// up whole, then as a cartridge, a binary load file, each disk image format
// and the filesystems on the disk, a tape and an archive. What was read
// ahead (engine/ahead.h) is used where it was made, and a parallel run's
// large images wait at the memory gate (engine/gate.h). It may use archive/,
// disk/, fs/, file/, digest/, database/ and run/; nothing of the walk
// (walk/) or the outputs (output/): host folders are listed by the walk, and
// an archive's members come back through the visitor of engine/unpacked.h.
//
// This header: the run context, the bounds of one host file and the
// engine's entry points.
#pragma once
#include "archive/tempdir.h"
#include "database/database.h"
#include "disk/disk.h"
#include "file/paths.h"
#include "fs/fs.h"
#include "run/settings.h"
#include "run/sinks.h"

#include <cstdint>
#include <string>
#include <vector>

// What the files found on disks may cost one host file, through every disk
// and every level inside it: the bytes of the disks and files, and the
// entries the mounts list. A directory whose entries all lead to one long
// chain, or small compressed images nested inside each other, would
// otherwise make a small file take hours; no collection comes near these.
constexpr int64_t kExtractBytes = int64_t(2) << 30;
constexpr int32_t kExtractFiles = 250000;

// A digest already made of a byte run.
struct KnownDigest {
    const uint8_t* Data;
    int64_t Length;
    uint8_t Digest[16];
};

// Sets a field of the run context for the extent of a scope and gives it its
// outer value back on every way out: the memo, the digest made ahead and the
// budgets belong to one disk, mount or host file, never to what follows it.
template <class T> class ScopedValue {
public:
    ScopedValue(T& field, T value) : Field(field), Outer(field) { Field = value; }
    ~ScopedValue() { Field = Outer; }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& Field;
    T Outer;
};

// What one identification needs; the counters are its own.
struct RunContext {
    const RunSettings& Settings;
    const Database& Db;
    LineSink& Out;
    TempFolder& Temp;
    Counters Count;
    // Digests of the current disk's files, when a disk is being walked.
    class DigestMemo* Memo = nullptr;
    // The digest of the current host file made before its turn
    // (engine/ahead.h): a run with the same bytes takes its digest from
    // here. It points into the host file's bytes, held as long as this is
    // set (Identify). The digest of a disk made ahead travels with that disk.
    const KnownDigest* Known = nullptr;
    // What is left of the current host file's budget, and of the current
    // mount's room (ProbeFs): a reader finds at most what its disk holds,
    // so a mount's files may add up to twice the disk, and 1 MiB besides.
    // Both are charged for what was read, also of a file left out for not
    // fitting; a mount's room of -1 means the rest of it was left out.
    int64_t ExtractBytesLeft = kExtractBytes;
    int32_t ExtractFilesLeft = kExtractFiles;
    int64_t MountBytesLeft = INT64_MAX; // no bound outside a mount
    // A parallel run's memory gate (engine/gate.h), and the room this worker
    // holds in it; no gate in a single-thread run.
    class MemoryGate* Gate = nullptr;
    int64_t GateHeld = 0;
    // The binary load images digested so far, in passes of 64 KB: the work
    // the walk did, which the tests bound.
    int64_t LoadPassesDigested = 0;
    // What is left of the current host file's room for such images, in
    // passes: a file may hold many small programs (a tape, an archive), each
    // with its own free passes.
    int64_t LoadPassesLeft = INT64_MAX;
    // The display path of the filesystem being walked, when its contents
    // are handed on (engine/contents.h): entries are named within it.
    const std::string* Container = nullptr;

    RunContext(const RunSettings& s, const Database& db, LineSink& out, TempFolder& temp)
        : Settings(s), Db(db), Out(out), Temp(temp)
    {
    }
};

// A host file's own budget (RunContext::ExtractBytesLeft and the rest), for
// the extent of its identification; the outer values come back after it.
class HostBudget {
public:
    explicit HostBudget(RunContext& ctx)
        : Bytes(ctx.ExtractBytesLeft, kExtractBytes), Files(ctx.ExtractFilesLeft, kExtractFiles),
          Mount(ctx.MountBytesLeft, INT64_MAX), Passes(ctx.LoadPassesLeft, INT64_MAX),
          Ctx(ctx)
    {
    }
    // The host file's length sets its room for binary load images: a few
    // hundred megabytes of digest whatever its size, and 64 KB more per KB.
    static int64_t LoadPassesOf(int64_t length) { return kLoadPassesFree + length / 1024; }
    void SetLength(int64_t length) { Ctx.LoadPassesLeft = LoadPassesOf(length); }

private:
    static constexpr int64_t kLoadPassesFree = 4096;
    ScopedValue<int64_t> Bytes;
    ScopedValue<int32_t> Files;
    ScopedValue<int64_t> Mount;
    ScopedValue<int64_t> Passes;
    RunContext& Ctx;
};

// ProbeMask bits: image formats not tried on a file.
enum : int {
    kMaskAtr = 1,
    kMaskXfd = 2,
    kMaskDcm = 4,
    kMaskScp = 8,
    kMaskAtx = 16,
    kMaskPro = 32,
    kMaskAll = -1,
};

constexpr int kMaxDepth = 12;

int Identify(RunContext& ctx, int mask, const std::string& trail, const std::string& displayPath,
             const std::string& hostPath, int depth);
// The same, for a host file that may have been read ahead.
int Identify(RunContext& ctx, int mask, const std::string& trail, const std::string& displayPath,
             const std::string& hostPath, int depth, struct AheadFile* ahead);
// The digest of a byte run when one was made ahead (RunContext::Known).
bool FindKnown(const RunContext& ctx, const uint8_t* data, int64_t length, uint8_t digest[16]);
// Host files of these extensions are not examined (unless -verbose asks).
bool SkippedExtension(const std::string& hostPath);

// What is read of a host file before deciding whether the rest must be
// held: enough for every signature looked for.
constexpr int64_t kHeadBytes = 64 << 10;
// Files up to this size are read once into memory: digest, first word and
// every image loader work on those bytes. The largest Atari disk image
// (65535 sectors of 256 bytes) fits; anything larger is streamed.
constexpr int64_t kWholeFileLimit = 17 * 1024 * 1024;
// Reads a file into data[got, length); returns how far it got (less when
// the file shrank: what was read is what it holds).
int64_t ReadUpTo(class CFile& file, uint8_t* data, int64_t got, int64_t length);
// Identifies a file held in memory (one found on a disk): as Identify does a
// host file, from its announcement on.
int IdentifyContent(RunContext& ctx, int mask, const std::string& trail,
                    const std::string& displayPath, const uint8_t* data, int64_t length,
                    int depth);

// What the memory image digest of a binary load file came to: its length
// A binary load file's memory image: one for each pass.
constexpr int64_t kLoadImageSize = 65536;

// and digest when it was looked up (a file whose segments end before they
// start is given up without a lookup).
struct ImageDigest {
    bool Looked = false;
    int64_t Length = 0;
    uint8_t Digest[16] = {};
};
// The memory image(s) a binary load file builds, digested and looked up
// under trail + "/" + tag; `made`, when given, gets what the digest came to.
// The images are digested only when that lookup can write something, and
// not when the file ends more passes than LoadPassLimit allows a file of its
// length (said with -verbose, as a thing at `depth` left out). `ready`, when
// given, is that digest made ahead: the passes are still counted and
// bounded as they would be, the images not built again.
int DigestLoadFile(RunContext& ctx, const std::string& trail, const std::string& displayPath,
                   const char* tag, CGenFile& file, int depth = 0, ImageDigest* made = nullptr,
                   const ImageDigest* ready = nullptr);
// The digest of those images, one after the other, and their length; false
// when the file is refused (a segment that ends before it starts), when it
// ends more passes than LoadPassLimit allows, or when no memory is had.
bool LoadImageDigest(CGenFile& file, int64_t& total, uint8_t digest[16]);
// The passes a load file's segments make, read from its position on (where
// the file is left), or -1 when it is refused or no memory is had.
int64_t CountLoadPasses(CGenFile& file);
// The images of the binary load file in `data`, built ahead of its turn to be
// digested beside others: true (with `images` filled) when it is one of 1 to
// `maxPasses` passes whose lookup can write something. When their CRC rules
// that lookup out (database/match.h), `ruledOut` is their length and
// `images` is left empty: their digest is kRuledOut, and need not be made;
// otherwise it is 0.
bool ImagesWorthAhead(const Database& db, const RunSettings& settings, const uint8_t* data,
                      int64_t length, int64_t maxPasses, std::vector<uint8_t>& images,
                      int64_t& ruledOut);
int64_t LoadPassLimit(int64_t fileLength);
int DigestLoadFile(RunContext& ctx, const std::string& trail, const std::string& displayPath,
                   const char* tag, const std::string& hostPath);

// With -verbose (and into the report under -report), the note on one entry
// that is not identified whole: "(%02d)<path> (<trail>) <kind>: <why>", where
// kind is "skipped" (left out) or "damaged" (what could be read is identified).
void NoteEntry(RunContext& ctx, int depth, const std::string& path, const std::string& trail,
               const char* kind, const std::string& why);

// The file a disk was loaded from, as its own lookup left it: a disk whose
// standard ATR form is that very file is not looked up again under /atr.
struct LoadedFrom {
    const uint8_t* Data = nullptr; // null when the file was streamed
    int64_t Length = 0;
    bool Looked = false;   // the file's own lookup was made
    bool Named = false;    // and named it
    uint8_t Digest[16] = {}; // of that lookup
};

// Digests of a disk made with it ahead of its turn (engine/ahead.h), handed
// over with the disk: of its sectors, and of its standard ATR form.
struct MadeDigests {
    const uint8_t* Sectors = nullptr;
    const uint8_t* Form = nullptr;
    // The digests of its files, made ahead: the disk's memo.
    class DigestMemo* Memo = nullptr;
};

// The disk digest is looked up, then the standard ATR form (engine/forms.h)
// under trail/tag/atr; either naming the disk ends its examination, unless
// -thorough. A disk nothing names is looked up among the sector prints
// (database/near.h). `from` is the file the disk was loaded from, when there is one.
int IdentifyDisk(RunContext& ctx, int mask, const std::string& trail,
                 const std::string& displayPath, const char* tag, ADisk& disk, int depth,
                 const LoadedFrom* from = nullptr, const MadeDigests& made = MadeDigests());
int ProbeFs(RunContext& ctx, int mask, const std::string& trail, const std::string& displayPath,
            const char* tag, CFs& fs, ADisk& disk, int depth);
// A mount's room (RunContext::MountBytesLeft): a reader finds at most what
// its disk holds, so its files may add up to twice the disk, and 1 MiB.
int64_t MountRoom(const ADisk& disk);
int WalkFsTree(RunContext& ctx, int mask, const std::string& trail,
               const std::string& displayPath, CFs& fs, FsNode* node, int depth);

// Whether the last tag of a trail is "os": the thing lies in the host
// file system itself.
bool TrailIsHost(const std::string& trail);
