// DOS 3, DOS XE and LiteDOS writers for test disks.
#include "builder/otherdos.h"

#include "builder/dosfs.h"
#include "file/bytes.h"
#include "file/memfile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// Writes DOS 3, DOS XE, LiteDOS and DOS 4 file systems onto a test disk, one writer class per
// format. A writer is built on a disk, AddFile and its relatives put file contents into sectors at
// once and note the clusters taken in memory, and Finish then writes the allocation data worked
// out from those notes. The Set methods change single fields by reading a sector or cluster,
// altering a few bytes and writing it back; PokeSector does this for several of them. Those that
// touch what Finish writes belong after it, as it would overwrite them. FindNode and ExtractBytes
// serve the reading side.
void PokeSector(ADisk& disk, int sector, int offset, const Bytes& bytes)
{
    if (offset < 0 || offset + int(bytes.size()) > disk.GetSectorSize())
        throw std::runtime_error("builder: past the end of the sector");
    uint8_t buffer[256];
    ReadWhole(disk, sector, buffer);
    std::memcpy(buffer + offset, bytes.data(), bytes.size());
    WriteWhole(disk, sector, buffer);
}

// ---------------------------------------------------------------- DOS 3

namespace {

// The directory fills sectors 16 to 23, the cluster table is sector 24 and clusters begin at
// sector 25. Eight directory sectors of eight entries give the 64 slots that AddEntry allows.
constexpr int kDos3Dir = 16;
constexpr int kDos3Table = 24;

// Clusters count from 0 and hold eight sectors, so cluster 2 covers sectors 41 to 48.
int Dos3Sector(int cluster, int i) { return 25 + 8 * cluster + i; }

} // namespace

Dos3Writer::Dos3Writer(ADisk& disk) : Disk(disk)
{
    if (disk.GetSectorSize() != 128)
        throw std::runtime_error("builder: DOS 3 has 128-byte sectors");
    // The first 24 sectors belong to no cluster: 720 sectors give (720 - 24) / 8 = 87 clusters.
    // The table has one byte per cluster in a 128-byte sector, hence the limit.
    ClusterCount = std::min(128, (disk.GetSectorCount() - 24) / 8);
    if (ClusterCount < 1)
        throw std::runtime_error("builder: no room for a DOS 3 cluster");
    // 0xFE marks a free cluster and 0xFF one that the disk does not have. Cluster numbers end at
    // 127, so no link can be mistaken for a mark.
    for (int c = 0; c < 128; c++)
        Table[c] = c < ClusterCount ? 0xFE : 0xFF;
}

// Entries take 16 bytes, so slot 9 is at byte 16 of sector 17. A null `name` leaves bytes 1 to 11
// alone, which lets SetEntry change a file's numbers and keep its name.
void Dos3Writer::WriteEntry(int slot, uint8_t status, const std::string* name, int clusters,
                            int first, uint16_t length)
{
    uint8_t sector[256];
    ReadWhole(Disk, kDos3Dir + slot / 8, sector);
    uint8_t* e = sector + 16 * (slot % 8);
    e[0] = status;
    if (name)
        AtariName11(*name, e + 1);
    e[12] = uint8_t(clusters);
    e[13] = uint8_t(first);
    put16(e + 14, length);
    WriteWhole(Disk, kDos3Dir + slot / 8, sector);
}

int Dos3Writer::AddEntry(uint8_t status, const std::string& name, int clusters, int first,
                         uint16_t length)
{
    if (NextSlot >= 64)
        throw std::runtime_error("builder: the directory is full");
    WriteEntry(NextSlot, status, &name, clusters, first, length);
    return NextSlot++;
}

