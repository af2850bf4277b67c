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

// A raw deflate stream of `data`, as zlib makes it.
Bytes RawDeflate(const Bytes& data);
// What libdeflate makes of a raw deflate stream, of at most `limit`
// bytes; false when it refuses it or stops before its end.
bool LibdeflateInflate(const Bytes& stream, Bytes& out, size_t limit = size_t(1) << 20);

// The regular members of a zip as libarchive reads them, names and bytes
// in its order; false on any fault.
using ZipListing = std::vector<std::pair<std::string, Bytes>>;
bool LibarchiveZipListing(const Bytes& zip, ZipListing& out);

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
    Bytes Packed;               // when not empty, the member's bytes as stored (a stream made by hand)
};
struct ZipLayout {
    std::string Comment;
    bool CentralReversed = false; // directory entries in reverse order
    Bytes Before;                 // bytes before the first local header
};
Bytes AssembleZip(const std::vector<ZipPiece>& pieces, const ZipLayout& layout = ZipLayout());

// Deflate streams written bit by bit, for streams no compressor makes
// (reserved codes, incomplete codes, too many codes declared).
class DeflateBits {
public:
    // `count` bits of `value`, lowest first: header fields and extra bits.
    void Put(uint32_t value, int count);
    // A symbol of the fixed literal/length code (0-287, the reserved ones too).
    void Fixed(int symbol);
    // A symbol of the fixed distance code (0-31, the reserved ones too).
    void FixedDistance(int symbol) { Code(uint32_t(symbol), 5); }
    // A dynamic block's header (final or not): the literal/length and
    // distance code lengths as given (any counts, 1-288 and 1-32), each sent
    // as it is through a code of code lengths of 16 four-bit codewords.
    // Symbol() and Distance() then send codewords of these codes.
    void Dynamic(bool final, const std::vector<uint8_t>& lengths, const std::vector<uint8_t>& distances);
    void Symbol(int symbol);
    void Distance(int symbol);
    Bytes Done() const { return Out; }

private:
    void Code(uint32_t code, int length); // a codeword, its first bit first
    static std::vector<uint32_t> Canonical(const std::vector<uint8_t>& lengths);
    Bytes Out;
    int Used = 0; // bits of Out's last byte
    std::vector<uint8_t> LengthSizes, DistanceSizes;
    std::vector<uint32_t> LengthCodes, DistanceCodes;
};
