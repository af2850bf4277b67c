// SCP image: magic FD FD, size code, tracks, sectors per track, a map naming
// the sector of each stored record, then the records. The first three slots
// of track 0 hold 128-byte records whatever sector they name.
#include "disk/scp.h"

#include "disk/imageio.h"
#include "file/bytes.h"
#include "file/file.h"

#include <cstdlib>
#include <cstring>

int CScp::Load(const char* path, int repair, int automatic)
{
    return LoadHostFile("SCP", path, repair, automatic);
}

bool CScp::MayLoad(const uint8_t* head, int64_t headLength, int64_t)
{
    return headLength >= 2 && le16(head) == 0xFDFD;
}

int CScp::LoadFile(CGenFile& file, const char* path, int, int)
{
    Path = path;
    uint8_t header[5];
    int got = 0;
    file.Seek(0, 0);
    if (!file.Read(header, 5, &got) || got < 0)
        got = 0;
    if (got < 2 || le16(header) != 0xFDFD) {
        SetMessage("SCP: File '%s' is not an SCP file!", path);
        return 0;
    }
    if (got < 5) {
        SetMessage("SCP: Image broken!");
        return 0;
    }
    const int code = header[2], tracks = header[3], perTrack = header[4];
    if (code != 0x00 && code != 0x80) {
        SetMessage("SCP: Invalid sector size: %02X", unsigned(code));
        return 0;
    }
    if (tracks == 0 || perTrack == 0) {
        SetMessage("SCP: Image has no sectors (%d tracks of %d sectors)!", tracks, perTrack);
        return 0;
    }
    const int size = code == 0x80 ? 128 : 256;
    DiskGeometry geometry{1, tracks, perTrack, size};
    if (!Format(geometry))
        return 0;
    const int mapSize = tracks * perTrack;
    uint8_t* map = static_cast<uint8_t*>(std::malloc(size_t(mapSize)));
    if (!map) {
        SetMessage("SCP: Not enough memory for sector table!");
        return 0;
    }
    int ok = 1;
    if (!file.Read(map, mapSize, &got) || got != mapSize) {
        SetMessage("SCP: Can't read sector table!");
        ok = 0;
    }
    // Records are read in map order; the short boot records come first, so
    // the upper half of their slots stays zero.
    uint8_t record[256];
    std::memset(record, 0, sizeof record);
    for (int t = 0; ok && t < tracks; t++) {
        for (int j = 0; ok && j < perTrack; j++) {
            const int e = map[t * perTrack + j];
            if (!e)
                continue;
            const int length = t == 0 && j <= 2 ? 128 : size;
            if (!file.Read(record, length, &got) || got != length) {
                SetMessage("SCP: Image broken!");
                ok = 0;
            } else if (!WriteSector(t * perTrack + e, record)) {
                ok = 0;
            }
        }
    }
    std::free(map);
    return ok;
}

int CScp::Save(const char* path, int overwrite)
{
    const DiskGeometry& g = GetGeometry();
    const int size = GetSectorSize();
    if (size != 128 && size != 256) {
        SetMessage("SCP: Invalid sector size: %04X", unsigned(size));
        return 0;
    }
    // The header holds tracks and sectors per track in a byte each.
    if (g.Sides != 1 || g.Tracks < 1 || g.Tracks > 255 || g.SectorsPerTrack < 1 ||
        g.SectorsPerTrack > 255 || g.Tracks * g.SectorsPerTrack != GetSectorCount()) {
        SetMessage("SCP: Can't save a geometry of %d x %d x %d sectors!", g.Sides, g.Tracks,
                   g.SectorsPerTrack);
        return 0;
    }
    const int mapSize = g.Tracks * g.SectorsPerTrack;
    uint8_t* map = static_cast<uint8_t*>(std::malloc(size_t(mapSize)));
    if (!map) {
        SetMessage("SCP: Not enough memory for sector table!");
        return 0;
    }
    // Every sector is stored, in order: slot j of each track names sector
    // j + 1 of that track.
    for (int i = 0; i < mapSize; i++)
        map[i] = uint8_t(i % g.SectorsPerTrack + 1);
    CFile file;
    int ok = 0;
    switch (CreateImageFile(file, path, overwrite)) {
    case CreateResult::Exists:
        SetMessage("SCP: File already exists! '%s'", path);
        break;
    case CreateResult::Failed:
        SetMessage("SCP: Can't create '%s'", path);
        break;
    case CreateResult::Created: {
        const uint8_t code = size == 128 ? 0x80 : 0x00;
        const uint8_t header[5] = {0xFD, 0xFD, code, uint8_t(g.Tracks), uint8_t(g.SectorsPerTrack)};
        ok = WriteAll(file, header, 5) && WriteAll(file, map, mapSize);
        for (int k = 1; ok && k <= mapSize; k++) {
            // The first three slots of track 0 hold short records.
            const bool shortRecord = k <= 3 && k <= g.SectorsPerTrack;
            ok = WriteAll(file, SectorData(k), shortRecord ? 128 : size);
        }
        if (ok) {
            file.Close();
        } else {
            SetMessage("SCP: Can't write!");
            DiscardImageFile(file, path);
        }
        break;
    }
    }
    std::free(map);
    return ok;
}