// Takes the lowest free clusters, links them in Table and writes their sectors; the table itself
// reaches the disk with Finish or SetLink. The stored length has 16 bits, so it wraps for data of
// 65536 bytes or more.
Dos3Writer::File Dos3Writer::AddFile(const std::string& name, const Bytes& data, uint8_t status)
{
    File file;
    // An empty file still gets one cluster, because its entry needs a first cluster to name.
    const size_t clusters = std::max<size_t>(1, (data.size() + 1023) / 1024);
    for (int c = 0; c < ClusterCount && file.Chain.size() < clusters; c++)
        if (Table[c] == 0xFE) {
            file.Chain.push_back(c);
            Table[c] = 0xFD; // taken
        }
    if (file.Chain.size() < clusters)
        throw std::runtime_error("builder: the disk is full");
    for (size_t i = 0; i < clusters; i++) {
        // Each table byte names the next cluster and 0xFD ends the chain: 2500 bytes in clusters
        // 0, 1 and 2 give the bytes 1, 2 and 0xFD.
        Table[file.Chain[i]] = i + 1 < clusters ? uint8_t(file.Chain[i + 1]) : 0xFD;
        for (int s = 0; s < 8; s++) {
            uint8_t sector[256] = {};
            const size_t at = i * 1024 + size_t(s) * 128;
            // Sectors of the last cluster that lie past the data are written as zeros. Without
            // this test the unsigned subtraction below would wrap round and the copy would run
            // past the data.
            if (at < data.size())
                std::memcpy(sector, data.data() + at, std::min<size_t>(128, data.size() - at));
            WriteWhole(Disk, Dos3Sector(file.Chain[i], s), sector);
        }
    }
    file.Slot = AddEntry(status, name, int(clusters), file.Chain[0], uint16_t(data.size()));
    return file;
}

void Dos3Writer::WriteTable()
{
    uint8_t sector[256] = {};
    std::memcpy(sector, Table, 128);
    WriteWhole(Disk, kDos3Table, sector);
}

// Sets the boot sector count and load address in sector 1, keeping its other bytes, then writes
// the directory header and the table.
void Dos3Writer::Finish()
{
    uint8_t sector[256];
    ReadWhole(Disk, 1, sector);
    sector[1] = 9;
    put16(sector + 2, 0x0700);
    WriteWhole(Disk, 1, sector);
    SetHeaderCount(uint8_t(ClusterCount));
    WriteTable();
}

// The header occupies the first 16 bytes of the directory, which is the place of slot 0; the other
// entries in that sector are kept.
void Dos3Writer::SetHeaderCount(uint8_t clusters)
{
    uint8_t sector[256];
    ReadWhole(Disk, kDos3Dir, sector);
    std::memset(sector, 0, 14);
    sector[14] = clusters;
    sector[15] = 0xA5;
    WriteWhole(Disk, kDos3Dir, sector);
}

void Dos3Writer::SetLink(int cluster, uint8_t value)
{
    if (cluster < 0 || cluster >= 128)
        throw std::runtime_error("builder: no such cluster");
    Table[cluster] = value;
    WriteTable();
}

void Dos3Writer::SetEntry(int slot, uint8_t status, int clusters, int first, uint16_t length)
{
    WriteEntry(slot, status, nullptr, clusters, first, length);
}

// ---------------------------------------------------------------- DOS XE

DosXeWriter::DosXeWriter(ADisk& disk) : Disk(disk)
{
    const int size = disk.GetSectorSize();
    if (size != 128 && size != 256)
        throw std::runtime_error("builder: sectors must have 128 or 256 bytes");
    // Clusters hold 256 bytes. With 256-byte sectors cluster c is sector c; with 128-byte sectors
    // it is the pair 2c and 2c + 1, which leaves sector 1 outside every pair. A disk of 720 such
    // sectors thus has 719 / 2 = 359 clusters.
    Total = size == 256 ? disk.GetSectorCount() : (disk.GetSectorCount() - 1) / 2;
    if (Total <= kMainDir)
        throw std::runtime_error("builder: no room for DOS XE");
    Used.assign(size_t(Total) + 1, false);
    // Everything up to and including the main directory's first cluster is reserved, so Allocate
    // cannot hand it out.
    for (int c = 0; c <= kMainDir; c++)
        Used[size_t(c)] = true;
    Dirs[kMainDir].Clusters.push_back(kMainDir);
}

// Searches upward from the last cluster handed out, so clusters come in rising order. It throws
// when none is left.
int DosXeWriter::Allocate()
{
    for (int c = NextFree; c <= Total; c++)
        if (!Used[size_t(c)]) {
            Used[size_t(c)] = true;
            NextFree = c + 1;
            return c;
        }
    throw std::runtime_error("builder: the disk is full");
}

void DosXeWriter::ReadCluster(int c, uint8_t* buffer)
{
    if (Disk.GetSectorSize() == 256) {
        ReadWhole(Disk, c, buffer);
        return;
    }
    uint8_t half[256];
    ReadWhole(Disk, 2 * c, half);
    std::memcpy(buffer, half, 128);
    ReadWhole(Disk, 2 * c + 1, half);
    std::memcpy(buffer + 128, half, 128);
}

