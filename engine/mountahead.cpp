#include "engine/mountahead.h"

#include "database/match.h"
#include "digest/md5.h"
#include "engine/memo.h"
#include "file/memfile.h"

#include <algorithm>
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

struct Held {
    std::unique_ptr<CBufferFile> File;
    std::vector<uint8_t> Images;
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

// Digests ahead the listing's files the walk will want digested and the
// memo does not hold, into the memo.
void DigestLeaves(RunContext& ctx, CFs& fs, const std::vector<FsNode*>& leaves, int64_t room)
{
    DigestMemo* memo = ctx.Memo;
    std::vector<Held> group;
    // The files' own digests apart from the images: runs of like length
    // side by side keep every lane busy.
    std::vector<Md5Job> wholes, images;
    for (size_t first = 0; first < leaves.size() && room > 0;) {
        group.clear();
        wholes.clear();
        images.clear();
        int64_t held = 0;
        size_t i = first;
        for (; i < leaves.size() && i < first + kGroupFiles && held < kGroupBytes; i++) {
            Held h;
            h.File.reset(new CBufferFile);
            h.File->SetLimit(room);
            fs.ExtractTo(*h.File, leaves[i], "");
            if (h.File->Overflowed()) {
                room = 0;
                break;
            }
            const uint8_t* data = h.File->Bytes();
            const int64_t length = h.File->GetLength();
            room -= length;
            held += length;
            if (length <= 0 || !data)
                continue;
            uint8_t digest[16];
            if (LookupMatters(ctx.Db, ctx.Settings, length) && !memo->Find(data, length, digest)) {
                h.WholeJob = int(wholes.size());
                wholes.push_back({data, length, {}});
            }
            ImageDigest image;
            // The header first: the memo is searched for programs only.
            if (length >= 2 && data[0] == 0xFF && data[1] == 0xFF &&
                !memo->FindImage(data, length, image) &&
                ImagesWorthAhead(ctx.Db, ctx.Settings, data, length, kMostPasses, h.Images)) {
                held += int64_t(h.Images.size());
                h.ImageJob = int(images.size());
                images.push_back({h.Images.data(), int64_t(h.Images.size()), {}});
            }
            group.push_back(std::move(h));
        }
        first = i;
        Md5Many(wholes.data(), int(wholes.size()));
        Md5Many(images.data(), int(images.size()));
        for (const Held& h : group) {
            const uint8_t* data = h.File->Bytes();
            const int64_t length = h.File->GetLength();
            if (h.WholeJob >= 0)
                memo->Add(data, length, wholes[size_t(h.WholeJob)].Digest);
            if (h.ImageJob >= 0) {
                ImageDigest image;
                image.Looked = true;
                const Md5Job& job = images[size_t(h.ImageJob)];
                image.Length = job.Length;
                std::copy(job.Digest, job.Digest + 16, image.Digest);
                memo->AddImage(data, length, image);
            }
        }
    }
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
    // A listing that names only files of one digested ahead before is most
    // likely that one again (the DOS 2 and MyDOS readers list the same files
    // of a DOS 2 disk): extracting it all ahead only to find every file in
    // the memo would cost more than it saves. It waits for its first file
    // the memo lacks (a MyDOS disk's files as the DOS 2 reader misreads
    // them had the same names). A listing of new names (a SpartaDOS disk's
    // own, after what the DOS 2 reader made of its sectors) goes ahead now.
    std::vector<std::string>& primed = memo->Primed;
    const size_t before = primed.size();
    for (const FsNode* leaf : leaves)
        if (!std::binary_search(primed.begin(), primed.begin() + std::ptrdiff_t(before), leaf->Name))
            primed.push_back(leaf->Name);
    if (primed.size() == before) {
        memo->Deferred = &fs;
        memo->DeferredRoot = root;
        return;
    }
    std::sort(primed.begin(), primed.end());
    DigestLeaves(ctx, fs, leaves, room);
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
