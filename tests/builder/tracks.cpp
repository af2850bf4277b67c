// ATX builder: every field written by hand, little-endian, so that the
// loader is checked against an independent writer.
#include "builder/tracks.h"

#include <algorithm>

namespace {

// Serialises two protected-disk image formats, ATX and PRO, into byte vectors. For ATX,
// AtxTracksOf turns a sector list into track descriptions, AtxTrackRecord lays each one out as
// chunks, and AtxFile puts the header in front of the finished records. For PRO, ProSectorsOf
// feeds ProFile, which writes the sector records first and the phantom records after them. Length,
// count and offset fields are computed from the content unless the caller overrides them, and an
// override changes only the field, not the bytes around it. The Put helpers write into space that
// must already exist; Append grows the vector.
void Put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, v);
    Put16(b, at + 2, v >> 16);
}

void Append(Bytes& to, const Bytes& from)
{
    const size_t at = to.size();
    to.resize(at + from.size());
    std::copy(from.begin(), from.end(), to.begin() + long(at));
}

} // namespace

// The length field counts the 8-byte header too, so a chunk without data says 8.
Bytes AtxChunk(uint8_t type, uint8_t index, uint16_t aux, const Bytes& data, int64_t length)
{
    Bytes c(8 + data.size(), 0);
    Put32(c, 0, uint32_t(length >= 0 ? length : int64_t(8 + data.size())));
    c[4] = type;
    c[5] = index;
    Put16(c, 6, aux);
    std::copy(data.begin(), data.end(), c.begin() + 8);
    return c;
}

Bytes AtxWeakChunk(int sectorIndex, int weakOffset)
{
    return AtxChunk(0x10, uint8_t(sectorIndex), uint16_t(weakOffset));
}

Bytes AtxLongChunk(int sectorIndex, int sizeCode)
{
    return AtxChunk(0x11, uint8_t(sectorIndex), uint16_t(sizeCode));
}

// Builds the sector list and the data side by side, because each list entry needs the offset its
// bytes will have in the finished record. The chunks are joined only afterwards, in the order the
// track asks for.
Bytes AtxTrackRecord(const AtxTrack& track)
{
    const size_t n = track.Sectors.size();
    Bytes r(32, 0);
    Put16(r, 4, 0);
    r[8] = uint8_t(track.Number);
    Put16(r, 10, uint32_t(track.Count >= 0 ? track.Count : int(n)));
    Put32(r, 16, track.Flags);
    Put32(r, 20, uint32_t(track.ChunkOffset >= 0 ? track.ChunkOffset : 32));
    // Sector list, then the data chunk: the first data byte follows the
    // list chunk and the data chunk's header (or the other way round).
    Bytes list(8 + 8 * n, 0);
    Put32(list, 0, uint32_t(list.size()));
    list[4] = 0x01;
    Bytes data;
    // Offsets count from the start of the track record. With 18 sectors the list takes 8 + 8 * 18
    // = 152 bytes, so data begins at 32 + 152 + 8 = 192 and a second 128-byte sector at 320. With
    // the data chunk first it begins at 32 + 8 = 40. This must agree with the order of the Append
    // calls below.
    const size_t dataAt = r.size() + (track.DataFirst ? 0 : list.size()) + 8;
    for (size_t i = 0; i < n; i++) {
        const AtxSector& s = track.Sectors[i];
        list[8 + 8 * i] = uint8_t(s.Number);
        list[8 + 8 * i + 1] = s.Status;
        Put16(list, 8 + 8 * i + 2, s.Position);
        // Read before this sector's bytes are appended, so data.size() is still the length of all
        // earlier ones. A sector without data gets offset 0.
        uint32_t offset = s.Data.empty() ? 0 : uint32_t(dataAt + data.size());
        if (s.Offset >= 0)
            offset = uint32_t(s.Offset);
        Put32(list, 8 + 8 * i + 4, offset);
        Append(data, s.Data);
    }
    if (!track.DataFirst)
        Append(r, list);
    Append(r, AtxChunk(0x00, 0, 0, data));
    if (track.DataFirst)
        Append(r, list);
    for (const Bytes& extra : track.Extra)
        Append(r, extra);
    if (track.Terminator)
        Append(r, Bytes(8, 0));
    // Filled in last, when the extras and the terminator are part of the size.
    Put32(r, 0, uint32_t(r.size()));
    return r;
}

Bytes AtxRecord(uint16_t type, const Bytes& body)
{
    Bytes r(8, 0);
    Put32(r, 0, uint32_t(8 + body.size()));
    Put16(r, 4, type);
    Append(r, body);
    return r;
}

Bytes AtxFile(uint8_t density, const std::vector<Bytes>& records, uint32_t start, int64_t end)
{
    Bytes f(48, 0);
    f[0] = 'A', f[1] = 'T', f[2] = '8', f[3] = 'X';
    Put16(f, 4, 1);
    Put16(f, 6, 1);
    Put16(f, 8, 0x03);
    f[18] = density;
    Put32(f, 28, start);
    for (const Bytes& r : records)
        Append(f, r);
    // The default end is the file size, known only once the records are appended.
    Put32(f, 32, uint32_t(end >= 0 ? end : int64_t(f.size())));
    return f;
}

