// ATX builder: protected-disk images written track record by track record,
// chunk by chunk, exactly as told. A test lays out the sector list of each
// track (duplicates, missing and CRC-error sectors, weak and long sectors),
// chooses the record order and breaks any length it wants.
#pragma once
#include "builder/images.h"

#include <cstdint>
#include <vector>

// ATX sector status bits.
constexpr uint8_t kAtxLong = 0x06; // data request + lost data
constexpr uint8_t kAtxCrc = 0x08;
constexpr uint8_t kAtxNoData = 0x10; // record not found: no bytes stored
constexpr uint8_t kAtxDeleted = 0x20;
constexpr uint8_t kAtxWeak = 0x40;

// One entry of a track's sector list. Its bytes go into the data chunk in
// list order (none when Data is empty); Offset >= 0 writes that data offset
// instead of the real one.
struct AtxSector {
    int Number = 1;
    uint8_t Status = 0;
    uint16_t Position = 0;
    Bytes Data;
    int64_t Offset = -1;
};

struct AtxTrack {
    int Number = 0;
    uint32_t Flags = 0; // 0x0002 MFM
    std::vector<AtxSector> Sectors;
    int Count = -1;           // the sector count field; -1: the list's length
    int64_t ChunkOffset = -1; // -1: right after the 32-byte header
    // Chunks written after the data chunk, verbatim (AtxChunk).
    std::vector<Bytes> Extra;
    bool Terminator = true; // the closing all-zero chunk
    bool DataFirst = false; // the data chunk before the sector list
};

// A chunk: its 8-byte header (length = 8 + data, or `length` when >= 0),
// then the data.
Bytes AtxChunk(uint8_t type, uint8_t index, uint16_t aux, const Bytes& data = {},
               int64_t length = -1);
Bytes AtxWeakChunk(int sectorIndex, int weakOffset);
Bytes AtxLongChunk(int sectorIndex, int sizeCode);
// The whole track record (type 0): header, sector list, data, extras,
// terminator.
Bytes AtxTrackRecord(const AtxTrack& track);
// A record of another type (a host record), `body` after the 8-byte header.
Bytes AtxRecord(uint16_t type, const Bytes& body);
// The 48-byte header (end = `end`, start = `start`) and the records as given.
Bytes AtxFile(uint8_t density, const std::vector<Bytes>& records, uint32_t start = 48,
              int64_t end = -1);

// The 40 tracks of a plain disk of 720 x 128 (density 0), 1040 x 128 (1) or
// 720 x 256 (2) sectors, every sector once in order; MFM for densities 1
// and 2. Sectors 1 to 3 of a double-density disk are stored 256 bytes long,
// their upper half zero, as drives read them.
std::vector<AtxTrack> AtxTracksOf(const SectorList& list);
// Those tracks as a file, in track order.
Bytes AtxFile(const SectorList& list);
Bytes AtxFile(uint8_t density, const std::vector<AtxTrack>& tracks);

// PRO builder: a header, then one 140-byte record per sector (12 status
// bytes, 128 data bytes), then the phantom records, written as told.
struct ProSector {
    Bytes Data;              // padded or cut to 128 bytes
    bool Missing = false;    // "record not found": the data bytes are filler
    std::vector<Bytes> Phantoms;
    int PhantomField = -1;   // status byte 5; -1: the count of Phantoms
    int PhantomIndex = -1;   // >= 0: written as the first phantom's number
};

struct ProImage {
    int Version = 3;
    std::vector<ProSector> Sectors; // the disk's, sector 1 first
    int CountField = -1;   // header bytes 0-1; -1: every record written
    int SectorsField = -1; // bytes 6-7 (version 3); -1: the count of Sectors
    uint8_t Mode = 2;      // byte 4
};

// Every sector of a list, once, none missing.
std::vector<ProSector> ProSectorsOf(const SectorList& list);
Bytes ProFile(const ProImage& image);
Bytes ProFile(const SectorList& list, int version = 3);
