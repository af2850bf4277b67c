// Tapes: the files on a CAS image, each identified in its turn as a member
// of an archive is, under "<tape path>/<n>" (n from 1 in tape order) and the
// trail tag "cas". Files on a tape have no names and so no extensions.
#pragma once
#include "engine/engine.h"

#include <cstdint>
#include <string>

// Whether bytes beginning a file (at least its first 64 KiB) show a tape.
bool MayBeTape(const uint8_t* head, int64_t headLength);

// Reads the file held in memory as a tape and identifies the files on it.
// Returns 1 when it was one (a tape with at least one standard record).
int IdentifyTape(RunContext& ctx, int mask, const std::string& trail,
                 const std::string& displayPath, const uint8_t* data, int64_t length, int depth);
