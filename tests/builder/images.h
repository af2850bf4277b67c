// Image file builder: the raw bytes of ATR, XFD, DCM and SCP files, made from a
// list of sectors or a disk, correct or damaged on purpose. The serialisers
// write exactly what they are told; they check nothing, so a test can build
// any broken file it needs and read it back through the real loaders.
#pragma once
#include "builder/builder.h"

#include <cstdint>
#include <vector>

// A disk as a plain list: Sectors[k - 1] is sector k. An entry shorter than
// SectorSize counts as padded with zeros. Where a format stores sectors 1 to
// 3 in 128 bytes, only the first 128 bytes of those entries are written.
struct SectorList {
    int SectorSize = 128;
    std::vector<Bytes> Sectors;
    int Count() const { return int(Sectors.size()); }
    // Sector k (from 1) at full sector size, zero-padded.
    Bytes Full(int k) const;
};

// `count` sectors, each filled with distinct non-zero-ish filler (Pattern with
// seed + k), so that every sector and every boot sector half differs.
SectorList PatternSectors(int count, int sectorSize, uint32_t seed = 1);
// Every sector of a disk, slot-sized.
SectorList SectorsOf(const CDisk& disk);
// Formats `disk` with the standard geometry for the list and writes every
// sector into it; 1 on success.
int FillDisk(CDisk& disk, const SectorList& list);

// How the sector data of an ATR or XFD file is laid out. Packed is the
// correct layout (boot sectors 128 bytes); the other three are the broken
// double-density layouts with full-size boot slots that the loaders repair:
//   Gaps        each of sectors 1 to 3 in a 256-byte slot: 128 data bytes,
//               then 128 bytes of `filler`
//   EmptyAfter  3 x 128 bytes, 384 bytes of `filler`, then the other sectors
//   EmptyAtEnd  3 x 128 bytes, the other sectors, then 384 bytes of `filler`
// With filler 0 the gaps are empty, as the analysis expects; a non-zero
// filler hides them.
enum class BootSlots { Packed, Gaps, EmptyAfter, EmptyAtEnd };

// The sector data alone (an XFD file, or an ATR file without its header).
Bytes SectorData(const SectorList& list, BootSlots slots = BootSlots::Packed, uint8_t filler = 0);

// The 16-byte ATR header: magic, `dataBytes` / 16 paragraphs (24 bits),
// sector size, flags in byte 15.
Bytes AtrHeader(uint32_t dataBytes, int sectorSize, uint8_t flags = 0x01);
// A header declaring exactly the data written, then the data.
Bytes AtrFile(const SectorList& list, BootSlots slots = BootSlots::Packed, uint8_t filler = 0);
Bytes AtrFile(const CDisk& disk);
Bytes XfdFile(const SectorList& list, BootSlots slots = BootSlots::Packed, uint8_t filler = 0);
Bytes XfdFile(const CDisk& disk);

// An ATR header declaring `length` bytes of 128-byte sectors, in a file of
// `length` bytes (pattern data): the ATR loader repairs the length, the XFD
// loader takes it as a double-density disk, and both disks are `length`
// bytes long.
Bytes TwoEqualDisks(uint32_t length);

// Damage helpers: the first `length` bytes of `file`, and `file` with `count`
// bytes of `value` appended.
Bytes Truncated(const Bytes& file, size_t length);
Bytes Padded(const Bytes& file, size_t count, uint8_t value = 0);

// One DCM block: the type byte (bit 7 is set by DcmPass as Next asks), the
// type's data verbatim, and where the next block goes: Next < 0 sets bit 7
// (the following sector), Next >= 0 clears it and writes Next as the 16-bit
// sector number after the data.
struct DcmBlock {
    uint8_t Type;
    Bytes Data;
    int Next = -1;
};
DcmBlock DcmRaw(const Bytes& sector, int next = -1);  // 0x47: the whole sector
DcmBlock DcmRepeat(int next = -1);                    // 0x46: same as before
// 0x41: B[0] to B[head.size() - 1] become `head` (written backwards).
DcmBlock DcmHead(const Bytes& head, int next = -1);
// 0x44: B[offset] onwards becomes `tail` (offset byte written as offset & 0xFF).
DcmBlock DcmTail(int offset, const Bytes& tail, int next = -1);
// 0x43: a run-length code given verbatim.
DcmBlock DcmRle(const Bytes& code, int next = -1);

// Pass information byte: bit 7 last pass, bits 5-6 density (0 720 x 128, 1
// 720 x 256, 2 1040 x 128), bits 0-4 the pass number 1.
uint8_t DcmInfo(int density, bool last);
// A pass header (archive type 0xF9 or 0xFA, info, first sector), the
// blocks, and the end byte 0x45 when `end`. Passes concatenate to archives.
Bytes DcmPass(uint8_t archiveType, uint8_t info, uint16_t firstSector,
              const std::vector<DcmBlock>& blocks, bool end = true);
// The plainest archive of a whole disk: one last pass of type 0xFA, every
// sector a 0x47 block in order. The density follows from the list (720 or
// 1040 sectors; 1040 must have 128-byte sectors).
Bytes DcmFile(const SectorList& list);

// An SCP file verbatim: FD FD, size code (0x80 128 bytes, 0x00 256 bytes),
// tracks, sectors per track, the map, then the records as given.
Bytes ScpFile(uint8_t sizeCode, int tracks, int perTrack, const Bytes& map,
              const std::vector<Bytes>& records);
// An SCP file of a sector list: `map` (tracks x perTrack bytes; empty means
// 1 to perTrack in order on every track) and one record per non-zero map
// byte, holding sector t x perTrack + e, 128 bytes long in the first three
// slots of track 0 and SectorSize bytes elsewhere.
Bytes ScpFile(const SectorList& list, int tracks, int perTrack, const Bytes& map = {});

// Host helpers for image loader and writer tests.

// A read-only memory file that counts what is asked of it. It may claim a
// length beyond its bytes: reads there deliver nothing (short counts), so a
// test can show that a loader refuses a huge file without reading it.
class CProbeFile : public CGenFile {
public:
    explicit CProbeFile(const Bytes& data, int64_t claimedLength = -1);
    int Read(void* buffer, int count, int* done) override;
    int Write(const void*, int, int*) override { return 0; }
    void* ReadBlock(int count) override;
    void FreeBlock(void* buffer) override;
    int64_t Seek(int64_t offset, int origin) override;
    int Close() override { return 1; }

    int Reads = 0;         // Read calls
    int64_t Delivered = 0; // bytes handed out by Read
    int Seeks = 0;         // Seek calls
    int64_t Furthest = 0;  // one past the last byte ever handed out

private:
    Bytes Data;
};

// While it lives, files this process writes may not grow beyond `bytes`
// (a write past that fails instead of raising SIGXFSZ), so that an image
// writer meets a failing write on a real file.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    uint64_t SavedSoft;
    void (*SavedHandler)(int);
};

// Runs `body` with standard input reading `keys` (then the end of input)
// and returns what it printed on standard output.
std::string WithConsoleKeys(const std::string& keys, void (*body)(void*), void* context);
template <class F> std::string WithConsoleKeys(const std::string& keys, F body)
{
    return WithConsoleKeys(keys, [](void* c) { (*static_cast<F*>(c))(); }, &body);
}
