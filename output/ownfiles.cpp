/*
 * Lets runs sharing a folder tell live files from abandoned ones. TakeRunLock creates a lock file
 * under a new token and returns its descriptor, which must stay open: closing it, or the death of
 * the process, frees the lock. LockOfGoneRun tries that lock from a later run. WriteAll and Field
 * stand apart, for writing data and splitting records.
 */
#include "output/ownfiles.h"

#include "file/descriptors.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

bool IsOurForm(const char* name)
{
    // A name shorter than the prefix fails at its terminating zero, so nothing beyond it is read.
    for (size_t i = 0; i < kOurStartLength; i++) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != kOurStart[i])
            return false;
    }
    return true;
}

bool IsToken(const std::string& s)
{
    if (s.size() != kTokenLength)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string NewToken()
{
    uint64_t value = 0;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool got = false;
    if (fd >= 0) {
        got = ::read(fd, &value, sizeof value) == ssize_t(sizeof value);
        ::close(fd);
    }
    if (!got) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        value = uint64_t(now.tv_sec) * 1000000007u ^ uint64_t(now.tv_nsec) << 20 ^
                uint64_t(getpid()) << 40 ^ uint64_t(reinterpret_cast<uintptr_t>(&now));
    }
    char hex[kTokenLength + 1];
    // Zero padding keeps small values at the 16 digits IsToken demands: 255 becomes fourteen zeros
    // and ff.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return hex;
}

std::string LockName(const std::string& token) { return kOurStart + token + ".lock"; }

int LockOfGoneRun(int dir, const std::string& name)
{
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? -2 : -1; // -2: no lock at all
    struct stat held, named;
    // The lock is taken before the inodes are compared, so the answer holds for the file actually
    // locked. A name leading elsewhere by now is not ours to judge. Any failure here, even a host
    // without locks, gives -1, and ReadFolder then leaves that run's files alone.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 ||
        fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(held.st_mode) ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int TakeRunLock(int dir, std::string& token, bool& locked)
{
    for (int attempt = 0; attempt < 8; attempt++) {
        token = NewToken();
        const std::string name = LockName(token);
        const int fd = OpenWaiting([&] {
            return ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0644);
        });
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK || errno == EINTR) {
                // A later run's sweep took it first; it removes the file.
                ::close(fd);
                continue;
            }
            // The folder's host has no locks: the run goes on, and later
            // runs cannot tell it is gone (they leave its files).
            locked = false;
            return fd;
        }
        // Still this file by that name: a sweep that opened it before it was
        // locked may have removed it.
        struct stat held, named;
        if (fstat(fd, &held) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            locked = true;
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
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
        // A write may be short: if 100 of 250 bytes went out, the next round offers the remaining
        // 150.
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
    // For a four-byte record of "ab", zero, "c", the calls leave `at` at 3 and then 5. Past the
    // size, substr would throw, so callers must know how many fields remain or test `at` first.
    at = end + 1;
    return f;
}
