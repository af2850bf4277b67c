/*
 * Keeps a whole disk as one zeroed block in which sector k starts at (k - 1) * sector size. Format
 * has to succeed before there are sectors to read or write; the reading calls then find their
 * bytes through SectorData, where null means no such sector. On top of this store lies what the
 * image formats share: opening a host file for LoadFile, packing sectors with 128-byte boot
 * sectors, and deriving a geometry from a sector count.
 */
#include "disk/disk.h"

#include "file/file.h"

#include <cstdlib>
#include <cstring>

CDisk::~CDisk() { std::free(Data); }

// The old contents go first, so a refused call leaves a disk without sectors, while Geometry keeps
// its earlier values.
int CDisk::Format(const DiskGeometry& geometry)
{
    std::free(Data);
    Data = nullptr;
    SectorCount = 0;
    DataSize = 0;
    // Each factor is checked on its own so that the products below can neither
    // overflow nor turn two negative fields into a positive count.
    const int64_t sides = geometry.Sides, tracks = geometry.Tracks;
    const int64_t perTrack = geometry.SectorsPerTrack, size = geometry.SectorSize;
    int64_t count = 0, bytes = 0;
    bool fits = sides >= 0 && tracks >= 0 && perTrack >= 0 && size >= 0;
    if (fits) {
        // Two factors below 2^31 fit in 64 bits, and the check after each step keeps that true for
        // the next: 1 * 40 = 40, * 18 = 720, * 256 = 184320 bytes.
        count = sides * tracks;
        fits = count <= INT32_MAX;
    }
    if (fits) {
        count *= perTrack;
        fits = count <= INT32_MAX;
    }
    if (fits) {
        bytes = count * size;
        fits = bytes <= INT32_MAX;
    }
    if (!fits) {
        SetMessage("DISK: Can't format - Not enough memory!");
        return 0;
    }
    // A zero factor is accepted: Data stays null, and sector access is refused even if SectorCount
    // is positive.
    if (bytes > 0) {
        Data = static_cast<uint8_t*>(std::calloc(size_t(bytes), 1));
        if (!Data) {
            SetMessage("DISK: Can't format - Not enough memory!");
            return 0;
        }
    }
    Geometry = geometry;
    SectorCount = int32_t(count);
    DataSize = int32_t(bytes);
    return 1;
}

const uint8_t* CDisk::SectorData(int sector) const
{
    if (sector < 1 || sector > SectorCount || !Data)
        return nullptr;
    return Data + size_t(sector - 1) * size_t(Geometry.SectorSize);
}

int CDisk::ReadSector(void* buffer, int sector)
{
    const uint8_t* slot = SectorData(sector);
    if (!slot) {
        SetMessage("DISK: Reading non-existent sector: %04X", unsigned(sector));
        return 0;
    }
    std::memcpy(buffer, slot, size_t(Geometry.SectorSize));
    return 1;
}

// Copies a full slot, so the buffer must hold the whole sector size even for sectors 1 to 3.
int CDisk::WriteSector(int sector, const void* buffer)
{
    if (sector < 1 || sector > SectorCount || !Data) {
        SetMessage("DISK: Writing non-existent sector: %04X", unsigned(sector));
        return 0;
    }
    std::memcpy(Data + size_t(sector - 1) * size_t(Geometry.SectorSize), buffer,
                size_t(Geometry.SectorSize));
    return 1;
}

int ADisk::LoadHostFile(const char* tag, const char* path, int repair, int automatic)
{
    CFile file;
    if (!file.Open(path)) {
        SetMessage("%s: Can't open '%s'", tag, path);
        return 0;
    }
    return LoadFile(file, path, repair, automatic);
}

int ADisk::SaveFile(CGenFile&)
{
    SetMessage("DISK: This image format is not written to memory!");
    return 0;
}

// Sectors before a missing one are already in the buffer on failure; a count of 0 succeeds and
// copies nothing.
int ADisk::ReadSectors(void* buffer, int first, int count)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const int64_t end = int64_t(first) + count; // no int overflow near INT_MAX
    for (int64_t s = first; s < end; s++) {
        const uint8_t* slot = SectorData(int(s));
        if (!slot) {
            SetMessage("DISK: Reading non-existent sector: %04X", unsigned(s));
            return 0;
        }
        // Boot sectors always take 128 bytes of the buffer; a slot narrower
        // than that (only a hand-built disk has one) is padded with zeros.
        int n = s <= 3 ? 128 : GetSectorSize();
        // With 256-byte sectors, sector 2 gives n = 128 and take = 128; with 64-byte slots take is
        // 64 and 64 zeros follow.
        int take = n < GetSectorSize() ? n : GetSectorSize();
        std::memcpy(out, slot, size_t(take));
        if (take < n)
            std::memset(out + take, 0, size_t(n - take));
        out += n;
    }
    return 1;
}

int ADisk::GetBootSectorCount() const
{
    const uint8_t* s1 = SectorData(1);
    if (!s1 || GetSectorSize() < 2)
        return 0;
    return s1[1];
}

// Matches what ReadBootArea stores: 5 boot sectors of a 256-byte disk need 384 + 2 * 256 = 896
// bytes.
int ADisk::GetBootAreaSize() const
{
    int n = GetBootSectorCount();
    return n <= 3 ? n * 128 : 384 + (n - 3) * GetSectorSize();
}

int ADisk::ReadBootArea(void* buffer) { return ReadSectors(buffer, 1, GetBootSectorCount()); }

void ADisk::MakeGeometry(int sectorCount, int sectorSize, DiskGeometry& out)
{
    out.Sides = 1;
    if (sectorCount == 720 && (sectorSize == 128 || sectorSize == 256)) {
        out.Tracks = 40;
        out.SectorsPerTrack = 18;
    } else if (sectorCount == 1040) {
        out.Tracks = 40;
        out.SectorsPerTrack = 26;
    } else {
        // Other sizes become one long track, so the product of the factors still equals
        // sectorCount.
        out.Tracks = 1;
        out.SectorsPerTrack = sectorCount;
    }
    out.SectorSize = sectorSize;
}

int ADisk::IsBlank(const void* buffer, int length)
{
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    for (int i = 0; i < length; i++)
        if (p[i])
            return 0;
    return 1;
}
