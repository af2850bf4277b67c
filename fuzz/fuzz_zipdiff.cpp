// Both zip readers over the input: whatever the plain reader unpacks,
// libarchive must read without a fault to the same members, named the same,
// in the same order; any difference is a finding. An input that does not
// begin as a zip is taken for a raw deflate stream and stored as the one
// member of a zip, with the sizes and CRC of what libdeflate makes of it, so
// that the two inflaters are compared too.
#include "archive/plainzip.h"
#include "builder/archives.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes zip(data, data + size);
    if (size < 2 || data[0] != 'P' || data[1] != 'K') {
        ZipPiece member;
        member.Name = "A.XEX";
        member.Packed = zip;
        if (!LibdeflateInflate(zip, member.Data, size_t(1) << 18))
            return 0;
        zip = AssembleZip({member});
    }
    std::vector<PlainMember> members;
    if (!UnpackPlainZip(zip.data(), zip.size(), members))
        return 0;
    ZipListing expected, plain;
    for (const PlainMember& m : members)
        if (m.Regular)
            plain.emplace_back(m.Name, Bytes(m.Bytes.begin(), m.Bytes.end()));
    if (!LibarchiveZipListing(zip, expected)) {
        std::fprintf(stderr, "unpacked by the plain reader, a fault for libarchive\n");
        std::abort();
    }
    if (plain != expected) {
        std::fprintf(stderr, "the plain reader's members differ from libarchive's\n");
        std::abort();
    }
    return 0;
}
