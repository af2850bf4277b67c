// Builder for boot, KBoot, Bas2Boot, HowFen and JonW disks. Every field is
// written through ReadSector/WriteSector, so any formatted ADisk will do.
#include "builder/loaders.h"

#include "builder/images.h"
#include "file/bytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// Lays out boot disks and loader menus by filling runs of sectors and then poking header fields
// over them. The Lay functions check sizes, write filler and set the fields afterwards, because
// the filler covers the same bytes. Poke and the Set helpers built on it read a sector, change
// bytes and write it back, so the rest of the sector survives. Offsets count 128 bytes per sector,
// whatever the disk's sector size. The disk holds all state between calls.
void Fail(const std::string& what) { throw std::runtime_error("loader builder: " + what); }

Bytes Slot(ADisk& disk, int sector)
{
    // A negative sector size would turn into a huge size_t, so it counts as 0.
    Bytes data(size_t(std::max(disk.GetSectorSize(), 0)));
    if (!disk.ReadSector(data.data(), sector))
        Fail("no sector " + std::to_string(sector));
    return data;
}

void PutSlot(ADisk& disk, int sector, const Bytes& data)
{
    if (!disk.WriteSector(sector, data.data()))
        Fail("no sector " + std::to_string(sector));
}

// Writes `bytes` at `offset` of an area of 128-byte sectors starting at
// `first` (the menu area, a directory, a boot record).
void Poke(ADisk& disk, int first, int offset, const Bytes& bytes)
{
    // The sector is worked out for each byte, so a field may straddle two: JonW title 4 starts at
    // 30 + 20 * 4 = 110 and puts 18 bytes in sector 48 and 2 in sector 49.
    for (size_t i = 0; i < bytes.size(); i++) {
        int at = offset + int(i);
        int sector = first + at / 128;
        Bytes slot = Slot(disk, sector);
        slot[size_t(at % 128)] = bytes[i];
        PutSlot(disk, sector, slot);
    }
}

// Writes `data` across the sectors from `first` on, 128 bytes per sector
// (the loaders and menus are single density), zero-padding the last.
void PutRun(ADisk& disk, int first, const Bytes& data)
{
    for (size_t done = 0; done < data.size(); done += 128) {
        int sector = first + int(done / 128);
        Bytes slot = Slot(disk, sector);
        size_t n = std::min<size_t>(128, data.size() - done);
        // Just the first 128 bytes are cleared; on a double-density disk the upper half of the
        // slot goes back as it was read.
        std::fill(slot.begin(), slot.begin() + 128, 0);
        std::memcpy(slot.data(), data.data() + done, n);
        PutSlot(disk, sector, slot);
    }
}

void NeedSectors(ADisk& disk, int last)
{
    if (last > disk.GetSectorCount())
        Fail("layout needs " + std::to_string(last) + " sectors, the disk has " +
             std::to_string(disk.GetSectorCount()));
}

void PutProgram(ADisk& disk, int start, const MenuProgram& p)
{
    if (p.Sectors < 0 || p.Sectors > 255)
        Fail("a program's run is 0 to 255 sectors");
    // A run of 0 still needs a sector for its boot record: it gets one sector of filler with byte
    // 1 set to 0.
    int used = std::max(p.Sectors, 1);
    NeedSectors(disk, start + used - 1);
    PutRun(disk, start, Pattern(size_t(used) * 128, p.Seed));
    // Must follow the filler, which also covers byte 1.
    SetRunLength(disk, start, p.Sectors);
}

// The menu stores 0x00-0x3F for the characters 0x20-0x5F (and 0x40 for
// 0x60); larger codes stand for themselves.
Bytes HowfScreenCode(const std::string& title)
{
    // Bytes past the title stay 0, which is the code for a space; characters past 25 are dropped.
    // 'A' (0x41) becomes 0x21, 'a' (0x61) stays 0x61.
    Bytes raw(25, 0);
    for (size_t i = 0; i < title.size() && i < raw.size(); i++) {
        uint8_t c = uint8_t(title[i]);
        raw[i] = c >= 0x20 && c <= 0x60 ? uint8_t(c - 0x20) : c;
    }
    return raw;
}

