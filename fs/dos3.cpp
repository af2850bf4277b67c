// DOS 3: sector 1 names nine boot sectors; slot 0 of the directory (sector 16)
// is a header with the disk's cluster count and the mark 0xA5; slots 1-63 are
// files of 16 bytes (status, 8+3 name, cluster count, first cluster, low 16
// bits of the length). Sector 24 holds one byte per cluster: the next
// cluster, 0xFD for a file's last, 0xFE free, 0xFF past the disk. A file may
// be longer than 64 KB: its length is the one of the low 16 bits that fits
// its chain of clusters.
#include "fs/dos3.h"

#include "file/bytes.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kDirSector = 16;
constexpr int kTableSector = 24;
constexpr int kFirstClusterSector = 25;
constexpr int kClusterSectors = 8;
constexpr int kClusterBytes = 1024;
constexpr int kSlots = 64; // slot 0 is the header
constexpr uint8_t kLastCluster = 0xFD;

} // namespace

int CDos3::Mount(ADisk* disk)
{
    StartMount(disk);
    if (!Disk)
        return 0;
    if (Disk->GetSectorSize() != 128) {
        SetMessage("DOS3: Can't process sectors of %d bytes!", Disk->GetSectorSize());
        return 0;
    }
    if (Disk->GetBootSectorCount() != 9) {
        SetMessage("DOS3: Strange boot sector!");
        return 0;
    }
    uint8_t sector[128];
    if (!Disk->ReadSector(sector, kDirSector)) {
        SetMessage("DOS3: Can't read directory because\n%s", Disk->Message);
        return 0;
    }
    // The header: fourteen zeros, the cluster count, 0xA5.
    const int diskClusters = (Disk->GetSectorCount() - (kFirstClusterSector - 1)) / kClusterSectors;
    bool header = sector[15] == 0xA5;
    for (int i = 0; i < 14 && header; i++)
        header = sector[i] == 0;
    if (!header || sector[14] < 1 || sector[14] > 128 || sector[14] > diskClusters) {
        SetMessage("DOS3: No directory header!");
        return 0;
    }
    ClusterCount = sector[14];
    uint8_t table[128];
    if (!Disk->ReadSector(table, kTableSector)) {
        SetMessage("DOS3: Can't read the cluster table because\n%s", Disk->Message);
        return 0;
    }

    // Which entry a cluster was first seen in, to name clusters two files share.
    int owner[128];
    std::fill(owner, owner + 128, -1);
    std::vector<Dos3Node*> nodes;
    FsNode* last = nullptr;
    for (int k = 1; k < kSlots; k++) {
        if (k % 8 == 0 && !Disk->ReadSector(sector, kDirSector + k / 8)) {
            SetMessage("DOS3: Can't read directory entry %04X because\n%s", unsigned(k),
                       Disk->Message);
            return 0;
        }
        const uint8_t* entry = sector + 16 * (k % 8);
        const uint8_t status = entry[0];
        if (status == 0x00)
            break; // end of the directory
        // Bit 6 marks a file; bit 0 one still open for writing, which DOS hides.
        if (!(status & 0x40) || (status & 0x01))
            continue;
        Dos3Node* node = NewNode<Dos3Node>();
        if (!node) {
            if (NodeCount >= kMaxTreeNodes)
                break;
            SetMessage("DOS3: Can't allocate memory for directory!");
            continue;
        }
        node->Status = status;
        AtariNameToHost(*node, entry + 1);
        node->Clusters = entry[12];
        node->First = entry[13];
        node->LengthField = le16(entry + 14);
        FollowChain(*node, table);
        for (uint8_t c : node->Chain) {
            if (owner[c] >= 0)
                MarkDamaged(*node, "shares cluster %u with %s", unsigned(c),
                            nodes[size_t(owner[c])]->Name.c_str());
            else
                owner[c] = int(nodes.size());
        }
        nodes.push_back(node);
        Append(Root, last, node);
    }
    return 1;
}

void CDos3::FollowChain(Dos3Node& node, const uint8_t table[128])
{
    // The table has one byte per cluster; a chain of distinct clusters ends
    // within 128 steps.
    bool seen[128] = {};
    bool ended = false;
    int c = node.First;
    if (c >= ClusterCount)
        MarkDamaged(node, "its first cluster %u is past the disk's last", unsigned(c));
    while (c < ClusterCount) {
        if (seen[c]) {
            MarkDamaged(node, "its chain comes back to cluster %u", unsigned(c));
            break;
        }
        seen[c] = true;
        node.Chain.push_back(uint8_t(c));
        const uint8_t next = table[c];
        if (next == kLastCluster) {
            ended = true;
            break;
        }
        if (next >= 0x80) {
            MarkDamaged(node, "cluster %u is marked %02X inside its chain", unsigned(c),
                        unsigned(next));
            break;
        }
        if (next >= ClusterCount)
            MarkDamaged(node, "cluster %u links to cluster %u, past the disk's last", unsigned(c),
                        unsigned(next));
        c = next;
    }

    // The last cluster holds 1-1024 bytes, the low ten bits of the length
    // field (0 standing for 1024); a lone cluster with a length field of 0 is
    // an empty file. The entry's cluster count and the field give the length;
    // a chain that holds less, ended or broken, gives all it holds.
    const uint32_t field = node.LengthField;
    const uint32_t have = uint32_t(node.Chain.size());
    const uint32_t tail = ((field + kClusterBytes - 1) % kClusterBytes) + 1;
    uint32_t wanted = have * kClusterBytes;
    if (node.Clusters == 1 && field == 0)
        wanted = 0;
    else if (node.Clusters > 0)
        wanted = (node.Clusters - 1u) * kClusterBytes + tail;
    node.Length = std::min(wanted, have * kClusterBytes);
    if (!ended)
        return;
    if (have != node.Clusters)
        MarkDamaged(node, "its chain has %u clusters, its entry says %u", unsigned(have),
                    unsigned(node.Clusters));
    else if ((node.Length & 0xFFFF) != field)
        MarkDamaged(node, "its length field %u does not fit %u clusters", unsigned(field),
                    unsigned(have));
}

int CDos3::ExtractTo(CGenFile& out, FsNode* fsnode, const char* path)
{
    Dos3Node* node = dynamic_cast<Dos3Node*>(fsnode);
    if (!node || !Disk) {
        SetMessage("DOS3: Can't extract '%s', it is not a file of this disk!", path);
        return 0;
    }
    uint32_t left = node->Length;
    uint8_t sector[128];
    for (uint8_t c : node->Chain) {
        for (int i = 0; i < kClusterSectors && left > 0; i++) {
            if (!Disk->ReadSector(sector, kFirstClusterSector + kClusterSectors * c + i)) {
                SetMessage("DOS3: Corrupted file '%s'\n%s\n", path, Disk->Message);
                return 0;
            }
            const uint32_t n = std::min<uint32_t>(left, 128);
            if (!WriteOut(out, sector, int(n), path))
                return 0;
            left -= n;
        }
    }
    return 1;
}
