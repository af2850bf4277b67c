// The identification of one file: digested and looked up, then examined as
// a cartridge, a binary load file, a disk image, a tape and an archive.
#include "digest/md5.h"
#include "database/match.h"
#include "database/printable.h"
#include "engine/ahead.h"
#include "archive/archive.h"
#include "engine/unpacked.h"
#include "engine/car.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/forms.h"
#include "engine/gate.h"
#include "engine/memo.h"
#include "engine/mountahead.h"
#include "engine/overlap.h"
#include "run/progress.h"
#include "engine/tape.h"
#include "engine/unreadable.h"
#include "file/file.h"
#include "file/memfile.h"
#include "file/prefile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <strings.h>
#include <sys/stat.h>

namespace {

const char* const kSkippedExtensions[] = {".aff", ".jpg", ".png", ".txt", ".gif"};
const char* const kNotRegular = "not a regular file or folder";

} // namespace

bool SkippedExtension(const std::string& hostPath)
{
    if (hostPath.size() <= 4)
        return false;
    const char* tail = hostPath.c_str() + hostPath.size() - 4;
    for (const char* ext : kSkippedExtensions)
        if (strcasecmp(tail, ext) == 0)
            return true;
    return false;
}

namespace {

// What the current disk's memo holds of a byte run. A listing of the disk
// left for later is digested ahead at its first file the memo lacks.
bool MemoFind(RunContext& ctx, const uint8_t* data, int64_t length, uint8_t digest[16])
{
    return ctx.Memo && (ctx.Memo->Find(data, length, digest) ||
                        (DigestDeferred(ctx) && ctx.Memo->Find(data, length, digest)));
}

bool MemoFindImage(RunContext& ctx, const uint8_t* data, int64_t length, ImageDigest& image)
{
    return ctx.Memo && (ctx.Memo->FindImage(data, length, image) ||
                        (DigestDeferred(ctx) && ctx.Memo->FindImage(data, length, image)));
}

} // namespace

bool FindKnown(const RunContext& ctx, const uint8_t* data, int64_t length, uint8_t digest[16])
{
    const KnownDigest* k = ctx.Known;
    if (!k || k->Length != length ||
        (length != 0 && k->Data != data && std::memcmp(k->Data, data, size_t(length)) != 0))
        return false;
    std::memcpy(digest, k->Digest, 16);
    return true;
}

int64_t ReadUpTo(CFile& file, uint8_t* data, int64_t got, int64_t length)
{
    while (got < length) {
        int done = 0;
        if (!file.Read(data + got, int(length - got), &done) || done <= 0)
            break;
        got += done;
    }
    return got;
}