// Menu offsets count from byte 0 of sector 1, so 140 is byte 12 of sector 2. Titles lie 32 bytes
// apart.
constexpr int kHowfTitle = 137 + 3;
constexpr int kHowfCount = 809;
// Start sectors are split into two tables of 20 bytes, low bytes at 810-829 and high bytes at
// 830-849.
constexpr int kHowfStartLow = 810;
constexpr int kHowfStartHigh = 830;
constexpr int kJonwDirectory = 48;

} // namespace

Bytes SectorRun(ADisk& disk, int first, int count)
{
    Bytes out;
    for (int k = 0; k < count; k++) {
        Bytes slot = Slot(disk, first + k);
        out.insert(out.end(), slot.begin(), slot.begin() + 128);
    }
    return out;
}

Bytes MenuEntryAtr(const Bytes& sectors)
{
    Bytes out = AtrHeader(uint32_t(sectors.size()), 128);
    out.insert(out.end(), sectors.begin(), sectors.end());
    return out;
}

void LayBootDisk(ADisk& disk, int bootSectors, uint32_t seed)
{
    if (bootSectors < 0 || bootSectors > 255)
        Fail("a boot record counts 0 to 255 sectors");
    NeedSectors(disk, std::max(bootSectors, 1));
    size_t size = size_t(disk.GetSectorSize());
    Bytes fill = Pattern(size * size_t(bootSectors), seed);
    // The pattern runs on across sectors, so each gets its own slice of full sector size; PutRun
    // would fill just 128 bytes.
    for (int s = 1; s <= bootSectors; s++)
        PutSlot(disk, s, Bytes(fill.begin() + (s - 1) * size, fill.begin() + s * size));
    SetBootSectorCount(disk, bootSectors);
}

void LayKBootDisk(ADisk& disk, const Bytes& program)
{
    int sectors = int((program.size() + 127) / 128);
    NeedSectors(disk, 3 + sectors);
    if (program.size() > 0xFFFFFF)
        Fail("a KBoot length has 24 bits");
    PutRun(disk, 1, Pattern(3 * 128, 0x4B42));
    SetBootSectorCount(disk, 3);
    SetKBootLength(disk, uint32_t(program.size()));
    PutRun(disk, 4, program);
}

void LayBas2BootDisk(ADisk& disk, const Bytes& program)
{
    if (program.size() > 0xFFFF)
        Fail("a Bas2Boot length has 16 bits");
    // The first 14 bytes go into sector 2, so this rounds (size - 14) / 128 up: 142 bytes need 1
    // more sector, 143 need 2. At 14 bytes or fewer it is 0, and the field written from sectors -
    // 1 holds 0xFFFF.
    int sectors = int((program.size() + 113) / 128);
    NeedSectors(disk, 2 + sectors);
    PutRun(disk, 1, Pattern(2 * 128, 0xB2B));
    SetBootSectorCount(disk, 2);
    SetBas2BootLength(disk, uint16_t(program.size()));
    SetBas2BootFollowing(disk, uint16_t(sectors - 1));
    Bytes head(14, 0);
    std::copy(program.begin(), program.begin() + std::min<size_t>(14, program.size()), head.begin());
    Poke(disk, 2, 114, head);
    if (program.size() > 14)
        PutRun(disk, 3, Bytes(program.begin() + 14, program.end()));
}

std::vector<int> LayHowfMenu(ADisk& disk, const std::vector<MenuProgram>& programs)
{
    if (programs.size() > 20)
        Fail("a HowFen menu holds 20 programs");
    NeedSectors(disk, 10);
    PutRun(disk, 1, Bytes(10 * 128, 0));
    SetBootSectorCount(disk, 10);
    SetHowfCount(disk, int(programs.size()));
    std::vector<int> starts;
    int next = 11;
    for (size_t i = 0; i < programs.size(); i++) {
        PutProgram(disk, next, programs[i]);
        SetHowfStart(disk, int(i), next);
        SetHowfTitle(disk, int(i), HowfScreenCode(programs[i].Title));
        starts.push_back(next);
        // Runs of 3, 0 and 2 sectors start at 11, 14 and 15.
        next += std::max(programs[i].Sectors, 1);
    }
    return starts;
}

