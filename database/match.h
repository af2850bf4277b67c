// The lookup of one (length, digest) pair and its "Found" line.
#pragma once
#include "database/database.h"
#include "database/output.h"

#include <string>

// Writes the checksum line (-crc with -report), looks the pair up and, on a
// hit, counts it and writes the Found line. Returns 1 when the pair is known.
// A length beyond the signed 32-bit field of the database cannot be known and
// is not looked up.
int ReportMatch(const Database& db, const RunSettings& settings, LineSink& out, Counters& count,
                const std::string& trail, const std::string& displayPath, int64_t length,
                const uint8_t digest[16]);

// The record of a (length, digest) pair, or -1 when the database has none.
int FindRecord(const Database& db, int64_t length, const uint8_t digest[16]);

// Whether ReportMatch of a pair of this length can write anything: a
// checksum line (-crc with -report) or a Found line (the database holds
// entries of that length). When it cannot, the digest need not be made.
bool LookupMatters(const Database& db, const RunSettings& settings, int64_t length);

// The Found line of record `index`, with its line end.
std::string FoundLine(const Database& db, int index, const std::string& trail,
                      const std::string& displayPath);