void DosXeWriter::WriteCluster(int c, const uint8_t* buffer)
{
    if (Disk.GetSectorSize() == 256) {
        WriteWhole(Disk, c, buffer);
        return;
    }
    WriteWhole(Disk, 2 * c, buffer);
    WriteWhole(Disk, 2 * c + 1, buffer + 128);
}

// The last six bytes of data, map and directory clusters tell whose they are and where they
// belong. The position is the plain index for data, 0x8000 plus the index for maps and 0xFF00 plus
// the index for directories.
void DosXeWriter::Label(uint8_t* cluster, uint16_t sequence, uint16_t position)
{
    put16(cluster + 250, sequence);
    put16(cluster + 252, kVolume);
    put16(cluster + 254, position);
}

// Adds a 49-byte entry to the directory in memory, using up one sequence number; Finish puts it on
// the disk. The caller fills in the lengths and cluster numbers through the returned reference,
// before another entry is added.
DosXeWriter::Entry& DosXeWriter::NewEntry(int dir, uint8_t status, const std::string& name,
                                          int& index)
{
    auto it = Dirs.find(dir);
    if (it == Dirs.end())
        throw std::runtime_error("builder: no such DOS XE directory");
    Entry e;
    std::memset(e.Bytes, 0, sizeof e.Bytes);
    e.Bytes[0] = status;
    AtariName11(name, e.Bytes + 1);
    put16(e.Bytes + 15, NextSequence++);
    put16(e.Bytes + 17, kVolume);
    index = int(it->second.Entries.size());
    it->second.Entries.push_back(e);
    return it->second.Entries.back();
}

// Data is cut into pieces of 250 bytes, one per cluster, and maps list 125 data clusters each.
// Twelve maps therefore reach 12 x 125 x 250 = 375000 bytes. An empty file gets neither maps nor
// data clusters.
DosXeWriter::File DosXeWriter::AddFile(const std::string& name, const Bytes& data, int dir)
{
    File file;
    file.Dir = dir;
    Entry& e = NewEntry(dir, 0x40, name, file.Index);
    file.Sequence = le16(e.Bytes + 15);
    const size_t pieces = (data.size() + 249) / 250;
    const size_t maps = (pieces + 124) / 125;
    if (maps > 12)
        throw std::runtime_error("builder: a DOS XE file has at most twelve maps");
    // The length is stored as full pieces and a remainder: 600 bytes give 2 and 100, while 500
    // bytes give 2 and 0.
    put16(e.Bytes + 12, uint32_t(data.size() / 250));
    e.Bytes[14] = uint8_t(data.size() % 250);
    // The maps are allocated before the data, so they have the lower cluster numbers, but they can
    // be written only once the data clusters are known.
    for (size_t m = 0; m < maps; m++) {
        file.Maps.push_back(Allocate());
        put16(e.Bytes + 19 + 2 * m, uint32_t(file.Maps.back()));
    }
    for (size_t i = 0; i < pieces; i++) {
        file.Data.push_back(Allocate());
        uint8_t cluster[256] = {};
        std::memcpy(cluster, data.data() + i * 250, std::min<size_t>(250, data.size() - i * 250));
        Label(cluster, file.Sequence, uint16_t(i));
        WriteCluster(file.Data.back(), cluster);
    }
    for (size_t m = 0; m < maps; m++) {
        uint8_t cluster[256] = {};
        for (size_t j = 0; j < 125 && m * 125 + j < pieces; j++)
            put16(cluster + 2 * j, uint32_t(file.Data[m * 125 + j]));
        Label(cluster, file.Sequence, uint16_t(0x8000 | m));
        WriteCluster(file.Maps[m], cluster);
    }
    return file;
}

// Returns the new directory's first cluster, which is the key that AddFile and MkDir take to put
// entries into it. Its clusters carry the sequence number of its entry in the parent.
int DosXeWriter::MkDir(const std::string& name, int parent)
{
    int index;
    Entry& e = NewEntry(parent, 0x41, name, index);
    const uint16_t sequence = le16(e.Bytes + 15);
    const int first = Allocate();
    put16(e.Bytes + 19, uint32_t(first));
    Directory& d = Dirs[first];
    d.Sequence = sequence;
    d.Clusters.push_back(first);
    return first;
}

