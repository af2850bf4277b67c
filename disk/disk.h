// disk/: the sector store and the image formats that load it, one file pair
// per format. It may use file/.
//
// The sector store: one whole Atari disk in memory, sectors numbered from 1.
// Every sector has a slot of the disk's sector size, the three 128-byte boot
// sectors of a double-density disk included (their data is the first half).
#pragma once
#include "disk/obj.h"
#include "file/genfile.h"

#include <cstdint>
#include <string>

struct DiskGeometry {
    int32_t Sides = 0;
    int32_t Tracks = 0;
    int32_t SectorsPerTrack = 0;
    int32_t SectorSize = 0;
};

// Atari sector numbers are 16-bit: a larger "disk" is not one.
constexpr int kMaxSectors = 65535;

class CDisk : public CObj {
public:
    DiskGeometry Geometry;
    int32_t SectorCount = 0;
    uint8_t* Data = nullptr;
    int32_t DataSize = 0;
    std::string Path;
    // Why the image is damaged, when its loader kept what it could read
    // (empty for a sound image).
    std::string Damage;
    // Copies of sectors the image keeps beside the disk (a PRO image's
    // phantom records), said with -verbose; -1 for a format that keeps none.
    int32_t Phantoms = -1;

    CDisk() {}
    ~CDisk() override;
    CDisk(const CDisk&) = delete;
    CDisk& operator=(const CDisk&) = delete;

    int Format(const DiskGeometry& geometry);
    int ReadSector(void* buffer, int sector);
    int WriteSector(int sector, const void* buffer);

    int GetSectorCount() const { return SectorCount; }
    int GetSectorSize() const { return Geometry.SectorSize; }
    const DiskGeometry& GetGeometry() const { return Geometry; }
    const char* GetPath() const { return Path.c_str(); }

    // Direct read-only view of a sector's slot, or null when it does not exist.
    const uint8_t* SectorData(int sector) const;

    virtual int Load(const char* path, int repair, int automatic) = 0;
    virtual int Save(const char* path, int overwrite) = 0;
};

class ADisk : public CDisk {
public:
    // Loads from an already open file; `path` is what Load would have opened.
    // The engine hands over the bytes it has already read for the digest.
    virtual int LoadFile(CGenFile& file, const char* path, int repair, int automatic) = 0;

    // Writes the image to an open file (the engine keeps images it builds in
    // memory). Formats that are never written that way refuse.
    virtual int SaveFile(CGenFile& file);

    // Load of a host file: opens it ("<tag>: Can't open '...'" when it can't
    // be) and hands it to LoadFile.
    int LoadHostFile(const char* tag, const char* path, int repair, int automatic);

    int ReadSectors(void* buffer, int first, int count);
    int GetBootSectorCount() const;
    int GetBootAreaSize() const;
    int ReadBootArea(void* buffer);

    static void MakeGeometry(int sectorCount, int sectorSize, DiskGeometry& out);
    static int IsBlank(const void* buffer, int length);
};
