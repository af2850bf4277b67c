// Basic pieces of the image builder: an in-memory disk, scratch folders and
// whole-file helpers, and a binary load file writer.
#pragma once
#include "database/dbwriter.h"
#include "disk/disk.h"

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A sector store with no image format of its own, for feeding readers.
class CMemDisk : public ADisk {
public:
    CMemDisk() {}
    CMemDisk(int sectors, int sectorSize, const char* path = "/images/TEST.ATR");
    int Load(const char*, int, int) override { return 0; }
    int LoadFile(CGenFile&, const char*, int, int) override { return 0; }
    int Save(const char*, int) override { return 0; }

    // Writes `data` (padded with zeros) into the slot of `sector`.
    void Put(int sector, const Bytes& data);
    void Put(int sector, int offset, const Bytes& data);
    uint8_t* Slot(int sector) { return const_cast<uint8_t*>(SectorData(sector)); }
};

// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return Path; }
    std::string operator/(const std::string& name) const { return Path + "/" + name; }

private:
    std::string Path;
};

void WriteBytes(const std::string& path, const Bytes& data);
Bytes ReadBytes(const std::string& path);
bool PathExists(const std::string& path);
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);
// Names of the entries of a folder ("." and ".." left out), sorted.
std::vector<std::string> ListDir(const std::string& path);

// A binary load file: the 0xFFFF header, then each segment's start, end and
// data.
struct Segment {
    uint16_t Start;
    Bytes Data;
};
Bytes BinaryLoadFile(const std::vector<Segment>& segments);
// The 64 KB memory image of a binary load file of one pass: every segment
// copied, the run vector cleared.
Bytes MemoryImage(const Bytes& file);

// Deterministic filler bytes.
Bytes Pattern(size_t length, uint32_t seed);

// 16 MD5 bytes of a byte run.
std::string Md5Hex(const Bytes& data);

// A database entry naming the given bytes.
DbEntry EntryFor(const Bytes& data, const std::string& name, uint32_t categories = kCatGame,
                 const std::string& description = "");
