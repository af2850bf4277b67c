// LiteDOS: one boot sector; the VTOC (sector 360) begins with 0x40 + the
// cluster size - 1 and a bitmap of clusters. The two clusters that hold
// sectors 360 and 361, aligned to twice the cluster size, are the system
// area: every sector of it but the VTOC holds eight DOS 2 entries, from
// sector 361 up, then from the area's first sector up. Files are chains of
// sectors as on DOS 2; flag bit 2 means 16-bit links without file numbers,
// and a file without flag bit 1 counts its sectors' bytes the DOS 1 way.
#include "fs/litedos.h"
#include "fs/chain.h"

#include "file/bytes.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kVtocSector = 360;
constexpr int kEntrySize = 16;

bool ClusterFree(const uint8_t* vtoc, int c) { return vtoc[10 + c / 8] & (0x80 >> (c % 8)); }

} // namespace

int CLiteDos::Mount(ADisk* disk)
{
    StartMount(disk);
    if (!Disk)
        return 0;
    const int size = Disk->GetSectorSize();
    if (size != 128 && size != 256) {
        SetMessage("LITE: Can't process sectors of %d bytes!", size);
        return 0;
    }
    uint8_t boot[256], vtoc[256];
    if (!Disk->ReadSector(boot, 1) || !Disk->ReadSector(vtoc, kVtocSector)) {
        SetMessage("LITE: Can't read the boot sector or the VTOC because\n%s", Disk->Message);
        return 0;
    }
    // One boot sector loaded into page 1 whose code starts at once (no JMP),
    // and neither DOS XE's nor SpartaDOS's mark.
    if (boot[1] != 1 || boot[0] == 'X' || boot[0] == 'S' || boot[3] != 0x01 || boot[6] == 0x4C) {
        SetMessage("LITE: Mismatched boot.");
        return 0;
    }
    // Whether the total and free counts are of sectors or of clusters
    // differs between writers: they are no test.
    const int cluster = (vtoc[0] & 0x3F) + 1;
    if ((vtoc[0] & 0xC0) != 0x40 || (cluster & (cluster - 1)) != 0) {
        SetMessage("LITE: Mismatched VTOC.");
        return 0;
    }
    // The system area: sectors first..last, two clusters.
    const int first = kVtocSector - kVtocSector % (2 * cluster);
    const int last = first + 2 * cluster - 1;
    if (last > Disk->GetSectorCount() || ClusterFree(vtoc, 0) ||
        ClusterFree(vtoc, first / cluster) || ClusterFree(vtoc, first / cluster + 1)) {
        SetMessage("LITE: Mismatched VTOC.");
        return 0;
    }

    FsNode* tail = nullptr;
    uint8_t sector[256];
    const int entries = 8 * (2 * cluster - 1);
    for (int i = 0; i < entries; i++) {
        const int index = i / 8;
        const int s = kVtocSector + 1 + index <= last ? kVtocSector + 1 + index
                                                      : first + (index - (last - kVtocSector));
        if (i % 8 == 0 && !Disk->ReadSector(sector, s)) {
            SetMessage("LITE: Can't read directory entry %04X because\n%s", unsigned(i),
                       Disk->Message);
            return 0;
        }
        const uint8_t* entry = sector + kEntrySize * (i % 8);
        const uint8_t flag = entry[0];
        if (flag == 0x00)
            break; // end of the directory
        // Deleted (bit 7, whatever else is set), open for writing, or not in use.
        if ((flag & 0x80) || (flag & 0x01) || !(flag & 0x40))
            continue;
        LiteDosNode* node = NewNode<LiteDosNode>();
        if (!node) {
            if (NodeCount >= kMaxTreeNodes)
                break;
            SetMessage("LITE: Can't allocate memory for directory!");
            continue;
        }
        node->Slot = uint16_t(i);
        node->Status = flag;
        node->SectorCount = le16(entry + 1);
        node->StartSector = le16(entry + 3);
        AtariNameToHost(*node, entry + 5);
        Append(Root, tail, node);
    }
    return 1;
}

int CLiteDos::ExtractTo(CGenFile& out, FsNode* fsnode, const char* path)
{
    LiteDosNode* node = dynamic_cast<LiteDosNode*>(fsnode);
    if (!node || !Disk) {
        SetMessage("LITE: Can't extract '%s', it is not a file of this disk!", path);
        return 0;
    }
    const int size = Disk->GetSectorSize();
    const int count = Disk->GetSectorCount();
    const bool numbered = !(node->Status & 0x04);
    const CountRule rule = (node->Status & 0x02) ? CountRule::Dos2 : CountRule::Dos1;
    // Each sector is read at most once per file: a chain that comes back on
    // itself ends there, with what it held up to then.
    ChainVisits visits(*Disk);
    uint8_t buffer[256];
    int read = 0;
    int sector = node->StartSector;
    if (sector < 1 || sector > count)
        MarkDamaged(*node, "its first sector %d is outside the disk", sector);
    while (sector >= 1 && sector <= count) {
        if (!visits.Enter(sector)) {
            MarkDamaged(*node, "its chain comes back to sector %d", sector);
            break;
        }
        if (!Disk->ReadSector(buffer, sector)) {
            SetMessage("LITE: Corrupted file '%s'\n%s\n", path, Disk->Message);
            return 0;
        }
        const uint8_t high = buffer[size - 3];
        int next = (high << 8) | buffer[size - 2];
        if (numbered) {
            next &= 0x3FF;
            // Six bits hold the number of the first 64 slots only.
            if (node->Slot < 64 && (high >> 2) != node->Slot) {
                MarkDamaged(*node, "its sector %d belongs to file %d", sector, high >> 2);
                break;
            }
        }
        int used = SectorDataBytes(buffer[size - 1], size, rule);
        if (used > size - 3) {
            MarkDamaged(*node, "its sector %d counts %d bytes", sector, used);
            used = size - 3;
        }
        if (!WriteOut(out, buffer, used, path))
            return 0;
        read++;
        if (next > count)
            MarkDamaged(*node, "its sector %d links to sector %d, outside the disk", sector, next);
        sector = next;
    }
    if (read != node->SectorCount)
        MarkDamaged(*node, "its chain has %d sectors, its entry says %d", read,
                    int(node->SectorCount));
    return 1;
}
