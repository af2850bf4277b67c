// PRO image: a protected disk kept sector by sector, each 128-byte sector
// with the status the drive returned for it, and phantom copies of some
// sectors kept after the disk's own. Loaded into the plain store a first
// sector read would see; the phantoms are counted but stay out of it.
#pragma once
#include "disk/disk.h"

class CPro : public ADisk {
public:
    int Load(const char* path, int repair, int automatic) override;
    int LoadFile(CGenFile& file, const char* path, int repair, int automatic) override;
    // Whether a file of `length` bytes beginning with `head` (its first
    // `headLength` bytes, at least 64 KiB of a larger file) can load at all:
    // false only where LoadFile would refuse it.
    static bool MayLoad(const uint8_t* head, int64_t headLength, int64_t length);
    // A PRO image is read, never written.
    int Save(const char* path, int overwrite) override;
};
