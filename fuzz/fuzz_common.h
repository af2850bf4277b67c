// Shared pieces of the fuzz targets: a sector store made from the input, a
// reader run the way the engine runs it, and a quiet run context.
#pragma once
#include "archive/tempdir.h"
#include "database/database.h"
#include "engine/engine.h"
#include "file/memfile.h"
#include "fs/fs.h"
#include "run/settings.h"
#include "walk/walk.h"

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class FuzzDisk : public ADisk {
public:
    int Load(const char*, int, int) override { return 0; }
    int LoadFile(CGenFile&, const char*, int, int) override { return 0; }
    int Save(const char*, int) override { return 0; }
};

// Input layout: byte 0 bit 0 = 256-byte sectors; bytes 1-2 the sector count
// (little-endian, at most 4096 + 720); then records of a 16-bit sector
// number followed by one sector of data. Sparse records let small inputs
// reach the directory sectors of large disks.
inline bool DiskFromInput(const uint8_t* data, size_t size, FuzzDisk& disk)
{
    if (size < 3)
        return false;
    int sectorSize = (data[0] & 1) ? 256 : 128;
    int count = (data[1] | (data[2] << 8)) % (4096 + 721);
    DiskGeometry g;
    ADisk::MakeGeometry(count, sectorSize, g);
    if (!disk.Format(g))
        return false;
    disk.Path = "/fuzz/IMAGE.ATR";
    size_t p = 3;
    uint8_t sector[256];
    while (p + 2 <= size) {
        int n = data[p] | (data[p + 1] << 8);
        p += 2;
        size_t take = size - p < size_t(sectorSize) ? size - p : size_t(sectorSize);
        std::memset(sector, 0, sizeof sector);
        std::memcpy(sector, data + p, take);
        p += take;
        disk.WriteSector(n, sector);
    }
    return true;
}

class NullSink : public LineSink {
public:
    void Emit(const std::string&, bool, bool) override {}
};

inline TempFolder& FuzzTemp()
{
    static TempFolder temp;
    return temp;
}

// Writes the input to the target's one file in the temporary folder (the
// same name every run) and returns its path, or nullptr when it cannot.
inline const char* InputAsFile(const uint8_t* data, size_t size)
{
    static std::string path;
    if (path.empty() && !FuzzTemp().NewName(path))
        return nullptr;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return nullptr;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path.c_str();
}

// The whole identification of one file as a real run makes it: the input is
// the one file of a folder, so the folder walk reads and digests it ahead
// and hands its disks over. Every lookup is made (-crc -report, and
// -thorough), so every digest is made, remembered and handed over; without
// `everyDigest`, a database's CRC index rules lookups out as in a plain run.
inline void IdentifyInFolder(const Database& db, const uint8_t* data, size_t size,
                             bool everyDigest = true)
{
    std::string folder;
    if (!FuzzTemp().NewName(folder) || mkdir(folder.c_str(), 0700) != 0)
        return;
    const std::string path = folder + "/fuzz.bin";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        NullSink sink;
        RunSettings settings;
        settings.Thorough = true;
        settings.Crc = everyDigest;
        settings.Report = everyDigest;
        RunContext ctx(settings, db, sink, FuzzTemp());
        WalkPath(ctx, "fuzz", folder);
        unlink(path.c_str());
    }
    rmdir(folder.c_str());
}

// Mounts, walks the whole tree and extracts every leaf into memory, as the
// engine does.
inline void WalkAndExtract(CFs& fs, FsNode* node, int depth = 0)
{
    for (; node; node = node->Next) {
        if (node->Child) {
            WalkAndExtract(fs, node->Child, depth + 1);
            continue;
        }
        CBufferFile file;
        fs.ExtractTo(file, node, "/fuzz/FILE");
    }
}

template <class Reader> int FuzzReader(const uint8_t* data, size_t size)
{
    FuzzDisk disk;
    if (!DiskFromInput(data, size, disk))
        return 0;
    Reader fs;
    if (fs.Mount(&disk) && fs.GetRoot())
        WalkAndExtract(fs, fs.GetRoot());
    fs.Unmount();
    return 0;
}
