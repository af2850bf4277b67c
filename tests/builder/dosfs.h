// Writers that lay out DOS 2, MyDOS and SpartaDOS filesystems on a formatted
// disk (a CMemDisk or any ADisk), and handles to damage what they wrote.
//
//     CMemDisk disk(720, 128);
//     Dos2Writer w(disk);
//     w.AddFile("GAME.COM", bytes);
//     w.Finish();
//
// Files are written to the disk at once; Finish writes what depends on the
// whole layout (the VTOC of DOS 2 and MyDOS; directories and the boot area of
// SpartaDOS). The damage helpers work on the sectors the writers report and
// are meant to be called after Finish. Sectors are handed out in ascending
// order from sector 4 on; a writer that runs out of room, or is asked for
// something the layout cannot hold, throws std::runtime_error.
#pragma once
#include "builder/builder.h"
#include "fs/fs.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Splits "NAME.EXT" at its last "." into the 11 space-padded bytes of an
// Atari directory name (longer parts are cut). Bytes are taken as they are,
// so inverse-video or odd characters can be given directly.
void AtariName11(const std::string& name, uint8_t out[11]);

// A whole sector slot (256 bytes, zero past the disk's sector size) read or
// written; a sector the disk does not have throws.
void ReadWhole(ADisk& disk, int sector, uint8_t* buffer);
void WriteWhole(ADisk& disk, int sector, const uint8_t* buffer);

// DOS 2 and MyDOS: 16-byte directory entries in eight-sector directories,
// files as chains of sectors whose last three bytes are the link (file number
// and next sector) and the count of data bytes. Use Dos2Writer or MyDosWriter.
class LinkedDosWriter {
public:
    static constexpr int kMainDir = 361; // first sector of the main directory

    // One directory entry as written.
    struct Entry {
        int Dir = kMainDir;       // first sector of the directory holding it
        int Slot = 0;             // 0..63 within that directory
        int Start = 0;            // first sector field
        int Count = 0;            // sector count field
        std::vector<int> Sectors; // the data sectors in chain order (empty for raw entries)
    };

    virtual ~LinkedDosWriter() = default;

    // A file in the next free slot of `dir` (MyDOS: a directory from MkDir; DOS 2:
    // the main directory only). A file of 0 bytes gets one sector of 0 bytes.
    Entry AddFile(const std::string& name, const Bytes& data, int dir = kMainDir);
    // A file as DOS 1 writes it (flag 0x40): on 128-byte sectors the last
    // byte of each full sector is its position in the file, and only the
    // last sector has bit 7 and a count there.
    Entry AddDos1File(const std::string& name, const Bytes& data, int dir = kMainDir);
    // A deleted file (flag 0x80): its chain is written, the entry marked deleted.
    Entry AddDeleted(const std::string& name, const Bytes& data, int dir = kMainDir);
    // An entry with any flag, count and first sector; nothing else is written.
    Entry AddEntry(uint8_t flag, const std::string& name, int count, int start, int dir = kMainDir);
    // Writes a plain DOS 2 boot record and the VTOC (sector 360; its bitmap as
    // far as one sector holds it). The readers read neither.
    void Finish();

    // Damage. Each rewrites one field of a data sector or an entry.
    void SetNext(int sector, int next);                       // link, keeping the file number bits
    void SetLinkBytes(int sector, uint8_t high, uint8_t low); // bytes S-3 and S-2 as given
    void SetCountByte(int sector, uint8_t count);             // byte S-1
    void SetFileNumber(int sector, int number);               // bits 7-2 of byte S-3
    void SetEntry(const Entry& entry, uint8_t flag, int count, int start);
    // A chain that loops: the file's last sector loses its end mark and links
    // back to its sector `backTo` (an index into Sectors), and the entry
    // claims `count` sectors.
    void LoopChain(const Entry& entry, size_t backTo, int count = 65535);

    // A free sector (marked used), for tests that write sectors of their own.
    int Allocate();
    // `n` consecutive free sectors, first one returned.
    int AllocateRun(int n);

protected:
    LinkedDosWriter(ADisk& disk, bool myDos);
    int MakeDir(const std::string& name, int parent);

private:
    int NextSlot(int dir);
    void WriteEntry(int dir, int slot, uint8_t flag, const std::string* name, int count, int start);
    Entry WriteFile(uint8_t flag, const std::string& name, const Bytes& data, int dir,
                    bool dos1 = false);
    uint8_t LinkHigh(int fileNumber, int next) const;
    bool Reserved(int sector) const;

