// Bas2Boot loader: a BASIC program behind a two-sector boot loader.
#pragma once
#include "fs/fs.h"

class CBas2Boot : public CFs {
public:
    CBas2Boot() : CFs("BAS2BOOT") {}
    int Mount(ADisk* disk) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;
};
