// The least that any loader of vorn.dat has to do, as the yardstick of the
// real one: read the file in one go, MD5 all bytes before the stored digest,
// and inflate the three blocks into fresh memory. No checks beyond what
// keeps it inside the buffers.
#pragma once
#include "digest/md5.h"
#include "file/bytes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <zlib.h>

// Returns the number of digest records, or -1 when the file does not read or
// inflate.
inline long BareWork(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return -1;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::unique_ptr<uint8_t[]> file(new uint8_t[size_t(size > 0 ? size : 1)]);
    bool read = size > 36 && std::fread(file.get(), 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!read)
        return -1;
    long records = -1;
    size_t at = 12;
    for (int b = 0; b < 3; b++) {
        if (at + 8 > size_t(size))
            return -1;
        uint32_t u = le32(file.get() + at), c = le32(file.get() + at + 4);
        at += 8;
        if (c > size_t(size) - at)
            return -1;
        std::unique_ptr<uint8_t[]> table(new uint8_t[u ? u : 1]);
        uLongf produced = u;
        if (uncompress(table.get(), &produced, file.get() + at, c) != Z_OK)
            return -1;
        if (b == 1)
            records = long(produced / 28);
        at += c;
    }
    uint8_t sum[16];
    Md5(file.get(), int64_t(at), sum);
    return at + 16 <= size_t(size) && std::memcmp(sum, file.get() + at, 16) == 0 ? records : -1;
}
