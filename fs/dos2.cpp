// DOS 2: a flat directory of 64 entries in sectors 361-368; each file is a
// chain of sectors whose last three bytes hold the directory slot (file
// number), a 10-bit next-sector link and the count of data bytes.
#include "fs/dos2.h"
#include "fs/chain.h"

#include "file/bytes.h"

#include <cstring>

namespace {

constexpr int kDirSector = 361;
constexpr int kDirEntries = 64;
constexpr int kEntrySize = 16;

} // namespace

int CDos2::Mount(ADisk* disk)
{
    Unmount(); // a reader never keeps an old tree across mounts
    StartMount(disk);
    if (!Disk)
        return 0;
    // Sectors are read into 256-byte buffers; the disk model holds no other sizes.
    if (Disk->GetSectorSize() != 128 && Disk->GetSectorSize() != 256) {
        SetMessage("DOS2: Can't process sectors of %d bytes!", Disk->GetSectorSize());
        return 0;
    }
    ReadVtocFree();

    FsNode* last = nullptr;
    uint8_t sector[256];
    for (int k = 0; k < kDirEntries; k++) {
        // Eight entries share a sector: read it when its first entry comes up.
        if (k % 8 == 0 && !Disk->ReadSector(sector, kDirSector + k / 8)) {
            SetMessage("DOS2: Can't read directory entry %04X because\n%s", unsigned(k),
                       Disk->Message);
            return 0;
        }
        const uint8_t* entry = sector + kEntrySize * (k % 8);
        uint8_t flag = entry[0];
        if (flag == 0x00)
            return 1; // end of the directory
        if (flag == 0x80)
            continue; // deleted: never part of the tree
        Dos2Node* node = NewNode<Dos2Node>();
        if (!node) {
            if (NodeCount < kMaxTreeNodes)
                SetMessage("DOS2: Can't allocate memory for directory!");
            continue;
        }
        node->FileNumber = uint16_t(k);
        node->Status = flag;
        node->SectorCount = le16(entry + 1);
        node->StartSector = le16(entry + 3);
        AtariNameToHost(*node, entry + 5);
        Append(Root, last, node);
    }
    return 1;
}

int CDos2::ExtractTo(CGenFile& out, FsNode* fsnode, const char* path)
{
    Dos2Node* node = dynamic_cast<Dos2Node*>(fsnode);
    if (!node || !Disk) {
        SetMessage("DOS2: Can't extract '%s', it is not a file of this disk!", path);
        return 0;
    }
    const int size = Disk->GetSectorSize();
    if (size != 128 && size != 256) {
        SetMessage("DOS2: Can't process sectors of %d bytes!", size);
        return 0;
    }

    // DOS 2 sets flag bit 1 on every file it writes; a file without it was
    // written by DOS 1, whose sectors count their bytes differently.
    const CountRule rule = (node->Status & 0x02) ? CountRule::Dos2 : CountRule::Dos1;
    return ReadLinkedChain(*this, "DOS2", *Disk, out, path, node->StartSector, node->SectorCount,
                           0x03, node->FileNumber, rule);
}
