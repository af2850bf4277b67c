// DOS 4: no boot sectors are set aside; cluster c starts at sector
// (c - 8) x S + 1, S sectors a cluster; on disks of 256-byte sectors
// cluster 8, which holds the three short boot sectors, is not used. The
// table holds a header in bytes 0-7 ('R' or 'C', the first free cluster, 0,
// the free count, zeros) and then one byte per cluster: the next cluster of
// its file, or below 8 for a file's last, giving the full sectors used in
// it. Byte 128 of a two-page table is a checksum of bytes 0-127, so cluster
// 0x80 does not exist: the clusters after it lie one cluster lower. A file's
// length is its clusters but the last, the last's full sectors, and the
// directory's index of its last byte plus one.
#include "fs/dos4.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kEntrySize = 16;
constexpr int kFirstCluster = 8;
constexpr int kChecksumSlot = 0x80;

struct DiskShape {
    int Sectors, Size;
    CDos4::Layout Layout;
};

// Single, enhanced, double and double-sided double density.
const DiskShape kShapes[] = {
    {720, 128, {6, 349, 359, 360, 128, false}},
    {1040, 128, {6, 505, 514, 515, 256, false}},
    {720, 256, {3, 355, 359, 360, 256, true}},
    {1440, 256, {6, 349, 359, 360, 256, true}},
};

const DiskShape* ShapeOf(const ADisk& disk)
{
    for (const DiskShape& s : kShapes)
        if (disk.GetSectorCount() == s.Sectors && disk.GetSectorSize() == s.Size)
            return &s;
    return nullptr;
}

// The sum of bytes 0-127 with end-around carry.
uint8_t Checksum(const uint8_t* table)
{
    unsigned sum = 0;
    for (int i = 0; i < kChecksumSlot; i++) {
        sum += table[i];
        if (sum > 0xFF)
            sum = (sum & 0xFF) + 1;
    }
    return uint8_t(sum);
}

} // namespace

bool CDos4::Formats(const ADisk& disk) { return ShapeOf(disk) != nullptr; }

int CDos4::FirstSector(int cluster) const
{
    const int after = cluster > kChecksumSlot ? 1 : 0;
    return (cluster - kFirstCluster - after) * Shape.PerCluster + 1;
}

bool CDos4::Valid(int cluster) const
{
    if (cluster < kFirstCluster || cluster == kChecksumSlot || cluster >= Shape.TableBytes)
        return false;
    if (cluster == kFirstCluster && Shape.SkipsFirst)
        return false;
    return FirstSector(cluster) + Shape.PerCluster - 1 <= Disk->GetSectorCount();
}

int CDos4::Mount(ADisk* disk)
{
    StartMount(disk);
    if (!Disk)
        return 0;
    const DiskShape* shape = ShapeOf(*Disk);
    if (!shape) {
        SetMessage("DOS4: Can't process a disk of %d sectors of %d bytes!",
                   Disk->GetSectorCount(), Disk->GetSectorSize());
        return 0;
    }
    Shape = shape->Layout;
    const int size = Disk->GetSectorSize();
    std::memset(Table, 0, sizeof Table);
    for (int at = 0; at < Shape.TableBytes; at += size) {
        const uint8_t* s = Disk->SectorData(Shape.TableFirst + at / size);
        if (!s) {
            SetMessage("DOS4: Can't read the table!");
            return 0;
        }
        std::memcpy(Table + at, s, size_t(std::min(size, Shape.TableBytes - at)));
    }
    int clusters = 0;
    for (int c = 0; c < Shape.TableBytes; c++)
        clusters += Valid(c) || (c == kFirstCluster && Shape.SkipsFirst);
    // A full disk has no first free cluster to name; its table's mark
    // tells it from an empty sector.
    const bool full = Table[1] == 0 && Table[3] == 0 && (Table[0] == 'R' || Table[0] == 'C');
    if ((Table[1] < kFirstCluster && !full) || Table[2] != 0 || Table[3] > clusters ||
        Table[4] != 0) {
        SetMessage("DOS4: Mismatched VTOC.");
        return 0;
    }
    const bool summed = Shape.TableBytes > kChecksumSlot;
    const uint8_t sum = summed ? Checksum(Table) : 0;

    FsNode* last = nullptr;
    const int perSector = size / kEntrySize;
    for (int s = Shape.DirFirst; s <= Shape.DirLast; s++) {
        const uint8_t* sector = Disk->SectorData(s);
        if (!sector) {
            SetMessage("DOS4: Can't read directory sector %d!", s);
            return 0;
        }
        for (int k = 0; k < perSector; k++) {
            const uint8_t* entry = sector + kEntrySize * k;
            const uint8_t status = entry[0];
            // Deleted (bit 7, whatever else is set), still open for writing,
            // or not in use; an unused entry does not end the directory.
            if ((status & 0x80) || (status & 0x01) || !(status & 0x40))
                continue;
            Dos4Node* node = NewNode<Dos4Node>();
            if (!node) {
                if (NodeCount >= kMaxTreeNodes)
                    return 1;
                SetMessage("DOS4: Can't allocate memory for directory!");
                continue;
            }
            node->Status = status;
            node->Clusters = entry[1];
            node->LastByte = entry[2];
            node->First = entry[3];
            AtariNameToHost(*node, entry + 5);
            FollowChain(*node);
            if (summed && sum != Table[kChecksumSlot])
                MarkDamaged(*node, "the table's checksum is %02X, its bytes sum to %02X",
                            unsigned(Table[kChecksumSlot]), unsigned(sum));
            Append(Root, last, node);
        }
    }
    return 1;
}

