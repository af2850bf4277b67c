#include "output/rebuild.h"

#include "database/printable.h"
#include "digest/md5.h"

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
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Room kept after a cut name for " (k)" with k of up to nine digits.
constexpr size_t kCopyRoom = 12;
constexpr int64_t kMaxCopies = 999999999;
// An extension longer than this (dot included) is no extension but part of
// the name.
constexpr size_t kMaxExtension = 33;
constexpr size_t kChunk = size_t(256) << 10;
// What the names judged are remembered up to (about 100 bytes each): past
// it, names are judged from the folder again.
constexpr size_t kMaxVerified = size_t(1) << 17;
// Files without a name waiting for their turn hold a descriptor each: at most
// this many, and half of what the process may open (asked to be kWantedFiles).
constexpr rlim_t kMaxUnnamed = 16384;
constexpr rlim_t kWantedFiles = 65536;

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

// Opens a regular file of the folder for reading, never through a link and
// never blocking on a FIFO that took its name.
int OpenRegular(int dir, const std::string& name, int64_t length)
{
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

bool WriteAll(int fd, const uint8_t* data, int64_t n)
{
    while (n > 0) {
        ssize_t done = ::write(fd, data, size_t(n));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        data += done;
        n -= done;
    }
    return true;
}

std::string Field(const std::string& record, size_t& at)
{
    size_t end = record.find('\0', at);
    if (end == std::string::npos)
        end = record.size();
    std::string f = record.substr(at, end - at);
    at = end + 1;
    return f;
}

} // namespace

bool WalkSkips(const RunSettings& settings, const struct stat& st)
{
    return settings.SkipFolder && uint64_t(st.st_dev) == settings.SkipDevice &&
           uint64_t(st.st_ino) == settings.SkipInode;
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

std::string SafeName(const std::string& name, size_t room)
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
    case MatchForm::OwnFile: return OwnExtension(displayPath);
    case MatchForm::DiskSectors: return ".xfd";
    case MatchForm::StandardAtr: return ".atr";
    case MatchForm::Rom: return ".bin";
    case MatchForm::Car: return ".car";
    case MatchForm::Name: break;
    }
    return "";
}

Rebuild::~Rebuild()
{
    RemoveTemporaries();
    if (Dir >= 0)
        ::close(Dir);
}

