// Disk identification: the whole disk is digested and looked up, then offered
// to every reader of the probe table whose condition holds; each file a
// reader finds is extracted into memory and identified.
#include "database/match.h"
#include "digest/md5.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/memo.h"
#include "file/memfile.h"

#include <unistd.h>

namespace {

std::string LastComponent(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int IdentifyDisk(RunContext& ctx, int mask, const std::string& trail,
                 const std::string& displayPath, const char* tag, ADisk& disk, int depth)
{
    const std::string diskTrail = trail + "/" + tag;
    // The sector slots lie end to end in the store: one run covers every
    // sector at the disk's sector size.
    const int64_t length = int64_t(disk.GetSectorCount()) * disk.GetSectorSize();
    if (LookupMatters(ctx.Db, ctx.Settings, length)) {
        uint8_t digest[16];
        Md5(disk.Data, length, digest);
        int hit = ReportMatch(ctx.Db, ctx.Settings, ctx.Out, ctx.Count, diskTrail, displayPath,
                              length, digest);
        if (hit && !ctx.Settings.Thorough)
            return 1;
    }
    depth++;
    DigestMemo memo;
    DigestMemo* outer = ctx.Memo;
    ctx.Memo = &memo;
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
    ctx.Memo = outer;
    return 1;
}

int ProbeFs(RunContext& ctx, int mask, const std::string& trail, const std::string& displayPath,
            const char* tag, CFs& fs, ADisk& disk, int depth)
{
    const std::string fileTrail = trail + "/" + tag;
    if (!fs.Mount(&disk))
        return 0;
    if (fs.GetRoot())
        WalkFsTree(ctx, mask, fileTrail, displayPath, fs, fs.GetRoot(), depth + 1);
    fs.Unmount();
    return 1;
}

int WalkFsTree(RunContext& ctx, int mask, const std::string& trail,
               const std::string& displayPath, CFs& fs, FsNode* node, int depth)
{
    for (; node; node = node->Next) {
        const std::string path = displayPath + "/" + node->Name;
        if (node->Child) {
            WalkFsTree(ctx, mask, trail, path, fs, node->Child, depth + 1);
            continue;
        }
        // Deeper than the walk goes: nothing would be examined.
        if (depth > kMaxDepth)
            continue;
        // Extracted into memory; whatever the reader wrote before a failure is
        // identified, as a partly written file would be.
        CBufferFile file;
        fs.ExtractTo(file, node, path.c_str());
        IdentifyContent(ctx, mask, trail, path, file.Bytes(), file.GetLength(), depth);
    }
    return 1;
}
