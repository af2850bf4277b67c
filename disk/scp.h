// SCP image: header, a track-by-track sector map, then one record per listed sector.
#pragma once
#include "disk/disk.h"

class CScp : public ADisk {
public:
    int Load(const char* path, int repair, int automatic) override;
    int LoadFile(CGenFile& file, const char* path, int repair, int automatic) override;
    int Save(const char* path, int overwrite) override;
};
