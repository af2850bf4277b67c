/*
 * Copies finds named by the database into one folder without replacing a file already there. Open
 * must succeed first: it refuses a folder that overlaps the scanned path, opens it as Dir and
 * proves it writable, and Attach then makes the walk skip it. Named may run on several workers at
 * once: it writes the bytes to a temporary file, checks their digest and leaves a record with the
 * sink. Run receives the records in print order, so final names are given out by Place in that
 * order, whichever worker finished first. Lock guards the list of temporaries and the Closing
 * flag, which stops both new temporaries and renames.
 */
#include "engine/rebuild.h"

#include "digest/md5.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Room kept after a cut name for " (k)" with k of up to nine digits.
constexpr size_t kCopyRoom = 12;
// The largest number with nine digits: " (999999999)" takes exactly the 12 bytes of kCopyRoom, so
// a higher limit needs more room there.
constexpr int64_t kMaxCopies = 999999999;
// An extension longer than this (dot included) is no extension but part of
// the name.
constexpr size_t kMaxExtension = 33;
// Data is read, compared and written in pieces of this size, so a find of any length needs at most
// two such buffers at a time.
constexpr size_t kChunk = size_t(256) << 10;

// Takes an unsigned char on purpose: where plain char is signed, bytes from 0x80 up would be
// negative and pass as below 0x20.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The record kinds of the ordered actions.
constexpr char kPlace = 'W', kAlready = 'A', kName = 'K', kError = 'E';

