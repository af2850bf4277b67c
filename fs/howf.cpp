// HowFen menu: a ten-sector boot area holds the menu of up to 20 programs,
// titles in screen code (0x00-0x3F stand for the characters 0x20-0x5F) and
// each program's first sector; that sector's boot record counts its run.
// Every entry is saved as a small ATR image.
#include "fs/howf.h"

#include "disk/atr.h"
#include "fs/imagerun.h"

#include <cstdint>

namespace {
constexpr int kMenuSectors = 10;
constexpr int kMaxEntries = 20; // the tables below hold no more
constexpr int kTitleOffset = 137;
constexpr int kEntrySize = 32;
constexpr int kTitleSkip = 3; // title bytes 3-27 of an entry
constexpr int kTitleLength = 25;
constexpr int kCountOffset = 809;
constexpr int kStartLowOffset = 810;
constexpr int kStartHighOffset = 830;
} // namespace

int CHowf::Mount(ADisk* disk)
{
    StartMount(disk);
    if (!disk)
        return 0;
    if (disk->GetSectorSize() != 128) {
        SetMessage("HOWF: Can't process DD disk!");
        return 0;
    }
    if (disk->GetBootSectorCount() != kMenuSectors) {
        SetMessage("HOWF: Can't identify disk as a HowFen menu!");
        return 0;
    }
    uint8_t menu[kMenuSectors * 128];
    if (!disk->ReadSectors(menu, 1, kMenuSectors)) {
        SetMessage("HOWF: Can't read directory because\n%s", disk->Message);
        return 0;
    }
    // A larger count would read the next tables as entries and, further on,
    // past the menu area: only the 20 entries the tables hold are read.
    int count = menu[kCountOffset];
    if (count > kMaxEntries)
        count = kMaxEntries;
    FsNode* last = nullptr;
    for (int i = 0; i < count; i++) {
        uint32_t start = menu[kStartLowOffset + i] | (uint32_t(menu[kStartHighOffset + i]) << 8);
        if (start == 0)
            break;
        MenuNode* node = NewNode<MenuNode>();
        if (!node)
            continue;
        node->StartSector = start;
        char title[kTitleLength + 1];
        const uint8_t* raw = menu + kTitleOffset + kEntrySize * i + kTitleSkip;
        for (int k = 0; k < kTitleLength; k++)
            title[k] = char(raw[k] <= 0x40 ? raw[k] + 0x20 : raw[k]);
        title[kTitleLength] = 0;
        NameFromText(*node, title, "atr");
        Append(Root, last, node);
    }
    return 1;
}

int CHowf::Extract(const char* path, FsNode* node) { return ExtractImage(node, {path, nullptr}); }

int CHowf::ExtractTo(CGenFile& out, FsNode* node, const char* path)
{
    return ExtractImage(node, {path, &out});
}

int CHowf::ExtractImage(FsNode* node, const ImageTarget& target)
{
    const char* path = target.Path;
    MenuNode* entry = dynamic_cast<MenuNode*>(node);
    if (!entry || !Disk) {
        SetMessage("HOWF: File '%s' is not an entry of a mounted disk!", path);
        return 0;
    }
    int start = int(entry->StartSector);
    uint8_t sector[256];
    // The program's first sector holds its length; one beyond the disk has
    // none to give.
    if (!Disk->ReadSector(sector, start)) {
        SetMessage("HOWF: File '%s' can't read its first sector because\n%s", path, Disk->Message);
        return 0;
    }
    int count = sector[1];
    if (start + count - 1 > Disk->GetSectorCount()) {
        SetMessage("HOWF: File '%s' goes past last sector!", path);
        return 0;
    }
    CAtr image;
    return SaveSectorRun(*this, "HOWF", *Disk, start, count, image, target);
}
