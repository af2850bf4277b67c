#include "output/rebuild.h"

#include "output/ownfiles.h"

#include "database/printable.h"
#include "digest/md5.h"
#include "file/descriptors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// Room kept after a cut name for " (k)" with k of up to nine digits.
constexpr size_t kCopyRoom = 12;
constexpr int64_t kMaxCopies = 999999999;
// An extension longer than this (dot included) is no extension but part of
// the name.
constexpr size_t kMaxExtension = 33;
constexpr size_t kChunk = size_t(256) << 10;
// Files without a name waiting for their turn hold a descriptor each of the
// printer's table: at most this many, and half of what the process may open
// (asked to be kWantedFiles) beyond what the printer keeps for itself.
constexpr rlim_t kMaxUnnamed = 16384;
constexpr rlim_t kWantedFiles = 65536;
constexpr rlim_t kPrinterReserve = 32;

// The bytes of a find within its group.
std::string BytesKey(int64_t length, const uint8_t digest[16])
{
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) +
           std::string(reinterpret_cast<const char*>(digest), 16);
}

// The path by which an open file of the calling thread's table is linked
// into a folder (a thread's table may be its own).
std::string ProcFd(int fd)
{
    char proc[64];
#ifdef SYS_gettid
    std::snprintf(proc, sizeof proc, "/proc/self/task/%ld/fd/%d", long(syscall(SYS_gettid)), fd);
#else
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
#endif
    return proc;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The record kinds of the ordered actions.
constexpr char kPlace = 'W', kAlready = 'A', kName = 'K', kError = 'E';

// What the thread reads files through: two buffers of its own, kept for
// its life (a block freed per find would go back to the system each time).
uint8_t* Scratch(int which)
{
    thread_local std::unique_ptr<uint8_t[]> buffers[2];
    if (!buffers[which])
        buffers[which].reset(new (std::nothrow) uint8_t[kChunk]);
    return buffers[which].get();
}

// The bytes of a find, in order: runs in memory, handed out where they lie,
// or an open file, read into a buffer of the thread.
class ByteSource {
public:
    ByteSource(const MatchBytes& bytes, int scratch) : Bytes(&bytes), Buffer(Scratch(scratch)) {}
    ByteSource(int fd, int scratch) : Fd(fd), Buffer(Scratch(scratch)) {}
    // Points `data` at up to `n` next bytes and says how many; 0 at the end,
    // -1 on a read error.
    int64_t Next(const uint8_t*& data, int64_t n)
    {
        if (Bytes) {
            for (; Run < Bytes->RunCount; Run++, At = 0) {
                const MatchBytes::Run& r = Bytes->Runs[Run];
                if (At < r.Length) {
                    const int64_t take = std::min(n, r.Length - At);
                    data = r.Data + At;
                    At += take;
                    return take;
                }
            }
            return 0;
        }
        if (!Buffer)
            return -1;
        for (;;) {
            ssize_t got = ::read(Fd, Buffer, size_t(std::min<int64_t>(n, int64_t(kChunk))));
            data = Buffer;
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }

private:
    const MatchBytes* Bytes = nullptr;
    int Run = 0;
    int64_t At = 0;
    int Fd = -1;
    uint8_t* Buffer;
};

// The MD5 of the first `length` bytes read from `fd` (from where it is);
// false when the file holds fewer.
bool DigestOfDescriptor(int fd, int64_t length, uint8_t digest[16])
{
    ByteSource file(fd, 0);
    Md5Context md5;
    Md5Init(md5);
    int64_t left = length;
    const uint8_t* data;
    for (int64_t got; left > 0 && (got = file.Next(data, left)) > 0; left -= got)
        Md5Update(md5, data, got);
    Md5Final(md5, digest);
    return left == 0;
}

// Opens a regular file of the folder for reading, never through a link and
// never blocking on a FIFO that took its name.
int OpenRegular(int dir, const std::string& name, int64_t length)
{
    int fd = OpenWaiting([&] {
        return ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    });
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != length) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the regular file `name` of the folder holds exactly the first
// `length` bytes of `source`, and nothing more.
bool SameBytes(int dir, const std::string& name, int64_t length, ByteSource& source)
{
    int fd = OpenRegular(dir, name, length);
    if (fd < 0)
        return false;
    ByteSource file(fd, 0);
    int64_t left = length;
    while (left > 0) {
        const uint8_t* theirs;
        int64_t got = file.Next(theirs, left);
        if (got <= 0)
            break;
        left -= got;
        // The same stretch of ours, piece by piece.
        while (got > 0) {
            const uint8_t* ours;
            const int64_t n = source.Next(ours, got);
            if (n <= 0 || std::memcmp(theirs, ours, size_t(n)) != 0) {
                ::close(fd);
                return false;
            }
            theirs += n;
            got -= n;
        }
    }
    ::close(fd);
    return left == 0;
}

} // namespace

bool WalkSkips(const RunSettings& settings, const struct stat& st)
{
    return (settings.SkipFolder && uint64_t(st.st_dev) == settings.SkipDevice &&
            uint64_t(st.st_ino) == settings.SkipInode) ||
           (settings.SkipExtract && uint64_t(st.st_dev) == settings.ExtractDevice &&
            uint64_t(st.st_ino) == settings.ExtractInode);
}

std::string ResolvePath(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        absolute = std::string(getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + absolute;
    }
    std::vector<std::string> parts;
    for (size_t at = 0; at < absolute.size();) {
        size_t end = absolute.find('/', at);
        if (end == std::string::npos)
            end = absolute.size();
        if (end > at)
            parts.push_back(absolute.substr(at, end - at));
        at = end + 1;
    }
    // The longest start that exists, resolved.
    size_t known = parts.size();
    std::string real = "/";
    for (; known > 0; known--) {
        std::string start;
        for (size_t i = 0; i < known; i++)
            start += "/" + parts[i];
        char buf[PATH_MAX];
        if (realpath(start.c_str(), buf)) {
            real = buf;
            break;
        }
    }
    // What does not exist holds no link: "." and ".." are read as written.
    for (size_t i = known; i < parts.size(); i++) {
        if (parts[i] == ".")
            continue;
        if (parts[i] == "..") {
            size_t slash = real.rfind('/');
            real.resize(slash == 0 ? 1 : slash);
            continue;
        }
        if (real.back() != '/')
            real += '/';
        real += parts[i];
    }
    return real;
}

bool PathWithin(const std::string& inner, const std::string& outer)
{
    if (outer == "/" || inner == outer)
        return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

bool FolderApart(const char* what, const std::string& shown, const std::string& realDir,
                 const std::vector<std::string>& scannedPaths, std::string& error)
{
    for (const std::string& scanned : scannedPaths) {
        const std::string realScan = ResolvePath(scanned);
        if (PathWithin(realDir, realScan)) {
            error = std::string("The ") + what + " folder '" + shown +
                    "' lies inside the scanned path '" + PrintableName(scanned) +
                    "': nothing is scanned.";
            return false;
        }
        if (PathWithin(realScan, realDir)) {
            error = "The scanned path '" + PrintableName(scanned) + "' lies inside the " + what +
                    " folder '" + shown + "': nothing is scanned.";
            return false;
        }
    }
    return true;
}

int MakeAndOpenFolder(const std::string& realDir)
{
    int madeError = 0;
    for (size_t at = 1; at <= realDir.size(); at++)
        if (at == realDir.size() || realDir[at] == '/')
            madeError =
                mkdir(realDir.substr(0, at).c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
    const int dir = ::open(realDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 && madeError)
        errno = madeError;
    return dir;
}

namespace {

// A name with '/' and the control characters (of both blocks) made '_'.
std::string SafeCharacters(const std::string& name)
{
    std::string safe;
    safe.reserve(name.size());
    for (size_t i = 0; i < name.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || IsControl(c)) {
            safe += '_';
        } else if (c == 0xC2 && i + 1 < name.size() &&
                   static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            safe += '_'; // a control character of the second block (U+0080-U+009F)
            i++;
        } else {
            safe += char(c);
        }
    }
    return safe;
}

} // namespace

std::string SafeName(const std::string& name, size_t room)
{
    std::string safe = SafeCharacters(name);
    if (room < 1)
        room = 1;
    if (safe.size() > room) {
        // A cut inside a sequence goes back to the sequence's first byte.
        size_t cut = room;
        for (int back = 0; back < 3 && cut > 1 && (safe[cut] & 0xC0) == 0x80; back++)
            cut--;
        if ((safe[cut] & 0xC0) == 0x80)
            cut = room; // not UTF-8: any byte boundary
        safe.resize(cut);
    }
    if (safe.empty() || safe == "." || safe == "..")
        safe = "_";
    if (IsOurForm(safe.c_str()))
        safe[0] = '_';
    return safe;
}

std::string OwnExtension(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0 || last.size() - dot < 2 ||
        last.size() - dot > kMaxExtension)
        return "";
    std::string ext = last.substr(dot);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        else if (IsControl(static_cast<unsigned char>(c)))
            c = '_';
    }
    return ext;
}