void CDos4::FollowChain(Dos4Node& node)
{
    // A chain of distinct clusters ends within the table's 256 entries.
    bool seen[256] = {};
    bool ended = false;
    int used = 0; // full sectors in the last cluster
    int c = node.First;
    if (!Valid(c))
        MarkDamaged(node, "its first cluster %d is outside the disk", c);
    while (Valid(c)) {
        if (seen[c]) {
            MarkDamaged(node, "its chain comes back to cluster %d", c);
            break;
        }
        seen[c] = true;
        node.Chain.push_back(uint8_t(c));
        const int next = Table[c];
        if (next < kFirstCluster) {
            ended = true;
            used = next;
            break;
        }
        if (!Valid(next)) {
            MarkDamaged(node, "cluster %d links to cluster %d, outside the disk", c, next);
            break;
        }
        c = next;
    }

    const int size = Disk->GetSectorSize();
    const uint32_t clusterBytes = uint32_t(Shape.PerCluster * size);
    const uint32_t have = uint32_t(node.Chain.size());
    if (!ended) {
        // A broken chain gives what it holds.
        node.Length = have * clusterBytes;
        return;
    }
    // The last cluster's full sectors, then the part of one more up to the
    // last byte; neither runs past the cluster.
    uint32_t tail = uint32_t(used * size) + std::min<uint32_t>(node.LastByte + 1u, uint32_t(size));
    if (node.LastByte >= size)
        MarkDamaged(node, "its last byte %u is past the end of a sector", unsigned(node.LastByte));
    if (tail > clusterBytes) {
        MarkDamaged(node, "its last cluster uses %d sectors of %d", used + 1, Shape.PerCluster);
        tail = clusterBytes;
    }
    node.Length = (have - 1) * clusterBytes + tail;
    if (have != node.Clusters)
        MarkDamaged(node, "its chain has %u clusters, its entry says %u", unsigned(have),
                    unsigned(node.Clusters));
}

int CDos4::ExtractTo(CGenFile& out, FsNode* fsnode, const char* path)
{
    Dos4Node* node = dynamic_cast<Dos4Node*>(fsnode);
    if (!node || !Disk) {
        SetMessage("DOS4: Can't extract '%s', it is not a file of this disk!", path);
        return 0;
    }
    const int size = Disk->GetSectorSize();
    uint32_t left = node->Length;
    out.Reserve(left);
    for (uint8_t c : node->Chain) {
        for (int i = 0; i < Shape.PerCluster && left > 0; i++) {
            const uint8_t* sector = Disk->SectorData(FirstSector(c) + i);
            if (!sector) {
                SetMessage("DOS4: Corrupted file '%s' (sector %d)", path, FirstSector(c) + i);
                return 0;
            }
            const uint32_t n = std::min<uint32_t>(left, uint32_t(size));
            if (!WriteOut(out, sector, int(n), path))
                return 0;
            left -= n;
        }
    }
    return 1;
}
