// Image file builder: ATR, XFD, DCM and SCP bytes from sector lists, written
// field by field so that every broken variant is one argument away.
#include "builder/images.h"

#include "file/bytes.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

// A number outside the list gives a sector of zeros instead of an error, and an entry longer than
// SectorSize is cut. ScpFile leans on this when its map names a sector past the end of the list.
Bytes SectorList::Full(int k) const
{
    Bytes out(size_t(SectorSize), 0);
    if (k >= 1 && k <= Count()) {
        const Bytes& s = Sectors[size_t(k - 1)];
        std::copy(s.begin(), s.begin() + std::min(s.size(), out.size()), out.begin());
    }
    return out;
}

SectorList PatternSectors(int count, int sectorSize, uint32_t seed)
{
    SectorList list;
    list.SectorSize = sectorSize;
    for (int k = 1; k <= count; k++) {
        // The factor keeps neighbouring seeds apart: seed 1 starts at 7920 and seed 2 at 15839, so
        // lists of up to 7919 sectors share no Pattern seed.
        Bytes s = Pattern(size_t(sectorSize), seed * 7919u + uint32_t(k));
        s[0] |= 1; // never an all-zero sector or boot half
        if (sectorSize > 128)
            s[128] |= 1;
        list.Sectors.push_back(s);
    }
    return list;
}

SectorList SectorsOf(const CDisk& disk)
{
    SectorList list;
    list.SectorSize = disk.GetSectorSize();
    for (int k = 1; k <= disk.GetSectorCount(); k++) {
        const uint8_t* slot = disk.SectorData(k);
        list.Sectors.emplace_back(slot, slot + disk.GetSectorSize());
    }
    return list;
}

int FillDisk(CDisk& disk, const SectorList& list)
{
    DiskGeometry g;
    ADisk::MakeGeometry(list.Count(), list.SectorSize, g);
    if (!disk.Format(g))
        return 0;
    // Full pads short entries, so WriteSector gets SectorSize bytes behind its pointer. A failure
    // stops at once and leaves the sectors before it written.
    for (int k = 1; k <= list.Count(); k++)
        if (!disk.WriteSector(k, list.Full(k).data()))
            return 0;
    return 1;
}

namespace {

// Grows by resize and copy: GCC 12 misjudges the bounds of an insert onto a
// short vector and warns.
void Append(Bytes& out, const Bytes& data)
{
    const size_t at = out.size();
    out.resize(at + data.size());
    std::copy(data.begin(), data.end(), out.begin() + std::ptrdiff_t(at));
}

void AppendSector(Bytes& out, const SectorList& list, int k, size_t length)
{
    Bytes s = list.Full(k);
    // Growing to at least `length` keeps the range below inside the vector; a 256-byte sector
    // asked for 128 bytes gives its first half.
    s.resize(std::max(length, s.size()), 0);
    out.insert(out.end(), s.begin(), s.begin() + length);
}

} // namespace

Bytes SectorData(const SectorList& list, BootSlots slots, uint8_t filler)
{
    Bytes out;
    const size_t size = size_t(list.SectorSize);
    // For 720 sectors of 256 bytes, Packed gives 3 x 128 + 717 x 256 = 183936 bytes, and each of
    // the other layouts 384 more, 184320.
    for (int k = 1; k <= list.Count(); k++) {
        if (k <= 3) {
            AppendSector(out, list, k, 128);
            if (slots == BootSlots::Gaps)
                out.insert(out.end(), 128, filler);
            // Tied to sector 3, so a list of fewer than three sectors gets no filler here, while
            // EmptyAtEnd adds its filler to a list of any length.
            if (slots == BootSlots::EmptyAfter && k == 3)
                out.insert(out.end(), 384, filler);
        } else {
            AppendSector(out, list, k, size);
        }
    }
    if (slots == BootSlots::EmptyAtEnd)
        out.insert(out.end(), 384, filler);
    return out;
}

Bytes AtrHeader(uint32_t dataBytes, int sectorSize, uint8_t flags)
{
    Bytes h(16, 0);
    // A remainder below 16 bytes is dropped. The count is split between bytes 2-3 and byte 6:
    // 1048576 bytes are 0x10000 paragraphs, so the low word is 0 and byte 6 is 1.
    const uint32_t paragraphs = dataBytes >> 4;
    put16(h.data(), 0x0296);
    put16(h.data() + 2, paragraphs & 0xFFFF);
    put16(h.data() + 4, uint32_t(sectorSize));
    h[6] = uint8_t(paragraphs >> 16);
    h[15] = flags;
    return h;
}

