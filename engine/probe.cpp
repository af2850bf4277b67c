// Disk identification: the whole disk is digested and looked up, then offered
// to every reader of the probe table whose condition holds; each file a
// reader finds is extracted into memory and identified.
#include "database/match.h"
#include "database/near.h"
#include "database/printable.h"
#include "engine/contents.h"
#include "digest/md5.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/forms.h"
#include "engine/gate.h"
#include "engine/memo.h"
#include "engine/mountahead.h"
#include "file/memfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Said with -verbose for what is left out of a walk.
void LeaveOut(RunContext& ctx, int depth, const std::string& path, const std::string& trail,
              const char* why)
{
    NoteEntry(ctx, depth, path, trail, "skipped", why);
}

void NoteDamage(RunContext& ctx, int depth, const std::string& path, const std::string& trail,
                const FsNode& node)
{
    if (!node.Damage.empty())
        NoteEntry(ctx, depth, path, trail, "damaged", node.Damage);
}

// Every entry of a tree, directories included.
int32_t TreeSize(const FsNode* node)
{
    int32_t n = 0;
    for (; node; node = node->Next)
        n += 1 + TreeSize(node->Child);
    return n;
}

// The digest of the form when the host file's bytes, digested ahead, are
// equal to it.
bool FindKnownForm(const RunContext& ctx, const ADisk& disk, const StandardAtr& form,
                   uint8_t digest[16])
{
    const KnownDigest* k = ctx.Known;
    if (!k || !StandardAtrEquals(disk, form, k->Data, k->Length))
        return false;
    std::memcpy(digest, k->Digest, 16);
    return true;
}

// The lookup of the disk as an ATR file in standard form; 1 when it names
// the disk. The preservation sets hold disks so, whatever image a
// collection keeps them in.
int LookUpStandardAtr(RunContext& ctx, const std::string& diskTrail,
                      const std::string& displayPath, const ADisk& disk, const LoadedFrom* from,
                      const uint8_t* madeDigest)
{
    StandardAtr form;
    if (!MakeStandardAtr(disk, form) || !HoldsLength(ctx.Db, form.Length))
        return 0;
    // The file itself, just looked up under its own trail.
    const bool sameLength = from && from->Looked && from->Length == form.Length;
    if (sameLength && from->Data && StandardAtrEquals(disk, form, from->Data, from->Length))
        return 0;
    uint8_t digest[16];
    if (madeDigest)
        std::memcpy(digest, madeDigest, 16);
    else if (!FindKnownForm(ctx, disk, form, digest)) {
        if (CrcRulesOut(ctx.Db, ctx.Settings, form.Length, StandardAtrCrc(disk, form)))
            std::memcpy(digest, kRuledOut, 16);
        else
            DigestStandardAtr(disk, form, digest);
    }
    if (sameLength && !from->Data && std::memcmp(digest, from->Digest, 16) == 0)
        return 0;
    // A rebuild writes the header, then the runs of the store.
    MatchBytes bytes(MatchForm::StandardAtr, form.Header, kAtrHeaderBytes);
    for (int i = 0; i < form.RunCount; i++)
        bytes.Runs[bytes.RunCount++] = {disk.Data + form.Runs[i].Offset, form.Runs[i].Length};
    return ReportMatch(ctx.Db, ctx.Settings, ctx.Out, ctx.Count, diskTrail + "/atr", displayPath,
                       form.Length, digest, bytes);
}

const char* const kMountFull = "the disk's files add up to more than it can hold";
const char* const kBudgetSpent = "too much is found inside the file";

// The entry of `node` at `path`, named within the filesystem walked.
void DescribeEntry(const RunContext& ctx, const std::string& path, const FsNode& node,
                   EntryInfo& entry)
{
    entry.DisplayPath = path;
    DescribeNode(node, entry);
    const std::string* root = ctx.Container;
    if (root && path.size() > root->size() && path.compare(0, root->size(), *root) == 0)
        entry.Name = path.substr(root->size() + 1);
}

