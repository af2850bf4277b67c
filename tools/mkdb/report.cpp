// The report file "report.rep" of vorn -report -crc, read back: a checksum
// line ("%08X|" and 32 hex digits) before every lookup, the Found line right
// after the one that hit. Names are never parsed from the Found text: the
// checksum line gives the record, and the record gives the line's prefix.
#include "tools/mkdb/report.h"

#include "database/dbwriter.h"
#include "database/match.h"
#include "database/near.h"
#include "database/printable.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

namespace {

const size_t kMaxLine = size_t(1) << 20; // far beyond any path vorn composes

// Lines of a file of any size, read in chunks; NUL bytes are plain bytes.
class LineReader {
public:
    explicit LineReader(FILE* f) : File(f) {}
    // 1: a line (without its line end); 0: end of file; -1: read error or
    // a line longer than kMaxLine.
    int Next(std::string& line)
    {
        line.clear();
        for (;;) {
            if (Pos == End) {
                if (Done)
                    return line.empty() && !Partial ? 0 : Finish(line);
                End = std::fread(Buffer, 1, sizeof Buffer, File);
                Pos = 0;
                if (End == 0) {
                    Done = true;
                    if (std::ferror(File))
                        return -1;
                    continue;
                }
            }
            const char* start = Buffer + Pos;
            const void* nl = std::memchr(start, '\n', End - Pos);
            size_t n = nl ? size_t(static_cast<const char*>(nl) - start) : End - Pos;
            if (line.size() + n > kMaxLine) {
                TooLong = true;
                return -1;
            }
            line.append(start, n);
            Partial = true;
            Pos += n;
            if (nl) {
                Pos++;
                return Finish(line);
            }
        }
    }
    bool LineTooLong() const { return TooLong; }

private:
    int Finish(std::string& line)
    {
        Partial = false;
        if (!line.empty() && line.back() == '\r') // a report written in text mode elsewhere
            line.pop_back();
        return 1;
    }

