// ATX image: a 48-byte header ("AT8X", density in byte 18), then records,
// each a track (a sector list chunk, a data chunk, weak-bit and long-sector
// chunks) or something else. Records may come in any order and a track may
// list the same sector number several times; the store gets, for every
// logical sector, the bytes a plain sector read would most likely deliver.
// Weak bytes are kept as sampled, so the same file always gives one digest.
#include "disk/atx.h"

#include "disk/imageio.h"
#include "file/bytes.h"
#include "file/prefile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kHeaderSize = 48;
constexpr int kTrackHeaderSize = 32;
constexpr int kChunkHeaderSize = 8;
constexpr int kTracks = 40;
// The record walk ends here whatever the file says; real files hold 40
// tracks and a host record or two.
constexpr int kMaxRecords = 4096;
// No track of a floppy comes near this (26 sectors of 1 KiB and their lists).
constexpr int64_t kMaxTrackRecord = int64_t(1) << 24;
// The load reads through a window of this size, whatever the file holds.
constexpr int kWindowKilobytes = 64;

constexpr int kRecordTrack = 0x0000;
constexpr int kChunkSectorList = 0x01;
constexpr int kChunkSectorData = 0x00;
constexpr uint32_t kTrackMfm = 0x0002;
constexpr int kStatusCrc = 0x08;
constexpr int kStatusNoData = 0x10;

// A track record is never held: its header, chunk headers and sector list
// are read through the load's window, and each sector's bytes from the file
// once the copy the store gets is chosen.
struct Track {
    bool Present = false;
    bool Mfm = false;
    bool Enhanced = false; // an entry numbered 19 to 26
    int64_t At = 0;        // the record's offset in the file
    int64_t Length = 0;    // the whole record, its header included
    int64_t List = 0;      // record offset of the first sector list's entries
    int64_t Entries = 0;   // entries read from it
};

// The first reason a load met is the one said.
void Mark(std::string& damage, const char* why)
{
    if (damage.empty())
        damage = why;
}

bool ReadAt(CGenFile& file, int64_t at, void* buffer, int64_t count)
{
    if (count > INT32_MAX)
        return false;
    int done = 0;
    file.Seek(at, 0);
    return file.Read(buffer, int(count), &done) && done == count;
}

// Entry `i` of the track's sector list: its number, status and data offset.
bool ReadEntry(CGenFile& file, const Track& track, int64_t i, uint8_t entry[8])
{
    return ReadAt(file, track.At + track.List + 8 * i, entry, 8);
}

// The first sector list of the track's chunk walk; the walk stops at the
// terminator or at the first chunk that does not fit its record. A list
// shorter than the track's count is read as far as it goes.
void ReadSectorList(CGenFile& file, Track& track, const uint8_t head[kTrackHeaderSize],
                    std::string& damage)
{
    const int64_t length = track.Length;
    const int count = le16(head + 10);
    int64_t at = le32(head + 20);
    if (at < kTrackHeaderSize || at > length) {
        Mark(damage, "a track's chunks lie outside its record");
        return;
    }
    bool listed = false;
    uint8_t chunkHead[kChunkHeaderSize];
    while (at + kChunkHeaderSize <= length) {
        if (!ReadAt(file, track.At + at, chunkHead, kChunkHeaderSize))
            return;
        const int64_t chunk = le32(chunkHead);
        if (chunk == 0)
            return;
        if (chunk < kChunkHeaderSize || chunk > length - at) {
            Mark(damage, "a track's chunks run past the end of its record");
            return;
        }
        if (chunkHead[4] == kChunkSectorList && !listed) {
            listed = true;
            const int64_t room = (chunk - kChunkHeaderSize) / 8;
            if (count > room)
                Mark(damage, "a track's sector list is shorter than its count");
            track.List = at + kChunkHeaderSize;
            track.Entries = count < room ? count : room;
            // Only MFM tracks decide the density.
            uint8_t e[8];
            for (int64_t i = 0; track.Mfm && !track.Enhanced && i < track.Entries; i++)
                track.Enhanced = ReadEntry(file, track, i, e) && e[0] >= 19 && e[0] <= 26;
        }
        at += chunk;
    }
}

// Whether the file holds only zeros from `at` on: a length of 0 there is
// padding after the last record, not a record.
bool ZerosFrom(CGenFile& file, int64_t at, int64_t length)
{
    uint8_t block[4096];
    while (at < length) {
        const int64_t n = std::min<int64_t>(int64_t(sizeof block), length - at);
        if (!ReadAt(file, at, block, n))
            return false;
        for (int64_t i = 0; i < n; i++)
            if (block[i])
                return false;
        at += n;
    }
    return true;
}