void DosXeWriter::Finish()
{
    for (auto& item : Dirs) {
        Directory& d = item.second;
        // A cluster holds five entries, so six need two clusters; an empty directory keeps its
        // first one. This must come before the free clusters are counted, because further
        // directory clusters are allocated here.
        const size_t clusters = std::max<size_t>(1, (d.Entries.size() + 4) / 5);
        while (d.Clusters.size() < clusters)
            d.Clusters.push_back(Allocate());
        for (size_t k = 0; k < clusters; k++) {
            uint8_t cluster[256] = {};
            for (size_t e = 0; e < 5 && k * 5 + e < d.Entries.size(); e++)
                std::memcpy(cluster + 49 * e, d.Entries[k * 5 + e].Bytes, 49);
            put16(cluster + 248, k + 1 < clusters ? uint32_t(d.Clusters[k + 1]) : 0);
            Label(cluster, d.Sequence, uint16_t(0xFF00 | k));
            WriteCluster(d.Clusters[k], cluster);
        }
    }
    int freeCount = 0;
    uint8_t vtoc[256] = {};
    vtoc[0] = 1;
    vtoc[1] = 1;
    // One bit per cluster, set when free, starting with cluster 1 at bit 7 of byte 10; cluster 10
    // is bit 6 of byte 11. The map stops before byte 250, where the label begins, but clusters
    // beyond it still count as free.
    for (int c = 1; c <= Total; c++)
        if (!Used[size_t(c)]) {
            freeCount++;
            if (10 + (c - 1) / 8 < 250)
                vtoc[10 + (c - 1) / 8] |= uint8_t(0x80 >> ((c - 1) % 8));
        }
    put16(vtoc + 2, uint32_t(Total));
    put16(vtoc + 4, uint32_t(freeCount));
    put16(vtoc + 6, NextSequence);
    put16(vtoc + 8, kVolume);
    WriteCluster(4, vtoc);

    uint8_t boot[256] = {};
    boot[0] = 'X';
    boot[1] = 3;
    put16(boot + 2, 0x0700);
    put16(boot + 7, 0x0730);
    std::memcpy(boot + 16, Disk.GetSectorSize() == 256 ? "XF551" : "AT810", 5);
    put16(boot + 24, uint32_t(Total));
    put16(boot + 26, uint32_t(freeCount));
    boot[29] = kMainDir;
    boot[34] = 'R';
    boot[40] = 40;                                  // tracks
    boot[43] = uint8_t(Disk.GetSectorCount() / 40); // sectors per track (big-endian 42-43)
    boot[46] = uint8_t(Disk.GetSectorSize() >> 8);
    boot[47] = uint8_t(Disk.GetSectorSize());
    WriteWhole(Disk, 1, boot);
}

// Reads the directory cluster holding the file's entry into `cluster` and returns a pointer to the
// entry inside that buffer. `where` receives the cluster number, so that the caller can write the
// change back. It reads the disk, so it finds the entry only after Finish.
uint8_t* DosXeWriter::EntryBytes(const File& file, uint8_t* cluster, int& where)
{
    const Directory& d = Dirs.at(file.Dir);
    where = d.Clusters.at(size_t(file.Index / 5));
    ReadCluster(where, cluster);
    return cluster + 49 * (file.Index % 5);
}

void DosXeWriter::SetMapSlot(const File& file, int slot, int map)
{
    uint8_t cluster[256];
    int where;
    put16(EntryBytes(file, cluster, where) + 19 + 2 * slot, uint32_t(map));
    WriteCluster(where, cluster);
}

// A directory's entry keeps its first cluster where a file's entry keeps its first map. `dir`
// therefore describes the directory's own entry in its parent.
void DosXeWriter::SetDirFirst(const File& dir, int first) { SetMapSlot(dir, 0, first); }

void DosXeWriter::SetLength(const File& file, uint16_t full, uint8_t rest)
{
    uint8_t cluster[256];
    int where;
    uint8_t* e = EntryBytes(file, cluster, where);
    put16(e + 12, full);
    e[14] = rest;
    WriteCluster(where, cluster);
}

void DosXeWriter::SetDirLink(int c, int next)
{
    uint8_t cluster[256];
    ReadCluster(c, cluster);
    put16(cluster + 248, uint32_t(next));
    WriteCluster(c, cluster);
}

