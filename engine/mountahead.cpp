#include "engine/mountahead.h"

#include "database/match.h"
#include "digest/md5.h"
#include "engine/ahead.h"
#include "engine/formats.h"
#include "engine/forms.h"
#include "engine/memo.h"
#include "file/memfile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Files held at once (many: the lanes take the next run as one ends, and
// keep busy while runs are left), what they may hold together, and the
// passes of a load file's images made ahead (a program of more is digested
// in its turn).
constexpr size_t kGroupFiles = 64;
constexpr int64_t kGroupBytes = int64_t(4) << 20;
constexpr int kMostPasses = 4;
constexpr size_t kAheadLeaves = 2048;

struct Held {
    std::unique_ptr<CBufferFile> File;
    std::vector<uint8_t> Images;
    DigestMemo* Memo = nullptr;
    int WholeJob = -1, ImageJob = -1;
};

// The leaves of the tree in the walk's order.
void Leaves(FsNode* node, std::vector<FsNode*>& out)
{
    for (; node; node = node->Next) {
        if (node->Child)
            Leaves(node->Child, out);
        else
            out.push_back(node);
    }
}

// The files of one or more listings (of one disk or of several) extracted
// and digested side by side, each into its own disk's memo: the digests the
// walk will want and the memo does not hold. The walk charges each program's
// passes to its host file however its images were digested, and refuses
// those past the host file's room: images are made ahead only within what
// is left of it (SetPasses), the rest waits for its turn.
class LeafDigests {
public:
    LeafDigests(const Database& db, const RunSettings& settings, int64_t passes)
        : Db(db), Settings(settings), PassesLeft(passes)
    {
    }
    ~LeafDigests() { Flush(); }
    LeafDigests(const LeafDigests&) = delete;
    LeafDigests& operator=(const LeafDigests&) = delete;

    // The passes of images that may yet be made ahead, for the host file
    // whose disks come next.
    void SetPasses(int64_t passes) { PassesLeft = passes; }

    // Up to `room` bytes of the listing's files; what they took.
    int64_t Add(CFs& fs, const std::vector<FsNode*>& leaves, int64_t room, DigestMemo& memo)
    {
        const int64_t start = room;
        for (size_t i = 0; i < leaves.size() && room > 0; i++) {
            if (Group.size() >= kGroupFiles || Bytes >= kGroupBytes)
                Flush();
            Held h;
            h.File.reset(new CBufferFile);
            h.File->SetLimit(room);
            fs.ExtractTo(*h.File, leaves[i], "");
            if (h.File->Overflowed())
                return start;
            const uint8_t* data = h.File->Bytes();
            const int64_t length = h.File->GetLength();
            room -= length;
            Bytes += length;
            if (length <= 0 || !data)
                continue;
            uint8_t digest[16];
            if (LookupMatters(Db, Settings, length) && !memo.Find(data, length, digest)) {
                h.WholeJob = int(Wholes.size());
                Wholes.push_back({data, length, {}});
            }
            ImageDigest image;
            int64_t ruledOut = 0;
            // The header first: the memo is searched for programs only.
            if (PassesLeft > 0 && length >= 2 && data[0] == 0xFF && data[1] == 0xFF &&
                !memo.FindImage(data, length, image) &&
                ImagesWorthAhead(Db, Settings, data, length, std::min<int64_t>(kMostPasses, PassesLeft),
                                 h.Images, ruledOut)) {
                if (ruledOut) {
                    PassesLeft -= ruledOut / kLoadImageSize;
                    image.Looked = true;
                    image.Length = ruledOut;
                    std::memcpy(image.Digest, kRuledOut, 16);
                    memo.AddImage(data, length, image);
                } else {
                    PassesLeft -= int64_t(h.Images.size()) / kLoadImageSize;
                    Bytes += int64_t(h.Images.size());
                    h.ImageJob = int(Images.size());
                    Images.push_back({h.Images.data(), int64_t(h.Images.size()), {}});
                }
            }
            if (h.WholeJob >= 0 || h.ImageJob >= 0) {
                h.Memo = &memo;
                Group.push_back(std::move(h));
            }
        }
        return start - room;
    }

    // Digests what is queued, into the memos.
    void Flush()
    {
        // The files' own digests apart from the images: runs of like length
        // side by side keep every lane busy.
        LookupDigests(Db, Settings, Wholes.data(), int(Wholes.size()));
        // Images are queued only where their CRC did not rule them out.
        Md5Many(Images.data(), int(Images.size()));
        for (const Held& h : Group) {
            const uint8_t* data = h.File->Bytes();
            const int64_t length = h.File->GetLength();
            if (h.WholeJob >= 0)
                h.Memo->Add(data, length, Wholes[size_t(h.WholeJob)].Digest);
            if (h.ImageJob >= 0) {
                ImageDigest image;
                image.Looked = true;
                const Md5Job& job = Images[size_t(h.ImageJob)];
                image.Length = job.Length;
                std::copy(job.Digest, job.Digest + 16, image.Digest);
                h.Memo->AddImage(data, length, image);
            }
        }
        Group.clear();
        Wholes.clear();
        Images.clear();
        Bytes = 0;
    }

private:
    const Database& Db;
    const RunSettings& Settings;
    std::vector<Held> Group;
    std::vector<Md5Job> Wholes, Images;
    int64_t Bytes = 0;
    int64_t PassesLeft;
};

