#include "engine/ahead.h"

#include "database/match.h"
#include "digest/md5.h"
#include "engine/formats.h"
#include "engine/forms.h"
#include "engine/mountahead.h"
#include "file/file.h"
#include "file/memfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void AheadFile::Release()
{
    if (Data != Kept)
        std::free(Data);
    Data = nullptr;
    Length = 0;
    Identified = false;
    Whole = AheadDigest();
    Large = AheadDigest();
    LargeLength = 0;
    HostLength = -1;
    Image = AheadDigest();
    ImageLength = 0;
    Loads.clear();
    Disks.clear();
}

uint8_t* AheadFile::Room(int64_t length)
{
    if (length > kKeptBytes)
        return static_cast<uint8_t*>(std::malloc(size_t(length)));
    if (!Kept)
        Kept = static_cast<uint8_t*>(std::malloc(size_t(kKeptBytes)));
    return Kept;
}

AheadDisk AheadFile::TakeDisk(int k)
{
    AheadDisk taken;
    if (k >= 0 && size_t(k) < Disks.size()) {
        taken = std::move(Disks[size_t(k)]);
        Disks[size_t(k)] = AheadDisk();
    }
    return taken;
}

namespace {

#if !defined(__EMSCRIPTEN__)
#ifdef O_PATH
constexpr int kFolderOnly = O_PATH; // a place to open names in, not to read
#else
constexpr int kFolderOnly = O_RDONLY;
#endif

// The folder of the files last read ahead by this thread, open by itself: a
// file of it is opened by its name there, not looked up again from the top
// of its path (most of the system's work for a small file).
class FolderAt {
public:
    ~FolderAt() { Forget(); }
    // The file at `path`: the descriptor to open `name` in (AT_FDCWD, with
    // the whole path as the name, when the folder cannot be held).
    int For(const std::string& path, const char*& name)
    {
        name = path.c_str();
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
            return AT_FDCWD;
        if (Fd < 0 || path.compare(0, slash, Path) != 0 || Path.size() != slash) {
            Forget();
            Path.assign(path, 0, slash);
            Fd = ::open(Path.c_str(), kFolderOnly | O_DIRECTORY | O_CLOEXEC);
            if (Fd < 0)
                return AT_FDCWD;
        }
        name = path.c_str() + slash + 1;
        return Fd;
    }

private:
    void Forget()
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
        Path.clear();
    }
    std::string Path;
    int Fd = -1;
};
#endif

// The whole file into memory, when its digest is needed or its first bytes
// show an image; nothing when it cannot be read, is empty or larger than
// kAheadFileLimit (it is then read in its turn). False when it is larger
// than `room`: it and the files after it are read in their turn.
bool ReadWhole(AheadFile& f, int64_t room, const Database& db, const RunSettings& settings,
               int mask)
{
    CFile file;
#if defined(__EMSCRIPTEN__)
    // The browser's files are no folders of a host: opened by their paths.
    if (!file.Open(f.HostPath.c_str()))
        return true;
#else
    static thread_local FolderAt folder;
    const char* name;
    const int at = folder.For(f.HostPath, name);
    if (!file.OpenAt(at, name))
        return true;
#endif
    f.Identified = file.Identified;
    f.Device = file.Device;
    f.Inode = file.Inode;
    const int64_t length = file.GetLength();
    f.HostLength = length;
    if (length <= 0 || length > kAheadFileLimit)
        return true;
    if (length > room)
        return false;
    const bool digestNeeded = LookupMatters(db, settings, length);
    const int64_t head = std::min(length, kHeadBytes);
    f.Data = f.Room(length);
    if (!f.Data)
        return true;
    int64_t got = ReadUpTo(file, f.Data, 0, head);
    if (got == head && length > head && !digestNeeded &&
        !SomeFormatMayLoad(mask, f.Data, got, length))
        got = 0; // nothing to make ahead
    else if (got == head)
        got = ReadUpTo(file, f.Data, got, length);
    // A read that failed is met again in the file's turn, and said there.
    if (got == 0 || file.ReadError) {
        f.Release();
        return true;
    }
    f.Length = got;
    return true;
}

// A binary load file's memory images, 64 KB a pass, digested beside the
// disks of the group (in its turn the file would digest them alone) when
// their lookup can write something and they take at most `room` passes.
// Returns the passes laid out.
int64_t LoadImagesAhead(const Database& db, const RunSettings& settings, AheadFile& f, int64_t room,
                        std::vector<std::vector<uint8_t>>& images, std::vector<Md5Job>& jobs,
                        std::vector<AheadDigest*>& into)
{
    // Moved as the list grows, each keeps its bytes where the job points.
    images.emplace_back();
    int64_t ruledOut = 0;
    if (!ImagesWorthAhead(db, settings, f.Data, f.Length, room, images.back(), ruledOut))
        return 0;
    if (ruledOut) {
        f.ImageLength = ruledOut;
        f.Image.Made = true;
        std::memcpy(f.Image.Digest, kRuledOut, 16);
        return 0;
    }
    f.ImageLength = int64_t(images.back().size());
    jobs.push_back({images.back().data(), f.ImageLength, {}});
    into.push_back(&f.Image);
    return f.ImageLength / kLoadImageSize;
}

