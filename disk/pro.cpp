// PRO image: a 16-byte header (the record count, big-endian; "P"; the
// version '2' or '3'; for version 3 the count of real sectors in bytes 6-7),
// then records of 12 status bytes and 128 data bytes. Records 1..V are the
// disk's sectors; the records after them are phantoms, further copies of
// sectors a protection reads more than once. Version 2 names no V: a file of
// 1,040 records or more is an enhanced-density disk, any other a
// single-density one. A record whose controller status says "record not
// found" holds no sector: its slot stays zero, as a missing ATX sector's.
#include "disk/pro.h"

#include "file/prefile.h"

#include <cstring>

namespace {

constexpr int kHeaderSize = 16;
constexpr int kStatusSize = 12;
constexpr int kSectorSize = 128;
constexpr int kRecordSize = kStatusSize + kSectorSize;
// The most phantoms of one sector any writer keeps.
constexpr int kMaxPhantoms = 6;
// Bit 4 of the inverted controller status: clear when the sector was not
// found (no data field).
constexpr uint8_t kFound = 0x10;

int be16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// The records a header names, when it is a PRO header for a file of
// `length` bytes; 0 when it is none.
int RecordsOf(const uint8_t* h, int64_t length)
{
    if (length < kHeaderSize || h[2] != 'P' || (h[3] != '2' && h[3] != '3'))
        return 0;
    const int records = be16(h);
    if (records != (length - kHeaderSize) / kRecordSize)
        return 0;
    return records;
}

// The disk's sector count V; 0 when the header names none.
int SectorsOf(const uint8_t* h, int records)
{
    if (h[3] == '3')
        return be16(h + 6);
    return records >= 1040 ? 1040 : 720;
}

// The first reason a load met is the one said.
void Mark(std::string& damage, const char* why)
{
    if (damage.empty())
        damage = why;
}

} // namespace

int CPro::Load(const char* path, int repair, int automatic)
{
    return LoadHostFile("PRO", path, repair, automatic);
}

bool CPro::MayLoad(const uint8_t* head, int64_t headLength, int64_t length)
{
    if (headLength < kHeaderSize)
        return false;
    const int records = RecordsOf(head, length);
    return records > 0 && SectorsOf(head, records) > 0;
}

int CPro::Save(const char*, int)
{
    SetMessage("PRO: Can't write PRO images!");
    return 0;
}

int CPro::LoadFile(CGenFile& source, const char* path, int, int)
{
    Path = path;
    Damage.clear();
    Phantoms = -1;
    // Records are read one at a time through a window.
    CPreFile file;
    if (!file.Attach(&source, 64)) {
        SetMessage("PRO: Can't read '%s'!", path);
        return 0;
    }
    const int64_t length = file.GetLength();
    uint8_t header[kHeaderSize];
    int got = 0;
    file.Seek(0, 0);
    if (length < kHeaderSize || !file.Read(header, kHeaderSize, &got) || got != kHeaderSize ||
        header[2] != 'P' || (header[3] != '2' && header[3] != '3')) {
        SetMessage("PRO: File '%s' is not a PRO file!", path);
        return 0;
    }
    const int records = RecordsOf(header, length);
    if (records == 0) {
        SetMessage("PRO: The header names %d records, the file holds %lld!", be16(header),
                   (long long)((length - kHeaderSize) / kRecordSize));
        return 0;
    }
    const int sectors = SectorsOf(header, records);
    if (sectors == 0) {
        SetMessage("PRO: The image names no sectors!");
        return 0;
    }
    DiskGeometry geometry;
    MakeGeometry(sectors, kSectorSize, geometry);
    if (!Format(geometry))
        return 0;
    if (sectors > records)
        Mark(Damage, "the image holds fewer records than its disk has sectors");
    const int phantoms = records > sectors ? records - sectors : 0;
    uint8_t record[kRecordSize];
    for (int n = 1; n <= sectors && n <= records; n++) {
        file.Seek(kHeaderSize + int64_t(kRecordSize) * (n - 1), 0);
        if (!file.Read(record, kRecordSize, &got) || got != kRecordSize) {
            SetMessage("PRO: Can't read sector %d!", n);
            return 0;
        }
        // Writers disagree on where the phantoms' numbers begin: at byte 7
        // after a zero, or at byte 6. Either way each is a phantom's place
        // after the disk's records, and must lie in the file.
        const int count = record[5];
        if (count > kMaxPhantoms)
            Mark(Damage, "a sector has more phantoms than the format holds");
        const int first = record[6] == 0 ? 7 : 6;
        for (int i = 0; i < count && first + i < kStatusSize; i++)
            if (record[first + i] > phantoms)
                Mark(Damage, "a sector's phantom lies past the last record");
        if (record[1] & kFound)
            std::memcpy(Data + size_t(n - 1) * kSectorSize, record + kStatusSize, kSectorSize);
    }
    Phantoms = phantoms;
    return 1;
}
