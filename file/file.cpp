#include "file/file.h"

#include "file/descriptors.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_BINARY
#define O_BINARY 0
#endif

CFile::~CFile() { Close(); }

int CFile::Adopt(int fd)
{
    struct stat st;
    return Adopt(fd, fstat(fd, &st) == 0 ? &st : nullptr);
}

int CFile::Adopt(int fd, const struct stat* known)
{
    Handle = fd;
    IsOpen = 1;
    // A regular file's length without moving the offset; anything else
    // (a device) is measured by seeking.
    struct stat st;
    Identified = known != nullptr;
    if (known)
        st = *known;
    if (Identified) {
        Device = uint64_t(st.st_dev);
        Inode = uint64_t(st.st_ino);
    }
    if (Identified && S_ISREG(st.st_mode)) {
        Length = st.st_size;
        Pos = 0;
    } else {
        Length = ::lseek(fd, 0, SEEK_END);
        Pos = ::lseek(fd, 0, SEEK_SET);
    }
    return 1;
}

int CFile::Open(const char* path) { return OpenAt(AT_FDCWD, path); }

int CFile::OpenAt(int folder, const char* name)
{
    if (IsOpen)
        return 0;
    NotRegular = false;
    ReadError = 0;
    // Opened without waiting: a FIFO put where a file was listed would
    // otherwise block the run until someone writes to it. Only a regular
    // file is kept, and then read as any file is. A plain open without a
    // folder: the browser build's files have no openat.
    const int flags = O_RDONLY | O_BINARY | O_CLOEXEC | O_NONBLOCK;
    const int fd = OpenWaiting([&] {
        int got;
        do
            got = folder == AT_FDCWD ? ::open(name, flags) : ::openat(folder, name, flags);
        while (got < 0 && errno == EINTR);
        return got;
    });
    if (fd < 0) {
        Handle = -1;
        return 0;
    }
    // The status flags are those it was just opened with: only the one
    // that waits is cleared, and the stat made here is the one kept (a
    // run of small files makes a few calls a file, not twice as many).
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        NotRegular = stated && !S_ISREG(st.st_mode);
        ::close(fd);
        errno = error;
        Handle = -1;
        return 0;
    }
    return Adopt(fd, &st);
}

int CFile::Create(const char* path)
{
    if (IsOpen)
        return 0;
    LengthStale = 0;
    int fd;
    do
        fd = ::open(path, O_RDWR | O_BINARY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Handle = -1;
        return 0;
    }
    return Adopt(fd);
}

int CFile::Read(void* buffer, int count, int* done)
{
    if (!IsOpen)
        return 0;
    ssize_t n = 0;
    if (count > 0) {
        do
            n = ::read(Handle, buffer, size_t(count));
        while (n < 0 && errno == EINTR);
    }
    if (done)
        *done = int(n);
    if (n < 0) {
        ReadError = errno;
        return 0;
    }
    Pos += n; // the descriptor moves by exactly what was read
    return 1;
}

int CFile::Write(const void* buffer, int count, int* done)
{
    if (!IsOpen)
        return 0;
    ssize_t n = 0;
    if (count > 0) {
        do
            n = ::write(Handle, buffer, size_t(count));
        while (n < 0 && errno == EINTR);
    }
    if (done)
        *done = int(n);
    if (n < 0)
        return 0;
    Pos += n;
    LengthStale = 1;
    return 1;
}

void* CFile::ReadBlock(int count)
{
    if (count < 0)
        return nullptr;
    // Asks for at least one byte, because malloc(0) may return null, which here means failure.
    void* buffer = std::malloc(count > 0 ? size_t(count) : 1);
    if (!buffer)
        return nullptr;
    Read(buffer, count, nullptr);
    return buffer;
}

void CFile::FreeBlock(void* buffer) { std::free(buffer); }

int64_t CFile::Seek(int64_t offset, int origin)
{
    if (!IsOpen)
        return -1;
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    Pos = ::lseek(Handle, off_t(offset), whence);
    return Pos;
}

int CFile::Close()
{
    // The destructor also comes through here, so after an explicit Close the -1 in Handle keeps
    // the descriptor from being closed twice.
    if (Handle >= 0)
        ::close(Handle);
    LengthStale = 0;
    Handle = -1;
    IsOpen = 0;
    return 1;
}

int64_t CFile::GetLength()
{
    if (IsOpen && LengthStale) {
        // Measuring moves the descriptor to the end; without the seek back to Pos the next Read or
        // Write would land there.
        Length = ::lseek(Handle, 0, SEEK_END);
        ::lseek(Handle, off_t(Pos), SEEK_SET);
    }
    return Length;
}
