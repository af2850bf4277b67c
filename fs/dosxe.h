// DOS XE: a tree of directories in 256-byte clusters (one 256-byte sector or
// two 128-byte ones); each file lists its data clusters in up to twelve map
// clusters, and every cluster ends in a six-byte label naming its owner.
#pragma once
#include "fs/fs.h"

#include <cstdint>
#include <vector>

struct DosXeNode : FsNode {
    uint8_t Status = 0;
    uint32_t Length = 0;   // 250 x full clusters + the last one's bytes
    uint16_t Sequence = 0; // the file's number, repeated in its clusters' labels
    uint16_t Volume = 0;
    uint16_t Maps[12] = {}; // map clusters; a subdirectory's first cluster in Maps[0]
};

class CDosXe : public CFs {
public:
    CDosXe() : CFs("DOSXE") {}
    int Mount(ADisk* disk) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;

private:
    // Reads the directory whose first cluster is `first` into the list
    // `head`; `owner` is its entry (null for the main directory), which
    // carries the damage; `level` is 1 for the main directory.
    void ReadDir(int first, FsNode*& head, FsNode* owner, int level);
    // Reads cluster `c` into 256 bytes, or fails when it is no cluster of
    // the disk's files (a link into the boot area, past the total, past the
    // disk).
    bool ReadCluster(uint8_t* buffer, int c);
    bool ValidCluster(int c) const;

    int TotalClusters = 0;
    std::vector<bool> DirRead; // directory clusters read during this mount
};
