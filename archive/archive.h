// archive/: what lies inside an archive (zip, 7z, tar, rar, ... and lone
// gzip, bzip2 or xz streams), and the run's private temporary folder that
// members too large to hold are unpacked into. A reader lists and unpacks
// the members and hands each to the MemberVisitor its caller passes in, as
// the fs/ readers hand back a tree of entries: it identifies nothing itself.
// It may use file/, digest/, database/printable.h, libarchive and libdeflate;
// nothing of the engine, the walk or the outputs. Member names are shown,
// never used as host paths.
#pragma once
#include "archive/tempdir.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bounds on what one archive may make the run write.
constexpr int64_t kMaxMemberSize = int64_t(64) << 20;
constexpr int64_t kMaxArchiveBytes = int64_t(1) << 30;
constexpr int kMaxArchiveMembers = 65536;
// Archives inside archives are looked into, but not a third level.
constexpr int kMaxArchiveLevels = 2;

// Whether the trail already holds the most archive levels allowed.
bool ArchiveDepthReached(const std::string& trail);

// Whether bytes beginning a file (at least its first 64 KiB) carry the
// signature of an archive format or compression filter that is read.
bool MayBeArchive(const uint8_t* head, size_t length);

// What a reader hands each member of an archive to. `trail` is the member's
// (the archive's trail and the archive's tag), `path` the member's shown path
// and `depth` its own, one below the archive's.
class MemberVisitor {
public:
    virtual ~MemberVisitor() {}
    // Where members too large to hold are unpacked.
    virtual TempFolder& Temp() = 0;
    // A member unpacked into memory; the bytes are its own, not part of the
    // archive's, and last as long as the call.
    virtual void Held(const std::string& trail, const std::string& path,
                      const std::vector<uint8_t>& bytes, int depth) = 0;
    // A member unpacked into the temporary file `file`, removed after the call.
    virtual void Unpacked(const std::string& trail, const std::string& path,
                          const std::string& file, int depth) = 0;
    // A member left out, and why.
    virtual void Skipped(int depth, const std::string& path, const std::string& trail,
                         const char* why) = 0;
};

// Reads the file as an archive (its bytes, when already in memory, or its
// host path), handing its members to `visitor`. Returns 1 when it was one.
int ReadArchive(MemberVisitor& visitor, const std::string& trail, const std::string& displayPath,
                const std::string& hostPath, const uint8_t* data, int64_t length, int depth);
