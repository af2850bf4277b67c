// A loaded database seen from outside: its listing, in the order the entries
// are stored, and the order checks that the loader itself leaves out (it
// trusts a file once the file's own digest matches).
#include "tools/mkdb/mkdb.h"

#include "database/printable.h"

#include <cstdio>
#include <cstring>

std::string ListingRow(const Database& db, int32_t length, int index)
{
    const DigestRecord& r = db.DigestTable()[index];
    std::string row = std::to_string(length);
    row += '\t';
    row += DigestHex(r.Digest);
    row += '\t';
    row += CategoryWords(r.Categories);
    row += '\t';
    // A text with a tab or a line end (from a database made elsewhere)
    // would split the row: its control characters are written as \xNN.
    row += PrintableName(db.String(r.Name));
    row += '\t';
    row += PrintableName(db.String(r.Description));
    // A listing compiles back to the same entries, the DAT's fields with them.
    if (const RomRecord* rom = db.Rom(index)) {
        row += '\t';
        if (rom->Flags & kRomHasCrc) {
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08X", rom->Crc);
            row += crc;
        }
        row += '\t';
        if (rom->Flags & kRomHasSha1)
            row += Sha1Hex(rom->Sha1);
        row += '\t';
        row += PrintableName(db.RomText(rom->FileName));
        row += '\t';
        row += PrintableName(db.RomText(rom->Game));
    }
    return row;
}

void DumpDatabase(const Database& db, FILE* out)
{
    const LengthRecord* lengths = db.LengthTable();
    int digests = db.DigestCount();
    for (int i = 0; i < db.LengthCount(); i++) {
        const LengthRecord& run = lengths[i];
        // Only the part of a run that lies inside the digest table is listed.
        int64_t first = run.First < 0 ? 0 : run.First;
        int64_t end = int64_t(run.First) + (run.Count < 0 ? 0 : run.Count);
        if (end > digests)
            end = digests;
        // Forms get rows here as well, unlike in the fixdat, which skips them.
        for (int64_t j = first; j < end; j++) {
            std::string row = ListingRow(db, run.Length, int(j));
            row += '\n';
            std::fwrite(row.data(), 1, row.size(), out);
        }
    }
}

// Stops at the first fault and sets `problem` only then. Lengths must rise strictly, runs must
// cover the digest table without gap or overlap, and digests must rise strictly within a run,
// which also rules out duplicates there. A database with no lengths and no digests passes.
bool CheckDatabaseOrder(const Database& db, std::string& problem)
{
    const LengthRecord* lengths = db.LengthTable();
    const DigestRecord* digests = db.DigestTable();
    // The entry at which the next run has to start: runs of 3 and 2 entries must start at 0 and 3,
    // and leave 5 here.
    int64_t next = 0;
    for (int i = 0; i < db.LengthCount(); i++) {
        const LengthRecord& run = lengths[i];
        std::string where = "length record " + std::to_string(i) + " (length " +
                            std::to_string(run.Length) + ")";
        if (i > 0 && run.Length <= lengths[i - 1].Length) {
            problem = where + " is not above the one before it";
            return false;
        }
        if (run.Count <= 0) {
            problem = where + " counts no entries";
            return false;
        }
        if (run.First != next) {
            problem = where + " starts at entry " + std::to_string(run.First) + ", not at " +
                      std::to_string(next);
            return false;
        }
        // With the two checks above, this keeps j - 1 and j inside the table in the comparison
        // below, so it has to come first.
        if (int64_t(run.First) + run.Count > db.DigestCount()) {
            problem = where + " runs past the end of the digest table";
            return false;
        }
        for (int64_t j = int64_t(run.First) + 1; j < int64_t(run.First) + run.Count; j++)
            if (std::memcmp(digests[j - 1].Digest, digests[j].Digest, 16) >= 0) {
                problem = "entry " + std::to_string(j) + " is not above the one before it in " +
                          where;
                return false;
            }
        next = int64_t(run.First) + run.Count;
    }
    // No run went past the table, so `next` can only fall short: with 3 of 5 entries covered the
    // message names entries 3 to 4.
    if (next != db.DigestCount()) {
        problem = "entries " + std::to_string(next) + " to " +
                  std::to_string(db.DigestCount() - 1) + " belong to no length";
        return false;
    }
    return true;
}