// Adds the leaves' names not among the memo's primed ones; false when
// there were none (the listing names only files of one digested ahead
// before: most likely that one again, as the DOS 2 and MyDOS readers list
// the same files of a DOS 2 disk).
bool PrimeNames(DigestMemo& memo, const std::vector<FsNode*>& leaves)
{
    std::vector<std::string>& primed = memo.Primed;
    const size_t before = primed.size();
    for (const FsNode* leaf : leaves)
        if (!std::binary_search(primed.begin(), primed.begin() + std::ptrdiff_t(before),
                                leaf->Name))
            primed.push_back(leaf->Name);
    if (primed.size() == before)
        return false;
    std::sort(primed.begin(), primed.end());
    return true;
}

// Digests ahead the listing's files the walk will want digested and the
// memo does not hold, into the memo.
void DigestLeaves(RunContext& ctx, CFs& fs, const std::vector<FsNode*>& leaves, int64_t room)
{
    LeafDigests digests(ctx.Db, ctx.Settings, ctx.LoadPassesLeft);
    digests.Add(fs, leaves, room, *ctx.Memo);
}

} // namespace

void DigestMountAhead(RunContext& ctx, CFs& fs, FsNode* root, int64_t room)
{
    DigestMemo* memo = ctx.Memo;
    if (!memo)
        return;
    std::vector<FsNode*> leaves;
    Leaves(root, leaves);
    if (leaves.size() < 2)
        return; // nothing to digest side by side
    // A listing of names all seen before: extracting it all ahead only to
    // find every file in the memo would cost more than it saves. It waits
    // for its first file the memo lacks (a MyDOS disk's files as the DOS 2
    // reader misreads them had the same names). A listing of new names (a
    // SpartaDOS disk's own, after what the DOS 2 reader made of its
    // sectors) goes ahead now.
    if (!PrimeNames(*memo, leaves)) {
        memo->Deferred = &fs;
        memo->DeferredRoot = root;
        return;
    }
    DigestLeaves(ctx, fs, leaves, room);
}

void DigestDisksAhead(const Database& db, const RunSettings& settings, AheadFile* files, int count,
                      int depth)
{
    // The disk's files lie at depth + 2 (the disk at depth + 1): a disk
    // whose files lie deeper than the walk goes is not mounted.
    if (depth + 3 > kMaxDepth)
        return;
    LeafDigests digests(db, settings, 0);
    int64_t room = kAheadBytes;
    // Leaves extracted ahead in all: a listing of more (a damaged disk's
    // directories can list thousands of entries) is left to the walk, with
    // its own budget, as a file read in its turn is.
    size_t leavesLeft = kAheadLeaves;
    std::vector<FsNode*> leaves;
    for (int i = 0; i < count && room > 0; i++) {
        AheadFile& f = files[i];
        const std::string source = LastComponent(f.HostPath);
        // The room its walk will have for its disks' programs (Identify),
        // after the file's own images.
        digests.SetPasses(HostBudget::LoadPassesOf(f.Length) - f.ImageLength / kLoadImageSize);
        for (AheadDisk& slot : f.Disks) {
            ADisk* disk = slot.Disk.get();
            if (!disk || room <= 0)
                continue;
            // A disk its digest names is not mounted (unless -thorough).
            const int64_t length = int64_t(disk->GetSectorCount()) * disk->GetSectorSize();
            StandardAtr form;
            if (!settings.Thorough &&
                ((slot.Sectors.Made && FindRecord(db, length, slot.Sectors.Digest) >= 0) ||
                 (slot.Form.Made && MakeStandardAtr(*disk, form) &&
                  FindRecord(db, form.Length, slot.Form.Digest) >= 0)))
                continue;
            slot.Memo.reset(new DigestMemo);
            for (int r = 0; r < kProbeTableCount && room > 0; r++) {
                const ProbeRow& row = kProbeTable[r];
                if (!row.When(*disk))
                    continue;
                std::unique_ptr<CFs> fs = row.Make();
                if (!fs)
                    continue;
                fs->SourceName = source;
                if (!fs->Mount(disk))
                    continue;
                leaves.clear();
                Leaves(fs->GetRoot(), leaves);
                if (leaves.size() > leavesLeft) {
                    fs->Unmount();
                    continue;
                }
                leavesLeft -= leaves.size();
                // A listing of names all seen is left to the walk, which
                // digests it at its first file the memo lacks.
                if (PrimeNames(*slot.Memo, leaves))
                    room -= digests.Add(*fs, leaves, std::min(room, MountRoom(*disk)), *slot.Memo);
                fs->Unmount();
            }
        }
    }
}

bool DigestDeferred(RunContext& ctx)
{
    DigestMemo* memo = ctx.Memo;
    if (!memo || !memo->Deferred)
        return false;
    CFs& fs = *memo->Deferred;
    std::vector<FsNode*> leaves;
    Leaves(memo->DeferredRoot, leaves);
    memo->Deferred = nullptr; // once
    DigestLeaves(ctx, fs, leaves, std::min(ctx.MountBytesLeft, ctx.ExtractBytesLeft));
    return true;
}

void EndListing(RunContext& ctx, CFs& fs)
{
    if (ctx.Memo && ctx.Memo->Deferred == &fs)
        ctx.Memo->Deferred = nullptr;
}
