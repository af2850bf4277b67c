// The other forms under which one thing is looked up besides its own bytes:
// a disk as the ATR file of it in standard form (what the preservation sets
// hold, whatever image it came in), and every form of a file that the
// database compiler records for a scanned folder.
#pragma once
#include "disk/disk.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr int kAtrHeaderBytes = 16;

// Bytes [Offset, Offset + Length) of a disk's sector store (CDisk::Data).
struct StoreRun {
    int64_t Offset = 0;
    int64_t Length = 0;
};

// The ATR file of a disk in standard form: the 16-byte header (magic, size in
// paragraphs, sector size, every other byte 0), then the sectors in order,
// sectors 1 to 3 as 128 bytes also on a 256-byte-sector disk. Its bytes are
// Header followed by the runs of the store, in order; nothing is copied.
struct StandardAtr {
    uint8_t Header[kAtrHeaderBytes] = {};
    StoreRun Runs[4];
    int RunCount = 0;
    int64_t Length = 0; // the header included
};

// Fills `form` for `disk`; false when the disk has none (a sector size an ATR
// file does not hold: anything but 128 and 256).
bool MakeStandardAtr(const CDisk& disk, StandardAtr& form);
// The MD5 of the form's bytes, digested where they lie.
void DigestStandardAtr(const CDisk& disk, const StandardAtr& form, uint8_t digest[16]);
// The CRC of the same bytes, read where they lie.
uint32_t StandardAtrCrc(const CDisk& disk, const StandardAtr& form);
// Whether the form's bytes are exactly `data` (`length` bytes).
bool StandardAtrEquals(const CDisk& disk, const StandardAtr& form, const uint8_t* data,
                       int64_t length);
// The form's bytes as one block (for writing it out, or digesting it with
// others side by side): into `out`, which has room for form.Length bytes,
// or as a vector.
void CopyStandardAtr(const CDisk& disk, const StandardAtr& form, uint8_t* out);
std::vector<uint8_t> StandardAtrBytes(const CDisk& disk, const StandardAtr& form);

// The ATR file of a disk in standard form, made for an output that asks for
// it (MatchBytes::OtherForm) when it is `length` bytes of MD5 `digest`:
// `of` is the disk (a CDisk), or a file in memory (a FileInMemory) that
// each image format that loads it makes a disk of in turn, as FormsOf does.
struct FileInMemory {
    const uint8_t* Data = nullptr;
    int64_t Length = 0;
    const char* Path = ""; // what the loaders are told
};
bool StandardAtrOfDisk(const void* of, int64_t length, const uint8_t digest[16],
                       std::vector<uint8_t>& out);
bool StandardAtrOfFile(const void* of, int64_t length, const uint8_t digest[16],
                       std::vector<uint8_t>& out);

// One (length, digest) pair under which a file is looked up.
struct FormDigest {
    int64_t Length = 0;
    uint8_t Digest[16] = {};
};

// The forms of a file held in memory besides its own digest, in the order
// the walk looks them up on a host file: for each image format that loads it
// (the walk's loaders and automatic repairs), the disk digest and the
// standard-ATR digest; the memory image of a binary load file; the ROM of a
// CAR file. Forms equal to the file's own pair or to an earlier form, and
// forms of no bytes, are left out. `path` is what the loaders are told;
// `onDisk`, when given, is shown each disk loaded.
std::vector<FormDigest> FormsOf(const uint8_t* data, int64_t length, const std::string& path,
                                const std::function<void(const CDisk&)>& onDisk = nullptr);