// Makes the digests side by side, each into the place that holds it beside
// its bytes (or rules them out by their CRCs).
void Digest(const Database& db, const RunSettings& settings, std::vector<Md5Job>& jobs,
            std::vector<AheadDigest*>& into)
{
    LookupDigests(db, settings, jobs.data(), int(jobs.size()));
    for (size_t i = 0; i < jobs.size(); i++) {
        std::copy(jobs[i].Digest, jobs[i].Digest + 16, into[i]->Digest);
        into[i]->Made = true;
    }
    jobs.clear();
    into.clear();
}

// The standard ATR forms of the file's disks whose lookup is made, laid out
// in the group's room after what it holds (never past its capacity) and
// queued for the digest. A file that begins with a form's header and has
// its length is taken for that form itself (an ATR file in standard form):
// the walk proves it before it leaves the lookup out.
void LayOutForms(const Database& db, AheadFile& f, std::vector<uint8_t>& room,
                 std::vector<Md5Job>& jobs, std::vector<AheadDigest*>& into)
{
    constexpr int kMost = 8; // disks of one file: more than the image formats
    StandardAtr forms[kMost];
    AheadDisk* disks[kMost];
    int n = 0;
    int64_t total = 0;
    for (size_t k = 0; k < f.Disks.size() && n < kMost; k++) {
        StandardAtr& form = forms[n];
        const ADisk* disk = f.Disks[k].Disk.get();
        if (!disk || !MakeStandardAtr(*disk, form) || !HoldsLength(db, form.Length) ||
            int64_t(room.size()) + total + form.Length > int64_t(room.capacity()) ||
            (f.Length == form.Length && std::memcmp(f.Data, form.Header, kAtrHeaderBytes) == 0))
            continue;
        disks[n++] = &f.Disks[k];
        total += form.Length;
    }
    // Within the capacity: the bytes laid out before stay where their jobs
    // point.
    size_t at = room.size();
    room.resize(at + size_t(total));
    for (int i = 0; i < n; i++) {
        CopyStandardAtr(*disks[i]->Disk, forms[i], room.data() + at);
        jobs.push_back({room.data() + at, forms[i].Length, {}});
        // The digest travels with its disk; the laid-out bytes are only read
        // by the digest.
        into.push_back(&disks[i]->Form);
        at += size_t(forms[i].Length);
    }
}

} // namespace

void ReadAhead(const RunSettings& settings, const Database& db, int mask, int depth,
               AheadGroup& group, int count, bool mountDisks)
{
    AheadFile* files = group.Files;
    if (depth > kMaxDepth)
        return;
    count = std::min(count, kAheadFiles);
    std::vector<Md5Job> jobs;
    std::vector<AheadDigest*> into;
    int64_t held = 0;
    for (int i = 0; i < count; i++) {
        AheadFile& f = files[i];
        if (!settings.Verbose && SkippedExtension(f.HostPath))
            continue;
        if (f.Kind == PathKind::Unknown)
            f.Kind = KindOf(f.HostPath);
        if (f.Kind != PathKind::File)
            continue;
        if (!ReadWhole(f, kAheadBytes - held, db, settings, mask))
            break; // the rest are read in their turn
        held += f.Length;
        if (f.Data && LookupMatters(db, settings, f.Length)) {
            jobs.push_back({f.Data, f.Length, {}});
            into.push_back(&f.Whole);
        }
    }
    Digest(db, settings, jobs, into);

    // The disks of the files not named whole (or all, with -thorough), loaded
    // by the loaders the walk would use, from the same bytes; the walk takes
    // them over in turn.
    int64_t disks = 0, passes = 0;
    // The forms of the group fit kAheadBytes; pages of the room are only
    // made as forms are laid out in them.
    group.Forms.clear();
    group.Forms.reserve(size_t(kAheadBytes));
    std::vector<std::vector<uint8_t>> images;
    for (int i = 0; i < count; i++) {
        AheadFile& f = files[i];
        if (!f.Data)
            continue;
        if (!settings.Thorough && f.Whole.Made && FindRecord(db, f.Length, f.Whole.Digest) >= 0)
            continue;
        f.Loads.assign(size_t(kImageFormatCount), AheadFile::kNotTried);
        // Sized once: the digests are made into these places below.
        f.Disks.resize(size_t(kImageFormatCount));
        for (int k = 0; k < kImageFormatCount; k++) {
            const ImageFormat& format = kImageFormats[k];
            if ((mask & format.MaskBit) || !format.MayLoad(f.Data, f.Length, f.Length))
                continue;
            std::unique_ptr<ADisk> disk = format.Make();
            if (!disk)
                continue;
            CMemFile bytes(f.Data, f.Length);
            if (!disk->LoadFile(bytes, f.HostPath.c_str(), format.Repair, format.Automatic)) {
                f.Loads[size_t(k)] = AheadFile::kRefused;
                continue;
            }
            const int64_t length = int64_t(disk->GetSectorCount()) * disk->GetSectorSize();
            if (disks + length > kAheadBytes)
                continue; // loaded again in its turn
            disks += length;
            AheadDisk& slot = f.Disks[size_t(k)];
            if (LookupMatters(db, settings, length)) {
                jobs.push_back({disk->Data, length, {}});
                into.push_back(&slot.Sectors);
            }
            f.Loads[size_t(k)] = AheadFile::kLoaded;
            slot.Disk = std::move(disk);
        }
        LayOutForms(db, f, group.Forms, jobs, into);
        passes += LoadImagesAhead(db, settings, f, kAheadPasses - passes, images, jobs, into);
    }
    Digest(db, settings, jobs, into);
    if (mountDisks)
        DigestDisksAhead(db, settings, files, count, depth);
}
