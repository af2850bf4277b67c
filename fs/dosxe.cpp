// DOS XE: sector 1 (always 128 bytes) begins with 'X' and names the total of
// clusters, the main directory and the sector size; cluster 4 is the VTOC
// (its total must agree). Clusters count from the non-existent sector 0:
// cluster c is sector c on 256-byte disks, sectors 2c and 2c+1 on 128-byte
// ones. A directory cluster holds five 49-byte entries and links to the next;
// a map cluster lists 125 data clusters; a data cluster holds 250 bytes. The
// last six bytes of each are its label: file number, volume, position.
#include "fs/dosxe.h"

#include "file/bytes.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kVtocCluster = 4;
constexpr int kEntrySize = 49;
constexpr int kEntriesPerCluster = 5;
constexpr int kDataBytes = 250;
constexpr int kMapEntries = 125;

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

} // namespace

bool CDosXe::ValidCluster(int c) const
{
    // Clusters 0-3 are the boot area and 4 the VTOC; the last one must lie
    // wholly on the disk.
    const int onDisk =
        Disk->GetSectorSize() == 256 ? Disk->GetSectorCount() : (Disk->GetSectorCount() - 1) / 2;
    return c > kVtocCluster && c <= TotalClusters && c <= onDisk;
}

bool CDosXe::ReadCluster(uint8_t* buffer, int c)
{
    if (Disk->GetSectorSize() == 256)
        return Disk->ReadSector(buffer, c);
    return Disk->ReadSector(buffer, 2 * c) && Disk->ReadSector(buffer + 128, 2 * c + 1);
}

int CDosXe::Mount(ADisk* disk)
{
    StartMount(disk);
    DirRead.clear();
    if (!Disk)
        return 0;
    const int size = Disk->GetSectorSize();
    if (size != 128 && size != 256) {
        SetMessage("DOSXE: Can't process sectors of %d bytes!", size);
        return 0;
    }
    uint8_t boot[256];
    if (!Disk->ReadSector(boot, 1)) {
        SetMessage("DOSXE: Can't read boot sector because\n%s", Disk->Message);
        return 0;
    }
    // 'X', three boot sectors run at 0x0730, a read command 'R', and the
    // drive block's sector size (big-endian) that of the disk.
    if (boot[0] != 'X' || boot[1] != 3 || le16(boot + 7) != 0x0730 || (boot[34] & 0x7F) != 'R' ||
        be16(boot + 46) != size) {
        SetMessage("DOSXE: Mismatched boot.");
        return 0;
    }
    TotalClusters = le16(boot + 24);
    uint8_t vtoc[256];
    if (!ReadCluster(vtoc, kVtocCluster)) {
        SetMessage("DOSXE: Can't read the VTOC because\n%s", Disk->Message);
        return 0;
    }
    if (le16(vtoc + 2) != TotalClusters) {
        SetMessage("DOSXE: The VTOC's total of clusters differs from the boot sector's!");
        return 0;
    }
    const int main = boot[29];
    if (!ValidCluster(main)) {
        SetMessage("DOSXE: The main directory at cluster %d is not on the disk!", main);
        return 0;
    }
    DirRead.assign(size_t(TotalClusters) + 1, false);
    ReadDir(main, Root, nullptr, 1);
    return 1;
}

void CDosXe::ReadDir(int first, FsNode*& head, FsNode* owner, int level)
{
    FsNode* last = nullptr;
    uint8_t cluster[256];
    // Each directory cluster is read once per mount, so a chain or a tree
    // that comes back on itself ends.
    for (int c = first; c != 0; c = le16(cluster + 248)) {
        if (!ValidCluster(c)) {
            if (owner)
                MarkDamaged(*owner, "its directory links to cluster %d, outside the disk", c);
            return;
        }
        if (DirRead[size_t(c)]) {
            if (owner)
                MarkDamaged(*owner, "its directory comes back to cluster %d, already read", c);
            return;
        }
        DirRead[size_t(c)] = true;
        if (!ReadCluster(cluster, c)) {
            SetMessage("DOSXE: Can't read directory cluster %d because\n%s", c, Disk->Message);
            return;
        }
        for (int e = 0; e < kEntriesPerCluster; e++) {
            const uint8_t* entry = cluster + kEntrySize * e;
            const uint8_t status = entry[0];
            if (status == 0x00)
                return; // end of the directory
            if (!(status & 0x40))
                continue; // deleted, or never in use
            DosXeNode* node = NewNode<DosXeNode>();
            if (!node) {
                if (NodeCount >= kMaxTreeNodes)
                    return;
                SetMessage("DOSXE: Can't allocate memory for directory!");
                continue;
            }
            node->Status = status;
            AtariNameToHost(*node, entry + 1);
            node->Length = kDataBytes * uint32_t(le16(entry + 12)) + entry[14];
            node->Sequence = le16(entry + 15);
            node->Volume = le16(entry + 17);
            for (int m = 0; m < 12; m++)
                node->Maps[m] = le16(entry + 19 + 2 * m);
            if (status & 0x01) {
                node->Flags |= FSN_DIR;
                // A subdirectory nested too deep is kept without children.
                if (node->Maps[0] != 0 && level < kMaxTreeDepth)
                    ReadDir(node->Maps[0], node->Child, node, level + 1);
            }
            Append(head, last, node);
        }
    }
}

int CDosXe::ExtractTo(CGenFile& out, FsNode* fsnode, const char* path)
{
    DosXeNode* node = dynamic_cast<DosXeNode*>(fsnode);
    if (!node || !Disk || TotalClusters == 0) {
        SetMessage("DOSXE: Can't extract '%s', it is not a file of this disk!", path);
        return 0;
    }
    if (node->Flags & FSN_DIR)
        return 1; // a directory has no bytes of its own
    uint32_t left = node->Length;
    uint8_t map[256], data[256];
    bool broken = false;
    for (int m = 0; m < 12 && left > 0 && !broken; m++) {
        const int mc = node->Maps[m];
        if (mc == 0)
            continue;
        if (!ValidCluster(mc) || !ReadCluster(map, mc)) {
            MarkDamaged(*node, "its map %d is cluster %d, outside the disk", m + 1, mc);
            break;
        }
        for (int j = 0; j < kMapEntries && left > 0; j++) {
            const int dc = le16(map + 2 * j);
            if (dc == 0)
                break; // the end of this map
            if (!ValidCluster(dc) || !ReadCluster(data, dc)) {
                MarkDamaged(*node, "its map %d lists cluster %d, outside the disk", m + 1, dc);
                broken = true;
                break;
            }
            // A cluster labelled for another file is still read as listed.
            if (le16(data + 250) != node->Sequence || le16(data + 252) != node->Volume)
                MarkDamaged(*node, "its cluster %d is labelled as file %u of volume %u", dc,
                            unsigned(le16(data + 250)), unsigned(le16(data + 252)));
            const uint32_t n = std::min<uint32_t>(left, kDataBytes);
            if (!WriteOut(out, data, int(n), path))
                return 0;
            left -= n;
        }
    }
    if (left > 0)
        MarkDamaged(*node, "its maps hold %u of its %u bytes", unsigned(node->Length - left),
                    unsigned(node->Length));
    return 1;
}
