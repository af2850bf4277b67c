// ATR image: a 16-byte header (magic 0x0296, size in paragraphs, sector size)
// then the sectors; sectors 1 to 3 are 128 bytes in the file on every density.
#pragma once
#include "disk/disk.h"

class CAtr : public ADisk {
public:
    int Load(const char* path, int repair, int automatic) override;
    int LoadFile(CGenFile& file, const char* path, int repair, int automatic) override;
    int Save(const char* path, int overwrite) override;
    int SaveFile(CGenFile& file) override;

private:
    int Savable();
    int TooManySectors(int64_t count);
};
