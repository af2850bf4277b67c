// LiteDOS: DOS 2's directory entries and sector chains on a disk allocated in
// clusters of 1-64 sectors; the cluster size decides how many directory
// sectors surround the VTOC at sector 360.
#pragma once
#include "fs/fs.h"

#include <cstdint>

struct LiteDosNode : FsNode {
    uint16_t Slot = 0; // the file number of links that carry one
    uint8_t Status = 0;
    uint16_t SectorCount = 0;
    uint16_t StartSector = 0;
};

class CLiteDos : public CFs {
public:
    CLiteDos() : CFs("LITE") {}
    int Mount(ADisk* disk) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;
};