// Density from the header byte, or from the tracks where it says nothing
// usable: MFM tracks with sector numbers 19 to 26 are enhanced density,
// other MFM tracks double. Higher numbers are protection and decide nothing.
void ChooseLayout(int density, const Track* tracks, int& perTrack, int& size)
{
    bool mfm = false, enhanced = false;
    for (int t = 0; t < kTracks; t++) {
        if (!tracks[t].Present || !tracks[t].Mfm)
            continue;
        mfm = true;
        enhanced = enhanced || tracks[t].Enhanced;
    }
    const bool known = density <= 2;
    perTrack = 18;
    size = 128;
    if (density == 1 || (density != 2 && enhanced))
        perTrack = 26;
    else if (density == 2 || (!known && mfm))
        size = 256;
}

} // namespace

int CAtx::Load(const char* path, int repair, int automatic)
{
    return LoadHostFile("ATX", path, repair, automatic);
}

bool CAtx::MayLoad(const uint8_t* head, int64_t headLength, int64_t length)
{
    return headLength >= kHeaderSize && std::memcmp(head, "AT8X", 4) == 0 &&
           le32(head + 28) >= uint32_t(kHeaderSize) && le32(head + 28) <= length;
}

int CAtx::LoadFile(CGenFile& source, const char* path, int, int)
{
    Path = path;
    Damage.clear();
    // Every read of the load goes through one window: a record may be
    // megabytes long, and none is ever held whole.
    CPreFile file;
    if (!file.Attach(&source, kWindowKilobytes)) {
        SetMessage("ATX: Can't read '%s'!", path);
        return 0;
    }
    const int64_t length = file.GetLength();
    uint8_t header[kHeaderSize];
    if (length < kHeaderSize || !ReadAt(file, 0, header, kHeaderSize) ||
        std::memcmp(header, "AT8X", 4) != 0) {
        SetMessage("ATX: File '%s' is not an ATX file!", path);
        return 0;
    }
    const int64_t start = le32(header + 28);
    if (start < kHeaderSize || start > length) {
        SetMessage("ATX: The records start outside the file (%lld)!", (long long)start);
        return 0;
    }

    // Tracks go by their number, never by record order; the first record
    // of a number wins. The end field is often wrong: the file's length
    // bounds the walk.
    std::vector<Track> tracks(kTracks);
    int64_t at = start;
    for (int records = 0; at + 8 <= length; records++) {
        if (records == kMaxRecords) {
            Mark(Damage, "more records than a disk has");
            break;
        }
        uint8_t head[kTrackHeaderSize];
        if (!ReadAt(file, at, head, 8))
            break;
        const int64_t size = le32(head);
        const int type = le16(head + 4);
        if (size == 0) {
            // Zero padding after the last record; a record of length 0
            // before anything else would be followed for ever.
            if (!ZerosFrom(file, at, length))
                Mark(Damage, "a record has a length of 0");
            break;
        }
        if (size < 8) {
            Mark(Damage, "a record is shorter than its header");
            break;
        }
        if (size > length - at) {
            if (type == kRecordTrack)
                Mark(Damage, "a track record runs past the end of the file");
            break;
        }
        if (type == kRecordTrack && size >= kTrackHeaderSize) {
            if (!ReadAt(file, at, head, kTrackHeaderSize))
                break;
            Track* track = head[8] < kTracks ? &tracks[head[8]] : nullptr;
            if (track && !track->Present && size > kMaxTrackRecord) {
                Mark(Damage, "a track record is larger than a track");
            } else if (track && !track->Present) {
                track->Present = true;
                track->At = at;
                track->Length = size;
                track->Mfm = (le32(head + 16) & kTrackMfm) != 0;
                ReadSectorList(file, *track, head, Damage);
            }
        } else if (type == kRecordTrack) {
            Mark(Damage, "a track record is shorter than its header");
        }
        at += size;
    }

    int perTrack = 18, size = 128;
    ChooseLayout(header[18], tracks.data(), perTrack, size);
    DiskGeometry geometry{1, kTracks, perTrack, size};
    if (!Format(geometry))
        return 0;
    // Per sector number: the first copy with good data, else the first with
    // a CRC error (its bytes are still delivered); a copy whose bytes lie
    // outside its record counts as having none. Copies are known by their
    // data offsets; 0 is none (no offset below the track header is used).
    std::vector<uint32_t> clean(size_t(perTrack) + 1), any(size_t(perTrack) + 1);
    for (int t = 0; t < kTracks; t++) {
        const Track& track = tracks[size_t(t)];
        if (!track.Present)
            continue;
        std::fill(clean.begin(), clean.end(), 0);
        std::fill(any.begin(), any.end(), 0);
        uint8_t e[8];
        for (int64_t i = 0; i < track.Entries && ReadEntry(file, track, i, e); i++) {
            const int number = e[0], status = e[1];
            const uint32_t offset = le32(e + 4);
            if (number == 0 || number > perTrack || (status & kStatusNoData))
                continue;
            if (offset < uint32_t(kTrackHeaderSize) || int64_t(offset) + size > track.Length) {
                Mark(Damage, "a sector's bytes lie outside its track record");
                continue;
            }
            if (!any[size_t(number)])
                any[size_t(number)] = offset;
            if (!clean[size_t(number)] && !(status & kStatusCrc))
                clean[size_t(number)] = offset;
        }
        for (int s = 1; s <= perTrack; s++) {
            const uint32_t offset = clean[size_t(s)] ? clean[size_t(s)] : any[size_t(s)];
            if (!offset)
                continue; // missing: the slot stays zero
            const int sector = t * perTrack + s;
            // Boot sectors of a double-density disk keep their first half,
            // as in the other formats.
            const int take = sector <= 3 ? 128 : size;
            if (!ReadAt(file, track.At + offset, Data + size_t(sector - 1) * size_t(size), take))
                return 0;
        }
    }
    return 1;
}