    ADisk& Disk;
    bool MyDos;
    int MaxSector; // highest sector a link can reach
    int NextFree = 4;
    std::vector<bool> Used;   // by sector number
    std::map<int, int> Slots; // directory -> next free slot
};

// DOS 2: one directory of 64 files in sectors 361-368, 10-bit links with the
// file's slot as file number. Sectors above 1023 are never used.
class Dos2Writer : public LinkedDosWriter {
public:
    explicit Dos2Writer(ADisk& disk) : LinkedDosWriter(disk, false) {}
};

// MyDOS: DOS 2 plus subdirectories. Links are 10 bits with the slot as file
// number on disks up to 943 sectors (so such disks also read as DOS 2 when
// they have no subdirectories), 13 bits without a file number from 944 on.
class MyDosWriter : public LinkedDosWriter {
public:
    explicit MyDosWriter(ADisk& disk) : LinkedDosWriter(disk, true) {}
    // A subdirectory entry (flag 0x10, 8 sectors) in `parent`; returns the new
    // directory's first sector, the handle for AddFile and MkDir.
    int MkDir(const std::string& name, int parent = kMainDir) { return MakeDir(name, parent); }
};

// SpartaDOS: boot area in sectors 1-3, files listed by chains of sector maps,
// directories as files of 23-byte entries.
class SpartaWriter {
public:
    static constexpr int kMainDir = 0; // handle of the main directory

    // Where a file's (or a directory's) sectors went.
    struct File {
        int Map = 0; // first sector map
        uint32_t Length = 0;
        std::vector<int> Maps; // the map chain in order
        std::vector<int> Data; // the data sectors in order
    };

    // `fsSectorSize` is the sector size written to the boot area: 128, or
    // 256 on a disk of 256-byte sectors; 0 takes the disk's. Data is cut into
    // pieces of that size. (A declared size larger than the disk's is damage:
    // make it with SetBootByte(31, 0x00).)
    explicit SpartaWriter(ADisk& disk, int fsSectorSize = 0);

    // A file entry (status 0x08 unless given) in `dir`.
    File AddFile(const std::string& name, const Bytes& data, int dir = kMainDir,
                 uint8_t status = 0x08);
    // A subdirectory entry (status 0x28) in `parent`; returns the new
    // directory's handle (its first map sector) for AddFile, MkDir, AddEntry.
    int MkDir(const std::string& name, int parent = kMainDir);
    // An entry with any status, first map and length; nothing else is written.
    void AddEntry(int dir, uint8_t status, const std::string& name, int map, uint32_t length);
    // Map sectors that list exactly `data` (no entry is made): for directories
    // and files put together by hand.
    File AddMaps(const std::vector<int>& data);
    // Writes every directory and the boot area; call it once, after the last entry.
    void Finish();

    int MainDir() const { return MainMap; } // the main directory's first map
    const File& Dir(int dir) const;         // a directory's layout, after Finish

    // Damage.
    void SetNextMap(int map, int next);
    void SetMapEntry(int map, int index, int sector);
    void SetBootByte(int offset, uint8_t value);

    int Allocate(); // a free sector (marked used)
    int PerMap() const { return FsSize == 128 ? 62 : 126; }

private:
    struct DirEntry {
        uint8_t Status;
        std::string Name;
        int Map;
        uint32_t Length;
        int SubDir; // handle of a directory made by MkDir, else -1
    };
    struct Directory {
        int Parent = 0;
        std::string Name;
        std::vector<DirEntry> Entries;
        File Layout;
    };
    int Resolve(int dir) const;
    void WriteData(File& file, const Bytes& data, int firstMap);
    void ReadSlot(int sector, uint8_t* buffer);
    void WriteSlot(int sector, const uint8_t* buffer);

    ADisk& Disk;
    int FsSize;
    int MainMap;
    int NextFree = 4;
    int UsedCount = 3;
    std::map<int, Directory> Dirs; // by first map sector
};

// A tree as one line of text, for comparing in tests: names in list order
// separated by spaces, a node's children in brackets after its name, and a
// "/" after a directory node that has none ("A.COM SUB[B.COM] EMPTY/").
std::string DescribeTree(const FsNode* list);
// Every node reachable from `list`, and the number of list levels (0 for none).
int CountNodes(const FsNode* list);
int TreeDepth(const FsNode* list);
