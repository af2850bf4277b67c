// SCP image: header, a track-by-track sector map, then one record per listed sector.
#pragma once
#include "disk/disk.h"

class CScp : public ADisk {
public:
    int Load(const char* path, int repair, int automatic) override;
    int LoadFile(CGenFile& file, const char* path, int repair, int automatic) override;
    // Whether a file of `length` bytes beginning with `head` (its first
    // `headLength` bytes, at least 64 KiB of a larger file) can load at all:
    // false only where LoadFile would refuse it.
    static bool MayLoad(const uint8_t* head, int64_t headLength, int64_t length);
    int Save(const char* path, int overwrite) override;
};
