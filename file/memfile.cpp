/*
 * Serves reads from bytes in memory, and lets the buffer variant grow them. Reading goes through
 * Data and writing through Owned, which name the same block, so both change after each realloc.
 * Length ends the bytes written, Capacity the bytes allocated, and Pos may be moved past either.
 */
#include "file/memfile.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>

CMemFile::CMemFile(const uint8_t* data, int64_t length) : Data(data) { Length = length; }

int CMemFile::Read(void* buffer, int count, int* done)
{
    int64_t n = 0;
    if (count > 0 && Pos >= 0 && Pos < Length) {
        n = Length - Pos;
        if (n > count)
            n = count;
        std::memcpy(buffer, Data + Pos, size_t(n));
        Pos += n;
    }
    if (done)
        *done = int(n);
    return 1;
}

void* CMemFile::ReadBlock(int count)
{
    if (count < 0)
        return nullptr;
    void* buffer = std::malloc(count > 0 ? size_t(count) : 1);
    if (buffer)
        Read(buffer, count, nullptr);
    return buffer;
}

void CMemFile::FreeBlock(void* buffer) { std::free(buffer); }

int64_t CMemFile::Seek(int64_t offset, int origin)
{
    int64_t base = origin == 0 ? 0 : origin == 1 ? Pos : Length;
    int64_t p = base + offset;
    // Any place before the start becomes -1, where Read gives no bytes and CBufferFile::Write
    // fails.
    Pos = p < 0 ? -1 : p;
    return Pos;
}

CBufferFile::~CBufferFile() { std::free(Owned); }

void CBufferFile::Reserve(int64_t bytes)
{
    // Never past the limit: a write beyond it takes nothing anyway.
    const int64_t want = std::min(Pos + std::max<int64_t>(bytes, 0), Limit);
    if (want <= Capacity)
        return;
    if (uint8_t* grown = static_cast<uint8_t*>(std::realloc(Owned, size_t(want)))) {
        Owned = grown;
        Data = grown;
        Capacity = want;
    }
}

int CBufferFile::Write(const void* buffer, int count, int* done)
{
    if (count < 0 || Pos < 0) {
        if (done)
            *done = -1;
        return 0;
    }
    int64_t end = Pos + count;
    if (end > Asked)
        Asked = end;
    if (end > Limit) {
        Overflow = true;
        if (done)
            *done = 0;
        return 1;
    }
    if (end > Capacity) {
        int64_t want = Capacity ? Capacity : 4096;
        // Doubling keeps reallocations few: from an empty buffer, an end of 10000 goes 4096, 8192,
        // 16384.
        while (want < end)
            want *= 2;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(Owned, size_t(want)));
        if (!grown) {
            if (done)
                *done = 0;
            return 1; // a short write: the callers compare the count
        }
        Owned = grown;
        Data = grown;
        Capacity = want;
    }
    // A seek past the end leaves a gap that realloc does not clear: with Length 10 and Pos 15,
    // bytes 10 to 14 are zeroed here.
    if (Pos > Length)
        std::memset(Owned + Length, 0, size_t(Pos - Length));
    if (count > 0)
        std::memcpy(Owned + Pos, buffer, size_t(count));
    Pos = end;
    if (end > Length)
        Length = end;
    if (done)
        *done = count;
    return 1;
}