std::string FormExtension(MatchForm form, const std::string& displayPath)
{
    switch (form) {
    case MatchForm::OwnFile:
        return OwnExtension(displayPath);
    case MatchForm::DiskSectors:
        return ".xfd";
    case MatchForm::StandardAtr:
        return ".atr";
    case MatchForm::Rom:
        return ".bin";
    case MatchForm::Car:
        return ".car";
    case MatchForm::Name:
        break;
    }
    return "";
}

void FileNameParts(const std::string& fileName, size_t nameMax, std::string& base,
                   std::string& ext)
{
    ext.clear();
    const size_t dot = fileName.rfind('.');
    if (dot != std::string::npos && dot > 0 && fileName[dot - 1] != '/' &&
        fileName.find('/', dot) == std::string::npos && fileName.size() - dot >= 2 &&
        fileName.size() - dot <= kMaxExtension)
        ext = SafeCharacters(fileName.substr(dot));
    const size_t reserved = ext.size() + kCopyRoom;
    base = SafeName(ext.empty() ? fileName : fileName.substr(0, dot),
                    nameMax > reserved ? nameMax - reserved : 1);
}

Rebuild::~Rebuild()
{
    RemoveTemporaries();
    if (Pair[0] >= 0)
        ::shutdown(Pair[0], SHUT_RDWR); // the receiver hears the end
    if (Receiver.joinable())
        Receiver.join();
    for (const auto& r : Received)
        if (r.second >= 0)
            ::close(r.second);
    for (int fd : Pair)
        if (fd >= 0)
            ::close(fd);
    if (LockFd >= 0)
        ::close(LockFd);
    if (Dir >= 0)
        ::close(Dir);
}