void DosXeWriter::SetMapEntry(int map, int index, int c)
{
    uint8_t cluster[256];
    ReadCluster(map, cluster);
    put16(cluster + 2 * index, uint32_t(c));
    WriteCluster(map, cluster);
}

// Leaves the position in bytes 254 and 255 as it was.
void DosXeWriter::SetLabel(int c, uint16_t sequence, uint16_t volume)
{
    uint8_t cluster[256];
    ReadCluster(c, cluster);
    put16(cluster + 250, sequence);
    put16(cluster + 252, volume);
    WriteCluster(c, cluster);
}

void DosXeWriter::SetBootByte(int offset, uint8_t value) { PokeSector(Disk, 1, offset, {value}); }

// ---------------------------------------------------------------- LiteDOS

LiteDosWriter::LiteDosWriter(ADisk& disk, int clusterSize) : Disk(disk), Cluster(clusterSize)
{
    const int size = disk.GetSectorSize();
    if (size != 128 && size != 256)
        throw std::runtime_error("builder: sectors must have 128 or 256 bytes");
    if (clusterSize < 1 || clusterSize > 64 || (clusterSize & (clusterSize - 1)))
        throw std::runtime_error("builder: LiteDOS clusters have 1, 2, 4, ... 64 sectors");
    // The system area is the aligned pair of clusters around sector 360: sectors 352 to 367 with
    // 8-sector clusters, 360 and 361 with single-sector ones.
    First = 360 - 360 % (2 * Cluster);
    Last = First + 2 * Cluster - 1;
    if (Last > disk.GetSectorCount())
        throw std::runtime_error("builder: the system area lies past the disk");
    // Cluster c starts at sector c x Cluster, so cluster 0 includes a sector 0 that does not exist
    // and is not given out. The last cluster may run past the disk; Write and Finish test for
    // that.
    Used.assign(size_t(disk.GetSectorCount() / Cluster) + 1, false);
    Used[0] = true;
    // Sector 1 is in cluster 1 when clusters have one sector and in cluster 0 otherwise.
    Used[size_t(1 / Cluster)] = true; // the boot sector
    Used[size_t(First / Cluster)] = Used[size_t(First / Cluster) + 1] = true;
}

// The directory runs from sector 361 to the end of the system area and then goes on at its start.
// With 8-sector clusters, indexes 0 to 6 are sectors 361 to 367 and index 7 is sector 352. Each
// sector holds eight entries, at either sector size.
int LiteDosWriter::DirSector(int slot) const
{
    const int index = slot / 8;
    return 361 + index <= Last ? 361 + index : First + (index - (Last - 360));
}

bool LiteDosWriter::ClusterUsed(int c) const { return Used[size_t(c)]; }

// Writes bytes 0 to 4 of the entry; the name from byte 5 on stays.
void LiteDosWriter::SetEntry(int slot, uint8_t flag, int count, int start)
{
    uint8_t sector[256];
    ReadWhole(Disk, DirSector(slot), sector);
    uint8_t* e = sector + 16 * (slot % 8);
    e[0] = flag;
    put16(e + 1, uint32_t(count));
    put16(e + 3, uint32_t(start));
    WriteWhole(Disk, DirSector(slot), sector);
}

int LiteDosWriter::AddEntry(uint8_t flag, const std::string& name, int count, int start)
{
    if (NextSlot >= Slots())
        throw std::runtime_error("builder: the directory is full");
    const int slot = NextSlot++;
    SetEntry(slot, flag, count, start);
    uint8_t sector[256];
    ReadWhole(Disk, DirSector(slot), sector);
    AtariName11(name, sector + 16 * (slot % 8) + 5);
    WriteWhole(Disk, DirSector(slot), sector);
    return slot;
}