std::vector<AtxTrack> AtxTracksOf(const SectorList& list)
{
    // 26 sectors a track for 1040 (40 * 26), otherwise 18 (40 * 18 = 720).
    const int perTrack = list.Count() == 1040 ? 26 : 18;
    const bool mfm = list.Count() == 1040 || list.SectorSize == 256;
    std::vector<AtxTrack> tracks(40);
    for (int t = 0; t < 40; t++) {
        tracks[size_t(t)].Number = t;
        tracks[size_t(t)].Flags = mfm ? 0x0002 : 0;
        for (int s = 1; s <= perTrack; s++) {
            // Tracks count from 0 but sectors from 1: track 1, sector 1 of an 18-sector disk is
            // sector 19 of the list.
            const int k = t * perTrack + s;
            AtxSector sector;
            sector.Number = s;
            sector.Position = uint16_t((s - 1) * 1000);
            sector.Data = list.Full(k);
            // Clears what lies past byte 128 in the first three sectors. The min keeps the start
            // inside the data, so 128-byte sectors are left as they are.
            if (k <= 3)
                std::fill(sector.Data.begin() + std::min<size_t>(128, sector.Data.size()),
                          sector.Data.end(), 0);
            tracks[size_t(t)].Sectors.push_back(sector);
        }
    }
    return tracks;
}

Bytes AtxFile(uint8_t density, const std::vector<AtxTrack>& tracks)
{
    std::vector<Bytes> records;
    for (const AtxTrack& t : tracks)
        records.push_back(AtxTrackRecord(t));
    return AtxFile(density, records);
}

Bytes AtxFile(const SectorList& list)
{
    const uint8_t density = list.Count() == 1040 ? 1 : list.SectorSize == 256 ? 2 : 0;
    return AtxFile(density, AtxTracksOf(list));
}

std::vector<ProSector> ProSectorsOf(const SectorList& list)
{
    std::vector<ProSector> out;
    for (int k = 1; k <= list.Count(); k++) {
        ProSector s;
        s.Data = list.Full(k);
        out.push_back(s);
    }
    return out;
}

// Phantoms are gathered in a list of their own while the sector records are made, since their
// records must follow all of those. A phantom's number is its place in that shared list, not its
// place within its sector.
Bytes ProFile(const ProImage& image)
{
    // Records: the sectors, then each sector's phantoms in turn; phantom k
    // (from 1) is the k-th record after the sectors.
    std::vector<Bytes> records;
    std::vector<Bytes> phantoms;
    for (const ProSector& s : image.Sectors) {
        Bytes r(140, 0);
        r[0] = s.Missing ? 0x1C : 0x18;
        r[1] = s.Missing ? 0xEF : 0xFF;
        r[2] = 0xE0;
        r[4] = 0xF0;
        const size_t count = s.PhantomField >= 0 ? size_t(s.PhantomField) : s.Phantoms.size();
        r[5] = uint8_t(count);
        // Bytes 7 to 11 of the record take the phantom numbers, five at most, because the sector
        // data starts at byte 12.
        for (size_t i = 0; i < s.Phantoms.size() && 7 + i < 12; i++) {
            phantoms.push_back(s.Phantoms[i]);
            // The size after the push is the number counted from 1: if the first sector has two
            // phantoms and the next has one, they get 1 and 2, then 3.
            r[7 + i] = uint8_t(phantoms.size());
        }
        // Runs after the loop so that it replaces the real first number; the phantom's record is
        // still written.
        if (s.PhantomIndex >= 0)
            r[7] = uint8_t(s.PhantomIndex);
        // A missing sector given no data gets pattern bytes as filler; one given data keeps it.
        // Shorter data leaves zeros up to the end of the record.
        const Bytes data = s.Missing && s.Data.empty() ? Pattern(128, 77) : s.Data;
        std::copy(data.begin(), data.begin() + long(std::min<size_t>(128, data.size())),
                  r.begin() + 12);
        records.push_back(r);
    }
    for (const Bytes& p : phantoms) {
        Bytes r(140, 0);
        r[0] = 0x18;
        r[1] = 0xFF;
        r[2] = 0xE0;
        r[4] = 0xF0;
        std::copy(p.begin(), p.begin() + long(std::min<size_t>(128, p.size())), r.begin() + 12);
        records.push_back(r);
    }
    Bytes out(16, 0);
    // The default counts phantom records as well as sectors. This header stores the high byte
    // first, unlike the ATX fields: 720 records give 0x02, 0xD0.
    const int count = image.CountField >= 0 ? image.CountField : int(records.size());
    out[0] = uint8_t(count >> 8);
    out[1] = uint8_t(count);
    out[2] = 'P';
    out[3] = uint8_t('0' + image.Version);
    out[4] = image.Mode;
    if (image.Version == 3) {
        // Counts the sectors alone, so a reader can tell where the phantom records begin.
        const int v = image.SectorsField >= 0 ? image.SectorsField : int(image.Sectors.size());
        out[6] = uint8_t(v >> 8);
        out[7] = uint8_t(v);
    }
    for (const Bytes& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

Bytes ProFile(const SectorList& list, int version)
{
    ProImage image;
    image.Version = version;
    image.Sectors = ProSectorsOf(list);
    return ProFile(image);
}
