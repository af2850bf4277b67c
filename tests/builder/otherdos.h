// Writers that lay out the other Atari DOS filesystems on a formatted disk:
// DOS 3 (1 KB clusters chained through a table), DOS XE (a tree of
// directories, files listed by map clusters) and LiteDOS (DOS 2 chains on a
// disk allocated in clusters), with handles to damage what they wrote.
//
//     CMemDisk disk(1040, 128);
//     Dos3Writer w(disk);
//     w.AddFile("GAME.COM", bytes);
//     w.Finish();
//
// Space is handed out in ascending order; a writer that runs out of room, or
// is asked for something the layout cannot hold, throws std::runtime_error.
// Damage helpers are meant to be called after Finish.
#pragma once
#include "builder/builder.h"
#include "fs/fs.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Writes `bytes` into `sector` from `offset` on, the rest of it kept.
void PokeSector(ADisk& disk, int sector, int offset, const Bytes& bytes);

// DOS 3: 128-byte sectors, nine boot sectors, directory in sectors 16-23
// (slot 0 the header), cluster table in sector 24, cluster c = sectors
// 25 + 8c to 32 + 8c.
class Dos3Writer {
public:
    struct File {
        int Slot = 0;
        std::vector<int> Chain; // clusters in order
    };

    explicit Dos3Writer(ADisk& disk);
    // A file (status 0xC0 unless given); one of 0 bytes still owns a cluster.
    File AddFile(const std::string& name, const Bytes& data, uint8_t status = 0xC0);
    // An entry with any fields; nothing else is written. Returns its slot.
    int AddEntry(uint8_t status, const std::string& name, int clusters, int first, uint16_t length);
    // Writes the boot sector count, the header and the cluster table.
    void Finish();

    int Clusters() const { return ClusterCount; }
    // Damage.
    void SetLink(int cluster, uint8_t value); // the table byte of `cluster`
    void SetEntry(int slot, uint8_t status, int clusters, int first, uint16_t length);
    void SetHeaderCount(uint8_t clusters);

private:
    void WriteEntry(int slot, uint8_t status, const std::string* name, int clusters, int first,
                    uint16_t length);
    void WriteTable();

    ADisk& Disk;
    int ClusterCount;
    int NextSlot = 1;
    uint8_t Table[128];
};

// DOS XE: 256-byte clusters (one sector of 256 bytes, or sectors 2c and 2c+1
// of 128 bytes), VTOC in cluster 4, main directory from cluster 5.
class DosXeWriter {
public:
    static constexpr int kMainDir = 5;
    static constexpr uint16_t kVolume = 0x4D2;

    struct File {
        int Dir = kMainDir;    // first cluster of the directory holding it
        int Index = 0;         // entry number in that directory
        uint16_t Sequence = 0; // its file number
        std::vector<int> Maps; // map clusters in order
        std::vector<int> Data; // data clusters in order
    };

    explicit DosXeWriter(ADisk& disk);
    File AddFile(const std::string& name, const Bytes& data, int dir = kMainDir);
    // A subdirectory entry in `parent`; returns the new directory's first
    // cluster, the handle for AddFile and MkDir.
    int MkDir(const std::string& name, int parent = kMainDir);
    // Writes every directory, the VTOC and the boot sector.
    void Finish();

    // The directory clusters of `dir` in order, after Finish.
    const std::vector<int>& DirClusters(int dir) const { return Dirs.at(dir).Clusters; }
    int TotalClusters() const { return Total; }

    // Damage.
    void SetDirLink(int cluster, int next);               // bytes 248-249 of a directory cluster
    void SetMapSlot(const File& file, int slot, int map); // one of the entry's twelve
    void SetDirFirst(const File& dir, int first);         // a subdirectory's first cluster
    void SetMapEntry(int map, int index, int cluster);
    void SetLabel(int cluster, uint16_t sequence, uint16_t volume);
    void SetLength(const File& file, uint16_t full, uint8_t rest);
    void SetBootByte(int offset, uint8_t value);

private:
    struct Entry {
        uint8_t Bytes[49];
    };
    struct Directory {
        uint16_t Sequence = 0;
        std::vector<Entry> Entries;
        std::vector<int> Clusters;
    };
    int Allocate();
    void ReadCluster(int c, uint8_t* buffer);
    void WriteCluster(int c, const uint8_t* buffer);
    void Label(uint8_t* cluster, uint16_t sequence, uint16_t position);
    uint8_t* EntryBytes(const File& file, uint8_t* cluster, int& where);
    Entry& NewEntry(int dir, uint8_t status, const std::string& name, int& index);