// The bytes of a find, read in order: runs in memory or an open file.
class ByteSource {
public:
    // Only the pointer is kept: the MatchBytes and the memory its runs point at must outlive the
    // source.
    explicit ByteSource(const MatchBytes& bytes) : Bytes(&bytes) {}
    // The descriptor stays the caller's to close; nothing here closes it.
    explicit ByteSource(int fd) : Fd(fd) {}
    // Up to `n` bytes; 0 at the end, -1 on a read error.
    int64_t Read(uint8_t* buf, int64_t n)
    {
        // Crosses from run to run within one call. With runs of 16 and 100 bytes and n = 50, the
        // first call copies 16 + 34 and stops with Run = 1, At = 34; the next gives 50, the one
        // after it the last 16. A run of length 0 is stepped over without copying.
        if (Bytes) {
            int64_t got = 0;
            while (got < n && Run < Bytes->RunCount) {
                const MatchBytes::Run& r = Bytes->Runs[Run];
                int64_t take = std::min(n - got, r.Length - At);
                if (take > 0) {
                    std::memcpy(buf + got, r.Data + At, size_t(take));
                    got += take;
                    At += take;
                }
                if (At >= r.Length) {
                    Run++;
                    At = 0;
                }
            }
            return got;
        }
        // A read broken off by a signal is repeated; it is neither the end nor an error.
        for (;;) {
            ssize_t got = ::read(Fd, buf, size_t(n));
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }

private:
    const MatchBytes* Bytes = nullptr;
    // The run being read and the offset within it. They only move forward, so a source serves one
    // pass, and a second comparison needs a new one.
    int Run = 0;
    int64_t At = 0;
    int Fd = -1;
};

// Two chunks freed together at the end of the scope. Either pointer is null when memory runs out,
// so users test before reading into it. Must not be copied: both copies would free the same
// chunks.
struct Buffers {
    uint8_t* A = static_cast<uint8_t*>(std::malloc(kChunk));
    uint8_t* B = static_cast<uint8_t*>(std::malloc(kChunk));
    ~Buffers()
    {
        std::free(A);
        std::free(B);
    }
};

// Reads until `n` bytes are had or the source ends.
int64_t ReadFull(ByteSource& source, uint8_t* buf, int64_t n)
{
    // One read may give less than asked without being at the end. Less than `n` from here
    // therefore means the source has ended, and -1 that a read failed, even if some bytes came
    // before.
    int64_t got = 0;
    while (got < n) {
        int64_t r = source.Read(buf + got, n - got);
        if (r <= 0)
            return r < 0 ? -1 : got;
        got += r;
    }
    return got;
}

// Opens a regular file of the folder for reading, never through a link and
// never blocking on a FIFO that took its name.
int OpenRegular(int dir, const std::string& name, int64_t length)
{
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // Checked on the open descriptor, not by name, so the file judged is the file read even if the
    // name changes hands in between. The size test also spares the comparison of files that can't
    // be equal.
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
    Buffers buf;
    ByteSource file(fd);
    // Without memory for both chunks the answer is false, as after a failed read: the callers then
    // treat the file as different and go on to the next name. With length 0 the loop is not
    // entered and two empty files are equal.
    bool same = buf.A && buf.B;
    for (int64_t left = length; same && left > 0;) {
        const int64_t want = std::min<int64_t>(left, int64_t(kChunk));
        same = ReadFull(file, buf.A, want) == want && ReadFull(source, buf.B, want) == want &&
               std::memcmp(buf.A, buf.B, size_t(want)) == 0;
        left -= want;
    }
    ::close(fd);
    return same;
}

// A write may take only part of the data, so the loop goes on from where it stopped. On false,
// errno holds the reason, which the caller reports.
bool WriteAll(int fd, const uint8_t* data, int64_t n)
{
    while (n > 0) {
        ssize_t done = ::write(fd, data, size_t(n));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A write of 0 bytes sets no errno; without this the caller would report a stale error
            // or, with errno 0, take the write for a success.
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        data += done;
        n -= done;
    }
    return true;
}

// Cuts the next field of a record and moves `at` past its NUL. The last field has no NUL and runs
// to the end, which leaves `at` beyond the record, so no more fields may be asked for than were
// written.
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

// Compares device and inode instead of paths, so the folder is recognised under whatever path or
// link the walk reaches it.
bool WalkSkips(const RunSettings& settings, const struct stat& st)
{
    return settings.SkipFolder && uint64_t(st.st_dev) == settings.SkipDevice &&
           uint64_t(st.st_ino) == settings.SkipInode;
}

// Gives an absolute path without links even when its end does not exist yet, as with a rebuild
// folder still to be made. For "/a/b/../c" where only "/a" exists, realpath fails for three starts
// and succeeds for "/a"; then "b" is added, ".." takes it off again and "c" gives "/a/c".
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
            // Keeps the "/" itself when the last slash is the first character, so ".." at the root
            // stays at the root.
            real.resize(slash == 0 ? 1 : slash);
            continue;
        }
        if (real.back() != '/')
            real += '/';
        real += parts[i];
    }
    return real;
}

// Both paths must come from ResolvePath, since only text is compared. The slash after the common
// start matters: "/a/bc" begins with "/a/b" but does not lie within it.
bool PathWithin(const std::string& inner, const std::string& outer)
{
    if (outer == "/" || inner == outer)
        return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

// Makes one path component of at most `room` bytes out of a database name. A slash would lead into
// another folder, and control characters, NUL included, become '_', which also keeps NUL free to
// separate the fields of a record.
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
        // A UTF-8 sequence has at most three bytes after its first, hence three steps back.
        // "abcdé" is 6 bytes; with room 5 the cut falls on the second byte of "é", goes back to 4
        // and leaves "abcd". At least one byte is kept.
        for (int back = 0; back < 3 && cut > 1 && (safe[cut] & 0xC0) == 0x80; back++)
            cut--;
        if ((safe[cut] & 0xC0) == 0x80)
            cut = room; // not UTF-8: any byte boundary
        safe.resize(cut);
    }
    // An empty name can't be made, and "." and ".." already stand for folders.
    if (safe.empty() || safe == "." || safe == "..")
        safe = "_";
    return safe;
}

// The last extension of the last path component, in lower case: "x/GAME.ATR" gives ".atr" and
// "a.tar.gz" gives ".gz". A leading dot (".profile") or a final one ("game.") gives none.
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

