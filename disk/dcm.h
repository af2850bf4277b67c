// DCM archive: a compressed sector-by-sector record of a disk in one or more
// passes; each block rebuilds a sector from the previous one, a run-length
// code or plain data.
#pragma once
#include "disk/disk.h"

class CDcm : public ADisk {
public:
    int LastPass = 0;
    uint8_t SectorBuffer[512] = {};
    int PassSectorSize = 128;
    uint16_t CurrentSector = 0;
    int64_t ArchiveLength = 0;
    int Formatted = 0;

    int Load(const char* path, int repair, int automatic) override;
    int LoadFile(CGenFile& file, const char* path, int repair, int automatic) override;
    // Whether a file of `length` bytes beginning with `head` (its first
    // `headLength` bytes, at least 64 KiB of a larger file) can load at all:
    // false only where LoadFile would refuse it.
    static bool MayLoad(const uint8_t* head, int64_t headLength, int64_t length);
    int Save(const char* path, int overwrite) override;

private:
    // Rebuilds SectorBuffer from one block of type `type`; the result is one
    // of the decode outcomes in dcm.cpp.
    int DecodeBlock(CGenFile& in, int type);
    int DecodeRle(CGenFile& in);
};