std::vector<int> LayJonwMenu(ADisk& disk, const std::vector<MenuProgram>& programs, int bootSectors)
{
    if (programs.size() > 10)
        Fail("a JonW menu holds 10 programs");
    NeedSectors(disk, kJonwDirectory + 1);
    // The filler stops at sector 47 because the directory starts at 48; the count byte below still
    // takes bootSectors as given.
    Bytes boot = Pattern(size_t(std::min(bootSectors, 47)) * 128, 0x3011);
    PutRun(disk, 1, boot);
    SetBootSectorCount(disk, bootSectors);
    // Zeroed first, so the entry after the last program has 0 sectors, which ends the directory.
    // With 10 programs no such entry is left.
    PutRun(disk, kJonwDirectory, Bytes(2 * 128, 0));
    std::vector<int> starts;
    int next = kJonwDirectory + 2;
    for (size_t i = 0; i < programs.size(); i++) {
        if (programs[i].Sectors < 1)
            Fail("a JonW program has at least one sector (0 ends the directory)");
        PutProgram(disk, next, programs[i]);
        SetJonwEntry(disk, int(i), programs[i].Sectors, next);
        SetJonwTitle(disk, int(i), Bytes(programs[i].Title.begin(), programs[i].Title.end()));
        starts.push_back(next);
        next += programs[i].Sectors;
    }
    return starts;
}

void SetBootSectorCount(ADisk& disk, int count) { Poke(disk, 1, 1, {uint8_t(count)}); }

void SetKBootLength(ADisk& disk, uint32_t length)
{
    Bytes field(3);
    put24(field.data(), length);
    Poke(disk, 1, 9, field);
}

void SetBas2BootLength(ADisk& disk, uint16_t length)
{
    Bytes field(2);
    put16(field.data(), length);
    Poke(disk, 1, 8, field);
}

void SetBas2BootFollowing(ADisk& disk, uint16_t count)
{
    Bytes field(2);
    put16(field.data(), count);
    Poke(disk, 2, 112, field);
}

void SetHowfCount(ADisk& disk, int count) { Poke(disk, 1, kHowfCount, {uint8_t(count)}); }

void SetHowfStart(ADisk& disk, int entry, int sector)
{
    Poke(disk, 1, kHowfStartLow + entry, {uint8_t(sector)});
    Poke(disk, 1, kHowfStartHigh + entry, {uint8_t(sector >> 8)});
}

void SetHowfTitle(ADisk& disk, int entry, const Bytes& raw)
{
    if (raw.size() > 25)
        Fail("a HowFen title has 25 bytes");
    Bytes field(25, 0);
    std::copy(raw.begin(), raw.end(), field.begin());
    Poke(disk, 1, kHowfTitle + 32 * entry, field);
}

void SetJonwEntry(ADisk& disk, int entry, int sectors, int start)
{
    // Three tables of 10 bytes come first (lengths, low and high start bytes), so titles begin at
    // 30 and the last ends at byte 229, in sector 49.
    Poke(disk, kJonwDirectory, entry, {uint8_t(sectors)});
    Poke(disk, kJonwDirectory, 10 + entry, {uint8_t(start)});
    Poke(disk, kJonwDirectory, 20 + entry, {uint8_t(start >> 8)});
}

void SetJonwTitle(ADisk& disk, int entry, const Bytes& raw)
{
    if (raw.size() > 20)
        Fail("a JonW title has 20 bytes");
    Bytes field(20, 0);
    std::copy(raw.begin(), raw.end(), field.begin());
    Poke(disk, kJonwDirectory, 30 + 20 * entry, field);
}

void SetRunLength(ADisk& disk, int sector, int count) { Poke(disk, sector, 1, {uint8_t(count)}); }
