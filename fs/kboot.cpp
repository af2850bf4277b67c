// KBoot loader: a three-sector boot loader whose boot record holds, in bytes
// 9-11 of sector 1, the length of one binary load file stored from sector 4
// on in consecutive sectors. Single density only.
#include "fs/kboot.h"

#include "file/bytes.h"

#include <cstdint>

namespace {
// Sectors a file of `length` bytes fills.
int SectorsFor(int64_t length) { return int((length + 127) / 128); }
} // namespace

int CKBoot::Mount(ADisk* disk)
{
    StartMount(disk);
    if (!disk)
        return 0;
    if (disk->GetSectorSize() != 128) {
        SetMessage("KBOOT: Can't process DD disk!");
        return 0;
    }
    LoaderNode* node = NewNode<LoaderNode>();
    if (!node)
        return 0;
    uint8_t sector[256];
    if (!disk->ReadSector(sector, 1)) {
        SetMessage("KBOOT: Can't read boot sector because\n%s", disk->Message);
        delete node;
        return 0;
    }
    node->Size = int32_t(le24(sector + 9));
    if (!disk->ReadSector(sector, 4)) {
        SetMessage("KBOOT: Can't read first post boot sector because\n%s", disk->Message);
        delete node;
        return 0;
    }
    if (sector[0] != 0xFF || sector[1] != 0xFF) {
        SetMessage("KBOOT: Not a KBoot image!");
        delete node;
        return 0;
    }
    int needed = SectorsFor(node->Size) + 3;
    if (needed > disk->GetSectorCount()) {
        SetMessage("KBOOT: Not a KBoot image or invalid! (%d<>%d)", needed, disk->GetSectorCount());
        delete node;
        return 0;
    }
    NameFromPath(*node, NameSource(), "axe");
    Root = node;
    return 1;
}

int CKBoot::ExtractTo(CGenFile& file, FsNode* node, const char* path)
{
    LoaderNode* entry = dynamic_cast<LoaderNode*>(node);
    if (!entry || !Disk) {
        SetMessage("KBOOT: File '%s' is not an entry of a mounted disk!", path);
        return 0;
    }
    int64_t remaining = entry->Size;
    uint8_t sector[256];
    // Every sector read is checked, so a length the disk cannot hold ends
    // at the last sector with a message.
    for (int s = 4; remaining > 0; s++) {
        int n = remaining < 128 ? int(remaining) : 128;
        if (!Disk->ReadSector(sector, s)) {
            SetMessage("KBOOT: Can't read sector because\n%s", Disk->Message);
            file.Close();
            return 0;
        }
        file.Write(sector, n, nullptr);
        remaining -= n;
    }
    file.Close();
    return 1;
}
