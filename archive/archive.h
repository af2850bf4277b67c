// Archives (zip, 7z, tar, rar, ... and lone gzip, bzip2 or xz streams): each
// regular member is extracted to the private temporary folder and identified
// as a file on a disk is. Member names are shown, never used as host paths.
#pragma once
#include "engine/engine.h"

#include <cstdint>
#include <string>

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

// Looks into the file as an archive (its bytes, when already in memory, or
// its host path). Returns 1 when it was one.
int IdentifyArchive(RunContext& ctx, int mask, const std::string& trail,
                    const std::string& displayPath, const std::string& hostPath,
                    const uint8_t* data, int64_t length, int depth);
