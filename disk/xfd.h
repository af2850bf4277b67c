// XFD image: the sectors in order with no header; density and count follow from the length.
#pragma once
#include "disk/disk.h"

class CXfd : public ADisk {
public:
    int Load(const char* path, int repair, int automatic) override;
    int LoadFile(CGenFile& file, const char* path, int repair, int automatic) override;
    int Save(const char* path, int overwrite) override;
    int SaveFile(CGenFile& file) override;

private:
    int Savable();
};
