#include "output/extract.h"

#include "database/printable.h"
#include "digest/md5.h"
#include "file/descriptors.h"
#include "output/ownfiles.h"
#include "output/rebuild.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Room kept after a cut name for " (k)" with k of up to nine digits, as the
// rebuild keeps.
constexpr size_t kCopyRoom = 12;
constexpr int64_t kMaxCopies = 999999999;
constexpr size_t kChunk = size_t(256) << 10;

// The record kinds of the ordered actions.
constexpr char kPlace = 'W', kContainer = 'C', kError = 'E', kSame = 'S';

// What a worker has written of its files, by display path: the lengths and
// digests, so that a second reader's listing of the same file (DOS 2 and
// MyDOS read one directory) is neither written nor compared again. A file
// is read wholly on the worker that took its host file, and a worker takes
// its host files in print order, so a copy seen here was placed (or failed)
// before this one comes to be placed.
struct Seen {
    std::string Run; // the extraction's token: a new run forgets the last
    std::unordered_map<std::string, std::vector<std::pair<int64_t, std::string>>> Files;
};

// Whether the bytes were handed at the display path before on this worker;
// else they are remembered. `print` gets their length and digest.
bool SeenBefore(const std::string& token, const std::string& displayPath, const MatchBytes& bytes,
                std::string& print)
{
    thread_local Seen seen;
    if (seen.Run != token) {
        seen.Files.clear();
        seen.Run = token;
    }
    Md5Context ctx;
    Md5Init(ctx);
    int64_t length = 0;
    for (int i = 0; i < bytes.RunCount; i++) {
        Md5Update(ctx, bytes.Runs[i].Data, bytes.Runs[i].Length);
        length += bytes.Runs[i].Length;
    }
    uint8_t digest[16];
    Md5Final(ctx, digest);
    std::pair<int64_t, std::string> key(length, std::string(reinterpret_cast<char*>(digest), 16));
    print = std::to_string(length) + ":" + key.second;
    auto& copies = seen.Files[displayPath];
    if (std::find(copies.begin(), copies.end(), key) != copies.end())
        return true;
    copies.push_back(std::move(key));
    return false;
}

// The folders of a display path, then its file. The file's own name is kept
// whatever it is ("." and "" become "_" as SafeName makes them): a member
// named "." must not become a file named as its container, beside it.
std::vector<std::string> Components(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (slash == path.size() || (!part.empty() && part != "."))
            parts.push_back(part);
        at = slash + 1;
    }
    return parts;
}

// Name k of a safe name: "NAME.EXT", "NAME (2).EXT", ...
std::string Candidate(const std::string& safe, int64_t k)
{
    if (k == 1)
        return safe;
    const size_t ext = OwnExtension(safe).size();
    const size_t cut = ext < safe.size() ? safe.size() - ext : safe.size();
    return safe.substr(0, cut) + " (" + std::to_string(k) + ")" + safe.substr(cut);
}

bool ReadAll(int fd, uint8_t* data, size_t n, size_t& got)
{
    got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, data + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break;
        got += size_t(r);
    }
    return true;
}

// Whether two open files hold the same bytes.
bool SameContent(int a, int b)
{
    struct stat sa, sb;
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || sa.st_size != sb.st_size)
        return false;
    // Kept for the thread's life: most files compared are a few KB, and a
    // fresh block each time cost more than the reads.
    thread_local std::vector<uint8_t> x, y;
    const size_t chunk = size_t(std::min<int64_t>(int64_t(kChunk), int64_t(sa.st_size) + 1));
    if (x.size() < chunk) {
        x.resize(chunk);
        y.resize(chunk);
    }
    for (;;) {
        size_t gx = 0, gy = 0;
        if (!ReadAll(a, x.data(), chunk, gx) || !ReadAll(b, y.data(), chunk, gy) || gx != gy ||
            std::memcmp(x.data(), y.data(), gx) != 0)
            return false;
        if (gx < chunk)
            return true;
    }
}

// Gives `temp` of `dir` the name `name` of `folder` only when that is free:
// 0, or the error (EEXIST: taken).
int PutInPlace(int dir, const std::string& temp, int folder, const std::string& name)
{
    int rc = renameat2(dir, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A folder's host without the call: a link is made only where no
        // name is, and the temporary name then goes.
        rc = linkat(dir, temp.c_str(), folder, name.c_str(), 0);
        if (rc == 0)
            ::unlinkat(dir, temp.c_str(), 0);
    }
    return rc == 0 ? 0 : errno;
}

// A worker's folder of temporary files left by a killed run: its files,
// then itself (never through a link).
void RemoveFolderOfFiles(int dir, const std::string& name)
{
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DIR* d = fd >= 0 ? fdopendir(fd) : nullptr) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlinkat(fd, e->d_name, 0);
        closedir(d);
    } else if (fd >= 0) {
        ::close(fd);
    }
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

} // namespace