void HandSkippedNode(RunContext& ctx, const std::string& path, const FsNode& node, const char* why)
{
    EntryInfo entry;
    DescribeEntry(ctx, path, node, entry);
    HandSkipped(ctx, entry, why);
}

} // namespace

void NoteEntry(RunContext& ctx, int depth, const std::string& path, const std::string& trail,
               const char* kind, const std::string& why)
{
    if (!ctx.Settings.Verbose)
        return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "(%02d)", depth);
    ctx.Out.Emit(prefix + PrintableName(path) + " (" + trail + ") " + kind + ": " + why + "\n",
                 true, ctx.Settings.Report);
}

int IdentifyDisk(RunContext& ctx, int mask, const std::string& trail,
                 const std::string& displayPath, const char* tag, ADisk& disk, int depth,
                 const LoadedFrom* from, const MadeDigests& made)
{
    const std::string diskTrail = trail + "/" + tag;
    // The sector slots lie end to end in the store: one run covers every
    // sector at the disk's sector size.
    const int64_t length = int64_t(disk.GetSectorCount()) * disk.GetSectorSize();
    bool named = from && from->Named;
    if (LookupMatters(ctx.Db, ctx.Settings, length)) {
        uint8_t digest[16];
        if (made.Sectors)
            std::memcpy(digest, made.Sectors, 16);
        else if (!FindKnown(ctx, disk.Data, length, digest))
            LookupDigest(ctx.Db, ctx.Settings, disk.Data, length, digest);
        // Found by its sectors, it may be written as its standard ATR file.
        MatchBytes bytes(MatchForm::DiskSectors, disk.Data, length);
        bytes.OtherForm = StandardAtrOfDisk;
        bytes.Of = static_cast<const CDisk*>(&disk);
        int hit = ReportMatch(ctx.Db, ctx.Settings, ctx.Out, ctx.Count, diskTrail, displayPath,
                              length, digest, bytes);
        if (hit && !ctx.Settings.Thorough)
            return 1;
        named = named || hit;
    }
    if (LookUpStandardAtr(ctx, diskTrail, displayPath, disk, from, made.Form)) {
        if (!ctx.Settings.Thorough)
            return 1;
        named = true;
    }
    if (!named)
        ReportNear(ctx.Db, ctx.Settings, ctx.Out, diskTrail, displayPath, disk.Data,
                   disk.GetSectorSize(), disk.GetSectorCount());
    depth++;
    // Its files would lie deeper than the walk goes: mounting would find
    // nothing that is examined.
    if (depth + 1 > kMaxDepth)
        return 1;
    // A small image can make a large disk (an SCP file names its geometry).
    GateHold hold(ctx, length);
    // Disks made from files found on disks count against the host file's
    // budget as those files do: one that does not fit is left out alone, and
    // the walk it lies in goes on while room is left.
    if (length > ctx.ExtractBytesLeft || ctx.ExtractFilesLeft < 0) {
        LeaveOut(ctx, depth, displayPath, diskTrail, kBudgetSpent);
        return 1;
    }
    ctx.ExtractBytesLeft -= length;
    DigestMemo fresh;
    ScopedValue<DigestMemo*> memoScope(ctx.Memo, made.Memo ? made.Memo : &fresh);
    for (int i = 0; i < kProbeTableCount; i++) {
        const ProbeRow& row = kProbeTable[i];
        if (!row.When(disk))
            continue;
        std::unique_ptr<CFs> fs = row.Make();
        if (!fs)
            continue;
        fs->SourceName = LastComponent(displayPath);
        ProbeFs(ctx, row.Mask(mask), diskTrail, displayPath, row.Tag, *fs, disk, depth);
    }
    return 1;
}

