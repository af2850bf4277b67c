// The file interface every reader and writer goes through: a position, a
// length, counted reads and writes, and little-endian byte-order helpers that
// work on any implementation (host file, preloaded window, memory buffer).
#pragma once
#include <cstdint>

class CGenFile {
public:
    // Positions and lengths are 64-bit so that files of 2 GiB and more are
    // measured and digested correctly; single reads stay int-sized.
    int64_t Pos = 0;
    int64_t Length = 0;

    virtual ~CGenFile() {}
    virtual int Read(void* buffer, int count, int* done) = 0;
    virtual int Write(const void* buffer, int count, int* done) = 0;
    virtual void* ReadBlock(int count) = 0;
    virtual void FreeBlock(void* buffer) = 0;
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual int Close() = 0;
    virtual int64_t GetLength() { return Length; }
    // Room for `bytes` more to be written, where the file keeps its bytes
    // itself: a hint, which changes nothing of what is written.
    virtual void Reserve(int64_t bytes) { (void)bytes; }

    int64_t GetPos() const { return Pos; }

    // Bytes that lie past the end of the file read as 0.
    int Read8();
    int Read16();
    uint32_t Read32();
    void Write8(int value);
    void Write16(int value);
    void Write32(uint32_t value);
};