// Sectors carry size - 3 data bytes and a three-byte trailer with link and count, so 300 bytes on
// 128-byte sectors take three: 125, 125 and 50. An empty file still gets one sector. Bit 2 of
// `flag` selects 16-bit links, and a clear bit 1 the DOS 1 count byte.
LiteDosWriter::Entry LiteDosWriter::Write(uint8_t flag, const std::string& name, const Bytes& data)
{
    const int size = Disk.GetSectorSize();
    const size_t per = size_t(size - 3);
    const size_t sectors = std::max<size_t>(1, (data.size() + per - 1) / per);
    Entry entry;
    // Whole clusters, each wholly on the disk, their sectors in order.
    while (entry.Sectors.size() < sectors) {
        while (
            NextCluster < int(Used.size()) &&
            (ClusterUsed(NextCluster) || (NextCluster + 1) * Cluster - 1 > Disk.GetSectorCount()))
            NextCluster++;
        if (NextCluster >= int(Used.size()))
            throw std::runtime_error("builder: the disk is full");
        // The whole cluster is taken even if the file ends inside it, so the next file starts in a
        // new cluster.
        Used[size_t(NextCluster)] = true;
        for (int s = 0; s < Cluster && entry.Sectors.size() < sectors; s++)
            entry.Sectors.push_back(NextCluster * Cluster + s);
        NextCluster++;
    }
    const bool wide = flag & 0x04;
    // Sectors are handed out in rising order, so testing the last one covers the whole file.
    if (!wide && entry.Sectors.back() > 1023)
        throw std::runtime_error("builder: past sector 1023 only 16-bit links reach");
    // The entry has to come first, since narrow links store its slot number in every sector.
    entry.Slot = AddEntry(flag, name, int(sectors), entry.Sectors[0]);
    const bool dos1 = !(flag & 0x02);
    for (size_t i = 0; i < sectors; i++) {
        uint8_t buffer[256] = {};
        const size_t at = i * per;
        const size_t n = at < data.size() ? std::min(per, data.size() - at) : 0;
        if (n)
            std::memcpy(buffer, data.data() + at, n);
        const bool last = i + 1 == sectors;
        const int next = last ? 0 : entry.Sectors[i + 1];
        // A narrow link shares its high byte with the slot: slot 5 and next sector 361 (0x169)
        // give 0x15 and 0x69. A wide link uses all eight bits for the sector. Zero ends the chain.
        buffer[size - 3] =
            wide ? uint8_t(next >> 8) : uint8_t(((entry.Slot & 0x3F) << 2) | ((next >> 8) & 3));
        buffer[size - 2] = uint8_t(next);
        buffer[size - 1] = uint8_t(n);
        // DOS 1 files on 128-byte sectors store a running sector number here, and in the last
        // sector bit 7 plus the byte count. At most 125 bytes fit, so the count stays clear of bit
        // 7.
        if (dos1 && size == 128)
            buffer[size - 1] = last ? uint8_t(0x80 | n) : uint8_t(i & 0x7F);
        WriteWhole(Disk, entry.Sectors[i], buffer);
    }
    return entry;
}

LiteDosWriter::Entry LiteDosWriter::AddFile(const std::string& name, const Bytes& data,
                                            bool wideLinks)
{
    return Write(wideLinks ? 0x46 : 0x42, name, data);
}

LiteDosWriter::Entry LiteDosWriter::AddDos1File(const std::string& name, const Bytes& data)
{
    return Write(0x40, name, data);
}

void LiteDosWriter::Finish()
{
    uint8_t boot[256];
    ReadWhole(Disk, 1, boot);
    boot[0] = 0;
    boot[1] = 1;
    put16(boot + 2, 0x0100);
    boot[6] = 0xA9; // code from byte 6 on (LDA #)
    WriteWhole(Disk, 1, boot);

    uint8_t vtoc[256];
    ReadWhole(Disk, 360, vtoc);
    std::memset(vtoc, 0, 10);
    // The low bits hold the cluster size minus one: 8-sector clusters give 0x47.
    vtoc[0] = uint8_t(0x40 + Cluster - 1);
    int total = int(Used.size()), freeCount = 0;
    const int bits = (Disk.GetSectorSize() - 10) * 8;
    for (int c = 0; c < total; c++) {
        // A cluster that runs past the disk is part of the total but is neither counted nor marked
        // as free.
        bool onDisk = (c + 1) * Cluster - 1 <= Disk.GetSectorCount();
        // Clearing the bit first removes whatever the sector held before. Here cluster 0 has bit 7
        // of byte 10, and clusters past the end of the map go into the counts alone.
        if (c < bits)
            vtoc[10 + c / 8] &= uint8_t(~(0x80 >> (c % 8)));
        if (onDisk && !Used[size_t(c)]) {
            freeCount++;
            if (c < bits)
                vtoc[10 + c / 8] |= uint8_t(0x80 >> (c % 8));
        }
    }
    put16(vtoc + 1, uint32_t(total));
    put16(vtoc + 3, uint32_t(freeCount));
    WriteWhole(Disk, 360, vtoc);
}