Bytes AtrFile(const SectorList& list, BootSlots slots, uint8_t filler)
{
    Bytes data = SectorData(list, slots, filler);
    Bytes out = AtrHeader(uint32_t(data.size()), list.SectorSize);
    Append(out, data);
    return out;
}

Bytes AtrFile(const CDisk& disk) { return AtrFile(SectorsOf(disk)); }

Bytes XfdFile(const SectorList& list, BootSlots slots, uint8_t filler)
{
    return SectorData(list, slots, filler);
}

Bytes XfdFile(const CDisk& disk) { return XfdFile(SectorsOf(disk)); }

Bytes Truncated(const Bytes& file, size_t length)
{
    return Bytes(file.begin(), file.begin() + std::min(length, file.size()));
}

Bytes Padded(const Bytes& file, size_t count, uint8_t value)
{
    Bytes out = file;
    out.insert(out.end(), count, value);
    return out;
}

Bytes TwoEqualDisks(uint32_t length)
{
    Bytes file = AtrHeader(length, 128);
    // The header counts towards `length`, so `length` must be at least 16; the file then holds 16
    // bytes fewer than its header declares. `length` is also the pattern's seed.
    Bytes rest = Pattern(length - file.size(), length);
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

DcmBlock DcmRaw(const Bytes& sector, int next) { return {0x47, sector, next}; }

DcmBlock DcmRepeat(int next) { return {0x46, {}, next}; }

DcmBlock DcmHead(const Bytes& head, int next)
{
    if (head.empty() || head.size() > 256)
        throw std::invalid_argument("DcmHead needs 1 to 256 bytes");
    // The first byte is the offset of the last byte replaced, which is why 256 bytes still fit
    // (255). A head of 1, 2, 3 is stored as 2, 3, 2, 1.
    Bytes data = {uint8_t(head.size() - 1)};
    data.insert(data.end(), head.rbegin(), head.rend());
    return {0x41, data, next};
}

DcmBlock DcmTail(int offset, const Bytes& tail, int next)
{
    Bytes data = {uint8_t(offset)};
    Append(data, tail);
    return {0x44, data, next};
}

DcmBlock DcmRle(const Bytes& code, int next) { return {0x43, code, next}; }

uint8_t DcmInfo(int density, bool last)
{
    // Density 2 in a last pass gives 0x80 | 0x40 | 1 = 0xC1.
    return uint8_t((last ? 0x80 : 0) | ((density & 3) << 5) | 1);
}

Bytes DcmPass(uint8_t archiveType, uint8_t info, uint16_t firstSector,
              const std::vector<DcmBlock>& blocks, bool end)
{
    Bytes out = {archiveType, info, uint8_t(firstSector), uint8_t(firstSector >> 8)};
    for (const DcmBlock& b : blocks) {
        // Bit 7 of Type is overridden either way: 0x47 goes out as 0xC7 with Next -1, and as 0x47
        // with Next 5, followed after the data by 05 00.
        out.push_back(uint8_t(b.Next < 0 ? (b.Type | 0x80) : (b.Type & 0x7F)));
        Append(out, b.Data);
        if (b.Next >= 0) {
            out.push_back(uint8_t(b.Next));
            out.push_back(uint8_t(b.Next >> 8));
        }
    }
    if (end)
        out.push_back(0x45);
    return out;
}

Bytes DcmFile(const SectorList& list)
{
    int density;
    if (list.Count() == 720)
        density = list.SectorSize == 256 ? 1 : 0;
    else if (list.Count() == 1040 && list.SectorSize == 128)
        density = 2;
    else
        throw std::invalid_argument("DcmFile: no DCM density for this disk");
    std::vector<DcmBlock> blocks;
    for (int k = 1; k <= list.Count(); k++)
        blocks.push_back(DcmRaw(list.Full(k)));
    // Every block keeps Next at -1, so no sector numbers are stored and the order of the blocks
    // alone places them. A 720 x 128 disk takes 4 + 720 x 129 + 1 = 92885 bytes.
    return DcmPass(0xFA, DcmInfo(density, true), 1, blocks);
}

Bytes ScpFile(uint8_t sizeCode, int tracks, int perTrack, const Bytes& map,
              const std::vector<Bytes>& records)
{
    Bytes out = {0xFD, 0xFD, sizeCode, uint8_t(tracks), uint8_t(perTrack)};
    Append(out, map);
    for (const Bytes& r : records)
        Append(out, r);
    return out;
}

Bytes ScpFile(const SectorList& list, int tracks, int perTrack, const Bytes& map)
{
    Bytes m = map;
    if (m.empty())
        for (int t = 0; t < tracks; t++)
            for (int j = 0; j < perTrack; j++)
                m.push_back(uint8_t(j + 1));
    std::vector<Bytes> records;
    for (int t = 0; t < tracks; t++)
        for (int j = 0; j < perTrack; j++) {
            const size_t at = size_t(t * perTrack + j);
            // A map shorter than tracks x perTrack reads as 0 past its end, and those slots get no
            // record.
            const int e = at < m.size() ? m[at] : 0;
            if (!e)
                continue;
            // With 18 sectors per track, entry 5 on track 2 is sector 2 x 18 + 5 = 41.
            Bytes r = list.Full(t * perTrack + e);
            // The slot decides, not the sector number: with a reordered map, whatever sector lands
            // in the first three slots of track 0 is cut to 128 bytes.
            if (t == 0 && j <= 2)
                r.resize(128);
            records.push_back(r);
        }
    const uint8_t code = list.SectorSize == 256 ? 0x00 : 0x80;
    return ScpFile(code, tracks, perTrack, m, records);
}

CProbeFile::CProbeFile(const Bytes& data, int64_t claimedLength) : Data(data)
{
    Length = claimedLength < 0 ? int64_t(data.size()) : claimedLength;
}

int CProbeFile::Read(void* buffer, int count, int* done)
{
    Reads++;
    // Reading at or past the real end is a success with 0 bytes; only a negative position makes
    // the call fail. Pos moves by what was delivered, not by what was asked.
    int64_t n = 0;
    if (count > 0 && Pos >= 0 && Pos < int64_t(Data.size())) {
        n = std::min<int64_t>(count, int64_t(Data.size()) - Pos);
        std::copy(Data.begin() + Pos, Data.begin() + Pos + n, static_cast<uint8_t*>(buffer));
        Pos += n;
        Furthest = std::max(Furthest, Pos);
    }
    Delivered += n;
    if (done)
        *done = int(n);
    return Pos >= 0;
}

void* CProbeFile::ReadBlock(int count)
{
    // At least one byte is requested, because malloc(0) may return null and would look like a
    // failed allocation. The read below counts in Reads and Delivered too.
    void* buffer = std::malloc(count > 0 ? size_t(count) : 1);
    if (buffer)
        Read(buffer, count, nullptr);
    return buffer;
}

void CProbeFile::FreeBlock(void* buffer) { std::free(buffer); }

int64_t CProbeFile::Seek(int64_t offset, int origin)
{
    Seeks++;
    // Any origin other than 0 or 1 counts from the claimed length: with 16 real bytes and a claim
    // of 1000, Seek(-4, 2) gives 996, where Read delivers nothing.
    int64_t base = origin == 0 ? 0 : origin == 1 ? Pos : Length;
    // A target before the start is stored as -1, so reads keep failing until another Seek gives a
    // valid position.
    Pos = base + offset < 0 ? -1 : base + offset;
    return Pos;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    // By default SIGXFSZ ends the process; ignored, it lets the write return an error that the
    // code under test can handle.
    SavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    SavedSoft = r.rlim_cur;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges.
    r.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &r);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit r;
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = rlim_t(SavedSoft);
    setrlimit(RLIMIT_FSIZE, &r);
    std::signal(SIGXFSZ, SavedHandler);
}

std::string WithConsoleKeys(const std::string& keys, void (*body)(void*), void* context)
{
    ScratchDir dir;
    const std::string input = dir / "keys", output = dir / "printed";
    WriteBytes(input, Bytes(keys.begin(), keys.end()));
    // Text already buffered must go to the real output now, or it would end up in the captured
    // file.
    std::fflush(stdout);
    const int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (savedIn < 0 || savedOut < 0 || in < 0 || out < 0)
        throw std::runtime_error("can't redirect the console");
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    // The standard descriptors now hold their own references to both files, so these two are no
    // longer needed.
    close(in);
    close(out);
    body(context);
    // Must come before the descriptors are put back: what `body` left in the stdio buffer would
    // otherwise reach the real console and be missing from the result.
    std::fflush(stdout);
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedIn);
    close(savedOut);
    Bytes printed = ReadBytes(output);
    return std::string(printed.begin(), printed.end());
}
