// Builder for the boot-loader and menu disks: lays out a boot disk, a KBoot
// disk, a Bas2Boot disk, a HowFen menu and a JonW menu onto any formatted
// ADisk (usually a CMemDisk), and pokes single fields to damage them.
// Layouts that do not fit the disk throw std::runtime_error (test code only).
#pragma once
#include "builder/builder.h"

#include <string>
#include <vector>

// The first 128 bytes of each of the sectors first .. first + count - 1,
// concatenated: what a boot or menu image of that run holds as sector data.
Bytes SectorRun(ADisk& disk, int first, int count);

// The ATR file that a menu reader saves for `sectors` (128-byte sectors, as
// SectorRun gives them): the 16-byte header, then the data.
Bytes MenuEntryAtr(const Bytes& sectors);

// Boot disk: byte 1 of sector 1 = `bootSectors`; the whole of sectors
// 1 .. bootSectors (the full slot, also on double density) is filled from
// Pattern(seed) before that byte is set.
void LayBootDisk(ADisk& disk, int bootSectors, uint32_t seed = 1);

// KBoot: a 3-sector loader (boot count 3, length of `file` in bytes 9-11 of
// sector 1) and `file` from sector 4 on. A real one starts with 0xFF 0xFF
// (BinaryLoadFile); the builder writes whatever it is given.
void LayKBootDisk(ADisk& disk, const Bytes& program);

// Bas2Boot: a 2-sector loader (boot count 2, length in bytes 8-9 of sector 1,
// sectors after sector 2 minus one in bytes 112-113 of sector 2), the first
// 14 program bytes at the end of sector 2, the rest from sector 3 on.
// Programs shorter than 15 bytes give a layout no reader accepts.
void LayBas2BootDisk(ADisk& disk, const Bytes& program);

// One program of a menu disk: a run of `Sectors` sectors whose first sector
// is its boot record (byte 1 = Sectors); the rest is Pattern(Seed).
struct MenuProgram {
    std::string Title;
    int Sectors = 1;
    uint32_t Seed = 1;
};

// HowFen menu: boot count 10, the menu in sectors 1-10 (titles stored in the
// menu's screen code, padded to 25), the programs one after another from
// sector 11. A program of 0 sectors still takes the one sector that holds
// its boot record. At most 20 programs. Returns each program's first sector.
std::vector<int> LayHowfMenu(ADisk& disk, const std::vector<MenuProgram>& programs);

// JonW menu: boot count `bootSectors` (40, 41 or 47 to be recognised), the
// directory in sectors 48-49 (titles plain, at most 20 bytes), the programs
// one after another from sector 50. At most 10 programs. Returns each
// program's first sector.
std::vector<int> LayJonwMenu(ADisk& disk, const std::vector<MenuProgram>& programs, int bootSectors = 40);

// Damage. Each writes one field as it stands on the disk.
void SetBootSectorCount(ADisk& disk, int count);       // byte 1 of sector 1
void SetKBootLength(ADisk& disk, uint32_t length);      // 24 bits, sector 1 bytes 9-11
void SetBas2BootLength(ADisk& disk, uint16_t length);   // sector 1 bytes 8-9
void SetBas2BootFollowing(ADisk& disk, uint16_t count); // sector 2 bytes 112-113
void SetHowfCount(ADisk& disk, int count);              // menu byte 809
void SetHowfStart(ADisk& disk, int entry, int sector);  // entry 0-19 (higher ones land in later fields)
void SetHowfTitle(ADisk& disk, int entry, const Bytes& raw); // raw screen-code bytes, at most 25
void SetJonwEntry(ADisk& disk, int entry, int sectors, int start); // entry 0-9
void SetJonwTitle(ADisk& disk, int entry, const Bytes& raw);       // at most 20 bytes, 0-padded
// Byte 1 of a program's first sector: the length its boot record claims.
void SetRunLength(ADisk& disk, int sector, int count);
