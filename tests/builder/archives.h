// Archives made in code through libarchive's writer, for the archive tests.
#pragma once
#include "builder/builder.h"

#include <string>
#include <vector>

struct Member {
    std::string Name;
    Bytes Data;
};

// format: "zip", "7z", "tar", "tar.gz"; a passphrase encrypts zip members.
Bytes MakeArchive(const std::string& format, const std::vector<Member>& members,
                  const std::string& passphrase = "");

// A lone compressed stream: filter "gz", "bz2" or "xz".
Bytes Compress(const std::string& filter, const Bytes& data);

// A zip assembled byte by byte, for readers that must agree with libarchive
// on what they accept: every field that matters can be set apart.
struct ZipPiece {
    std::string Name;
    Bytes Data;
    uint16_t Method = 8;        // 0 stored, 8 deflated (any other: the data as it is)
    uint16_t Flags = 0;         // bit 3: sizes in a descriptor after the data
    bool DescriptorSignature = true;
    uint8_t System = 3;         // who made it: 0 DOS, 3 Unix
    uint32_t Attributes = 0100644u << 16;
    Bytes LocalExtra, CentralExtra;
    std::string LocalName;      // when not empty, the local header's name
    bool BadCrc = false;        // the CRC given is not the data's
};
struct ZipLayout {
    std::string Comment;
    bool CentralReversed = false; // directory entries in reverse order
    Bytes Before;                 // bytes before the first local header
};
Bytes AssembleZip(const std::vector<ZipPiece>& pieces, const ZipLayout& layout = ZipLayout());
