// SpartaDOS: a boot area naming the sector size and the main directory;
// directories are files of 23-byte entries; file sectors are listed in
// chained sector maps instead of being linked.
#pragma once
#include "fs/fs.h"

class CDosS : public CFs {
public:
    uint16_t DirMap = 0;
    uint16_t FsSectorSize = 0;

    CDosS() : CFs("DOSS") {}
    int Mount(ADisk* disk) override;
    int Extract(const char* path, FsNode* node) override;
};