bool Rebuild::Open(const std::string& dir, const std::string& scanned, std::string& error)
{
    Shown = PrintableName(dir); // only ever printed
    Pid = getpid();
    const std::string realDir = ResolvePath(dir), realScan = ResolvePath(scanned);
    if (PathWithin(realDir, realScan)) {
        error = "The rebuild folder '" + Shown + "' lies inside the scanned path '" +
                PrintableName(scanned) + "': nothing is scanned.";
        return false;
    }
    if (PathWithin(realScan, realDir)) {
        error = "The scanned path '" + PrintableName(scanned) + "' lies inside the rebuild folder '" +
                Shown + "': nothing is scanned.";
        return false;
    }
    // Made with the folders that lead to it.
    int madeError = 0;
    for (size_t at = 1; at <= realDir.size(); at++)
        if (at == realDir.size() || realDir[at] == '/')
            madeError = mkdir(realDir.substr(0, at).c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
    Dir = ::open(realDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Dir < 0) {
        error = "Can't make the rebuild folder '" + Shown + "': " +
                std::strerror(madeError ? madeError : errno) + ".";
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
    int fd = CreateTemporary(probe);
    if (fd < 0) {
        error = "Can't write into the rebuild folder '" + Shown + "': " + std::strerror(errno) + ".";
        return false;
    }
    ::close(fd);
    DropTemporary(probe);
    // Whether a file without a name can be made here and named later.
    std::shared_lock<std::shared_mutex> making(Making);
    fd = ::openat(Dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd >= 0) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        probe = TemporaryPrefix() + "probe.part";
        if (linkat(AT_FDCWD, proc, Dir, probe.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            ::unlinkat(Dir, probe.c_str(), 0);
            // Workers run well ahead of the printer: the descriptors the
            // process may have are raised as far as it is let, to hold them.
            struct rlimit files;
            rlim_t open = 256;
            if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
                if (files.rlim_cur < files.rlim_max && files.rlim_cur < kWantedFiles) {
                    struct rlimit raised = files;
                    raised.rlim_cur = std::min<rlim_t>(files.rlim_max, kWantedFiles);
                    if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
                        files = raised;
                }
                open = files.rlim_cur / 2;
            }
            MaxUnnamed = int(std::min<rlim_t>(open, kMaxUnnamed));
            Unnamed = MaxUnnamed > 0;
        }
        ::close(fd);
    }
    return true;
}

void Rebuild::Attach(RunSettings& settings)
{
    settings.Rebuild = this;
    settings.SkipFolder = true;
    settings.SkipDevice = uint64_t(Device);
    settings.SkipInode = uint64_t(Inode);
}

std::string Rebuild::Candidate(const std::string& base, const std::string& ext, int64_t k) const
{
    return k == 1 ? base + ext : base + " (" + std::to_string(k) + ")" + ext;
}

std::string Rebuild::TemporaryPrefix() const { return ".vorn-" + std::to_string(Pid) + "-"; }

int Rebuild::CreateTemporary(std::string& name)
{
    // Held while the file is made, so that the sweep of an interrupted run
    // comes after every file made before it, and no file comes after.
    std::shared_lock<std::shared_mutex> making(Making);
    if (Closing) {
        errno = ECANCELED;
        return -1;
    }
    // A file without a name, where the host has them and while few are
    // open: nothing to remove if the run ends early, and one change of the
    // folder fewer than a rename. It keeps its descriptor until its turn.
    if (Unnamed && OpenUnnamed.fetch_add(1) < MaxUnnamed) {
        int fd = ::openat(Dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
        if (fd >= 0) {
            name = "#" + std::to_string(fd) + ":" + std::to_string(Serial++);
            return fd;
        }
        OpenUnnamed--;
    } else if (Unnamed) {
        OpenUnnamed--;
    }
    for (int attempt = 0; attempt < 1000; attempt++) {
        name = TemporaryPrefix() + std::to_string(Serial++) + ".part";
        int fd = ::openat(Dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int Rebuild::UnnamedFd(const std::string& temp)
{
    return !temp.empty() && temp[0] == '#' ? std::atoi(temp.c_str() + 1) : -1;
}

void Rebuild::DropTemporary(const std::string& name)
{
    const int fd = UnnamedFd(name);
    if (fd >= 0) {
        ::close(fd);
        OpenUnnamed--;
        return;
    }
    // Temporary names are never used twice: a file shared by several finds
    // and named already is not there any more.
    ::unlinkat(Dir, name.c_str(), 0);
}

int Rebuild::PutInPlace(const std::string& temp, const std::string& candidate)
{
    int rc;
    const int fd = UnnamedFd(temp);
    if (fd >= 0) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        rc = linkat(AT_FDCWD, proc, Dir, candidate.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        rc = renameat2(Dir, temp.c_str(), Dir, candidate.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            rc = linkat(Dir, temp.c_str(), Dir, candidate.c_str(), 0);
            if (rc == 0)
                ::unlinkat(Dir, temp.c_str(), 0);
        }
    }
    const int why = rc == 0 ? 0 : errno;
    if (rc == 0 && fd >= 0)
        DropTemporary(temp);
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
    const int fd = ::openat(Dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    const std::string prefix = TemporaryPrefix();
    while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            ::unlinkat(Dir, e->d_name, 0);
    closedir(d);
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

Rebuild::NameIs Rebuild::Recall(const std::string& candidate, int64_t length,
                                const uint8_t digest[16])
{
    std::lock_guard<std::mutex> guard(Lock);
    auto known = Verified.find(candidate);
    if (known == Verified.end())
        return NameIs::Unknown;
    return known->second.Length == length && !std::memcmp(known->second.Digest, digest, 16)
               ? NameIs::Same
               : NameIs::Taken;
}

Rebuild::NameIs Rebuild::Judge(const std::string& candidate, int64_t length,
                               const uint8_t digest[16],
                               const std::function<bool(const std::string&)>& sameBytes)
{
    const NameIs recalled = Recall(candidate, length, digest);
    if (recalled != NameIs::Unknown)
        return recalled;
    struct stat st;
    if (fstatat(Dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? NameIs::Free : NameIs::Taken;
    if (!S_ISREG(st.st_mode) || st.st_size != length || !sameBytes(candidate))
        return NameIs::Taken;
    Remember(candidate, length, digest);
    return NameIs::Same;
}

void Rebuild::Remember(const std::string& candidate, int64_t length, const uint8_t digest[16])
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Verified.size() >= kMaxVerified)
        return; // judged again from the folder
    Known& k = Verified[candidate];
    k.Length = length;
    std::memcpy(k.Digest, digest, 16);
}

void Rebuild::Named(const char* name, const std::string& displayPath, const MatchBytes& bytes,
                    int64_t length, const uint8_t digest[16], LineSink& out)
{
    if (bytes.Form == MatchForm::Name || (bytes.RunCount == 0 && !bytes.HostPath)) {
        out.Act(*this, std::string(1, kName));
        return;
    }
    const std::string ext = FormExtension(bytes.Form, displayPath);
    const size_t reserved = ext.size() + kCopyRoom;
    const std::string base = SafeName(name, NameMax > reserved ? NameMax - reserved : 1);
    const std::string shown = Shown + "/" + base + ext;
    auto fail = [&](const std::string& why) {
        out.Act(*this, std::string(1, kError) + "Can't write '" + shown + "': " + why + ".\n");
    };
    auto openHost = [&] { return ::open(bytes.HostPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC); };

    // Already in the folder under one of its names, from an earlier run or
    // from a find printed before this one: nothing to write. A name judged
    // here is judged the same in print order (names only ever fill up).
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
    for (int64_t k = 1; k <= kMaxCopies; k++) {
        const NameIs is = Judge(Candidate(base, ext, k), length, digest, sameAsOurs);
        if (is == NameIs::Same) {
            out.Act(*this, std::string(1, kAlready));
            return;
        }
        if (is == NameIs::Free)
            break;
    }

    // The same bytes under the same name waiting for their turn: one file
    // serves every find of them.
    std::string record(1, kPlace);
    const std::string tail =
        std::string(1, '\0') + base + '\0' + ext + '\0' + std::to_string(length) + '\0' + Hex(digest);
    const std::string key = PendingKey(base, ext, length, digest);
    {
        std::lock_guard<std::mutex> guard(Lock);
        auto pending = Pending.find(key);
        if (pending != Pending.end()) {
            Shares[pending->second].Left++;
            out.Act(*this, record + pending->second + tail);
            return;
        }
    }

    int hostFd = -1;
    if (bytes.HostPath && (hostFd = openHost()) < 0) {
        fail(std::string("can't read '") + PrintableName(displayPath) +
             "' again: " + std::strerror(errno));
        return;
    }
    std::string temp;
    const int fd = CreateTemporary(temp);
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
    if (UnnamedFd(temp) < 0 && ::close(fd) != 0 && !writeError)
        writeError = errno;
    if (hostFd >= 0)
        ::close(hostFd);
    uint8_t written[16];
    Md5Final(md5, written);
    if (writeError) {
        DropTemporary(temp);
        fail(std::strerror(writeError));
        return;
    }
    if (done != length || (bytes.HostPath && std::memcmp(written, digest, 16) != 0)) {
        DropTemporary(temp);
        fail("'" + PrintableName(displayPath) + "' changed after it was named; the file is removed");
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
    case kName: NameCount++; return;
    case kAlready: AlreadyCount++; return;
    case kError:
        Failure = true;
        std::fputs(record.c_str() + 1, stderr);
        return;
    case kPlace: {
        size_t at = 1;
        const std::string temp = Field(record, at), base = Field(record, at),
                          ext = Field(record, at), length = Field(record, at),
                          hex = Field(record, at);
        uint8_t digest[16];
        if (FromHex(hex, digest))
            Place(temp, base, ext, std::strtoll(length.c_str(), nullptr, 10), digest);
        return;
    }
    default: return;
    }
}

void Rebuild::Place(const std::string& temp, const std::string& base, const std::string& ext,
                    int64_t length, const uint8_t digest[16])
{
    const std::string key = PendingKey(base, ext, length, digest);
    auto sameAsTemp = [&](const std::string& candidate) {
        const int unnamed = UnnamedFd(temp);
        const int fd = unnamed >= 0 ? unnamed : OpenRegular(Dir, temp, length);
        if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            return false;
        ByteSource ours(fd, 1);
        const bool same = SameBytes(Dir, candidate, length, ours);
        if (unnamed < 0)
            ::close(fd);
        return same;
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
            if (kept)
                AlreadyCount++;
            return;
        }
    }
    int retries = 0;
    for (int64_t k = 1; k <= kMaxCopies; k++) {
        const std::string candidate = Candidate(base, ext, k);
        // A name not known yet is tried at once (most are free): the rename
        // never replaces anything, and a name it finds taken is judged.
        NameIs is = Recall(candidate, length, digest);
        int rc = -1, why = 0;
        if (is == NameIs::Unknown) {
            why = PutInPlace(temp, candidate);
            rc = why ? -1 : 0;
            if (rc != 0 && why == EEXIST)
                is = Judge(candidate, length, digest, sameAsTemp);
        }
        if (is == NameIs::Same) {
            AlreadyCount++;
            DropTemporary(temp);
            Settle(temp, key, true);
            return;
        }
        if (is == NameIs::Taken)
            continue;
        if (rc == 0) {
            Settle(temp, key, true);
            Remember(candidate, length, digest);
            WrittenCount++;
            return;
        }
        if (is == NameIs::Free && retries++ < 3) { // gone again since the rename
            k--;
            continue;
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
    return "Rebuilt into " + Shown + ": " + std::to_string(WrittenCount) + " written, " +
           std::to_string(AlreadyCount) + " already there, " + std::to_string(NameCount) +
           " named but not written.\n";
}
