// Boot sectors: byte 1 of sector 1 counts the sectors the Atari loads at start.
// They become one small single-density XFD image; on a double-density disk
// each sector gives only its first 128 bytes, as the boot sectors 1-3 do.
#include "fs/boot.h"

#include "disk/xfd.h"
#include "fs/imagerun.h"

int CBoot::Mount(ADisk* disk)
{
    StartMount(disk);
    if (!disk)
        return 0;
    LoaderNode* node = NewNode<LoaderNode>();
    if (!node)
        return 0;
    int n = disk->GetBootSectorCount();
    node->Size = n;
    if (disk->GetSectorCount() < n) {
        SetMessage("BOOT: Overlaps end of file!");
        delete node;
        return 0;
    }
    NameFromPath(*node, NameSource(), "xfd", "_boot");
    Root = node;
    return 1;
}

int CBoot::Extract(const char* path, FsNode* node) { return ExtractImage(node, {path, nullptr}); }

int CBoot::ExtractTo(CGenFile& out, FsNode* node, const char* path)
{
    return ExtractImage(node, {path, &out});
}

int CBoot::ExtractImage(FsNode* node, const ImageTarget& target)
{
    const char* path = target.Path;
    LoaderNode* entry = dynamic_cast<LoaderNode*>(node);
    if (!entry || !Disk) {
        SetMessage("BOOT: File '%s' is not an entry of a mounted disk!", path);
        return 0;
    }
    CXfd image;
    return SaveSectorRun(*this, "BOOT", *Disk, 1, entry->Size, image, target);
}