Extraction::~Extraction()
{
    RemoveTemporaries();
    if (OpenFd >= 0)
        ::close(OpenFd);
    if (LockFd >= 0)
        ::close(LockFd);
    if (Dir >= 0)
        ::close(Dir);
}

bool Extraction::Open(const std::string& dir, const std::vector<std::string>& scannedPaths,
                      std::string& error)
{
    Shown = PrintableName(dir);
    const std::string realDir = ResolvePath(dir);
    if (!FolderApart("extraction", Shown, realDir, scannedPaths, error))
        return false;
    Dir = MakeAndOpenFolder(realDir);
    struct stat st;
    if (Dir < 0 || fstat(Dir, &st) != 0) {
        error = "Can't make the extraction folder '" + Shown + "': " + std::strerror(errno) + ".";
        return false;
    }
    Device = st.st_dev;
    Inode = st.st_ino;
    const long max = fpathconf(Dir, _PC_NAME_MAX);
    NameMax = max > long(kCopyRoom) ? size_t(max) : 255;
    LockFd = TakeRunLock(Dir, Token, Locked);
    if (LockFd < 0) {
        error = "Can't write into the extraction folder '" + Shown + "': " + std::strerror(errno) +
                ".";
        return false;
    }
    // What killed runs left at the top of the folder: their temporary files,
    // once their lock is free.
    std::map<std::string, std::vector<std::string>> left;
    if (DIR* d = fdopendir(::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() < kOurStartLength + kTokenLength ||
                name.compare(0, kOurStartLength, kOurStart) != 0)
                continue;
            const std::string token = name.substr(kOurStartLength, kTokenLength);
            const std::string tail = name.substr(kOurStartLength + kTokenLength);
            if (!IsToken(token) || token == Token)
                continue;
            if (tail == ".lock")
                left[token];
            else if (tail.size() > 6 && tail[0] == '-' &&
                     tail.compare(tail.size() - 5, 5, ".part") == 0)
                left[token].push_back(name);
        }
        closedir(d);
    }
    for (const auto& run : left) {
        const std::string lock = LockName(run.first);
        const int held = LockOfGoneRun(Dir, lock);
        if (held == -1)
            continue; // alive, or it cannot be told
        for (const std::string& name : run.second)
            if (::unlinkat(Dir, name.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
                RemoveFolderOfFiles(Dir, name);
        if (held >= 0) {
            ::unlinkat(Dir, lock.c_str(), 0);
            ::close(held);
        }
    }
    // A file can be written there.
    const std::string probe = kOurStart + Token + "-probe.part";
    const int fd = ::openat(Dir, probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "Can't write into the extraction folder '" + Shown + "': " + std::strerror(errno) +
                ".";
        return false;
    }
    ::close(fd);
    ::unlinkat(Dir, probe.c_str(), 0);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    Start = int64_t(now.tv_sec);
    return true;
}

void Extraction::Attach(RunSettings& settings)
{
    settings.Extraction = this;
    settings.SkipExtract = true;
    settings.ExtractDevice = uint64_t(Device);
    settings.ExtractInode = uint64_t(Inode);
}

void Extraction::Container(const ContainerInfo&, LineSink&) {}

std::string Extraction::WriteTemporary(const EntryInfo& entry, const MatchBytes& bytes,
                                       std::string& why)
{
    // Each worker writes into a folder of its own at the top of DIR
    // (.vorn-<run>-<n>.part/), so that workers making files do not wait on
    // one another's hold of one folder.
    struct Own {
        std::string Run, Folder;
    };
    thread_local Own own;
    if (own.Run != Token) {
        std::lock_guard<std::mutex> guard(TempLock);
        if (Closing) {
            why = std::strerror(ECANCELED);
            return "";
        }
        const std::string folder = kOurStart + Token + "-" + std::to_string(Serial++) + ".part";
        if (mkdirat(Dir, folder.c_str(), 0777) != 0) {
            why = std::strerror(errno);
            return "";
        }
        TempFolders.push_back(folder);
        own.Run = Token;
        own.Folder = folder;
    }
    // The name is known to RemoveTemporaries before the file is made, and
    // the file goes again when the run was closed while it was made.
    const std::string name = own.Folder + "/" + std::to_string(Serial++);
    {
        std::lock_guard<std::mutex> guard(TempLock);
        if (Closing) {
            why = std::strerror(ECANCELED);
            return "";
        }
        Temps.insert(name);
    }
    const int fd = OpenWaiting([&] {
        return ::openat(Dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
    });
    if (fd < 0) {
        why = std::strerror(errno);
        std::lock_guard<std::mutex> guard(TempLock);
        Temps.erase(name);
        return "";
    }
    {
        std::lock_guard<std::mutex> guard(TempLock);
        if (Closing) {
            ::unlinkat(Dir, name.c_str(), 0);
            ::close(fd);
            why = std::strerror(ECANCELED);
            return "";
        }
    }
    bool ok = true;
    if (bytes.HostPath) {
        const int in = OpenWaiting([&] { return ::open(bytes.HostPath, O_RDONLY | O_CLOEXEC); });
        std::unique_ptr<uint8_t[]> buffer(in >= 0 ? new uint8_t[kChunk] : nullptr);
        ok = in >= 0;
        for (size_t got = kChunk; ok && got == kChunk;)
            ok = ReadAll(in, buffer.get(), kChunk, got) && WriteAll(fd, buffer.get(), int64_t(got));
        if (in >= 0)
            ::close(in);
    } else {
        for (int i = 0; ok && i < bytes.RunCount; i++)
            ok = WriteAll(fd, bytes.Runs[i].Data, bytes.Runs[i].Length);
    }
    if (ok) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time_t(entry.HasTime ? entry.Time : Start);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        futimens(fd, times);
    }
    if (!ok)
        why = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    if (!ok) {
        Drop(name);
        return "";
    }
    return name;
}

void Extraction::Entry(const EntryInfo& entry, const MatchBytes& bytes, LineSink& out)
{
    // A subdirectory becomes a folder with its first file; what was left
    // out has no bytes.
    if (entry.Folder || entry.Skipped || (bytes.RunCount == 0 && !bytes.HostPath))
        return;
    // Files in host files are few and large: those are compared when placed.
    std::string print;
    if (!bytes.HostPath && SeenBefore(Token, entry.DisplayPath, bytes, print)) {
        out.Act(*this, std::string(1, kSame));
        return;
    }
    std::string why;
    const std::string temp = WriteTemporary(entry, bytes, why);
    if (temp.empty()) {
        out.Act(*this, std::string(1, kError) + "Can't write '" + Shown + "/" +
                           PrintableName(entry.DisplayPath) + "': " + why + ".\n");
        return;
    }
    // Its container: the display path without the entry's own name (which
    // holds the folders inside the container).
    std::string from = entry.DisplayPath;
    const size_t own = entry.Name.size();
    if (from.size() > own && from.compare(from.size() - own, own, entry.Name) == 0 &&
        from[from.size() - own - 1] == '/')
        from.resize(from.size() - own - 1);
    out.Act(*this, std::string(1, entry.Container ? kContainer : kPlace) + temp + '\0' +
                       entry.DisplayPath + '\0' + from + '\0' + print);
}

void Extraction::Run(const std::string& record)
{
    if (record.empty())
        return;
    if (record[0] == kSame) {
        AlreadyCount++;
        return;
    }
    if (record[0] == kError) {
        Failure = true;
        std::fputs(record.c_str() + 1, stderr);
        return;
    }
    size_t at = 1;
    Waiting file;
    file.Temp = Field(record, at);
    file.DisplayPath = Field(record, at);
    file.From = Field(record, at);
    // The digest may hold any byte: it is the rest of the record.
    file.Print = record.substr(at);
    PlaceWaiting(file.DisplayPath);
    if (record[0] == kContainer)
        Containers.push_back(std::move(file));
    else
        Place(file.Temp, file.DisplayPath, file.From, file.Print);
}

void Extraction::PlaceWaiting(const std::string& next)
{
    // A container's own bytes wait while its files come (they come next,
    // in print order), so that its folder has its name: they take the next
    // free one after.
    while (!Containers.empty()) {
        const std::string& path = Containers.back().DisplayPath;
        if (!next.empty() && next.size() > path.size() && next.compare(0, path.size(), path) == 0 &&
            next[path.size()] == '/')
            return;
        const Waiting file = Containers.back();
        Containers.pop_back();
        Place(file.Temp, file.DisplayPath, file.From, file.Print);
    }
}

void Extraction::Finish() { PlaceWaiting(""); }

int Extraction::FolderOf(const std::vector<std::string>& components, std::string& shown,
                         int& error)
{
    std::string asked;
    for (size_t i = 0; i + 1 < components.size(); i++)
        asked += SafeName(components[i], NameMax - kCopyRoom) + "/";
    if (OpenFd >= 0 && asked == OpenFolder) {
        shown = OpenShown;
        return OpenFd;
    }
    if (OpenFd >= 0)
        ::close(OpenFd);
    OpenFd = -1;
    OpenFolder.clear();
    // Each folder on the way, from the top: taken as it was the first time.
    int current = ::dup(Dir);
    std::string taken;
    uint64_t parent = 0;
    for (size_t i = 0; current >= 0 && i + 1 < components.size(); i++) {
        const std::string safe = SafeName(components[i], NameMax - kCopyRoom);
        const std::string key = std::to_string(parent) + '/' + safe;
        auto known = Folders.find(key);
        int next = -1;
        std::string name;
        // A folder named once keeps its name; a new one takes the first
        // candidate that is (or can be made) a folder.
        for (int64_t k = 1; next < 0 && k <= kMaxCopies; k++) {
            name = known != Folders.end() ? known->second.Name : Candidate(safe, k);
            // One named before was made then: it is only opened again.
            if (known == Folders.end() && mkdirat(current, name.c_str(), 0777) != 0 &&
                errno != EEXIST) {
                error = errno;
                break;
            }
            // Never through a link: what a name leads to outside the folder
            // is no place of ours.
            next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if ((next < 0 && errno != ENOTDIR && errno != ELOOP) || known != Folders.end()) {
                if (next < 0)
                    error = errno;
                break;
            }
        }
        ::close(current);
        current = next;
        if (current >= 0) {
            taken += name + "/";
            if (known == Folders.end())
                known = Folders.emplace(key, FolderName{++FolderCount, name}).first;
            parent = known->second.Number;
        } else if (!error) {
            error = EEXIST;
        }
    }
    if (current < 0)
        return -1;
    OpenFd = current;
    OpenFolder = asked;
    OpenShown = taken;
    shown = taken;
    return current;
}

void Extraction::Place(const std::string& temp, const std::string& displayPath,
                       const std::string& from, const std::string& print)
{
    const std::vector<std::string> components = Components(displayPath);
    std::string folder;
    int error = 0;
    const int fd = components.empty() ? -1 : FolderOf(components, folder, error);
    if (fd < 0) {
        Failure = true;
        std::fprintf(stderr, "Can't make the folder of '%s/%s': %s.\n", Shown.c_str(),
                     PrintableName(displayPath).c_str(), std::strerror(error ? error : EINVAL));
        Drop(temp);
        return;
    }
    const std::string safe = SafeName(components.back(), NameMax - kCopyRoom);
    for (int64_t k = 1; k <= kMaxCopies; k++) {
        const std::string name = Candidate(safe, k);
        // A name this run gave is known by the digest of what it holds:
        // the same bytes are there already, or it is taken.
        const auto placed = print.empty() ? Placed.end() : Placed.find(folder + name);
        if (placed != Placed.end()) {
            if (placed->second != print)
                continue;
            AlreadyCount++;
            Drop(temp);
            return;
        }
        const int why = PutInPlace(Dir, temp, fd, name);
        if (why == 0) {
            {
                std::lock_guard<std::mutex> guard(TempLock);
                Temps.erase(temp);
            }
            WrittenCount++;
            FromContainers.insert(from);
            if (!print.empty())
                Placed[folder + name] = print;
            return;
        }
        if (why != EEXIST) {
            Failure = true;
            std::fprintf(stderr, "Can't name '%s/%s%s': %s.\n", Shown.c_str(),
                         PrintableName(folder).c_str(), PrintableName(name).c_str(),
                         std::strerror(why));
            Drop(temp);
            return;
        }
        // Taken: by these very bytes (an earlier run's, a host file's copy),
        // or by other bytes.
        const int theirs = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const int ours = theirs >= 0 ? ::openat(Dir, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
        struct stat st;
        const bool same = ours >= 0 && fstat(theirs, &st) == 0 && S_ISREG(st.st_mode) &&
                          SameContent(theirs, ours);
        if (theirs >= 0)
            ::close(theirs);
        if (ours >= 0)
            ::close(ours);
        if (same) {
            AlreadyCount++;
            Drop(temp);
            return;
        }
    }
    Failure = true;
    std::fprintf(stderr, "Can't name '%s/%s%s': every copy's name is taken.\n", Shown.c_str(),
                 PrintableName(folder).c_str(), PrintableName(safe).c_str());
    Drop(temp);
}

void Extraction::Drop(const std::string& temp)
{
    std::lock_guard<std::mutex> guard(TempLock);
    if (Temps.erase(temp))
        ::unlinkat(Dir, temp.c_str(), 0);
}

void Extraction::RemoveTemporaries()
{
    std::lock_guard<std::mutex> guard(TempLock);
    if (Closing)
        return;
    Closing = true;
    for (const std::string& name : Temps)
        ::unlinkat(Dir, name.c_str(), 0);
    Temps.clear();
    for (const std::string& folder : TempFolders)
        ::unlinkat(Dir, folder.c_str(), AT_REMOVEDIR);
    TempFolders.clear();
    // Last, while it is still held: a run that finds no lock takes the
    // files of its token for a gone run's.
    if (LockFd >= 0)
        ::unlinkat(Dir, LockName(Token).c_str(), 0);
}

std::string Extraction::Summary() const
{
    return "Extracted into " + Shown + ": " + std::to_string(WrittenCount) +
           " files" + " from " +
           std::to_string(FromContainers.size()) +
           " containers" + ".\n";
}
