// file/: host files, files in memory, windows on a file and host paths. It
// uses the system alone.
//
// CFile: the host file. No buffering of its own: every Read and Write goes to
// the host at once. The length is measured on open and again after writes.
#pragma once
#include "file/genfile.h"

struct stat;

class CFile : public CGenFile {
public:
    int IsOpen = 0;
    int LengthStale = 0;
    int Handle = -1; // host descriptor; -1 while no file is open
    // The device and inode of the file opened, when the host said.
    bool Identified = false;
    uint64_t Device = 0, Inode = 0;

    CFile() {}
    ~CFile() override;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Why the last open or read failed: the open found no regular file (a
    // FIFO, a device, a socket: it is not kept open), or a read's errno.
    bool NotRegular = false;
    int ReadError = 0;

    // Opens a regular file for reading; anything else is refused (NotRegular)
    // without waiting on it.
    int Open(const char* path);
    // Opens `name` in the folder open as `folder` (a descriptor, or AT_FDCWD).
    int OpenAt(int folder, const char* name);
    int Create(const char* path);

    int Read(void* buffer, int count, int* done) override;
    int Write(const void* buffer, int count, int* done) override;
    void* ReadBlock(int count) override;
    void FreeBlock(void* buffer) override;
    int64_t Seek(int64_t offset, int origin) override;
    int Close() override;
    int64_t GetLength() override;

private:
    // Takes an open descriptor over: its length and position, from `known`
    // when it was stated already (null when its stat failed).
    int Adopt(int fd);
    int Adopt(int fd, const struct stat* known);
};
