/*
 * Identifies a host path on the calling thread. For a folder, files and the walk's own lines queue
 * in one list; a full group, a change of depth or the end of the walk flushes it, reading the
 * files ahead first and then replaying everything in arrival order. Any other path skips the
 * queue.
 */
#include "walk/walk.h"

#include "engine/ahead.h"
#include "walk/folder.h"

#include <utility>
#include <vector>

namespace {

// The single-thread walk's files come in groups, read and digested ahead
// together, then identified one by one in the order of the folders, the
// walk's own lines in between.
class GroupedWalk : public WalkVisitor {
public:
    GroupedWalk(RunContext& ctx, int mask) : Ctx(ctx), Mask(mask) {}
    // After an explicit Finish the queue is empty and this does nothing.
    ~GroupedWalk() { Finish(); }

    void Take(WalkItem& item) override
    {
        // A group is read ahead with one depth.
        if (item.Type == WalkItem::kFile && Files > 0 && item.Depth != GroupDepth)
            Finish();
        if (Pending.size() <= Used)
            Pending.emplace_back();
        // The caller's item now holds an older entry's contents, so it must be filled anew before
        // the next call.
        std::swap(Pending[Used++], item);
        if (Pending[Used - 1].Type == WalkItem::kFile) {
            GroupDepth = Pending[Used - 1].Depth;
            if (++Files == kAheadFiles)
                Finish();
        }
    }

    void Finish()
    {
        int n = 0;
        for (size_t i = 0; i < Used; i++)
            if (Pending[i].Type == WalkItem::kFile) {
                Ahead.Files[n].HostPath = Pending[i].HostPath;
                Ahead.Files[n++].Kind = Pending[i].Kind;
            }
        if (n > 0) {
            ReadAhead(Ctx.Settings, Ctx.Db, Mask, GroupDepth, Ahead, n, true);
            DigestLargeAhead(Ctx, Mask, Ahead, n);
        }
        // Counts files alone again, so each meets the entry filled for it above: with line, file,
        // line, file queued, the files at 1 and 3 use Ahead.Files 0 and 1.
        n = 0;
        for (size_t i = 0; i < Used; i++) {
            const WalkItem& item = Pending[i];
            if (item.Type == WalkItem::kLine) {
                if (item.ToError)
                    Ctx.Out.Act(*Ctx.Settings.CantRead, item.Text);
                else
                    Ctx.Out.Emit(item.Text, item.ToStdout, item.ToReport);
                continue;
            }
            Identify(Ctx, Mask, item.Trail, item.DisplayPath, item.HostPath, item.Depth,
                     &Ahead.Files[n]);
            Ahead.Files[n++].Release();
        }
        // Entries stay in Pending, but only those below Used are live.
        Used = 0;
        Files = 0;
    }

private:
    RunContext& Ctx;
    int Mask;
    std::vector<WalkItem> Pending; // kept for their strings' room
    size_t Used = 0;
    int Files = 0;
    int GroupDepth = 0;
    AheadGroup Ahead;
};

} // namespace

void WalkPath(RunContext& ctx, const std::string& displayPath, const std::string& hostPath)
{
    if (KindOf(hostPath) != PathKind::Folder) {
        Identify(ctx, 0, "os", displayPath, hostPath, 0);
        return;
    }
    GroupedWalk walk(ctx, 0);
    WalkFolders(ctx.Settings, walk, "os", displayPath, hostPath, 0);
    walk.Finish();
}