namespace {

struct Buffer {
    uint8_t* Data = nullptr;
    ~Buffer() { std::free(Data); }
};

// What a file is streamed in: small enough to stay in the CPU's cache
// between the read and the use, large enough that the reads cost little
// beside it (256 KB measured a few per cent faster than 64 KB on a 200 MB
// file).
constexpr int kStreamChunk = 256 << 10;

// Streams `length` bytes of the file from `from` on through a fixed buffer
// of kStreamChunk, handing each piece to `each`. Ends early (`done` tells how
// far) when a read fails or the file shrinks; false when not even the buffer
// is had.
template <class F> bool StreamBytes(CGenFile& file, int64_t from, int64_t length, int64_t& done, F each)
{
    const int chunk = kStreamChunk;
    Buffer buf;
    buf.Data = static_cast<uint8_t*>(std::malloc(chunk));
    if (!buf.Data)
        return false;
    file.Seek(from, 0);
    done = 0;
    while (done < length) {
        int got = 0;
        int want = length - done < chunk ? int(length - done) : chunk;
        if (!file.Read(buf.Data, want, &got) || got <= 0)
            break;
        each(buf.Data, got);
        done += got;
    }
    return true;
}

// The digest of `prefix` followed by `length` bytes of the file from `from`
// on; `digested` counts the file's bytes that went in.
bool DigestStream(CGenFile& file, const uint8_t* prefix, int prefixLength, int64_t from,
                  int64_t length, uint8_t digest[16], int64_t& digested)
{
    Md5Context ctx;
    Md5Init(ctx);
    Md5Update(ctx, prefix, prefixLength);
    if (!StreamBytes(file, from, length, digested,
                     [&](const uint8_t* bytes, int n) { Md5Update(ctx, bytes, n); }))
        return false;
    Md5Final(ctx, digest);
    return true;
}

// The digest of the whole file. In a run of one worker (`alone`), a large
// file is read on a second thread while this one digests (engine/overlap.h).
bool DigestStream(CGenFile& file, int64_t length, uint8_t digest[16], int64_t& digested,
                  bool alone)
{
    if (alone && length >= 8 * int64_t(kStreamChunk)) {
        Md5Context ctx;
        Md5Init(ctx);
        file.Seek(0, 0);
        digested = 0;
        if (DigestReadAhead(file, length, kStreamChunk, ctx, digested)) {
            Md5Final(ctx, digest);
            return true;
        }
    }
    return DigestStream(file, nullptr, 0, 0, length, digest, digested);
}

// The digest of `prefix` followed by the content bytes [from, from + length),
// from memory or from the stream; the length digested (less when the stream
// shrank), or -1 when nothing could be digested.
int64_t DigestContent(const uint8_t* data, CGenFile* stream, const uint8_t* prefix,
                      int prefixLength, int64_t from, int64_t length, uint8_t digest[16])
{
    if (data) {
        Md5Context md5;
        Md5Init(md5);
        Md5Update(md5, prefix, prefixLength);
        Md5Update(md5, data + from, length);
        Md5Final(md5, digest);
        return prefixLength + length;
    }
    int64_t digested = 0;
    if (!DigestStream(*stream, prefix, prefixLength, from, length, digest, digested))
        return -1;
    return prefixLength + digested;
}

// A cartridge's other form: the ROM of a CAR file (the file without its
// header, under trail/rom), or the CAR file of a raw ROM, for each type of
// its size in turn (under trail/car). Only lengths the database holds are
// looked up. 1 when a lookup names the file.
int LookUpCartridge(RunContext& ctx, const std::string& trail, const std::string& displayPath,
                    const uint8_t* data, int64_t length, CGenFile* stream)
{
    uint8_t digest[16];
    if (length > kCarHeaderBytes && length % 1024 == kCarHeaderBytes &&
        HoldsLength(ctx.Db, length - kCarHeaderBytes)) {
        uint8_t head[kCarHeaderBytes];
        int got = 0;
        if (data)
            std::memcpy(head, data, kCarHeaderBytes);
        else if (stream->Seek(0, 0) != 0 || !stream->Read(head, kCarHeaderBytes, &got) ||
                 got != kCarHeaderBytes)
            return 0;
        if (!IsExactCar(head, kCarHeaderBytes, length))
            return 0;
        const int64_t rom = DigestContent(data, stream, nullptr, 0, kCarHeaderBytes,
                                          length - kCarHeaderBytes, digest);
        // A streamed file's forms are names only: their bytes are not held.
        return rom >= 0 && ReportMatch(ctx.Db, ctx.Settings, ctx.Out, ctx.Count, trail + "/rom",
                                       displayPath, rom, digest,
                                       data ? MatchBytes(MatchForm::Rom, data + kCarHeaderBytes, rom)
                                            : MatchBytes(MatchForm::Rom, {}));
    }
    // ROM sizes are whole kilobytes: most files end here.
    if (length % 1024 != 0 || !HoldsLength(ctx.Db, length + kCarHeaderBytes))
        return 0;
    const std::vector<uint32_t> types = CarTypesOfSize(length);
    if (types.empty())
        return 0;
    uint32_t sum = 0;
    if (data) {
        sum = CarChecksum(data, length);
    } else {
        int64_t done = 0;
        if (!StreamBytes(*stream, 0, length, done,
                         [&](const uint8_t* bytes, int n) { sum = CarChecksum(bytes, n, sum); }))
            return 0;
    }
    int named = 0;
    for (uint32_t type : types) {
        uint8_t header[kCarHeaderBytes];
        MakeCarHeader(type, sum, header);
        const int64_t car = DigestContent(data, stream, header, kCarHeaderBytes, 0, length, digest);
        if (car < 0)
            return named;
        named |= ReportMatch(ctx.Db, ctx.Settings, ctx.Out, ctx.Count, trail + "/car",
                             displayPath, car, digest,
                             data ? MatchBytes(MatchForm::Car, {{header, kCarHeaderBytes}, {data, length}})
                                  : MatchBytes(MatchForm::Car, {}));
        if (named && !ctx.Settings.Thorough)
            return 1;
    }
    return named;
}

} // namespace