bool Rebuild::Open(const std::string& dir, const std::vector<std::string>& scannedPaths,
                   std::string& error)
{
    Shown = PrintableName(dir); // only ever printed
    const std::string realDir = ResolvePath(dir);
    if (!FolderApart("rebuild", Shown, realDir, scannedPaths, error))
        return false;
    if (Dry) {
        // Only read: a folder that is not there yet holds no names.
        Dir = ::open(realDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (Dir < 0 && errno != ENOENT) {
            error = "Can't read the rebuild folder '" + Shown + "': " + std::strerror(errno) + ".";
            return false;
        }
        struct stat st;
        if (Dir >= 0 && fstat(Dir, &st) == 0) {
            Device = st.st_dev;
            Inode = st.st_ino;
            const long max = fpathconf(Dir, _PC_NAME_MAX);
            NameMax = max > 0 ? size_t(max) : 255;
            ReadFolder();
        }
        return true;
    }
    Dir = MakeAndOpenFolder(realDir);
    if (Dir < 0) {
        error = "Can't make the rebuild folder '" + Shown + "': " + std::strerror(errno) + ".";
        return false;
    }
    struct stat st;
    if (fstat(Dir, &st) != 0) {
        error = "Can't make the rebuild folder '" + Shown + "': " + std::strerror(errno) + ".";
        return false;
    }
    Device = st.st_dev;
    Inode = st.st_ino;
    long max = fpathconf(Dir, _PC_NAME_MAX);
    NameMax = max > 0 ? size_t(max) : 255;
    std::string probe;
    bool unnamed;
    int fd = TakeLock() ? CreateTemporary(probe, unnamed) : -1;
    if (fd < 0) {
        error =
            "Can't write into the rebuild folder '" + Shown + "': " + std::strerror(errno) + ".";
        return false;
    }
    ::close(fd);
    DropTemporary(probe);
    ReadFolder();
    // Whether a file without a name can be made here and named later.
    fd = ::openat(Dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0)
        return true;
    probe = TemporaryPrefix() + "probe.part";
    const bool linked =
        linkat(AT_FDCWD, ProcFd(fd).c_str(), Dir, probe.c_str(), AT_SYMLINK_FOLLOW) == 0;
    ::close(fd);
    if (!linked)
        return true;
    ::unlinkat(Dir, probe.c_str(), 0);
    // Workers run well ahead of the printer: the descriptors the process
    // may have are raised as far as it is let, to hold the files waiting.
    struct rlimit files;
    rlim_t open = 0;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        if (files.rlim_cur < files.rlim_max && files.rlim_cur < kWantedFiles) {
            struct rlimit raised = files;
            raised.rlim_cur = std::min<rlim_t>(files.rlim_max, kWantedFiles);
            if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
                files = raised;
        }
        open = files.rlim_cur > kPrinterReserve ? (files.rlim_cur - kPrinterReserve) / 2 : 0;
    }
    MaxUnnamed = int(std::min<rlim_t>(open, kMaxUnnamed));
    if (MaxUnnamed > 0 && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair) != 0)
        MaxUnnamed = 0;
    if (MaxUnnamed > 0) {
        try {
            Receiver = std::thread([this] { Receive(); });
        } catch (...) {
            MaxUnnamed = 0;
        }
    }
    return true;
}

void Rebuild::Attach(RunSettings& settings)
{
    settings.Rebuild = this;
    Verbose = settings.Verbose;
    settings.SkipFolder = Dir >= 0;
    settings.SkipDevice = uint64_t(Device);
    settings.SkipInode = uint64_t(Inode);
}

std::string Rebuild::Candidate(const std::string& base, const std::string& ext, int64_t k) const
{
    return k == 1 ? base + ext : base + " (" + std::to_string(k) + ")" + ext;
}

std::string Rebuild::TemporaryPrefix() const { return kOurStart + Token + "-"; }

bool Rebuild::TakeLock()
{
    LockFd = TakeRunLock(Dir, Token, Locked);
    return LockFd >= 0;
}

void Rebuild::ReadFolder()
{
    const int fd = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // By token, what runs left: their temporary files.
    std::map<std::string, std::vector<std::string>> left;
    std::lock_guard<std::mutex> guard(Lock);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (IsOurForm(name.c_str())) {
            // Never a find's name.
            const std::string token = name.substr(kOurStartLength, kTokenLength);
            const std::string tail =
                name.substr(std::min(name.size(), kOurStartLength + kTokenLength));
            const bool ours = name.compare(0, kOurStartLength, kOurStart) == 0 && IsToken(token);
            if (ours && tail == ".lock")
                left[token];
            else if (ours && tail.size() > 6 && tail[0] == '-' &&
                     tail.compare(tail.size() - 5, 5, ".part") == 0)
                left[token].push_back(name);
            continue;
        }
        // Every (base, extension, number) the name can be a candidate of.
        for (size_t p = 1; p <= name.size(); p++) {
            if (p < name.size() && name[p] != '.')
                continue;
            const std::string ext = name.substr(p);
            if (ext.size() == 1 || ext.size() > kMaxExtension)
                continue;
            const std::string base = name.substr(0, p);
            Listed[base + '\0' + ext].push_back({1, name});
            const size_t open = base.rfind(" (");
            if (base.back() != ')' || open == std::string::npos || open == 0)
                continue;
            const std::string digits = base.substr(open + 2, base.size() - open - 3);
            if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
                !std::all_of(digits.begin(), digits.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            const int64_t k = std::strtoll(digits.c_str(), nullptr, 10);
            if (k >= 2)
                Listed[base.substr(0, open) + '\0' + ext].push_back({k, name});
        }
    }
    closedir(d);
    // A run is gone when its lock is free, or when it has none: a run makes
    // its lock before its first file and removes it after its last. Looked
    // for after the list, which may have missed a lock made while it was
    // read.
    for (const auto& run : left) {
        if (Dry)
            break; // nothing is removed either
        if (run.first == Token)
            continue;
        const std::string lock = LockName(run.first);
        const int held = LockOfGoneRun(Dir, lock);
        if (held == -1)
            continue; // alive, or it cannot be told
        for (const std::string& name : run.second)
            ::unlinkat(Dir, name.c_str(), 0);
        if (held >= 0) {
            ::unlinkat(Dir, lock.c_str(), 0);
            ::close(held);
        }
    }
}

