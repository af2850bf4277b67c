// Boot sectors: the sectors the Atari loads at start, written out as a small XFD image.
#pragma once
#include "fs/fs.h"
#include "fs/imagerun.h"

class CBoot : public CFs {
public:
    CBoot() : CFs("BOOT") {}
    int Mount(ADisk* disk) override;
    int Extract(const char* path, FsNode* node) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;

private:
    int ExtractImage(FsNode* node, const ImageTarget& target);
};
