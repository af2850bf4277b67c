// The lookup of one (length, digest) pair and its "Found" line.
#pragma once
#include "database/database.h"
#include "run/finds.h"
#include "run/settings.h"

#include <cstdint>
#include <string>

// Writes the checksum line (-crc with -report), looks the pair up and, on a
// hit, counts it and writes the Found line. Returns 1 when the pair is known.
// A length beyond the signed 32-bit field of the database cannot be known and
// is not looked up. A hit hands `bytes` to the run's rebuild, if any.
int ReportMatch(const Database& db, const RunSettings& settings, LineSink& out, Counters& count,
                const std::string& trail, const std::string& displayPath, int64_t length,
                const uint8_t digest[16], const MatchBytes& bytes = MatchBytes());

// The record of a (length, digest) pair, or -1 when the database has none.
int FindRecord(const Database& db, int64_t length, const uint8_t digest[16]);

// Whether ReportMatch of a pair of this length can write anything: a
// checksum line (-crc with -report) or a Found line (the database holds
// entries of that length). When it cannot, the digest need not be made.
bool LookupMatters(const Database& db, const RunSettings& settings, int64_t length);

// Whether the database holds entries of this length: the lookups of the
// other forms of a thing are made only then, whatever -crc asks.
bool HoldsLength(const Database& db, int64_t length);

// The digest that stands for bytes whose CRC no entry of their length has
// (Database::HoldsCrc): no lookup of it can name anything, so their MD5 is
// not made. It is never made where a checksum line is asked for (-crc with
// -report), which shows every digest; FindRecord finds no record for it.
extern const uint8_t kRuledOut[16];
bool IsRuledOut(const uint8_t digest[16]);

// Whether a lookup of this length goes by the CRC index first: the database
// has one that decides the length, and no checksum line is asked for.
bool CrcChecked(const Database& db, const RunSettings& settings, int64_t length);
// Whether the CRC of the bytes of a lookup of this length rules it out.
bool CrcRulesOut(const Database& db, const RunSettings& settings, int64_t length, uint32_t crc);

// The digest a lookup of these bytes is made with: kRuledOut when their CRC
// rules it out, their MD5 otherwise.
void LookupDigest(const Database& db, const RunSettings& settings, const uint8_t* data,
                  int64_t length, uint8_t digest[16]);
// The same for each job (its Length is the lookup's), the MD5s that are
// still needed made side by side (Md5Many).
void LookupDigests(const Database& db, const RunSettings& settings, struct Md5Job* jobs, int count);

// "<word> '<name>' (<description>) [<categories>]" of record `index`: how a
// Found line, and a Near line, begin.
std::string RecordLine(const Database& db, int index, const char* word);
// The Found line of record `index`, with its line end.
std::string FoundLine(const Database& db, int index, const std::string& trail,
                      const std::string& displayPath);
