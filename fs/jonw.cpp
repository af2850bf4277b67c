// JonW menu: a boot area of 40, 41 or 47 sectors and a directory in sectors
// 48-49 of up to ten programs (sector count, first sector, plain title).
// Each program's boot record must repeat its count; every entry is saved as
// a small ATR image.
#include "fs/jonw.h"

#include "disk/atr.h"
#include "fs/imagerun.h"

#include <cstdint>

namespace {
constexpr int kDirectorySector = 48;
constexpr int kMaxEntries = 10;
constexpr int kStartLowOffset = 10;
constexpr int kStartHighOffset = 20;
constexpr int kTitleOffset = 30;
constexpr int kTitleLength = 20;
} // namespace

int CJonw::Mount(ADisk* disk)
{
    StartMount(disk);
    if (!disk)
        return 0;
    if (disk->GetSectorSize() != 128) {
        SetMessage("JONW: Can't process DD disk!");
        return 0;
    }
    int boot = disk->GetBootSectorCount();
    if (boot != 40 && boot != 41 && boot != 47) {
        SetMessage("JONW: Can't identify disk as a JonW menu!");
        return 0;
    }
    uint8_t directory[2 * 128];
    if (!disk->ReadSectors(directory, kDirectorySector, 2)) {
        SetMessage("JONW: Can't read directory because\n%s", disk->Message);
        return 0;
    }
    FsNode* last = nullptr;
    for (int i = 0; i < kMaxEntries && directory[i] != 0; i++) {
        MenuNode* node = NewNode<MenuNode>();
        if (!node)
            continue;
        node->StartSector = directory[kStartLowOffset + i] | (uint32_t(directory[kStartHighOffset + i]) << 8);
        node->SectorCount = directory[i];
        char title[kTitleLength + 1];
        const uint8_t* raw = directory + kTitleOffset + kTitleLength * i;
        int k = 0;
        for (; k < kTitleLength && raw[k] != 0; k++)
            title[k] = char(raw[k]);
        title[k] = 0;
        NameFromText(*node, title, "atr");
        Append(Root, last, node);
    }
    return 1;
}

int CJonw::Extract(const char* path, FsNode* node) { return ExtractImage(node, {path, nullptr}); }

int CJonw::ExtractTo(CGenFile& out, FsNode* node, const char* path)
{
    return ExtractImage(node, {path, &out});
}

int CJonw::ExtractImage(FsNode* node, const ImageTarget& target)
{
    const char* path = target.Path;
    MenuNode* entry = dynamic_cast<MenuNode*>(node);
    if (!entry || !Disk) {
        SetMessage("JONW: File '%s' is not an entry of a mounted disk!", path);
        return 0;
    }
    int start = int(entry->StartSector);
    int count = int(entry->SectorCount);
    if (start + count - 1 > Disk->GetSectorCount()) {
        SetMessage("JONW: File '%s' goes past last sector!", path);
        return 0;
    }
    // Sector 0 does not exist, so an entry starting there has no boot record
    // to compare with its count.
    uint8_t sector[256];
    if (!Disk->ReadSector(sector, start)) {
        SetMessage("JONW: File '%s' can't read its first sector because\n%s", path, Disk->Message);
        return 0;
    }
    if (sector[1] != count) {
        SetMessage("JONW: File '%s' Mismatched length (%d<>%d)!", path, sector[1], count);
        return 0;
    }
    CAtr image;
    return SaveSectorRun(*this, "JONW", *Disk, start, count, image, target);
}