    ADisk& Disk;
    int Total;
    int NextFree = kMainDir + 1;
    uint16_t NextSequence = 1;
    std::vector<bool> Used;
    std::map<int, Directory> Dirs;
};

// LiteDOS: one boot sector, VTOC in sector 360 naming the cluster size, the
// directory in the rest of the two clusters around it, files as DOS 2 sector
// chains placed cluster by cluster.
class LiteDosWriter {
public:
    struct Entry {
        int Slot = 0;
        std::vector<int> Sectors;
    };

    // `clusterSize` is 1, 2, 4, ... 64 sectors.
    LiteDosWriter(ADisk& disk, int clusterSize);
    // A DOS 2 file (flag 0x42; with `wideLinks` 0x46: 16-bit links, no file
    // numbers).
    Entry AddFile(const std::string& name, const Bytes& data, bool wideLinks = false);
    // A DOS 1 file (flag 0x40), counted the DOS 1 way.
    Entry AddDos1File(const std::string& name, const Bytes& data);
    // An entry with any fields; nothing else is written. Returns its slot.
    int AddEntry(uint8_t flag, const std::string& name, int count, int start);
    // Writes the boot sector and the VTOC.
    void Finish();

    int Slots() const { return 8 * (2 * Cluster - 1); }
    // The sector holding directory slot `slot`.
    int DirSector(int slot) const;

    // Damage.
    void SetLinkBytes(int sector, uint8_t high, uint8_t low);
    void SetCountByte(int sector, uint8_t count);
    void SetEntry(int slot, uint8_t flag, int count, int start);
    void SetVtocByte(int offset, uint8_t value);

private:
    Entry Write(uint8_t flag, const std::string& name, const Bytes& data);
    bool ClusterUsed(int c) const;

    ADisk& Disk;
    int Cluster;
    int First, Last; // the system area
    int NextSlot = 0;
    int NextCluster = 1;
    std::vector<bool> Used; // by cluster
};

// DOS 4 on the four disks it formats: 720 x 128, 1040 x 128, 720 x 256 and
// 1440 x 256 sectors. Clusters of 6 sectors (3 of 256 bytes on a
// double-density disk), numbered from 8 (not 8 on 256-byte sectors), none
// numbered 0x80; the directory and the table ("VTOC") in the clusters
// before the disk's middle. Clusters are handed out in ascending order.
class Dos4Writer {
public:
    struct File {
        int Slot = 0;
        std::vector<int> Chain; // clusters in order
    };

    explicit Dos4Writer(ADisk& disk);
    // A file of at least one byte (status 0x40 unless given).
    File AddFile(const std::string& name, const Bytes& data, uint8_t status = 0x40);
    // An entry with any fields; nothing else is written. Returns its slot.
    int AddEntry(uint8_t status, const std::string& name, int clusters, int lastByte, int first);
    // Writes the table: its header, every file's chain, the free chain and
    // (on a two-page table) the checksum.
    void Finish();

    int Slots() const;
    int ClusterBytes() const { return PerCluster * Disk.GetSectorSize(); }
    // The first sector of cluster `c`.
    int FirstSector(int c) const;
    // Every cluster a file may have, in order.
    const std::vector<int>& Usable() const { return Free; }

    // Damage, after Finish (the checksum is kept right unless said).
    void SetLink(int cluster, uint8_t value);
    void SetEntry(int slot, uint8_t status, int clusters, int lastByte, int first);
    void SetTableByte(int offset, uint8_t value, bool keepChecksum = true);

private:
    void WriteTable();

    ADisk& Disk;
    int PerCluster = 6;
    int DirFirst = 0, DirLast = 0, TableFirst = 0, TableBytes = 0;
    int NextSlot = 0;
    size_t NextFree = 0;
    std::vector<int> Free; // usable clusters, ascending
    uint8_t Table[256] = {};
    std::vector<std::pair<int, uint8_t>> Links; // cluster, table value
};

// The node at `path` ("SUB/FILE.COM") under `list`, or null.
FsNode* FindNode(FsNode* list, const std::string& path);
// What the reader writes for `node`, extracted into memory; `result` gets
// ExtractTo's result.
Bytes ExtractBytes(CFs& fs, FsNode* node, int* result = nullptr);
