// Zip archives read without libarchive when nothing in them needs it: most
// zips of a collection hold one disk or a few programs, each stored or
// deflated, and unpacking them whole in memory costs a fraction of
// libarchive's streaming. Any zip this reader is unsure of goes to
// libarchive as before; what it reads, it reads as libarchive does (the
// same members, named the same, in the order of their local headers).
#pragma once
#include "archive/archive.h"

#include <cstdint>
#include <string>
#include <vector>

// One member of a plain zip, unpacked.
struct PlainMember {
    std::string Name;
    bool Regular = true; // false for a folder, which is passed over
    std::vector<uint8_t> Bytes;
};

// Unpacks `data` when it is a plain zip: its central directory ends the
// file (a comment aside), lists at least one member and agrees with every
// local header; every member is stored or deflated, unencrypted, of at
// most kMemberInMemory bytes (all of them together at most
// kPlainZipHeld), named in printable ASCII, a regular file or a folder,
// with no extra fields but times and owners, its data ending where its
// sizes say, inflating as zlib would and matching its CRC. False
// (`members` undefined) for anything else.
constexpr int64_t kPlainZipHeld = int64_t(16) << 20;
bool UnpackPlainZip(const uint8_t* data, size_t length, std::vector<PlainMember>& members);

// Hands the members of the plain zip in `data` to `visitor` as archive
// members. False when it is not one: nothing was handed on.
bool ReadPlainZip(MemberVisitor& visitor, const std::string& trail,
                  const std::string& displayPath, const uint8_t* data, int64_t length, int depth);
