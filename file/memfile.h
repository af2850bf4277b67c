// CMemFile: a read-only CGenFile over bytes already in memory, so that a file
// read once for its digest can be handed to the image loaders without a
// second trip to the host.
#pragma once
#include "file/genfile.h"

class CMemFile : public CGenFile {
public:
    CMemFile(const uint8_t* data, int64_t length);

    int Read(void* buffer, int count, int* done) override;
    int Write(const void*, int, int*) override { return 0; }
    void* ReadBlock(int count) override;
    void FreeBlock(void* buffer) override;
    int64_t Seek(int64_t offset, int origin) override;
    int Close() override { return 1; }

protected:
    const uint8_t* Data;
};

// CBufferFile: a growable read-write file in memory. The engine extracts the
// files it finds on disks into one, instead of a host file. A write that
// cannot get memory writes nothing and reports a short count.
// Reading and seeking are those of CMemFile over the bytes written so far.
class CBufferFile : public CMemFile {
public:
    CBufferFile() : CMemFile(nullptr, 0) {}
    ~CBufferFile() override;
    CBufferFile(const CBufferFile&) = delete;
    CBufferFile& operator=(const CBufferFile&) = delete;

    int Write(const void* buffer, int count, int* done) override;
    void Reserve(int64_t bytes) override;

    const uint8_t* Bytes() const { return Owned; }

    // A write that would take the file past `bytes` writes nothing and
    // reports a short count, and Overflowed() says so from then on.
    void SetLimit(int64_t bytes) { Limit = bytes; }
    bool Overflowed() const { return Overflow; }
    // The length the file would have had if every write had been taken:
    // what its writer read to fill it.
    int64_t Offered() const { return Asked; }

private:
    uint8_t* Owned = nullptr; // the buffer Data reads from
    int64_t Capacity = 0;
    int64_t Limit = INT64_MAX;
    bool Overflow = false;
    int64_t Asked = 0;
};