bool TrailIsHost(const std::string& trail)
{
    size_t slash = trail.rfind('/');
    return trail.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, "os") == 0;
}

namespace {

// Everything after the announcement: the whole-file lookup, the binary load
// image, the image formats, tapes and archives. The content is either in
// memory (`data`) or, for a file too large for that, read from `stream`.
int Examine(RunContext& ctx, int mask, const std::string& trail, const std::string& displayPath,
            const std::string& hostPath, const uint8_t* data, int64_t length, CFile* stream,
            int depth, AheadFile* ahead = nullptr)
{
    const RunSettings& s = ctx.Settings;
    int firstWord = -1;
    if (data) {
        if (length >= 2)
            firstWord = data[0] | (data[1] << 8);
    } else {
        stream->Seek(0, 0);
        if (length >= 2)
            firstWord = stream->Read16();
    }

    // A length the database does not hold cannot be named: the digest is
    // only made when its lookup can write something.
    LoadedFrom self;
    if (LookupMatters(ctx.Db, s, length)) {
        uint8_t* digest = self.Digest;
        if (data) {
            if (!FindKnown(ctx, data, length, digest) && !MemoFind(ctx, data, length, digest)) {
                LookupDigest(ctx.Db, s, data, length, digest);
                if (ctx.Memo)
                    ctx.Memo->Add(data, length, digest);
            }
        } else {
            int64_t digested = 0;
            if (!DigestStream(*stream, length, digest, digested, !ctx.Gate))
                return 1; // no memory even for the stream buffer: nothing to look up
            length = digested;
        }
        self.Looked = true;
        MatchBytes bytes = data ? MatchBytes(MatchForm::OwnFile, data, length) : MatchBytes(hostPath);
        // An image found as itself may be written as its standard ATR file.
        FileInMemory file;
        file.Data = data;
        file.Length = length;
        file.Path = hostPath.empty() ? displayPath.c_str() : hostPath.c_str();
        if (data) {
            bytes.OtherForm = StandardAtrOfFile;
            bytes.Of = &file;
        }
        if (TrailIsHost(trail) && !hostPath.empty())
            bytes.WholeHostFile = hostPath.c_str();
        int hit = ReportMatch(ctx.Db, s, ctx.Out, ctx.Count, trail, displayPath, length, digest,
                              bytes);
        self.Named = hit != 0;
        if (hit && !s.Thorough)
            return 1;
    }
    self.Data = data;
    self.Length = length;

    if (LookUpCartridge(ctx, trail, displayPath, data, length, stream) && !s.Thorough)
        return 1;

    CMemFile memory(data, data ? length : 0);
    CGenFile& source = data ? static_cast<CGenFile&>(memory) : static_cast<CGenFile&>(*stream);

    // A one-byte file has no first word and is no binary load file.
    // A binary load file is a program for a 64 KB machine: a file too large
    // to hold whole is none, and walking gigabytes of segment headers would
    // take minutes.
    if (firstWord == 0xFFFF && (data || length <= kWholeFileLimit)) {
        source.Seek(0, 0);
        // Read from the file itself (its memory could not be had) through a
        // window: segment headers come two bytes at a time.
        CPreFile window;
        ImageDigest image;
        if (data && MemoFindImage(ctx, data, length, image)) {
            // The same program met again on this disk (another reader's
            // listing), or digested ahead with the disk's other files: its
            // passes are charged to the host file all the same.
            if (image.Looked)
                DigestLoadFile(ctx, trail, displayPath, "exe", source, depth, nullptr, &image);
        } else if (data) {
            // Digested with the files read ahead beside it, when it was.
            ImageDigest ready;
            if (ahead && ahead->Data == data && ahead->Image.Made) {
                ready.Looked = true;
                ready.Length = ahead->ImageLength;
                std::memcpy(ready.Digest, ahead->Image.Digest, 16);
            }
            DigestLoadFile(ctx, trail, displayPath, "exe", source, depth, &image, &ready);
            if (ctx.Memo)
                ctx.Memo->AddImage(data, length, image);
        } else if (window.Attach(&source, 64)) {
            DigestLoadFile(ctx, trail, displayPath, "exe", window, depth);
        } else {
            DigestLoadFile(ctx, trail, displayPath, "exe", source, depth);
        }
    }

    for (int i = 0; i < kImageFormatCount; i++) {
        const ImageFormat& format = kImageFormats[i];
        if (mask & format.MaskBit)
            continue;
        // Bytes in memory show at once what a loader would refuse; no
        // loader is made for them.
        if (data && !format.MayLoad(data, length, length))
            continue;
        // A load made ahead from these same bytes stands for this one.
        const int early = ahead && size_t(i) < ahead->Loads.size() ? int(ahead->Loads[size_t(i)])
                                                                    : int(AheadFile::kNotTried);
        if (early == AheadFile::kRefused)
            continue;
        // The disk made ahead comes with its digest; both end with this step.
        AheadDisk taken;
        if (early == AheadFile::kLoaded)
            taken = ahead->TakeDisk(i);
        std::unique_ptr<ADisk>& disk = taken.Disk;
        if (!disk) {
            disk = format.Make();
            if (!disk)
                continue;
            source.Seek(0, 0);
            if (!disk->LoadFile(source, hostPath.empty() ? displayPath.c_str() : hostPath.c_str(),
                                format.Repair, format.Automatic))
                continue;
        }
        if (disk->Phantoms >= 0)
            NoteEntry(ctx, depth + 1, displayPath, trail + "/" + format.Tag, "phantoms",
                      std::to_string(disk->Phantoms));
        if (!disk->Damage.empty())
            NoteEntry(ctx, depth + 1, displayPath, trail + "/" + format.Tag, "damaged",
                      disk->Damage);
        MadeDigests made;
        made.Sectors = taken.Sectors.Made ? taken.Sectors.Digest : nullptr;
        made.Form = taken.Form.Made ? taken.Form.Digest : nullptr;
        made.Memo = taken.Memo.get();
        IdentifyDisk(ctx, mask, trail, displayPath, format.Tag, *disk, depth + 1, &self, made);
    }

    IdentifyTape(ctx, mask, trail, displayPath, data, length, depth);
    IdentifyArchive(ctx, mask, trail, displayPath, hostPath, data, length, depth);
    return 1;
}

// The line every examined path gets: the depth line of -verbose, or the
// "Scanning" line of a host file. False when the host file is skipped.
bool Announce(RunContext& ctx, const std::string& trail, const std::string& displayPath,
              const std::string& hostPath, int depth)
{
    ctx.Count.Checksums++;
    const RunSettings& s = ctx.Settings;
    if (s.Verbose) {
        // Every host file it examines, the skip list's too.
        if (TrailIsHost(trail))
            ctx.Count.Files++;
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "(%02d)", depth);
        ctx.Out.Emit(prefix + PrintableName(displayPath) + " (" + trail + ")\n", true, s.Report);
    } else if (TrailIsHost(trail)) {
        if (SkippedExtension(hostPath))
            return false;
        ctx.Count.Files++;
        const std::string name = PrintableName(displayPath);
        if (s.Report)
            ctx.Out.Emit(name + "\n", false, true);
        ctx.Out.Emit("Scanning " + name + "\n", true, false);
    }
    return true;
}

