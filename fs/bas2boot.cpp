// Bas2Boot loader: a two-sector boot loader followed by a BASIC program.
// The program's length L is in sector 1 (bytes 8-9); its first 14 bytes sit
// at the end of sector 2, whose bytes 112-113 count the sectors after it
// minus one; the rest fills sectors 3 on. Single density only.
#include "fs/bas2boot.h"

#include "file/bytes.h"

#include <cstdint>

int CBas2Boot::Mount(ADisk* disk)
{
    StartMount(disk);
    if (!disk)
        return 0;
    if (disk->GetSectorSize() != 128) {
        SetMessage("BAS2BOOT: Can't process DD disk!");
        return 0;
    }
    LoaderNode* node = NewNode<LoaderNode>();
    if (!node)
        return 0;
    uint8_t sector[256];
    if (!disk->ReadSector(sector, 1)) {
        SetMessage("BAS2BOOT: Can't read boot sector because\n%s", disk->Message);
        delete node;
        return 0;
    }
    int length = le16(sector + 8);
    node->Size = length;
    if (!disk->ReadSector(sector, 2)) {
        SetMessage("BAS2BOOT: Can't read boot sector because\n%s", disk->Message);
        delete node;
        return 0;
    }
    // Sectors the bytes after the first 14 need.
    int sectors = (length + 113) / 128;
    int following = le16(sector + 112);
    if (sectors - 1 != following) {
        SetMessage("BAS2BOOT: Not a Bas2Boot image or invalid! (%d<>%d)", sectors - 1, following);
        delete node;
        return 0;
    }
    if (sectors + 2 > disk->GetSectorCount()) {
        SetMessage("BAS2BOOT: Not a Bas2Boot image or invalid! (%d<>%d)", sectors + 2,
                   disk->GetSectorCount());
        delete node;
        return 0;
    }
    NameFromPath(*node, NameSource(), "bas");
    Root = node;
    return 1;
}

int CBas2Boot::ExtractTo(CGenFile& file, FsNode* node, const char* path)
{
    LoaderNode* entry = dynamic_cast<LoaderNode*>(node);
    if (!entry || !Disk) {
        SetMessage("BAS2BOOT: File '%s' is not an entry of a mounted disk!", path);
        return 0;
    }
    uint8_t sector[256];
    if (!Disk->ReadSector(sector, 2)) {
        SetMessage("BAS2BOOT: Can't read sector because\n%s", Disk->Message);
        file.Close();
        return 0;
    }
    file.Write(sector + 114, 14, nullptr);
    int remaining = entry->Size - 14;
    for (int s = 3; remaining > 0; s++) {
        int n = remaining < 128 ? remaining : 128;
        if (!Disk->ReadSector(sector, s)) {
            SetMessage("BAS2BOOT: Can't read sector because\n%s", Disk->Message);
            file.Close();
            return 0;
        }
        file.Write(sector, n, nullptr);
        remaining -= n;
    }
    file.Close();
    return 1;
}