int ProbeFs(RunContext& ctx, int mask, const std::string& trail, const std::string& displayPath,
            const char* tag, CFs& fs, ADisk& disk, int depth)
{
    const std::string fileTrail = trail + "/" + tag;
    if (!fs.Mount(&disk))
        return 0;
    // A mount inside one of the outer mount's files has its own room; the
    // outer mount's comes back after it.
    ScopedValue<int64_t> room(ctx.MountBytesLeft, MountRoom(disk));
    // Every entry a mount lists counts against the host file's budget,
    // extracted or not: a tree is work to build too.
    ctx.ExtractFilesLeft -= TreeSize(fs.GetRoot());
    ScopedValue<const std::string*> container(ctx.Container, &displayPath);
    if (HandsContents(ctx))
        HandMount(ctx, displayPath, trail, disk, fs);
    if (fs.GetRoot()) {
        DigestMountAhead(ctx, fs, fs.GetRoot(), std::min(ctx.MountBytesLeft, ctx.ExtractBytesLeft));
        WalkFsTree(ctx, mask, fileTrail, displayPath, fs, fs.GetRoot(), depth + 1);
        EndListing(ctx, fs);
    }
    fs.Unmount();
    return 1;
}

int64_t MountRoom(const ADisk& disk)
{
    return 2 * int64_t(disk.GetSectorCount()) * disk.GetSectorSize() + (int64_t(1) << 20);
}

int WalkFsTree(RunContext& ctx, int mask, const std::string& trail,
               const std::string& displayPath, CFs& fs, FsNode* node, int depth)
{
    for (; node; node = node->Next) {
        const std::string path = displayPath + "/" + node->Name;
        if (node->Child) {
            NoteDamage(ctx, depth, path, trail, *node);
            if (HandsContents(ctx)) {
                EntryInfo entry;
                DescribeEntry(ctx, path, *node, entry);
                entry.Folder = true;
                entry.Damage = node->Damage;
                HandEntry(ctx, mask, entry, nullptr, 0);
            }
            WalkFsTree(ctx, mask, trail, path, fs, node->Child, depth + 1);
            continue;
        }
        // Deeper than the walk goes: nothing would be examined.
        if (depth > kMaxDepth)
            continue;
        // Once no room is left, the rest of the mount is left out with one
        // note, for the first entry of it; nothing more of it is looked at.
        if (ctx.MountBytesLeft < 0)
            return 1;
        const bool hostSpent = ctx.ExtractFilesLeft < 0 || ctx.ExtractBytesLeft <= 0;
        if (hostSpent || ctx.MountBytesLeft == 0) {
            LeaveOut(ctx, depth, path, trail, hostSpent ? kBudgetSpent : kMountFull);
            if (HandsContents(ctx))
                HandSkippedNode(ctx, path, *node, hostSpent ? kBudgetSpent : kMountFull);
            ctx.MountBytesLeft = -1;
            return 1;
        }
        // Extracted into memory; whatever the reader wrote before a failure is
        // identified, as a partly written file would be. A file that does not
        // fit the room left is left out alone; what was read of it counts as if
        // it had fit, and the walk goes on while room is left.
        CBufferFile file;
        const bool mountTighter = ctx.MountBytesLeft <= ctx.ExtractBytesLeft;
        file.SetLimit(std::min(ctx.MountBytesLeft, ctx.ExtractBytesLeft));
        fs.ExtractTo(file, node, path.c_str());
        const int64_t read = file.Overflowed() ? file.Offered() : file.GetLength();
        ctx.MountBytesLeft = std::max<int64_t>(0, ctx.MountBytesLeft - read);
        ctx.ExtractBytesLeft -= read;
        if (file.Overflowed()) {
            LeaveOut(ctx, depth, path, trail, mountTighter ? kMountFull : kBudgetSpent);
            if (HandsContents(ctx))
                HandSkippedNode(ctx, path, *node, mountTighter ? kMountFull : kBudgetSpent);
            continue;
        }
        NoteDamage(ctx, depth, path, trail, *node);
        if (HandsContents(ctx)) {
            EntryInfo entry;
            DescribeEntry(ctx, path, *node, entry);
            entry.Damage = node->Damage;
            HandEntry(ctx, mask, entry, file.Bytes(), file.GetLength());
        }
        IdentifyContent(ctx, mask, trail, path, file.Bytes(), file.GetLength(), depth);
    }
    return 1;
}
