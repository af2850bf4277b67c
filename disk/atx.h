// ATX image: a protected disk as the drive saw it, track by track, each
// track a list of the physical sectors found on it (duplicates, missing and
// CRC-error sectors included) and their bytes. Loaded into the plain store
// the way a sector read would see it; saved as a plain, unprotected ATX.
#pragma once
#include "disk/disk.h"

class CAtx : public ADisk {
public:
    int Load(const char* path, int repair, int automatic) override;
    int LoadFile(CGenFile& file, const char* path, int repair, int automatic) override;
    // Whether a file of `length` bytes beginning with `head` (its first
    // `headLength` bytes, at least 64 KiB of a larger file) can load at all:
    // false only where LoadFile would refuse it.
    static bool MayLoad(const uint8_t* head, int64_t headLength, int64_t length);
    int Save(const char* path, int overwrite) override;
    int SaveFile(CGenFile& file) override;
};
