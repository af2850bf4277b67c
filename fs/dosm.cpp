// MyDOS: DOS 2 directories and sector chains, plus subdirectories (an entry
// with flag 0x10 names the first of eight directory sectors) and links of 13
// bits on disks of 944 sectors or more. Sector links carry no file number.
#include "fs/dosm.h"
#include "fs/chain.h"

#include "file/bytes.h"

#include <cstring>

namespace {

constexpr int kMainDir = 361;
constexpr int kDirEntries = 64;
constexpr int kEntrySize = 16;

} // namespace

int CDosM::Mount(ADisk* disk)
{
    Unmount(); // a reader never keeps an old tree across mounts
    StartMount(disk);
    if (!Disk)
        return 0;
    // Sectors are read into 256-byte buffers; the disk model holds no other sizes.
    if (Disk->GetSectorSize() != 128 && Disk->GetSectorSize() != 256) {
        SetMessage("DOSM: Can't process sectors of %d bytes!", Disk->GetSectorSize());
        return 0;
    }
    Ancestors.clear();
    ReadVtocFree();
    return ReadDir(kMainDir, Root, 1);
}

int CDosM::ReadDir(int first, FsNode*& head, int level)
{
    Ancestors.push_back(first);
    FsNode* last = nullptr;
    uint8_t sector[256];
    int result = 1;
    for (int k = 0; k < kDirEntries; k++) {
        // Eight entries share a sector: read it when its first entry comes up.
        if (k % 8 == 0 && !Disk->ReadSector(sector, first + k / 8)) {
            SetMessage("DOSM: Can't read directory entry %04X because\n%s", unsigned(k),
                       Disk->Message);
            result = 0;
            break;
        }
        const uint8_t* entry = sector + kEntrySize * (k % 8);
        uint8_t flag = entry[0];
        if (flag == 0x00)
            break; // end of the directory
        if (flag == 0x80)
            continue; // deleted: never part of the tree
        DosMNode* node = NewNode<DosMNode>();
        if (!node) {
            if (NodeCount >= kMaxTreeNodes)
                break; // the tree is full: stop reading, keep what was built
            SetMessage("DOSM: Can't allocate memory for directory!");
            continue;
        }
        node->Status = flag;
        node->SectorCount = le16(entry + 1);
        node->StartSector = le16(entry + 3);
        AtariNameToHost(*node, entry + 5);
        if (flag == 0x10) {
            node->Flags |= FSN_DIR;
            bool loops = false;
            for (int a : Ancestors)
                loops = loops || a == node->StartSector;
            // A directory that contains one of its ancestors, or one nested too
            // deep, is kept without children (and so becomes a leaf).
            if (!loops && level < kMaxTreeDepth &&
                !ReadDir(node->StartSector, node->Child, level + 1)) {
                FreeTree(node->Child);
                delete node;
                continue; // unreadable subdirectory: left out, the parent reads on
            }
        }
        Append(head, last, node);
    }
    Ancestors.pop_back();
    return result;
}

int CDosM::ExtractTo(CGenFile& out, FsNode* fsnode, const char* path)
{
    DosMNode* node = dynamic_cast<DosMNode*>(fsnode);
    if (!node || !Disk) {
        SetMessage("DOSM: Can't extract '%s', it is not a file of this disk!", path);
        return 0;
    }
    const int size = Disk->GetSectorSize();
    if (size != 128 && size != 256) {
        SetMessage("DOSM: Can't process sectors of %d bytes!", size);
        return 0;
    }

    // Links are 10 bits wide up to 943 sectors and 13 bits from 944 on; the
    // bits above them (a file number on small disks) are ignored.
    const int mask = Disk->GetSectorCount() > 943 ? 0x1F : 0x03;
    // A file whose flag lacks bit 1 was written by DOS 1 (a subdirectory's
    // sectors are no file of either kind).
    const bool dos1 = !(node->Status & 0x02) && !(node->Flags & FSN_DIR);
    return ReadLinkedChain(*this, "DOSM", *Disk, out, path, node->StartSector, node->SectorCount,
                           mask, -1, dos1 ? CountRule::Dos1 : CountRule::Dos2);
}
