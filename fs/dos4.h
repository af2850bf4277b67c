// DOS 4: files of 768-byte clusters (1,536 on double-sided disks) chained
// through a table indexed by cluster number, and a flat directory of
// 16-byte entries beside it; sectors carry no link bytes.
#pragma once
#include "fs/fs.h"

#include <cstdint>
#include <vector>

struct Dos4Node : FsNode {
    uint8_t Status = 0;
    uint8_t Clusters = 0;       // the entry's cluster count
    uint8_t LastByte = 0;       // index of the last byte in the last sector
    uint8_t First = 0;          // first cluster
    std::vector<uint8_t> Chain; // the clusters read, in order (found while mounting)
    uint32_t Length = 0;        // bytes taken from them
};

class CDos4 : public CFs {
public:
    CDos4() : CFs("DOS4") {}
    // Whether the disk has one of the four shapes DOS 4 formats.
    static bool Formats(const ADisk& disk);
    int Mount(ADisk* disk) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;

    // Where a disk of its shape keeps its clusters, directory and table.
    struct Layout {
        int PerCluster = 0;         // sectors per cluster
        int DirFirst = 0, DirLast = 0;
        int TableFirst = 0;         // the table's sectors, from here on
        int TableBytes = 0;         // entries it holds, the header's eight included
        bool SkipsFirst = false;    // cluster 8 (the short boot sectors) not used
    };

private:
    bool Valid(int cluster) const;
    int FirstSector(int cluster) const;
    void FollowChain(Dos4Node& node);

    Layout Shape;
    uint8_t Table[256] = {};
};