// Only a file kept as found takes its extension from its path; the other forms have one of their
// own, so a disk written in ATR form gets ".atr" whatever image it was found in.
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
    // Comes before the close, since the temporaries are removed relative to Dir.
    RemoveTemporaries();
    if (Dir >= 0)
        ::close(Dir);
}

bool Rebuild::Open(const std::string& dir, const std::string& scanned, std::string& error)
{
    Shown = dir;
    const std::string realDir = ResolvePath(dir), realScan = ResolvePath(scanned);
    // Both ways are refused, as either would mix the files scanned with the files written. Equal
    // paths stop at this first test.
    if (PathWithin(realDir, realScan)) {
        error = "The rebuild folder '" + dir + "' lies inside the scanned path '" + scanned +
                "': nothing is scanned.";
        return false;
    }
    if (PathWithin(realScan, realDir)) {
        error = "The scanned path '" + scanned + "' lies inside the rebuild folder '" + dir +
                "': nothing is scanned.";
        return false;
    }
    // Made with the folders that lead to it.
    int madeError = 0;
    // Makes "/a", then "/a/b" and so on; a folder already there is no error. Only the result of
    // the last step is kept, and it is used only when the open below fails.
    for (size_t at = 1; at <= realDir.size(); at++)
        if (at == realDir.size() || realDir[at] == '/')
            madeError = mkdir(realDir.substr(0, at).c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
    Dir = ::open(realDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Dir < 0) {
        error = "Can't make the rebuild folder '" + dir + "': " +
                std::strerror(madeError ? madeError : errno) + ".";
        return false;
    }
    struct stat st;
    if (fstat(Dir, &st) != 0) {
        error = "Can't make the rebuild folder '" + dir + "': " + std::strerror(errno) + ".";
        return false;
    }
    Device = st.st_dev;
    Inode = st.st_ino;
    long max = fpathconf(Dir, _PC_NAME_MAX);
    NameMax = max > 0 ? size_t(max) : 255;
    // A trial file shows before the scan starts whether the folder takes new files, instead of at
    // the first find.
    std::string probe;
    int fd = CreateTemporary(probe);
    if (fd < 0) {
        error = "Can't write into the rebuild folder '" + dir + "': " + std::strerror(errno) + ".";
        return false;
    }
    ::close(fd);
    DropTemporary(probe);
    return true;
}

// Needs a successful Open, which sets Device and Inode. The settings keep a pointer to this
// object, so it must outlive their use.
void Rebuild::Attach(RunSettings& settings)
{
    settings.Rebuild = this;
    settings.SkipFolder = true;
    settings.SkipDevice = uint64_t(Device);
    settings.SkipInode = uint64_t(Inode);
}

// The first copy carries no number: "Game.atr", then "Game (2).atr", "Game (3).atr".
std::string Rebuild::Candidate(const std::string& base, const std::string& ext, int64_t k) const
{
    return k == 1 ? base + ext : base + " (" + std::to_string(k) + ")" + ext;
}

// Creates and lists the file under one lock, so RemoveTemporaries can't run between the two and
// leave a file behind. On -1, errno tells why, with ECANCELED once closing has begun.
int Rebuild::CreateTemporary(std::string& name)
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Closing) {
        errno = ECANCELED;
        return -1;
    }
    for (int attempt = 0; attempt < 1000; attempt++) {
        name = ".vorn-" + std::to_string(getpid()) + "-" + std::to_string(Serial++) + ".part";
        int fd = ::openat(Dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
        if (fd >= 0) {
            Temporaries.push_back(name);
            return fd;
        }
        // A file of that name, such as one left by an earlier process with the same id, only moves
        // on to the next serial number.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Removes only a name still on the list, so a call after RemoveTemporaries does nothing. Takes
// Lock itself: the caller must not hold it.
void Rebuild::DropTemporary(const std::string& name)
{
    std::lock_guard<std::mutex> guard(Lock);
    for (size_t i = 0; i < Temporaries.size(); i++)
        if (Temporaries[i] == name) {
            ::unlinkat(Dir, name.c_str(), 0);
            Temporaries[i] = Temporaries.back();
            Temporaries.pop_back();
            return;
        }
}

void Rebuild::RemoveTemporaries()
{
    std::lock_guard<std::mutex> guard(Lock);
    // Set under the lock and never cleared: from here on CreateTemporary fails and Place renames
    // nothing.
    Closing = true;
    for (const std::string& name : Temporaries)
        ::unlinkat(Dir, name.c_str(), 0);
    Temporaries.clear();
}

void Rebuild::Named(const char* name, const std::string& displayPath, const MatchBytes& bytes,
                    int64_t length, const uint8_t digest[16], LineSink& out)
{
    // With neither bytes in memory nor a host file to read there is nothing to write, so the find
    // is only counted.
    if (bytes.Form == MatchForm::Name || (bytes.RunCount == 0 && !bytes.HostPath)) {
        out.Act(*this, std::string(1, kName));
        return;
    }
    const std::string ext = FormExtension(bytes.Form, displayPath);
    const size_t reserved = ext.size() + kCopyRoom;
    // Leaves room for extension and copy number. With NameMax 255 and ".atr", 4 + 12 bytes are
    // reserved and the base gets 239, so even the highest number fits: 239 + 12 + 4 = 255.
    const std::string base = SafeName(name, NameMax > reserved ? NameMax - reserved : 1);
    const std::string shown = Shown + "/" + base + ext;
    auto fail = [&](const std::string& why) {
        out.Act(*this, std::string(1, kError) + "Can't write '" + shown + "': " + why + ".\n");
    };

    // Already in the folder under one of its names, from an earlier run or
    // from a find printed before this one: nothing to write. A name judged
    // here is judged the same in print order (names only ever fill up).
    for (int64_t k = 1; k <= kMaxCopies; k++) {
        const std::string candidate = Candidate(base, ext, k);
        struct stat st;
        if (fstatat(Dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Copies are numbered without gaps, so the first free name ends the search.
            if (errno == ENOENT)
                break;
            continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_size != length)
            continue;
        int hostFd = -1;
        // A host file that can't be opened ends the search too; the open after the loop then fails
        // the same way and reports it.
        if (bytes.HostPath &&
            (hostFd = ::open(bytes.HostPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
            break;
        // Made anew for each candidate, because a comparison uses the source up.
        ByteSource source = bytes.HostPath ? ByteSource(hostFd) : ByteSource(bytes);
        const bool same = SameBytes(Dir, candidate, length, source);
        if (hostFd >= 0)
            ::close(hostFd);
        if (same) {
            out.Act(*this, std::string(1, kAlready));
            return;
        }
    }

    int hostFd = -1;
    if (bytes.HostPath && (hostFd = ::open(bytes.HostPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        fail(std::string("can't read '") + displayPath + "' again: " + std::strerror(errno));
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
    ByteSource source = bytes.HostPath ? ByteSource(hostFd) : ByteSource(bytes);
    Md5Context md5;
    Md5Init(md5);
    Buffers buf;
    int64_t done = 0;
    int writeError = buf.A ? 0 : ENOMEM;
    while (!writeError && done < length) {
        int64_t got = ReadFull(source, buf.A, std::min<int64_t>(length - done, int64_t(kChunk)));
        // An early end or a failed read is not reported here: `done` stays short of `length`, and
        // the test after the loop catches it.
        if (got <= 0)
            break;
        Md5Update(md5, buf.A, got);
        if (!WriteAll(fd, buf.A, got))
            writeError = errno;
        done += got;
    }
    // Some filesystems report a failed write only at close, so its result counts as well. An
    // earlier error is kept, being nearer the cause.
    if (::close(fd) != 0 && !writeError)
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
    if (done != length || std::memcmp(written, digest, 16) != 0) {
        DropTemporary(temp);
        fail("'" + displayPath + "' changed after it was named; the file is removed");
        return;
    }
    std::string record(1, kPlace);
    // The fields follow the kind byte, separated by NULs, in the order Run reads them back. The
    // temporary stays listed until Place renames or drops it.
    record += temp + '\0' + base + '\0' + ext + '\0' + std::to_string(length);
    out.Act(*this, record);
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
                          ext = Field(record, at), length = Field(record, at);
        Place(temp, base, ext, std::strtoll(length.c_str(), nullptr, 10));
        return;
    }
    default: return;
    }
}

// Repeats the search made by Named, because the folder may have filled since: two workers with the
// same bytes can both have written a temporary. The first placed gets the name; the second is
// found equal here, counted as already there and dropped.
void Rebuild::Place(const std::string& temp, const std::string& base, const std::string& ext,
                    int64_t length)
{
    int retries = 0;
    for (int64_t k = 1; k <= kMaxCopies; k++) {
        const std::string candidate = Candidate(base, ext, k);
        struct stat st;
        if (fstatat(Dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(st.st_mode) && st.st_size == length) {
                // Opened again for each candidate, so every comparison starts at the first byte;
                // the descriptor it was written through was write-only and is closed.
                int fd = OpenRegular(Dir, temp, length);
                ByteSource ours(fd);
                const bool same = fd >= 0 && SameBytes(Dir, candidate, length, ours);
                if (fd >= 0)
                    ::close(fd);
                if (same) {
                    AlreadyCount++;
                    DropTemporary(temp);
                    return;
                }
            }
            continue;
        }
        if (errno != ENOENT)
            continue;
        // Named without replacing anything: a name taken meanwhile is
        // judged again.
        std::unique_lock<std::mutex> guard(Lock);
        // Tested under the lock that is held until the temporary is off the list, so closing falls
        // either before the rename or after it, never in the middle. Once closing has begun, the
        // temporary is already deleted.
        if (Closing)
            return;
        int rc = renameat2(Dir, temp.c_str(), Dir, candidate.c_str(), RENAME_NOREPLACE);
        // Where the filesystem or kernel lacks RENAME_NOREPLACE, a hard link does the same: linkat
        // also fails with EEXIST on a taken name, and the temporary name is removed only after it
        // succeeds.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            rc = linkat(Dir, temp.c_str(), Dir, candidate.c_str(), 0);
            if (rc == 0)
                ::unlinkat(Dir, temp.c_str(), 0);
        }
        const int why = errno;
        if (rc == 0) {
            // The file now has its final name, so it leaves the list without being deleted.
            for (size_t i = 0; i < Temporaries.size(); i++)
                if (Temporaries[i] == temp) {
                    Temporaries[i] = Temporaries.back();
                    Temporaries.pop_back();
                    break;
                }
            WrittenCount++;
            return;
        }
        // DropTemporary below takes the same lock, which can't be taken twice by one thread.
        guard.unlock();
        if (why == EEXIST && retries++ < 3) {
            // Undoes the loop's step so that the same name is judged again, now with the file that
            // took it. The three retries are for the whole find, not for each name.
            k--;
            continue;
        }
        Failure = true;
        std::fprintf(stderr, "Can't name '%s/%s': %s.\n", Shown.c_str(), candidate.c_str(),
                     std::strerror(why));
        DropTemporary(temp);
        return;
    }
    Failure = true;
    std::fprintf(stderr, "Can't name '%s/%s%s': every copy's name is taken.\n", Shown.c_str(),
                 base.c_str(), ext.c_str());
    DropTemporary(temp);
}

// The counts move only as records are run, so finds whose records still wait in a sink are not in
// them. Failures appear in none of the three.
std::string Rebuild::Summary() const
{
    return "Rebuilt into " + Shown + ": " + std::to_string(WrittenCount) + " written, " +
           std::to_string(AlreadyCount) + " already there, " + std::to_string(NameCount) +
           " named but not written.\n";
}
