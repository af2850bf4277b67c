/*
 * Turns a (length, digest) pair into its database record and the lines printed for it. A lookup
 * has two halves: LookupDigest or LookupDigests makes the digest, putting kRuledOut in place of an
 * MD5 where the CRC index already excludes the bytes, and ReportMatch takes that digest through
 * FindRecord to the Found line, the counter and the rebuild. Both halves depend on the same
 * settings: with -crc and -report together each digest is printed, so the CRC shortcut is off. A
 * length outside 0 to INT32_MAX finds no record.
 */
#include "database/match.h"

#include "database/printable.h"
#include "digest/crc32.h"
#include "digest/md5.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

std::string RecordLine(const Database& db, int index, const char* word)
{
    // One word per bit, lowest first, each with its separator: categories 0x05 give "game, demo,
    // ", and the last two characters are cut below.
    static const char* const kWords[] = {"game, ", "edu, ", "demo, ", "mag, ", "rom, ", "user, "};
    // The index is not checked here, so callers must pass one that FindRecord returned or that
    // they have tested against DigestCount().
    const DigestRecord& r = db.DigestTable()[index];
    std::string categories;
    for (int bit = 0; bit < 6; bit++)
        if (r.Categories & (1u << bit))
            categories += kWords[bit];
    if (!categories.empty())
        categories.resize(categories.size() - 2);

    // Built by concatenation: names, descriptions and paths are plain text
    // of any length, '%' included. A database made elsewhere may hold any
    // byte in its texts: they are printed as names are.
    std::string line = word;
    line += " '";
    line += PrintableName(db.String(r.Name));
    line += '\'';
    const char* description = db.String(r.Description);
    if (*description) {
        line += " (";
        line += PrintableName(description);
        line += ')';
    }
    if (!categories.empty()) {
        line += " [";
        line += categories;
        line += ']';
    }
    return line;
}

std::string FoundLine(const Database& db, int index, const std::string& trail,
                      const std::string& displayPath)
{
    std::string line = RecordLine(db, index, "Found");
    line += " in ";
    line += PrintableName(displayPath);
    line += '(';
    line += trail;
    line += ")\n";
    return line;
}

bool HoldsLength(const Database& db, int64_t length)
{
    // The range is tested before the cast: a length of 2^32 + 5 would otherwise be narrowed to 5
    // and looked up as that.
    int32_t first = 0, count = 0;
    return length >= 0 && length <= INT32_MAX && db.FindLength(int32_t(length), first, count) &&
           count > 0;
}

bool LookupMatters(const Database& db, const RunSettings& settings, int64_t length)
{
    return (settings.Crc && settings.Report) || HoldsLength(db, length);
}