    FILE* File;
    char Buffer[65536];
    size_t Pos = 0, End = 0;
    bool Done = false, Partial = false, TooLong = false;
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%08X|" with the length (more digits for a length beyond 32 bits), then
// the 16 digest bytes as upper-case hex, as the lookup writes it.
bool ParseChecksumLine(const std::string& line, int64_t& length, uint8_t digest[16])
{
    size_t bar = line.find('|');
    if (bar == std::string::npos || bar < 8 || bar > 16 || line.size() != bar + 1 + 32)
        return false;
    uint64_t value = 0;
    for (size_t i = 0; i < bar; i++) {
        int v = HexValue(line[i]);
        if (v < 0)
            return false;
        value = value << 4 | uint64_t(v);
    }
    for (int i = 0; i < 32; i++) {
        int v = HexValue(line[bar + 1 + size_t(i)]);
        if (v < 0)
            return false;
        if (i % 2 == 0)
            digest[i / 2] = uint8_t(v << 4);
        else
            digest[i / 2] |= uint8_t(v);
    }
    length = value > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(value);
    return true;
}

// "Found 'name' (description) [categories] in ": the Found line of the
// record up to its display path, built by the same code that vorn prints with.
std::string FoundPrefix(const Database& db, int index)
{
    std::string line = FoundLine(db, index, "", "");
    return line.substr(0, line.size() - 3); // "()\n"
}

// Whether `text` ends in "(trail)" and, if so, splits it there. Trails are
// container tags of letters and digits joined by '/'.
bool SplitTrail(const std::string& text, std::string& path, std::string& trail)
{
    if (text.empty() || text.back() != ')')
        return false;
    size_t open = text.rfind('(');
    if (open == std::string::npos)
        return false;
    std::string t = text.substr(open + 1, text.size() - open - 2);
    if (t.empty() || t.front() == '/' || t.back() == '/' || t.find("//") != std::string::npos)
        return false;
    for (char c : t) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '/' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    path = text.substr(0, open);
    trail = t;
    return true;
}

// "<k> of <n> sectors differ", as a Near line ends.
bool ReadCounts(const std::string& text, int& differ, int& sectors)
{
    size_t pos = 0;
    auto number = [&](int& value) {
        const size_t start = pos;
        int64_t v = 0;
        while (pos < text.size() && pos - start < 9 && text[pos] >= '0' && text[pos] <= '9')
            v = v * 10 + (text[pos++] - '0');
        value = int(v);
        return pos > start;
    };
    auto word = [&](const char* w) {
        const size_t n = std::strlen(w);
        if (text.compare(pos, n, w) != 0)
            return false;
        pos += n;
        return true;
    };
    return number(differ) && word(" of ") && number(sectors) && word(" sectors differ") &&
           pos == text.size();
}

// "Files: %d. Checksums: %d. Found: %d." as the driver ends a run.
bool ParseTotals(const std::string& line, int32_t& files, int32_t& checksums, int32_t& found)
{
    size_t pos = 0;
    auto word = [&](const char* text) {
        size_t n = std::strlen(text);
        if (line.compare(pos, n, text) != 0)
            return false;
        pos += n;
        return true;
    };
    auto number = [&](int32_t& value) {
        bool negative = pos < line.size() && line[pos] == '-';
        if (negative)
            pos++;
        int64_t v = 0;
        size_t start = pos;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && pos - start < 11)
            v = v * 10 + (line[pos++] - '0');
        if (pos == start || v > int64_t(INT32_MAX) + negative)
            return false;
        value = int32_t(negative ? -v : v);
        return true;
    };
    return word("Files: ") && number(files) && word(". Checksums: ") && number(checksums) &&
           word(". Found: ") && number(found) && word(".") && pos == line.size();
}

std::string Pair(int64_t length, const uint8_t digest[16])
{
    return std::to_string(length) + " " + DigestHex(digest);
}

enum class Kind { Header, Blank, Separator, Checksum, Found, Other };

// The path of a host file's line: the line itself, or with -v its depth line
// "(NN)path (trail)".
std::string HostPath(const std::string& line)
{
    size_t close = line.find(')');
    if (line.size() < 4 || line[0] != '(' || close == std::string::npos || close < 2 ||
        line.back() != ')')
        return line;
    for (size_t i = 1; i < close; i++)
        if (line[i] < '0' || line[i] > '9')
            return line;
    size_t open = line.rfind(" (");
    if (open == std::string::npos || open <= close)
        return line;
    return line.substr(close + 1, open - close - 1);
}

bool ParseReport(const std::string& path, FILE* f, const Database& db, ReportScan& scan,
                 std::string& error)
{
    const std::string separator(50, '-');
    const std::string another = ": the report was made with another database";
    LineReader reader(f);
    std::string line;
    long number = 0;
    Kind previous = Kind::Header;
    bool totals = false;
    int32_t totalFound = 0;
    long separators = 0;

    // The last checksum line, while the line after it is awaited.
    bool pending = false;
    int pendingIndex = -1;
    int64_t pendingLength = 0;
    uint8_t pendingDigest[16] = {};
    long pendingLine = 0;

    auto fail = [&](long at, const std::string& reason) {
        error = path + ":" + std::to_string(at) + ": " + reason;
        return false;
    };
    // The Near line prefixes of the printed disks' records: a Near line is
    // told by them, as a Found line is by its checksum line.
    std::unordered_map<std::string, int> nearOf;
    if (const NearIndex* near = db.HasSectorBlock() ? db.Near() : nullptr)
        for (uint32_t d = 0; d < near->DiskCount(); d++) {
            const uint32_t record = near->DiskRecord(d);
            if (record < uint32_t(db.DigestCount()))
                nearOf.emplace(NearPrefix(db, int(record)), int(record));
        }
    auto readNear = [&](const std::string& text, ReportNearHit& hit) {
        for (size_t in = text.find(" in "); in != std::string::npos; in = text.find(" in ", in + 1)) {
            auto known = nearOf.find(text.substr(0, in + 4));
            if (known == nearOf.end())
                continue;
            const std::string rest = text.substr(in + 4);
            const size_t colon = rest.rfind("): ");
            int differ = 0, sectors = 0;
            if (colon == std::string::npos ||
                !ReadCounts(rest.substr(colon + 3), differ, sectors) ||
                !SplitTrail(rest.substr(0, colon + 1), hit.DisplayPath, hit.Trail))
                continue;
            hit.Index = known->second;
            hit.Differ = differ;
            hit.Sectors = sectors;
            hit.DisplayPath = NameFromPrintable(hit.DisplayPath);
            return true;
        }
        return false;
    };
    auto unfound = [&]() {
        return fail(pendingLine, "the database names " + Pair(pendingLength, pendingDigest) +
                                      " '" + PrintableName(db.String(db.DigestTable()[pendingIndex].Name)) +
                                     "', but no Found line follows" + another);
    };

    for (;;) {
        int got = reader.Next(line);
        if (got < 0) {
            if (reader.LineTooLong())
                return fail(number + 1, "line longer than " + std::to_string(kMaxLine) +
                                            " bytes: not a vorn report");
            error = path + ": can't read: " + std::strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        number++;
        if (number == 1) {
            if (line.compare(0, 6, "VORN v") != 0) {
                error = path + ": not a vorn report (it does not begin with the banner line)";
                return false;
            }
            continue;
        }
        if (totals) {
            if (!line.empty())
                return fail(number, "text after the totals line");
            continue;
        }
        int64_t length = 0;
        uint8_t digest[16];
        // A path line follows a separator or the blank line after the
        // header, a checksum line never does: so a file named like a
        // checksum line is not taken for one.
        if (previous != Kind::Separator && previous != Kind::Blank &&
            ParseChecksumLine(line, length, digest)) {
            if (pending && pendingIndex >= 0)
                return unfound();
            pending = true;
            pendingIndex = FindRecord(db, length, digest); // the record vorn's lookup finds
            pendingLength = length;
            std::memcpy(pendingDigest, digest, 16);
            pendingLine = number;
            scan.Lookups++;
            previous = Kind::Checksum;
            continue;
        }
        bool foundText = line.compare(0, 7, "Found '") == 0;
        if (pending) {
            pending = false;
            if (foundText) {
                if (pendingIndex < 0)
                    return fail(number, "a Found line for " + Pair(pendingLength, pendingDigest) +
                                            ", which the database does not hold" + another);
                std::string prefix = FoundPrefix(db, pendingIndex);
                if (line.compare(0, prefix.size(), prefix) != 0)
                    return fail(number, "the Found line does not name '" +
                                            PrintableName(db.String(db.DigestTable()[pendingIndex].Name)) +
                                            "', which the database holds for " +
                                            Pair(pendingLength, pendingDigest) + another);
                ReportHit hit;
                hit.Index = pendingIndex;
                hit.Length = pendingLength;
                hit.Line = number;
                // A display path may hold line ends of its own: the line goes
                // on until it ends in the container trail.
                std::string rest = line.substr(prefix.size());
                while (!SplitTrail(rest, hit.DisplayPath, hit.Trail)) {
                    got = rest.size() < kMaxLine ? reader.Next(line) : 0;
                    if (got <= 0)
                        return fail(hit.Line, "the Found line does not end in a container trail "
                                              "in parentheses");
                    number++;
                    rest += '\n';
                    rest += line;
                }
                // Control characters of a name are printed as \xNN: the
                // list holds the name itself.
                hit.DisplayPath = NameFromPrintable(hit.DisplayPath);
                scan.Hits.push_back(std::move(hit));
                if (!scan.Hosts.empty())
                    scan.Hosts.back().Named = true;
                previous = Kind::Found;
                continue;
            }
            if (pendingIndex >= 0)
                return unfound();
        }
        ReportNearHit near;
        if (previous != Kind::Separator && previous != Kind::Blank &&
            line.compare(0, 6, "Near '") == 0 && readNear(line, near)) {
            near.Line = number;
            scan.Nears.push_back(std::move(near));
            previous = Kind::Other;
        } else if (line.empty()) {
            previous = Kind::Blank;
        } else if (line == separator) {
            separators++;
            previous = Kind::Separator;
        } else if (foundText && previous != Kind::Separator && previous != Kind::Blank) {
            // A Found line with no checksum line before it (a path line that
            // happens to begin alike follows a separator or a blank line).
            if (scan.Lookups == 0)
                return fail(number, "a Found line without a checksum line before it: the report "
                                    "was made without -crc (run vorn -report -crc)");
            return fail(number, "a Found line without a checksum line before it");
        } else if (previous == Kind::Blank &&
                   ParseTotals(line, scan.Files, scan.Checksums, totalFound)) {
            totals = true;
        } else {
            // The line after a separator names the host file the lines
            // after it are of.
            if (previous == Kind::Separator)
                scan.Hosts.push_back({NameFromPrintable(HostPath(line)), false});
            previous = Kind::Other;
        }
    }
    if (pending && pendingIndex >= 0)
        return unfound();
    if (number == 0) {
        error = path + ": empty, not a vorn report";
        return false;
    }
    if (!totals) {
        error = path + ": ends before the totals line (the run did not finish?)";
        return false;
    }
    if (scan.Lookups == 0 && separators == 0) {
        error = path + ": no checksum lines: the report was made without -crc, or looked "
                       "nothing up (run vorn -report -crc)";
        return false;
    }
    if (int64_t(totalFound) != int64_t(scan.Hits.size())) {
        error = path + ": the totals line counts " + std::to_string(totalFound) +
                " found, but the report holds " + std::to_string(scan.Hits.size()) +
                " Found lines";
        return false;
    }
    return true;
}

} // namespace

bool ReadReport(const std::string& path, const Database& db, ReportScan& scan,
                std::string& error)
{
    scan = ReportScan();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": can't open: " + std::strerror(errno);
        return false;
    }
    bool ok = false;
    try {
        ok = ParseReport(path, f, db, scan, error);
    } catch (const std::bad_alloc&) {
        error = path + ": not enough memory to read it";
        ok = false;
    }
    std::fclose(f);
    return ok;
}

std::vector<bool> FoundRecords(const Database& db, const ReportScan& scan)
{
    std::vector<bool> found(size_t(db.DigestCount()), false);
    for (const ReportHit& hit : scan.Hits)
        if (hit.Index >= 0 && hit.Index < db.DigestCount())
            found[size_t(hit.Index)] = true;
    // A database made elsewhere may hold a pair twice; the lookup only ever
    // finds one of the two.
    const LengthRecord* lengths = db.LengthTable();
    const DigestRecord* digests = db.DigestTable();
    for (int i = 0; i < db.LengthCount(); i++) {
        const LengthRecord& run = lengths[i];
        int64_t first = run.First < 0 ? 0 : run.First;
        int64_t end = int64_t(run.First) + (run.Count < 0 ? 0 : run.Count);
        if (end > db.DigestCount())
            end = db.DigestCount();
        for (int64_t j = first; j < end; j++) {
            int k = db.FindDigest(run.First, run.Count, digests[j].Digest);
            if (k >= 0 && found[size_t(k)])
                found[size_t(j)] = true;
        }
    }
    return found;
}