// Whether anything but the whole-file lookup can come of a file: a binary
// load file, an image one of the formats may load, a tape, an archive.
bool ContentMatters(int mask, const uint8_t* head, int64_t headLength, int64_t length)
{
    if (headLength >= 2 && head[0] == 0xFF && head[1] == 0xFF)
        return true;
    return SomeFormatMayLoad(mask, head, headLength, length) || MayBeTape(head, headLength) ||
           MayBeArchive(head, size_t(headLength));
}

// Whether a cartridge form of the file (LookUpCartridge) may be looked up.
bool CartridgeMatters(const Database& db, const uint8_t* head, int64_t headLength, int64_t length)
{
    if (IsExactCar(head, headLength, length))
        return HoldsLength(db, length - kCarHeaderBytes);
    return length % 1024 == 0 && HoldsLength(db, length + kCarHeaderBytes) &&
           !CarTypesOfSize(length).empty();
}

} // namespace

void DigestLargeAhead(RunContext& ctx, int mask, AheadGroup& group, int count)
{
#if defined(__EMSCRIPTEN__)
    // The browser's lanes do not take stretches, and its files come to the
    // engine in the order it asks for them.
    (void)ctx, (void)mask, (void)group, (void)count;
#else
    constexpr int kWorthLanes = 3;
    CFile files[kAheadFiles];
    CFile* open[kAheadFiles];
    int64_t lengths[kAheadFiles];
    int which[kAheadFiles];
    std::vector<uint8_t> head; // made at the first file that calls for a look
    int n = 0;
    for (int i = 0; i < count && i < kAheadFiles; i++) {
        AheadFile& f = group.Files[i];
        // What it was when opened ahead says most files need no second look.
        if (f.Data || f.Kind != PathKind::File || !f.Identified ||
            f.HostLength <= kAheadFileLimit || !LookupMatters(ctx.Db, ctx.Settings, f.HostLength) ||
            (!ctx.Settings.Verbose && SkippedExtension(f.HostPath)))
            continue;
        CFile& file = files[n];
        if (!file.Open(f.HostPath.c_str()))
            continue;
        // Still the file opened ahead, of the length it had then.
        const int64_t length = file.GetLength();
        const int64_t want = std::min(length, kHeadBytes);
        head.resize(size_t(kHeadBytes));
        if (length != f.HostLength || !file.Identified || file.Device != f.Device ||
            file.Inode != f.Inode || ReadUpTo(file, head.data(), 0, want) != want ||
            ContentMatters(mask, head.data(), want, length) ||
            CartridgeMatters(ctx.Db, head.data(), want, length)) {
            file.Close();
            continue;
        }
        open[n] = &file;
        lengths[n] = length;
        which[n++] = i;
    }
    if (n < kWorthLanes)
        return;
    uint8_t digests[kAheadFiles][16];
    bool made[kAheadFiles];
    DigestSideBySide(open, lengths, n, digests, made);
    for (int k = 0; k < n; k++) {
        if (!made[k])
            continue;
        AheadFile& f = group.Files[which[k]];
        f.Large.Made = true;
        std::memcpy(f.Large.Digest, digests[k], 16);
        f.LargeLength = lengths[k];
    }
#endif
}

