// The signatures of the archive formats and compression filters that the
// program reads, each with the trail tag its members get. Only a file that
// carries one is handed to an archive reader, which is far slower to say
// no; the browser build, which reads fewer formats, names the others.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// The tag of the signature the bytes beginning a file carry, or null.
inline const char* ArchiveSignature(const uint8_t* p, size_t n)
{
    struct Signature {
        size_t Offset;
        const char* Magic;
        size_t Length;
        const char* Tag;
    };
    static const Signature kSignatures[] = {
        {0, "PK\x03\x04", 4, "zip"},
        {0, "PK\x05\x06", 4, "zip"},
        {0, "PK\x07\x08", 4, "zip"},
        {0, "7z\xBC\xAF\x27\x1C", 6, "7z"},
        {257, "ustar", 5, "tar"},
        {0, "Rar!\x1A\x07", 6, "rar"},
        {0, "MSCF", 4, "cab"},
        {2, "-lh", 3, "lha"},
        {2, "-lz", 3, "lha"},
        {0, "07070", 5, "cpio"},
        {0, "\xC7\x71", 2, "cpio"},
        {0, "\x71\xC7", 2, "cpio"},
        {32769, "CD001", 5, "iso"},
        {0, "\x1F\x8B", 2, "gz"},
        {0, "BZh", 3, "bz2"},
        {0,
         "\xFD"
         "7zXZ\x00",
         6, "xz"},
        {0, "\x5D\x00\x00", 3, "lzma"},
        {0, "\x28\xB5\x2F\xFD", 4, "zst"},
        {0, "LZIP", 4, "lz"},
        {0, "\x1F\x9D", 2, "Z"},
    };
    for (const Signature& s : kSignatures)
        if (n >= s.Offset + s.Length && std::memcmp(p + s.Offset, s.Magic, s.Length) == 0)
            return s.Tag;
    return nullptr;
}
