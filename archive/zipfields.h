// The fixed fields of a zip's headers, which both zip readers (the plain
// one of the program, archive/plainzip.cpp, and the browser's,
// web/archive_zlib.cpp) read alike: a central directory entry is 46 bytes,
// then its name, extra fields and comment; a local header 30 bytes, then
// its name and extra fields. Sizes of all ones stand for zip64 fields.
#pragma once
#include "file/bytes.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t kZipLocalSignature = 0x04034B50;
constexpr uint32_t kZipCentralSignature = 0x02014B50;
constexpr uint32_t kZipEndSignature = 0x06054B50;
constexpr uint32_t kZipDescriptorSignature = 0x08074B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr size_t kZipLocalSize = 30, kZipCentralSize = 46, kZipEndSize = 22;

struct ZipFields {
    uint32_t Signature = 0;
    uint16_t Flags = 0, Method = 0;
    uint32_t Crc = 0, Packed = 0, Size = 0;
    size_t NameLength = 0, ExtraLength = 0;
    // A central entry's alone.
    size_t CommentLength = 0;
    unsigned System = 0; // who made it: 0 DOS, 3 Unix, ...
    uint16_t Disk = 0;
    uint32_t Attributes = 0, Local = 0;
};

// The fields of the central directory entry at `h` (kZipCentralSize bytes).
inline ZipFields ZipCentralFields(const uint8_t* h)
{
    ZipFields f;
    f.Signature = le32(h);
    f.System = h[5];
    f.Flags = le16(h + 8);
    f.Method = le16(h + 10);
    f.Crc = le32(h + 16);
    f.Packed = le32(h + 20);
    f.Size = le32(h + 24);
    f.NameLength = le16(h + 28);
    f.ExtraLength = le16(h + 30);
    f.CommentLength = le16(h + 32);
    f.Disk = le16(h + 34);
    f.Attributes = le32(h + 38);
    f.Local = le32(h + 42);
    return f;
}

// The fields of the local header at `h` (kZipLocalSize bytes).
inline ZipFields ZipLocalFields(const uint8_t* h)
{
    ZipFields f;
    f.Signature = le32(h);
    f.Flags = le16(h + 6);
    f.Method = le16(h + 8);
    f.Crc = le32(h + 14);
    f.Packed = le32(h + 18);
    f.Size = le32(h + 22);
    f.NameLength = le16(h + 26);
    f.ExtraLength = le16(h + 28);
    return f;
}
