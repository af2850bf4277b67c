/*
 * Lists a host folder and what lies below it depth first, giving a visitor its files and the
 * walk's own lines. WalkFolders makes one Walk, whose Folder method calls itself for subfolders
 * and passes other entries to TakeName. Each call keeps its OpenFolder on the stack until its
 * subtree is finished, and these objects, linked from inner to outer, are what a loop is checked
 * against. A folder that cannot be opened, or whose listing breaks off, does not stop the walk
 * elsewhere.
 */
#include "walk/folder.h"
#include "engine/unreadable.h"

#include "database/printable.h"
#include "output/rebuild.h"
#include "run/progress.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One folder open for listing, and the chain of those open above it.
class OpenFolder {
public:
    OpenFolder(const std::string& hostPath, const OpenFolder* outer) : Outer(outer)
    {
        // The folder is opened first and examined through the descriptor, so its status and its
        // listing belong to the same folder even if the path changes meanwhile.
        const int fd = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            Error = errno;
            return;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !(Dir = fdopendir(fd))) {
            // errno is saved before close can overwrite it. Dir is still null here, so IsOpen
            // reports the failure and the destructor closes nothing.
            Error = errno;
            ::close(fd);
            return;
        }
        Device = st.st_dev;
        Inode = st.st_ino;
        Stat = st;
    }
    ~OpenFolder()
    {
        // closedir also closes the descriptor that fdopendir took over.
        if (Dir)
            closedir(Dir);
    }
    // A copy would close Dir a second time, and inner folders hold the address of this object.
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    bool IsOpen() const { return Dir != nullptr; }
    const struct stat& Status() const { return Stat; }

    bool ContainsItself() const
    {
        // The search starts at Outer, so the folder is not compared with itself. If a/b/link leads
        // back to a, the object for link matches the one for a. The device counts too, since inode
        // numbers are unique only within one.
        for (const OpenFolder* f = Outer; f; f = f->Outer)
            if (f->Device == Device && f->Inode == Inode)
                return true;
        return false;
    }

    // The next entry but "." and "..", and what it is; false at the end.
    bool Next(const char*& name, PathKind& kind)
    {
        for (;;) {
            // readdir returns null both at the end and on failure, and leaves errno alone at the
            // end; clearing it first tells the two apart.
            errno = 0;
            dirent* e = readdir(Dir);
            if (!e) {
                Error = errno; // 0 at the end of the listing
                break;
            }
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                continue;
            // The name stays in readdir's storage and is good until the next call on this Dir. A
            // subfolder's listing has its own Dir and does not disturb it.
            name = e->d_name;
            Entry = uint64_t(e->d_ino);
            switch (e->d_type) {
            case DT_REG:
                kind = PathKind::File;
                break;
            case DT_DIR:
                kind = PathKind::Folder;
                break;
            case DT_FIFO:
            case DT_CHR:
            case DT_BLK:
            case DT_SOCK:
                kind = PathKind::Other;
                break;
            default: { // a link, or a file system that does not say
                // Flag 0 follows links, so a link to a folder is walked as a folder, and a link
                // whose target is gone becomes Missing.
                struct stat st;
                kind = fstatat(dirfd(Dir), e->d_name, &st, 0) == 0 ? KindOfMode(st.st_mode)
                                                                   : PathKind::Missing;
            }
            }
            return true;
        }
        return false;
    }

    // The inode of the entry Next gave last.
    uint64_t Entry = 0;
    // Why the folder could not be opened, or its listing ended early; 0
    // when it was listed whole.
    int Error = 0;

private:
    DIR* Dir = nullptr;
    dev_t Device = 0;
    ino_t Inode = 0;
    struct stat Stat = {};
    const OpenFolder* Outer;
};

class Walk {
public:
    Walk(const RunSettings& s, WalkVisitor& v) : Settings(s), Visitor(v) {}