void LiteDosWriter::SetLinkBytes(int sector, uint8_t high, uint8_t low)
{
    PokeSector(Disk, sector, Disk.GetSectorSize() - 3, {high, low});
}

void LiteDosWriter::SetCountByte(int sector, uint8_t count)
{
    PokeSector(Disk, sector, Disk.GetSectorSize() - 1, {count});
}

void LiteDosWriter::SetVtocByte(int offset, uint8_t value)
{
    PokeSector(Disk, 360, offset, {value});
}

// ---------------------------------------------------------------- trees

Dos4Writer::Dos4Writer(ADisk& disk) : Disk(disk)
{
    const int count = disk.GetSectorCount(), size = disk.GetSectorSize();
    if (count == 720 && size == 128)
        DirFirst = 349, DirLast = 359, TableFirst = 360, TableBytes = 128;
    else if (count == 1040 && size == 128)
        DirFirst = 505, DirLast = 514, TableFirst = 515, TableBytes = 256;
    else if (count == 720 && size == 256)
        PerCluster = 3, DirFirst = 355, DirLast = 359, TableFirst = 360, TableBytes = 256;
    else if (count == 1440 && size == 256)
        DirFirst = 349, DirLast = 359, TableFirst = 360, TableBytes = 256;
    else
        throw std::runtime_error("builder: DOS 4 formats no such disk");
    const int tableLast = TableFirst + (TableBytes - 1) / size;
    // Collects the usable clusters in rising order. Number 0x80 is left out because byte 128 of a
    // long table holds its checksum; cluster numbers also index the table.
    for (int c = 8; c < 256; c++) {
        if (c == 0x80 || (c == 8 && size == 256))
            continue;
        const int first = FirstSector(c), last = first + PerCluster - 1;
        if (last > count)
            break;
        // The directory and the table adjoin, so one overlap test covers both. With 720 sectors of
        // 256 bytes it drops clusters 126 (sectors 355 to 357) and 127 (358 to 360).
        if (last >= DirFirst && first <= tableLast)
            continue; // the directory and the table
        Free.push_back(c);
    }
}

// Cluster 8 starts at sector 1. Numbers above 0x80 move down by one to close the gap: with three
// sectors per cluster, 0x7F starts at 358 and 0x81 at 361.
int Dos4Writer::FirstSector(int c) const
{
    return (c - 8 - (c > 0x80 ? 1 : 0)) * PerCluster + 1;
}

int Dos4Writer::Slots() const
{
    return (DirLast - DirFirst + 1) * (Disk.GetSectorSize() / 16);
}

// Empty data is refused because the entry stores the index of the last byte, which would not
// exist. In the last sector the bytes past the data keep their old contents.
Dos4Writer::File Dos4Writer::AddFile(const std::string& name, const Bytes& data, uint8_t status)
{
    if (data.empty())
        throw std::runtime_error("builder: DOS 4 writes no empty file");
    const int size = Disk.GetSectorSize(), cluster = ClusterBytes();
    const int clusters = int((data.size() + size_t(cluster) - 1) / size_t(cluster));
    if (NextFree + size_t(clusters) > Free.size())
        throw std::runtime_error("builder: the disk is full");
    File f;
    for (int i = 0; i < clusters; i++)
        f.Chain.push_back(Free[NextFree++]);
    for (size_t at = 0; at < data.size(); at += size_t(size)) {
        const int c = f.Chain[at / size_t(cluster)];
        const int sector = FirstSector(c) + int(at % size_t(cluster)) / size;
        const size_t n = std::min(data.size() - at, size_t(size));
        PokeSector(Disk, sector, 0, Bytes(data.begin() + long(at), data.begin() + long(at + n)));
    }
    // The last cluster: its full sectors in the table, the last byte's
    // index in the entry.
    const int rest = int(data.size()) - (clusters - 1) * cluster;
    for (size_t i = 0; i + 1 < f.Chain.size(); i++)
        Links.push_back({f.Chain[i], uint8_t(f.Chain[i + 1])});
    // With 768-byte clusters of 256-byte sectors, 1300 bytes leave 532 for the second cluster: the
    // table gets 531 / 256 = 2 and the entry gets last byte 19.
    Links.push_back({f.Chain.back(), uint8_t((rest - 1) / size)});
    f.Slot = AddEntry(status, name, clusters, (rest - 1) % size, f.Chain[0]);
    return f;
}