namespace {

// Opens a host file of the walk. False when it cannot be, with `why` the
// reason its "Can't read" line gives (HostOpenFailure).
bool OpenHostFile(CFile& file, const std::string& hostPath, const char*& why)
{
    why = nullptr;
    if (file.Open(hostPath.c_str()))
        return true;
    why = file.NotRegular ? kNotRegular : HostOpenFailure(errno);
    return false;
}

// What becomes of a host file once it is done: a read that failed on the
// way is said (inside the tree: the path given is judged by the run), and
// the file and its bytes count for the progress line.
class HostFileDone {
public:
    HostFileDone(RunContext& ctx, const std::string& displayPath, bool inTree)
        : Ctx(ctx), DisplayPath(displayPath), InTree(inTree)
    {
    }
    ~HostFileDone()
    {
        if (InTree && File && File->ReadError)
            SayUnreadable(Ctx.Settings, Ctx.Out, DisplayPath, std::strerror(File->ReadError));
        if (Ctx.Settings.Progress)
            Ctx.Settings.Progress->FileDone(Bytes);
    }
    HostFileDone(const HostFileDone&) = delete;
    HostFileDone& operator=(const HostFileDone&) = delete;

    const CFile* File = nullptr;
    int64_t Bytes = 0;

private:
    RunContext& Ctx;
    const std::string& DisplayPath;
    bool InTree;
};

} // namespace

