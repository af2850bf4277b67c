// KBoot loader: one binary load file in consecutive sectors from sector 4, its length in the boot record.
#pragma once
#include "fs/fs.h"

class CKBoot : public CFs {
public:
    CKBoot() : CFs("KBOOT") {}
    int Mount(ADisk* disk) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;
};