    void Folder(const std::string& trail, const std::string& displayPath,
                const std::string& hostPath, int depth, const OpenFolder* outer)
    {
        if (depth > kMaxDepth)
            return;
        // Kept in a local because nested calls raise Folders before this folder's later files are
        // handed over.
        const uint64_t serial = ++Folders;
        OpenFolder folder(hostPath, outer);
        if (!folder.IsOpen()) {
            Unreadable(displayPath, folder.Error, depth);
            return;
        }
        // The folder a rebuild writes to is left out, however it is reached.
        if (WalkSkips(Settings, folder.Status()))
            return;
        if (Settings.Progress)
            Settings.Progress->Walking(displayPath);
        if (folder.ContainsItself()) {
            if (Settings.Verbose) {
                char prefix[16];
                // Depth 3 gives "(03)".
                std::snprintf(prefix, sizeof prefix, "(%02d)", depth);
                Line(prefix + PrintableName(displayPath) + " (" + trail +
                         ") skipped: a folder that contains itself\n",
                     true, Settings.Report);
            }
            return;
        }
        const std::string& separator = ReportSeparator();
        const std::string entryTrail = trail + "/os";
        const char* name;
        PathKind kind;
        while (folder.Next(name, kind)) {
            // The report being written is no file of the collection.
            if (Settings.IsReport(uint64_t(folder.Status().st_dev), folder.Entry))
                continue;
            // This comes before the depth check below, so an entry too deep to be handed on still
            // gets its separator.
            if (Settings.Report && Settings.Crc)
                Line(separator, false, true);
            if (kind == PathKind::Folder) {
                Folder(entryTrail, EntryPath(displayPath, name), EntryPath(hostPath, name),
                       depth + 1, &folder);
                continue;
            }
            // Files lie one level below their folder, so they need this check of their own;
            // subfolders are stopped at the top of Folder.
            if (depth + 1 > kMaxDepth)
                continue;
            Visitor.TakeName(entryTrail, displayPath, hostPath, serial, name, depth + 1, kind);
        }
        // The entries met before the listing broke off have already been handed over.
        if (folder.Error)
            Unreadable(displayPath, folder.Error, depth);
    }

private:
    void Line(const std::string& text, bool toStdout, bool toReport, bool toError = false)
    {
        // Item is reused, so all three destinations are set each time and none is left from the
        // line before.
        Item.Type = WalkItem::kLine;
        Item.Text = text;
        Item.ToStdout = toStdout;
        Item.ToReport = toReport;
        Item.ToError = toError;
        Visitor.Take(Item);
    }

    // A folder inside the tree that cannot be listed is said; the path
    // given itself is judged by the run, once.
    void Unreadable(const std::string& displayPath, int error, int depth)
    {
        // A null reason means that no line is given for this error.
        const char* why = HostOpenFailure(error);
        if (depth > 0 && why && Settings.CantRead)
            Line(UnreadableLine(displayPath, why), false, false, true);
    }

    const RunSettings& Settings;
    WalkVisitor& Visitor;
    uint64_t Folders = 0; // folders listed so far
    WalkItem Item;        // the walk's own lines
};

} // namespace

void MakeFileItem(WalkItem& item, const std::string& trail, const std::string& displayFolder,
                  const std::string& hostFolder, const char* name, int depth, PathKind kind)
{
    item.Type = WalkItem::kFile;
    item.Trail = trail;
    AppendEntryPath(item.DisplayPath, displayFolder, name);
    AppendEntryPath(item.HostPath, hostFolder, name);
    item.Depth = depth;
    item.Kind = kind;
}

void WalkVisitor::TakeName(const std::string& trail, const std::string& displayFolder,
                           const std::string& hostFolder, uint64_t /*folder*/, const char* name,
                           int depth, PathKind kind)
{
    // File is overwritten by the next name, so a Take that keeps the item must copy or move it
    // out.
    MakeFileItem(File, trail, displayFolder, hostFolder, name, depth, kind);
    Take(File);
}

const std::string& ReportSeparator()
{
    static const std::string separator = std::string(50, '-') + "\n";
    return separator;
}

void WalkFolders(const RunSettings& settings, WalkVisitor& visitor, const std::string& trail,
                 const std::string& displayPath, const std::string& hostPath, int depth)
{
    // Each call starts a new Walk, so folder numbers begin at 1 again and tell folders apart only
    // within one call.
    Walk(settings, visitor).Folder(trail, displayPath, hostPath, depth, nullptr);
}