int Identify(RunContext& ctx, int mask, const std::string& trail, const std::string& displayPath,
             const std::string& hostPath, int depth)
{
    return Identify(ctx, mask, trail, displayPath, hostPath, depth, nullptr);
}

int Identify(RunContext& ctx, int mask, const std::string& trail, const std::string& displayPath,
             const std::string& hostPath, int depth, AheadFile* ahead)
{
    if (hostPath.empty() || depth > kMaxDepth)
        return 0;
    // What the folder's listing said, when it came from one.
    const PathKind kind =
        ahead && ahead->Kind != PathKind::Unknown ? ahead->Kind : KindOf(hostPath);
    // A host folder is the walk's to list (walk/walk.h), never a file's.
    if (kind == PathKind::Folder)
        return 0;
    // The report being written is no file of the collection (the folder
    // walk leaves it out by its inode; this is for a path given, or a link).
    // A file opened ahead says what it is without another look.
    if (ctx.Settings.ReportKnown && kind == PathKind::File) {
        struct stat st;
        const bool isReport =
            ahead && ahead->Identified
                ? ctx.Settings.IsReport(ahead->Device, ahead->Inode)
                : stat(hostPath.c_str(), &st) == 0 &&
                      ctx.Settings.IsReport(uint64_t(st.st_dev), uint64_t(st.st_ino));
        if (isReport)
            return 0;
    }
    if (!Announce(ctx, trail, displayPath, hostPath, depth))
        return 1;
    // Each host file has the whole budget for what its disks hold; an
    // archive member spends that of the file it lies in.
    std::optional<HostBudget> budget;
    CFile file; // before what says how its reads went, which outlives it
    std::optional<HostFileDone> done;
    const bool inTree = depth > 0;
    if (TrailIsHost(trail)) {
        budget.emplace(ctx);
        done.emplace(ctx, displayPath, inTree);
    }

    // Only regular files are opened: a FIFO or a device could block the run.
    if (kind != PathKind::File) {
        struct stat st;
        if (done && inTree && kind == PathKind::Other)
            SayUnreadable(ctx.Settings, ctx.Out, displayPath, kNotRegular);
        else if (done && inTree && kind == PathKind::Missing && stat(hostPath.c_str(), &st) != 0)
            if (const char* why = HostOpenFailure(errno))
                SayUnreadable(ctx.Settings, ctx.Out, displayPath, why);
        return 0;
    }
    // A digest made ahead belongs to this file alone, not to what lies inside
    // it on the host (an archive's members); its bytes stay held until the
    // file is done.
    const bool readAhead = ahead && ahead->Data;
    KnownDigest early{readAhead ? ahead->Data : nullptr, readAhead ? ahead->Length : 0, {}};
    if (readAhead)
        std::memcpy(early.Digest, ahead->Whole.Digest, 16);
    ScopedValue<const KnownDigest*> known(ctx.Known,
                                          readAhead && ahead->Whole.Made ? &early : nullptr);
    if (readAhead) {
        if (done)
            done->Bytes = ahead->Length;
        if (budget)
            budget->SetLength(ahead->Length);
        return Examine(ctx, mask, trail, displayPath, hostPath, ahead->Data, ahead->Length,
                       nullptr, depth, ahead);
    }
    const char* why;
    if (!OpenHostFile(file, hostPath, why)) {
        if (done && inTree && why)
            SayUnreadable(ctx.Settings, ctx.Out, displayPath, why);
        return 0;
    }
    int64_t length = file.GetLength();
    if (done) {
        done->File = &file;
        done->Bytes = length > 0 ? length : 0;
    }
    if (length <= 0)
        return 1;
    if (budget)
        budget->SetLength(length);

    // Made side by side with others of its group, when it is the file that
    // was opened then, of the same length: whatever its size, only its own
    // digest can name it when its head still says so.
    const bool made = ahead && ahead->Large.Made && ahead->LargeLength == length &&
                      file.Identified && file.Device == ahead->Device && file.Inode == ahead->Inode;
    Buffer whole;
    if (length <= kWholeFileLimit || made)
        whole.Data = static_cast<uint8_t*>(std::malloc(size_t(length < kHeadBytes ? length : kHeadBytes)));
    if (!whole.Data) {
        GateHold hold(ctx, length);
        return Examine(ctx, mask, trail, displayPath, hostPath, nullptr, length, &file, depth);
    }
    int64_t got = ReadUpTo(file, whole.Data, 0, length < kHeadBytes ? length : kHeadBytes);
    if (got == 0)
        return 1;
    if (got == kHeadBytes && length > kHeadBytes) {
        if (!ContentMatters(mask, whole.Data, got, length) &&
            !CartridgeMatters(ctx.Db, whole.Data, got, length)) {
            // Only its own digest can name it: digested as it is read, never
            // held whole (so it takes no room in the memory gate either).
            int64_t digested = 0;
            uint8_t digest[16];
            if (made) {
                std::memcpy(digest, ahead->Large.Digest, 16);
                digested = length;
            }
            if (LookupMatters(ctx.Db, ctx.Settings, length) &&
                (made || DigestStream(file, length, digest, digested, !ctx.Gate))) {
                MatchBytes bytes(hostPath);
                if (TrailIsHost(trail))
                    bytes.WholeHostFile = hostPath.c_str();
                ReportMatch(ctx.Db, ctx.Settings, ctx.Out, ctx.Count, trail, displayPath, digested,
                            digest, bytes);
            }
            return 1;
        }
        // Held whole from here: a large file first waits for room. One too
        // large to hold (its head changed since it was digested ahead) is
        // streamed, as it would have been.
        GateHold hold(ctx, length);
        if (length > kWholeFileLimit)
            return Examine(ctx, mask, trail, displayPath, hostPath, nullptr, length, &file, depth);
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(whole.Data, size_t(length)));
        if (!grown)
            return Examine(ctx, mask, trail, displayPath, hostPath, nullptr, length, &file, depth);
        whole.Data = grown;
        got = ReadUpTo(file, whole.Data, got, length);
        return Examine(ctx, mask, trail, displayPath, hostPath, whole.Data, got, nullptr, depth);
    }
    // No more than the head: too small to ask the gate for room.
    return Examine(ctx, mask, trail, displayPath, hostPath, whole.Data, got, nullptr, depth);
}

int IdentifyContent(RunContext& ctx, int mask, const std::string& trail,
                    const std::string& displayPath, const uint8_t* data, int64_t length,
                    int depth)
{
    if (depth > kMaxDepth)
        return 0;
    if (!Announce(ctx, trail, displayPath, "", depth))
        return 1;
    if (length <= 0)
        return 1;
    GateHold hold(ctx, length);
    return Examine(ctx, mask, trail, displayPath, "", data, length, nullptr, depth);
}
