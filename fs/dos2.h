// DOS 2: a flat directory of 64 entries in sectors 361-368; files are sector chains linked by the last three bytes of each sector.
#pragma once
#include "fs/fs.h"

class CDos2 : public CFs {
public:
    CDos2() : CFs("DOS2") {}
    int Mount(ADisk* disk) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;
};