Rebuild::Group& Rebuild::GroupOf(const std::string& base, const std::string& ext)
{
    const std::string key = base + '\0' + ext;
    auto found = Groups.find(key);
    if (found != Groups.end())
        return found->second;
    Group& g = Groups[key];
    auto listed = Listed.find(key);
    if (listed == Listed.end())
        return g;
    for (const auto& name : listed->second) {
        LookedAt++;
        struct stat st;
        if (fstatat(Dir, name.second.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                g.Taken.insert(name.first);
            continue;
        }
        g.Taken.insert(name.first);
        if (!S_ISREG(st.st_mode))
            continue;
        Member m;
        m.Name = name.second;
        m.Length = st.st_size;
        g.ByLength.emplace(m.Length, g.Existing.size());
        g.Existing.push_back(std::move(m));
    }
    Listed.erase(listed);
    return g;
}

bool Rebuild::AlreadyThere(const std::string& base, const std::string& ext, int64_t length,
                           const uint8_t digest[16],
                           const std::function<bool(const std::string&)>& sameBytes)
{
    Group* g;
    {
        std::lock_guard<std::mutex> guard(Lock);
        g = &GroupOf(base, ext);
    }
    if (g->Existing.empty())
        return false;
    // Each file is read once for its digest, when a find of its length
    // first comes; only one whose digest is the find's is compared byte for
    // byte.
    std::vector<std::string> those;
    {
        std::lock_guard<std::mutex> digesting(*g->Digesting);
        auto range = g->ByLength.equal_range(length);
        for (auto it = range.first; it != range.second; ++it) {
            const Member& m = g->Existing[it->second];
            LookedAt++;
            const int fd = OpenRegular(Dir, m.Name, length);
            if (fd < 0)
                continue;
            uint8_t theirs[16];
            const bool whole = DigestOfDescriptor(fd, length, theirs);
            ::close(fd);
            if (whole)
                g->ByBytes.emplace(BytesKey(length, theirs), it->second);
        }
        g->ByLength.erase(length);
        auto same = g->ByBytes.equal_range(BytesKey(length, digest));
        for (auto it = same.first; it != same.second; ++it)
            those.push_back(g->Existing[it->second].Name);
    }
    for (const std::string& name : those) {
        LookedAt++;
        if (sameBytes(name))
            return true;
    }
    return false;
}

int Rebuild::CreateTemporary(std::string& name, bool& unnamed)
{
    // Held while the file is made, so that the sweep of an interrupted run
    // comes after every file made before it, and no file comes after.
    std::shared_lock<std::shared_mutex> making(Making);
    unnamed = false;
    if (Closing) {
        errno = ECANCELED;
        return -1;
    }
    // A file without a name while the printer's table has room for it:
    // nothing to remove if the run ends early, and one change of the folder
    // fewer than a rename.
    if (MaxUnnamed > 0) {
        if (OpenUnnamed.fetch_add(1) < MaxUnnamed) {
            const int fd = OpenWaiting(
                [&] { return ::openat(Dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666); });
            if (fd >= 0) {
                unnamed = true;
                name.clear();
                return fd;
            }
        }
        OpenUnnamed--;
    }
    for (int attempt = 0; attempt < 1000; attempt++) {
        name = TemporaryPrefix() + std::to_string(Serial++) + ".part";
        const int fd = OpenWaiting([&] {
            return ::openat(Dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0666);
        });
        if (fd >= 0) {
            std::lock_guard<std::mutex> guard(TempLock);
            NamedTemps.insert(name);
        }
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool Rebuild::LinkTemporary(const char* path, int64_t length, const uint8_t digest[16],
                            std::string& name)
{
    const int fd =
        OpenWaiting([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0)
        return false;
    // Linked only when it still holds the bytes named, on the folder's file
    // system; read through the descriptor that is linked.
    struct stat st;
    bool fits = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == length &&
                st.st_dev == Device;
    if (fits) {
        uint8_t theirs[16];
        fits = DigestOfDescriptor(fd, length, theirs) && std::memcmp(theirs, digest, 16) == 0;
    }
    bool linked = false;
    if (fits) {
        std::shared_lock<std::shared_mutex> making(Making);
        for (int attempt = 0; !Closing && attempt < 1000; attempt++) {
            name = TemporaryPrefix() + std::to_string(Serial++) + ".part";
            int rc = linkat(AT_FDCWD, ProcFd(fd).c_str(), Dir, name.c_str(), AT_SYMLINK_FOLLOW);
            if (rc != 0 && errno == ENOENT) {
                // No /proc: by its path, kept only when it is the file read.
                struct stat made;
                rc = linkat(AT_FDCWD, path, Dir, name.c_str(), 0);
                if (rc == 0 && (fstatat(Dir, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
                                made.st_ino != st.st_ino || made.st_dev != st.st_dev)) {
                    ::unlinkat(Dir, name.c_str(), 0);
                    break;
                }
            }
            if (rc == 0) {
                std::lock_guard<std::mutex> guard(TempLock);
                NamedTemps.insert(name);
                linked = true;
                break;
            }
            if (errno != EEXIST)
                break; // not to be linked (another file system, a file of another owner): copied
        }
    }
    ::close(fd);
    return linked;
}

bool Rebuild::HandOver(int fd, std::string& name)
{
    const uint64_t serial = Serial++;
    struct iovec io = {const_cast<uint64_t*>(&serial), sizeof serial};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg = {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t sent;
    do
        sent = sendmsg(Pair[0], &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent == ssize_t(sizeof serial)) {
        ::close(fd);
        name = "#" + std::to_string(serial);
        return true;
    }
    // Not passed on: the file is named instead, and waits like any other.
    OpenUnnamed--;
    std::shared_lock<std::shared_mutex> making(Making);
    int why = ECANCELED;
    for (int attempt = 0; !Closing && attempt < 1000; attempt++) {
        name = TemporaryPrefix() + std::to_string(Serial++) + ".part";
        if (linkat(AT_FDCWD, ProcFd(fd).c_str(), Dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            std::lock_guard<std::mutex> guard(TempLock);
            NamedTemps.insert(name);
            ::close(fd);
            return true;
        }
        why = errno;
        if (why != EEXIST)
            break;
    }
    ::close(fd);
    errno = why;
    return false;
}

void Rebuild::Receive()
{
    for (;;) {
        uint64_t serial = 0;
        struct iovec io = {&serial, sizeof serial};
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        struct msghdr msg = {};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(Pair[1], &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A descriptor the table had no room for is lost: its find fails.
        int fd = -1;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                c->cmsg_len >= CMSG_LEN(sizeof(int)))
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        if (n != ssize_t(sizeof serial)) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        std::lock_guard<std::mutex> guard(ReceivedLock);
        Received[serial] = fd;
        ReceivedSome.notify_all();
    }
    std::lock_guard<std::mutex> guard(ReceivedLock);
    ReceiverEnded = true;
    ReceivedSome.notify_all();
}

int Rebuild::UnnamedFd(const std::string& temp)
{
    if (temp.empty() || temp[0] != '#')
        return -1;
    const uint64_t serial = std::strtoull(temp.c_str() + 1, nullptr, 10);
    // Sent before its find was handed on: it is here, or on its way.
    std::unique_lock<std::mutex> guard(ReceivedLock);
    for (;;) {
        auto r = Received.find(serial);
        if (r != Received.end())
            return r->second;
        if (ReceiverEnded)
            return -1;
        ReceivedSome.wait(guard);
    }
}

void Rebuild::Forget(const std::string& named)
{
    std::lock_guard<std::mutex> guard(TempLock);
    NamedTemps.erase(named);
}

void Rebuild::DropTemporary(const std::string& name)
{
    if (!name.empty() && name[0] == '#') {
        const int fd = UnnamedFd(name);
        {
            std::lock_guard<std::mutex> guard(ReceivedLock);
            Received.erase(std::strtoull(name.c_str() + 1, nullptr, 10));
        }
        if (fd >= 0)
            ::close(fd);
        OpenUnnamed--;
        return;
    }
    // Temporary names are never used twice: a file shared by several finds
    // and named already is not there any more.
    ::unlinkat(Dir, name.c_str(), 0);
    Forget(name);
}

int Rebuild::PutInPlace(const std::string& temp, const std::string& candidate)
{
    LookedAt++;
    int rc;
    const bool unnamed = !temp.empty() && temp[0] == '#';
    if (unnamed) {
        const int fd = UnnamedFd(temp);
        if (fd < 0)
            return EMFILE; // the printer's table had no room for it
        rc = linkat(AT_FDCWD, ProcFd(fd).c_str(), Dir, candidate.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        rc = renameat2(Dir, temp.c_str(), Dir, candidate.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            rc = linkat(Dir, temp.c_str(), Dir, candidate.c_str(), 0);
            if (rc == 0)
                ::unlinkat(Dir, temp.c_str(), 0);
        }
    }
    const int why = rc == 0 ? 0 : errno;
    if (rc == 0 && unnamed)
        DropTemporary(temp);
    else if (rc == 0)
        Forget(temp);
    return why;
}

void Rebuild::Settle(const std::string& temp, const std::string& key, bool kept)
{
    std::lock_guard<std::mutex> guard(Lock);
    auto pending = Pending.find(key);
    if (pending != Pending.end() && pending->second == temp)
        Pending.erase(pending);
    auto share = Shares.find(temp);
    if (share == Shares.end())
        return;
    LinkedTemps.erase(temp);
    share->second.Decided = true;
    share->second.Kept = kept;
    if (--share->second.Left <= 0)
        Shares.erase(share);
}

void Rebuild::RemoveTemporaries()
{
    std::unique_lock<std::shared_mutex> making(Making);
    if (Closing || Dir < 0)
        return;
    Closing = true;
    // Only the names this run made: anything else of the folder, of any
    // name, is left alone.
    {
        std::lock_guard<std::mutex> guard(TempLock);
        for (const std::string& name : NamedTemps)
            ::unlinkat(Dir, name.c_str(), 0);
        NamedTemps.clear();
    }
    // Last, while it is still held: a run that finds no lock takes the
    // files of its token for a gone run's.
    if (LockFd >= 0)
        ::unlinkat(Dir, LockName(Token).c_str(), 0);
}

namespace {

std::string Hex(const uint8_t digest[16])
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(32, '0');
    for (int i = 0; i < 16; i++) {
        hex[size_t(2 * i)] = kDigits[digest[i] >> 4];
        hex[size_t(2 * i + 1)] = kDigits[digest[i] & 15];
    }
    return hex;
}

bool FromHex(const std::string& hex, uint8_t digest[16])
{
    if (hex.size() != 32)
        return false;
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (int i = 0; i < 16; i++) {
        const int high = nibble(hex[size_t(2 * i)]), low = nibble(hex[size_t(2 * i + 1)]);
        if (high < 0 || low < 0)
            return false;
        digest[i] = uint8_t(high << 4 | low);
    }
    return true;
}

} // namespace

std::string Rebuild::PendingKey(const std::string& base, const std::string& ext, int64_t length,
                                const uint8_t digest[16])
{
    return base + '\0' + ext + '\0' + std::to_string(length) + '\0' + Hex(digest);
}

void Rebuild::Named(const char* name, const std::string& displayPath, const MatchBytes& bytes,
                    int64_t length, const uint8_t digest[16], LineSink& out)
{
    FoundEntry entry;
    entry.Name = name;
    Found(entry, displayPath, bytes, length, digest, out);
}

void Rebuild::Found(const FoundEntry& entry, const std::string& displayPath,
                    const MatchBytes& bytes, int64_t length, const uint8_t digest[16],
                    LineSink& out)
{
    if (bytes.Form == MatchForm::Name || (bytes.RunCount == 0 && !bytes.HostPath)) {
        // Said with -v, in print order.
        const char* why = bytes.Form == MatchForm::Name ? "its memory image, which is no file"
                                                        : "a form of it whose bytes are not held";
        out.Act(*this, std::string(1, kName) + why + '\0' + displayPath + '\0' + entry.Name);
        return;
    }
    // Found by another form than the entry's own bytes: written as the
    // entry's own file when the find has that form too (a disk found by its
    // sectors, whose entry is its standard ATR file).
    std::vector<uint8_t> own;
    MatchBytes ownBytes;
    if (!entry.OwnBytes && *entry.FileName && entry.OwnLength >= 0 && bytes.OtherForm &&
        bytes.OtherForm(bytes.Of, entry.OwnLength, entry.OwnDigest, own)) {
        ownBytes = MatchBytes(MatchForm::StandardAtr, own.data(), int64_t(own.size()));
        std::string base, ext;
        FileNameParts(entry.FileName, NameMax, base, ext);
        Write(base, ext, entry.Entry, displayPath, ownBytes, entry.OwnLength, entry.OwnDigest, out);
        return;
    }
    std::string base, ext;
    if (entry.OwnBytes && *entry.FileName) {
        FileNameParts(entry.FileName, NameMax, base, ext);
    } else {
        ext = FormExtension(bytes.Form, displayPath);
        const size_t reserved = ext.size() + kCopyRoom;
        base = SafeName(entry.Name, NameMax > reserved ? NameMax - reserved : 1);
    }
    Write(base, ext, entry.Entry, displayPath, bytes, length, digest, out);
}

void Rebuild::Write(const std::string& base, const std::string& ext, int entry,
                    const std::string& displayPath, const MatchBytes& bytes, int64_t length,
                    const uint8_t digest[16], LineSink& out)
{
    const std::string shown = Shown + "/" + base + ext;
    // One file per entry and bytes, whatever name the find would take.
    const std::string entryKey = entry < 0 ? std::string() : std::to_string(entry) + '\0' + BytesKey(length, digest);
    const std::string already = std::string(1, kAlready) + entryKey;
    auto fail = [&](const std::string& why) {
        out.Act(*this, std::string(1, kError) + "Can't write '" + shown + "': " + why + ".\n");
    };
    auto openHost = [&] {
        return OpenWaiting(
            [&] { return ::open(bytes.HostPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    };

    // Already in the folder under one of its names, from an earlier run or
    // from a find printed before this one: nothing to write. The files of
    // the folder are judged as the run found them, and what the run wrote
    // went there in print order: a find is judged the same whenever this is.
    bool there;
    {
        std::lock_guard<std::mutex> guard(Lock);
        there = (!entryKey.empty() && EntriesPlaced.count(entryKey)) ||
                GroupOf(base, ext).Placed.count(BytesKey(length, digest));
    }
    if (there) {
        out.Act(*this, already); // run at once by a single thread
        return;
    }
    auto sameAsOurs = [&](const std::string& candidate) {
        const int hostFd = bytes.HostPath ? openHost() : -1;
        if (bytes.HostPath && hostFd < 0)
            return false;
        ByteSource source = bytes.HostPath ? ByteSource(hostFd, 1) : ByteSource(bytes, 1);
        const bool same = SameBytes(Dir, candidate, length, source);
        if (hostFd >= 0)
            ::close(hostFd);
        return same;
    };
    if (AlreadyThere(base, ext, length, digest, sameAsOurs)) {
        out.Act(*this, already);
        return;
    }

    // The same bytes under the same name waiting for their turn: one file
    // serves every find of them.
    std::string record(1, kPlace);
    const std::string tail = std::string(1, '\0') + base + '\0' + ext + '\0' +
                             std::to_string(length) + '\0' + Hex(digest) + '\0' + displayPath +
                             '\0' + entryKey;
    const std::string key = PendingKey(base, ext, length, digest);
    if (Dry) {
        // Named in print order, from what the folder holds.
        out.Act(*this, record + tail);
        return;
    }
    {
        std::string shared;
        {
            std::lock_guard<std::mutex> guard(Lock);
            auto pending = Pending.find(key);
            if (pending != Pending.end()) {
                Shares[pending->second].Left++;
                shared = pending->second;
            }
        }
        if (!shared.empty()) {
            out.Act(*this, record + shared + tail);
            return;
        }
    }

    // A whole host file is linked where it can be.
    std::string linked;
    if (Link && bytes.WholeHostFile && LinkTemporary(bytes.WholeHostFile, length, digest, linked)) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            LinkedTemps.insert(linked);
            Pending.emplace(key, linked);
            Shares[linked].Left = 1;
        }
        out.Act(*this, record + linked + tail);
        return;
    }

    int hostFd = -1;
    if (bytes.HostPath && (hostFd = openHost()) < 0) {
        fail(std::string("can't read '") + PrintableName(displayPath) +
             "' again: " + std::strerror(errno));
        return;
    }
    std::string temp;
    bool unnamed;
    const int fd = CreateTemporary(temp, unnamed);
    if (fd < 0) {
        const int why = errno;
        if (hostFd >= 0)
            ::close(hostFd);
        if (why != ECANCELED) // the run is being interrupted
            fail(std::string("can't make a temporary file: ") + std::strerror(why));
        return;
    }
    // Digested as written: what lands in the folder is what was named.
    ByteSource source = bytes.HostPath ? ByteSource(hostFd, 0) : ByteSource(bytes, 0);
    Md5Context md5;
    Md5Init(md5);
    int64_t done = 0;
    int writeError = 0;
    while (!writeError && done < length) {
        const uint8_t* data;
        const int64_t got = source.Next(data, length - done);
        if (got <= 0) {
            if (got < 0)
                writeError = errno ? errno : ENOMEM;
            break;
        }
        if (bytes.HostPath)
            Md5Update(md5, data, got);
        if (!WriteAll(fd, data, got))
            writeError = errno;
        done += got;
    }
    if (!unnamed && ::close(fd) != 0 && !writeError)
        writeError = errno;
    if (hostFd >= 0)
        ::close(hostFd);
    uint8_t written[16];
    Md5Final(md5, written);
    const bool changed =
        done != length || (bytes.HostPath && std::memcmp(written, digest, 16) != 0);
    if (unnamed && (writeError || changed)) {
        ::close(fd);
        OpenUnnamed--;
    } else if (unnamed && !HandOver(fd, temp)) {
        const int why = errno;
        if (why != ECANCELED)
            fail(std::string("can't make a temporary file: ") + std::strerror(why));
        return;
    } else if (writeError || changed) {
        DropTemporary(temp);
    }
    if (writeError) {
        fail(std::strerror(writeError));
        return;
    }
    if (changed) {
        fail("'" + PrintableName(displayPath) +
             "' changed after it was named; the file is removed");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        Pending.emplace(key, temp);
        Shares[temp].Left = 1;
    }
    out.Act(*this, record + temp + tail);
}

void Rebuild::Run(const std::string& record)
{
    if (record.empty())
        return;
    switch (record[0]) {
    case kName: {
        NameCount++;
        if (Verbose) {
            size_t at = 1;
            const std::string why = Field(record, at), path = Field(record, at),
                              name = Field(record, at);
            std::fprintf(stderr, "Not written: '%s' names '%s' by %s.\n",
                         PrintableName(path).c_str(), PrintableName(name).c_str(), why.c_str());
        }
        return;
    }
    case kAlready:
        AlreadyCount++;
        if (record.size() > 1)
            EntryPlaced(record.substr(1));
        return;
    case kError:
        Failure = true;
        std::fputs(record.c_str() + 1, stderr);
        return;
    case kPlace: {
        size_t at = 1;
        const std::string temp = Field(record, at); // none with -dry
        const std::string base = Field(record, at), ext = Field(record, at),
                          length = Field(record, at), hex = Field(record, at),
                          path = Field(record, at);
        // The entry's key holds any byte: the rest of the record.
        const std::string entryKey = at < record.size() ? record.substr(at) : std::string();
        uint8_t digest[16];
        if (!FromHex(hex, digest))
            return;
        if (Dry)
            PlaceDry(base, ext, std::strtoll(length.c_str(), nullptr, 10), digest, entryKey, path);
        else
            Place(temp, base, ext, std::strtoll(length.c_str(), nullptr, 10), digest, entryKey);
        return;
    }
    default:
        return;
    }
}

void Rebuild::EntryPlaced(const std::string& entryKey)
{
    if (entryKey.empty())
        return;
    std::lock_guard<std::mutex> guard(Lock);
    EntriesPlaced.insert(entryKey);
}

void Rebuild::PlaceDry(const std::string& base, const std::string& ext, int64_t length,
                       const uint8_t digest[16], const std::string& entryKey,
                       const std::string& displayPath)
{
    const std::string bytesKey = BytesKey(length, digest);
    std::unique_lock<std::mutex> guard(Lock);
    Group& g = GroupOf(base, ext);
    if ((!entryKey.empty() && EntriesPlaced.count(entryKey)) || g.Placed.count(bytesKey)) {
        AlreadyCount++;
        return;
    }
    // The names of the folder were judged when the find was: the first
    // number none of them has, nor a file the run would write.
    for (;;) {
        while (g.Taken.count(g.Next))
            g.Next++;
        const int64_t k = g.Next;
        if (k > kMaxCopies)
            break;
        const std::string candidate = Candidate(base, ext, k);
        struct stat st;
        if (Dir >= 0 && fstatat(Dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            g.Taken.insert(k); // made since the folder was read
            continue;
        }
        g.Taken.insert(k);
        g.Placed.emplace(bytesKey, k);
        if (!entryKey.empty())
            EntriesPlaced.insert(entryKey);
        WrittenCount++;
        std::fprintf(stderr, "Would write '%s/%s' from '%s'.\n", Shown.c_str(), candidate.c_str(),
                     PrintableName(displayPath).c_str());
        return;
    }
    Failure = true;
    std::fprintf(stderr, "Can't name '%s/%s%s': every copy's name is taken.\n", Shown.c_str(),
                 base.c_str(), ext.c_str());
}

void Rebuild::Place(const std::string& temp, const std::string& base, const std::string& ext,
                    int64_t length, const uint8_t digest[16], const std::string& entryKey)
{
    const std::string key = PendingKey(base, ext, length, digest);
    const std::string bytesKey = BytesKey(length, digest);
    auto sameAsTemp = [&](const std::string& candidate) {
        const int unnamed = UnnamedFd(temp);
        const int fd = unnamed >= 0 ? unnamed : OpenRegular(Dir, temp, length);
        if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            if (unnamed < 0 && fd >= 0)
                ::close(fd);
            return false;
        }
        ByteSource ours(fd, 1);
        const bool same = SameBytes(Dir, candidate, length, ours);
        if (unnamed < 0)
            ::close(fd);
        return same;
    };
    // Its bytes are in the folder now: its file goes, and the finds that
    // share it learn so.
    auto already = [&](int64_t k) {
        {
            std::lock_guard<std::mutex> guard(Lock);
            Group& g = GroupOf(base, ext);
            g.Taken.insert(k);
            g.Placed.emplace(bytesKey, k);
        }
        AlreadyCount++;
        EntryPlaced(entryKey);
        DropTemporary(temp);
        Settle(temp, key, true);
    };
    {
        // A file shared with a find printed before: its bytes are in the
        // folder now, under the name that find was given.
        std::lock_guard<std::mutex> guard(Lock);
        auto share = Shares.find(temp);
        if (share != Shares.end() && share->second.Decided) {
            const bool kept = share->second.Kept;
            if (--share->second.Left <= 0)
                Shares.erase(share);
            if (kept) {
                AlreadyCount++;
                if (!entryKey.empty())
                    EntriesPlaced.insert(entryKey);
            }
            return;
        }
    }
    bool entryHas = false;
    {
        std::lock_guard<std::mutex> guard(Lock);
        entryHas = !entryKey.empty() && EntriesPlaced.count(entryKey);
    }
    if (entryHas) {
        // The entry has its file of these bytes under another name: this
        // one is not needed, nor by the finds that share it.
        AlreadyCount++;
        DropTemporary(temp);
        Settle(temp, key, true);
        return;
    }
    {
        std::unique_lock<std::mutex> guard(Lock);
        auto placed = GroupOf(base, ext).Placed.find(bytesKey);
        if (placed != GroupOf(base, ext).Placed.end()) {
            const int64_t k = placed->second;
            guard.unlock();
            already(k);
            return;
        }
    }
    int retries = 0;
    for (;;) {
        // The first number that is free, as far as the run knows: the name
        // is tried at once (the rename never replaces anything), and a name
        // it finds taken since the folder was read is judged.
        int64_t k;
        {
            std::lock_guard<std::mutex> guard(Lock);
            Group& g = GroupOf(base, ext);
            while (g.Taken.count(g.Next))
                g.Next++;
            k = g.Next;
        }
        if (k > kMaxCopies)
            break;
        const std::string candidate = Candidate(base, ext, k);
        const int why = PutInPlace(temp, candidate);
        if (why == 0) {
            {
                std::lock_guard<std::mutex> guard(Lock);
                Group& g = GroupOf(base, ext);
                g.Taken.insert(k);
                g.Placed.emplace(bytesKey, k);
                if (!entryKey.empty())
                    EntriesPlaced.insert(entryKey);
                LinkedCount += LinkedTemps.erase(temp) ? 1 : 0;
            }
            Settle(temp, key, true);
            WrittenCount++;
            return;
        }
        if (why == EEXIST) {
            LookedAt++;
            struct stat st;
            if (fstatat(Dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISREG(st.st_mode) && st.st_size == length && sameAsTemp(candidate)) {
                    already(k);
                    return;
                }
                std::lock_guard<std::mutex> guard(Lock);
                GroupOf(base, ext).Taken.insert(k);
                continue;
            }
            if (errno == ENOENT && retries++ < 3)
                continue; // gone again since the rename
            if (errno != ENOENT) {
                std::lock_guard<std::mutex> guard(Lock);
                GroupOf(base, ext).Taken.insert(k);
                continue;
            }
        }
        Failure = true;
        std::fprintf(stderr, "Can't name '%s/%s': %s.\n", Shown.c_str(), candidate.c_str(),
                     std::strerror(why));
        DropTemporary(temp);
        Settle(temp, key, false);
        return;
    }
    Failure = true;
    std::fprintf(stderr, "Can't name '%s/%s%s': every copy's name is taken.\n", Shown.c_str(),
                 base.c_str(), ext.c_str());
    DropTemporary(temp);
    Settle(temp, key, false);
}

std::string Rebuild::Summary() const
{
    const std::string rest = std::to_string(AlreadyCount) + " already there, " +
                             std::to_string(NameCount) + " named but not written.\n";
    if (Dry)
        return "Dry rebuild into " + Shown + ": " + std::to_string(WrittenCount) +
               " would be written, " + rest;
    return "Rebuilt into " + Shown + ": " + std::to_string(WrittenCount) + " written" +
           (Link ? " (" + std::to_string(LinkedCount) + " linked)" : std::string()) + ", " + rest;
}
