// MyDOS: the DOS 2 layout with subdirectories (flag 0x10) and sector links of up to 13 bits on
// large disks.
#pragma once
#include "fs/fs.h"

#include <vector>

class CDosM : public CFs {
public:
    CDosM() : CFs("DOSM") {}
    int Mount(ADisk* disk) override;
    int ExtractTo(CGenFile& out, FsNode* node, const char* path) override;

private:
    // Reads the eight-sector directory at `first` into the list `head`;
    // `level` is 1 for the main directory.
    int ReadDir(int first, FsNode*& head, int level);

    // First sectors of the directories being read, main directory first: a
    // subdirectory that points back at one of them would never end.
    std::vector<int> Ancestors;
};
