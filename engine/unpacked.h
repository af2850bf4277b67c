// The members of an archive, identified: the engine's visitor of what an
// archive reader (archive/) unpacks. Each member is identified as a file on
// a disk is, under the archive's trail and tag.
#pragma once
#include "engine/engine.h"

#include <cstdint>
#include <string>

// Looks into the file as an archive (its bytes, when already in memory, or
// its host path) and identifies its members. Returns 1 when it was one.
int IdentifyArchive(RunContext& ctx, int mask, const std::string& trail,
                    const std::string& displayPath, const std::string& hostPath,
                    const uint8_t* data, int64_t length, int depth);
