// MyDOS: the DOS 2 layout with subdirectories (flag 0x10) and sector links of up to 13 bits on large disks.
#pragma once
#include "fs/fs.h"

class CDosM : public CFs {
public:
    CDosM() : CFs("DOSM") {}
    int Mount(ADisk* disk) override;
    int Extract(const char* path, FsNode* node) override;
};
