// SpartaDOS: a boot area naming the sector size and the main directory;
// directories are files of 23-byte entries; file sectors are listed in
// chained sector maps instead of being linked.
#pragma once
#include "fs/fs.h"

#include <cstdint>
#include <vector>

class CDosS : public CFs {
public:
    uint16_t DirMap = 0;
    uint16_t FsSectorSize = 0;

    // Directories that share a child are each read in full, so a damaged
    // disk could have one mount read the same large directory over and over.
    // Past this much directory data in one mount the remaining
    // subdirectories are kept without children; it is twice the largest disk.
    static constexpr int64_t kMaxDirBytes = int64_t(32) << 20;

    CDosS() : CFs("DOSS") {}
    int Mount(ADisk* disk) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;

private:
    // Fills `sectors` with the first `count` data sectors listed by the map
    // chain that starts at `map`, walking the chain once, and returns how
    // many it listed: fewer when the chain ends early (a map it has passed
    // before, or one that cannot be read). A data sector listed twice is
    // listed as it is.
    uint32_t MapSectors(int map, uint32_t count, uint16_t* sectors);
    // The file's bytes in a new malloc'd buffer, or null; `got` is `length`,
    // or less when the map chain ends early (the data listed up to there).
    uint8_t* ReadFile(int map, uint32_t length, uint32_t& got);
    // Reads the directory whose first map is `map` into the list `head`;
    // `level` is 1 for the main directory.
    int ReadDir(int map, FsNode*& head, int level);
    // Reads one sector into a 256-byte buffer; bytes the disk does not hold
    // (a 256-byte filesystem on 128-byte sectors) read as zeros.
    int ReadSector256(uint8_t* buffer, int sector);

    std::vector<int> Ancestors; // first maps of the directories being read
    int64_t DirBytes = 0;       // directory data read during this mount
    bool DirBudgetReported = false;
};
