// HowFen menu: a ten-sector boot area holding up to 20 bootable programs, each a run of sectors led by its own boot record.
#pragma once
#include "fs/fs.h"
#include "fs/imagerun.h"

class CHowf : public CFs {
public:
    CHowf() : CFs("HOWF") {}
    int Mount(ADisk* disk) override;
    int Extract(const char* path, FsNode* node) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;

private:
    int ExtractImage(FsNode* node, const ImageTarget& target);
};
