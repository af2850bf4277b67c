// JonW menu: boot area of 40, 41 or 47 sectors, directory of up to ten programs in sectors 48-49.
#pragma once
#include "fs/fs.h"
#include "fs/imagerun.h"

class CJonw : public CFs {
public:
    CJonw() : CFs("JONW") {}
    int Mount(ADisk* disk) override;
    int Extract(const char* path, FsNode* node) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;

private:
    int ExtractImage(FsNode* node, const ImageTarget& target);
};