namespace {

// The density byte of the three disks an ATX holds, or -1 for another.
int DensityOf(const CDisk& disk)
{
    const int size = disk.GetSectorSize(), count = disk.GetSectorCount();
    if (count == 720 && size == 128)
        return 0;
    if (count == 1040 && size == 128)
        return 1;
    if (count == 720 && size == 256)
        return 2;
    return -1;
}

} // namespace

int CAtx::SaveFile(CGenFile& file)
{
    const int size = GetSectorSize(), count = GetSectorCount();
    const int density = DensityOf(*this);
    if (density < 0) {
        SetMessage("ATX: Can't save a disk of %d sectors of %d bytes!", count, size);
        return 0;
    }
    const int perTrack = count / kTracks;
    // Every track: its header, the sector list, the data chunk, the
    // terminator; sectors in order, evenly spread over one turn.
    const int listChunk = kChunkHeaderSize + 8 * perTrack;
    const int dataChunk = kChunkHeaderSize + size * perTrack;
    const int record = kTrackHeaderSize + listChunk + dataChunk + kChunkHeaderSize;
    std::vector<uint8_t> out(size_t(kHeaderSize) + size_t(kTracks) * size_t(record), 0);
    uint8_t* h = out.data();
    std::memcpy(h, "AT8X", 4);
    put16(h + 4, 1);
    put16(h + 6, 1);
    h[18] = uint8_t(density);
    put32(h + 28, kHeaderSize);
    put32(h + 32, uint32_t(out.size()));
    for (int t = 0; t < kTracks; t++) {
        uint8_t* r = h + kHeaderSize + size_t(t) * size_t(record);
        put32(r, uint32_t(record));
        put16(r + 4, kRecordTrack);
        r[8] = uint8_t(t);
        put16(r + 10, uint32_t(perTrack));
        put32(r + 16, density ? kTrackMfm : 0);
        put32(r + 20, kTrackHeaderSize);
        uint8_t* list = r + kTrackHeaderSize;
        put32(list, uint32_t(listChunk));
        list[4] = kChunkSectorList;
        uint8_t* data = list + listChunk;
        put32(data, uint32_t(dataChunk));
        data[4] = kChunkSectorData;
        for (int s = 1; s <= perTrack; s++) {
            uint8_t* e = list + kChunkHeaderSize + 8 * (s - 1);
            e[0] = uint8_t(s);
            put16(e + 2, uint32_t((s - 1) * 26042 / perTrack));
            const int offset = kTrackHeaderSize + listChunk + kChunkHeaderSize + size * (s - 1);
            put32(e + 4, uint32_t(offset));
            std::memcpy(r + offset, SectorData(t * perTrack + s), size_t(size));
        }
        // The terminator chunk is the record's last 8 bytes, left zero.
    }
    if (!WriteAll(file, out.data(), int(out.size()))) {
        SetMessage("ATX: Can't write!");
        return 0;
    }
    return 1;
}

int CAtx::Save(const char* path, int overwrite)
{
    if (DensityOf(*this) < 0) {
        SetMessage("ATX: Can't save a disk of %d sectors of %d bytes!", GetSectorCount(),
                   GetSectorSize());
        return 0;
    }
    return SaveImageFile(*this, "ATX", path, overwrite);
}
