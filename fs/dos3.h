// DOS 3: a flat directory of 63 entries in sectors 16-23 and files of 1 KB
// clusters (eight sectors from sector 25 on) chained through a one-byte-per-
// cluster table in sector 24; sectors carry no link bytes.
#pragma once
#include "fs/fs.h"

#include <cstdint>
#include <vector>

struct Dos3Node : FsNode {
    uint8_t Status = 0;
    uint8_t Clusters = 0;       // the entry's cluster count
    uint8_t First = 0;          // first cluster
    uint16_t LengthField = 0;   // low 16 bits of the length
    std::vector<uint8_t> Chain; // the clusters read, in order (found while mounting)
    uint32_t Length = 0;        // bytes taken from them
};

class CDos3 : public CFs {
public:
    CDos3() : CFs("DOS3") {}
    int Mount(ADisk* disk) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;

private:
    // Follows the node's chain through the table and works out its length.
    void FollowChain(Dos3Node& node, const uint8_t table[128]);

    int ClusterCount = 0; // clusters of the disk, as the directory header gives them
};