// No MD5 is all ones but by a chance of one in 2^128.
const uint8_t kRuledOut[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool IsRuledOut(const uint8_t digest[16])
{
    return std::memcmp(digest, kRuledOut, 16) == 0;
}

bool CrcChecked(const Database& db, const RunSettings& settings, int64_t length)
{
    // Also the range check for the casts in CrcRulesOut and BytesRuledOut, which both test this
    // first.
    return !(settings.Crc && settings.Report) && length >= 0 && length <= INT32_MAX &&
           db.CrcDecides(int32_t(length));
}

bool CrcRulesOut(const Database& db, const RunSettings& settings, int64_t length, uint32_t crc)
{
    return CrcChecked(db, settings, length) && !db.HoldsCrc(int32_t(length), crc);
}

namespace {

// Whether the CRC of these bytes rules their lookup out; the CRC is made
// only where the index decides their length.
bool BytesRuledOut(const Database& db, const RunSettings& settings, const uint8_t* data,
                   int64_t length)
{
    return CrcChecked(db, settings, length) &&
           !db.HoldsCrc(int32_t(length), Crc32Sparse(0, data, size_t(length)));
}

} // namespace

void LookupDigest(const Database& db, const RunSettings& settings, const uint8_t* data,
                  int64_t length, uint8_t digest[16])
{
    if (BytesRuledOut(db, settings, data, length))
        std::memcpy(digest, kRuledOut, 16);
    else
        Md5(data, length, digest);
}

void LookupDigests(const Database& db, const RunSettings& settings, Md5Job* jobs, int count)
{
    // The jobs still to hash are copied close together, and of[k] remembers where needed[k] came
    // from. With the middle one of three jobs ruled out, of is {0, 2} and needed[1].Digest goes
    // back to jobs[2].
    std::vector<Md5Job> needed;
    std::vector<int> of;
    needed.reserve(size_t(count > 0 ? count : 0));
    of.reserve(needed.capacity());
    for (int i = 0; i < count; i++) {
        Md5Job& job = jobs[i];
        if (BytesRuledOut(db, settings, job.Data, job.Length)) {
            std::memcpy(job.Digest, kRuledOut, 16);
        } else {
            needed.push_back(job);
            of.push_back(i);
        }
    }
    // Nothing was ruled out, so the caller's array is hashed in place and no digest has to be
    // copied back.
    if (needed.size() == size_t(count)) {
        Md5Many(jobs, count);
        return;
    }
    Md5Many(needed.data(), int(needed.size()));
    for (size_t k = 0; k < needed.size(); k++)
        std::memcpy(jobs[of[k]].Digest, needed[k].Digest, 16);
}

int FindRecord(const Database& db, int64_t length, const uint8_t digest[16])
{
    // The ruled-out mark is refused before the search, so a record whose digest is all ones is not
    // found either.
    if (length < 0 || length > INT32_MAX || IsRuledOut(digest))
        return -1;
    int32_t first = 0, n = 0;
    if (!db.FindLength(int32_t(length), first, n))
        return -1;
    return db.FindDigest(first, n, digest);
}

int ReportMatch(const Database& db, const RunSettings& settings, LineSink& out, Counters& count,
                const std::string& trail, const std::string& displayPath, int64_t length,
                const uint8_t digest[16], const MatchBytes& bytes)
{
    if (settings.Crc && settings.Report) {
        char line[64];
        // At least eight digits, so 174848 prints as 0002AB00. The longest line is 16 digits, the
        // bar, 32 digest digits and the line end, 50 characters in the 64 of the buffer.
        int n = std::snprintf(line, sizeof line, "%08" PRIX64 "|", uint64_t(length));
        // The digest in hex by hand: a line per digest, and in a run of
        // small files a formatted print per byte showed.
        static const char kHex[] = "0123456789ABCDEF";
        for (int i = 0; i < 16; i++) {
            line[n++] = kHex[digest[i] >> 4];
            line[n++] = kHex[digest[i] & 15];
        }
        line[n++] = '\n';
        out.Emit(std::string(line, size_t(n)), false, true);
    }
    // The checksum line above is written for unknown pairs too; from here on only a hit goes
    // further.
    const int index = FindRecord(db, length, digest);
    if (index < 0)
        return 0;
    count.Found++;
    out.Emit(FoundLine(db, index, trail, displayPath), true, settings.Report);
    if (settings.Rebuild) {
        FoundEntry entry;
        entry.Name = db.String(db.DigestTable()[index].Name);
        // The record hit may describe another form of an entry. Entry names the entry's own record
        // where there is one and the hit itself otherwise; OwnBytes is true only when the hit is
        // that own record.
        const int own = db.OwnRecord(index);
        entry.Entry = own >= 0 ? own : index;
        entry.OwnBytes = own == index;
        // A form carries its file's names.
        if (const RomRecord* rom = db.Rom(entry.Entry))
            entry.FileName = db.RomText(rom->FileName);
        // The length and digest passed to Found are those of the bytes matched, so for a form the
        // entry's own pair is added here.
        if (own >= 0 && own != index) {
            entry.OwnLength = db.RecordLength(own);
            std::memcpy(entry.OwnDigest, db.DigestTable()[own].Digest, 16);
        }
        settings.Rebuild->Found(entry, displayPath, bytes, length, digest, out);
    }
    return 1;
}