int Dos4Writer::AddEntry(uint8_t status, const std::string& name, int clusters, int lastByte,
                         int first)
{
    if (NextSlot >= Slots())
        throw std::runtime_error("builder: the directory is full");
    const int slot = NextSlot++;
    Bytes entry(16, 0);
    AtariName11(name, &entry[5]);
    PokeSector(Disk, DirFirst + slot / (Disk.GetSectorSize() / 16),
               16 * (slot % (Disk.GetSectorSize() / 16)), entry);
    // Fills in bytes 0 to 4, which the write above left at zero; the name begins at byte 5.
    SetEntry(slot, status, clusters, lastByte, first);
    return slot;
}

void Dos4Writer::SetEntry(int slot, uint8_t status, int clusters, int lastByte, int first)
{
    const int perSector = Disk.GetSectorSize() / 16;
    PokeSector(Disk, DirFirst + slot / perSector, 16 * (slot % perSector),
               {status, uint8_t(clusters), uint8_t(lastByte), uint8_t(first), 0});
}

void Dos4Writer::Finish()
{
    // The table is rebuilt from Links, so anything set in it earlier is lost.
    std::memset(Table, 0, sizeof Table);
    for (const auto& link : Links)
        Table[link.first] = link.second;
    // The free clusters, chained in order, ending with 0.
    Table[0] = Disk.GetSectorCount() == 1440 ? 'C' : 'R';
    // Byte 1 starts the chain of free clusters and byte 3 is their number. Clusters count from 8,
    // so their links do not reach these header bytes.
    Table[1] = NextFree < Free.size() ? uint8_t(Free[NextFree]) : 0;
    Table[3] = uint8_t(Free.size() - NextFree);
    for (size_t i = NextFree; i < Free.size(); i++)
        Table[Free[i]] = i + 1 < Free.size() ? uint8_t(Free[i + 1]) : 0;
    WriteTable();
}

void Dos4Writer::SetLink(int cluster, uint8_t value) { SetTableByte(cluster, value); }

// With `keepChecksum` the whole table is written again with a matching checksum, so on a 256-byte
// table a value set at offset 128 is replaced. Without it one byte changes on the disk and the
// checksum stays as it was.
void Dos4Writer::SetTableByte(int offset, uint8_t value, bool keepChecksum)
{
    Table[offset] = value;
    if (keepChecksum)
        WriteTable();
    else
        PokeSector(Disk, TableFirst + offset / Disk.GetSectorSize(),
                   offset % Disk.GetSectorSize(), {value});
}

void Dos4Writer::WriteTable()
{
    if (TableBytes > 128) {
        unsigned sum = 0;
        // The checksum covers bytes 0 to 127 and adds the carry back in: 0xF0 + 0x20 = 0x110
        // becomes 0x11. A 128-byte table has no room for one.
        for (int i = 0; i < 128; i++) {
            sum += Table[i];
            if (sum > 0xFF)
                sum -= 0xFF; // the carry goes round
        }
        Table[128] = uint8_t(sum);
    }
    const int size = Disk.GetSectorSize();
    // A 256-byte table takes two sectors of 128 bytes or one of 256.
    for (int at = 0; at < TableBytes; at += size)
        PokeSector(Disk, TableFirst + at / size, 0,
                   Bytes(Table + at, Table + at + std::min(size, TableBytes - at)));
}

// Follows `path` one name at a time, searching the siblings in `list` and then the children of the
// match. The first node with a matching name decides; later ones of the same name are not tried.
// Returns null when a part is not found.
FsNode* FindNode(FsNode* list, const std::string& path)
{
    const size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    for (FsNode* n = list; n; n = n->Next)
        if (n->Name == head)
            return slash == std::string::npos ? n : FindNode(n->Child, path.substr(slash + 1));
    return nullptr;
}

// Returns whatever reached the memory file, even when the extraction reports a failure; `result`
// may be null if the caller does not need the code.
Bytes ExtractBytes(CFs& fs, FsNode* node, int* result)
{
    CBufferFile file;
    const int r = fs.ExtractTo(file, node, "/test/FILE");
    if (result)
        *result = r;
    return Bytes(file.Bytes(), file.Bytes() + file.GetLength());
}
