// ATR image: a 16-byte header (magic 0x0296, size in paragraphs, sector size)
// then the sectors; sectors 1 to 3 are 128 bytes in the file on every density.
#pragma once
#include "disk/disk.h"

class CAtr : public ADisk {
public:
    int Load(const char* path, int repair, int automatic) override;
    int LoadFile(CGenFile& file, const char* path, int repair, int automatic) override;
    // Whether a file of `length` bytes beginning with `head` (its first
    // `headLength` bytes, at least 64 KiB of a larger file) can load at all:
    // false only where LoadFile would refuse it.
    static bool MayLoad(const uint8_t* head, int64_t headLength, int64_t length);
    int Save(const char* path, int overwrite) override;
    int SaveFile(CGenFile& file) override;

private:
    int Savable();
    int TooManySectors(int64_t count);
};
