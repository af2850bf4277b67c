// The compiler's own listing: one entry a line, `length<TAB>md5<TAB>categories
// <TAB>name<TAB>description`, as --dump writes it, with `<TAB>crc` after the
// description where the CRC is known. The description may be left out with
// its tab; '#' lines and blank lines are comments. A big listing is
// parsed in stretches of whole lines at the same time, each line into a slot
// of its own, so the entries keep the order of their lines.
#include "database/jobs.h"
#include "tools/mkdb/mkdb.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// Below this a stretch is not worth a thread of its own.
constexpr size_t kMinStretch = size_t(1) << 20;

enum class Row { Entry, Comment, Bad };

bool IsCrcField(std::string_view text)
{
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// One line without its line end: an entry filled into `e`, a comment, or a
// bad line with its reason.
Row ParseRow(const char* p, const char* stop, DbEntry& e, std::string& reason)
{
    bool blank = true;
    const char* tabs[9];
    size_t count = 1; // fields: one more than the tabs
    for (const char* c = p; c < stop; c++) {
        blank = blank && (*c == ' ' || *c == '\t');
        if (*c == '\t') {
            if (count <= 9)
                tabs[count - 1] = c;
            count++;
        }
    }
    if (blank || *p == '#')
        return Row::Comment;
    if (count < 4) {
        reason = "expected length, md5, categories and name separated by tabs, found " +
                 std::to_string(count) + " field" + (count == 1 ? "" : "s");
        return Row::Bad;
    }
    // A sixth field is a CRC or else text after a tab in the description;
    // nine fields are what --dump writes of a database with the DATs' rom
    // fields: the CRC (or nothing), the SHA-1 (or nothing), the file name and
    // the game.
    const auto field = [&](size_t f) {
        const char* start = tabs[f - 1] + 1;
        const char* end = f + 1 < count ? tabs[f] : stop;
        return std::string_view(start, size_t(end - start));
    };
    uint8_t sha1[20];
    const bool romFields = count == 9 && (field(5).empty() || IsCrcField(field(5))) &&
                           (field(6).empty() || ParseSha1(field(6), sha1));
    if ((count > 6 && !romFields) || (count == 6 && !IsCrcField(field(5)))) {
        reason = "more than five fields (a tab inside the description?)";
        return Row::Bad;
    }
    std::string_view fields[9];
    const char* start = p;
    for (size_t f = 0; f < count; f++) {
        const char* end = f + 1 < count ? tabs[f] : stop;
        fields[f] = std::string_view(start, size_t(end - start));
        start = end + 1;
    }
    int64_t length = 0;
    if (!ParseLength(fields[0], length)) {
        reason = "bad length '" + std::string(fields[0]) + "'";
        return Row::Bad;
    }
    if (length > INT32_MAX) {
        reason = "length " + std::string(fields[0]) + " is beyond the database's limit of 2147483647";
        return Row::Bad;
    }
    uint8_t digest[16];
    if (!ParseDigest(fields[1], digest)) {
        reason = "bad md5 '" + std::string(fields[1]) + "' (32 hexadecimal digits expected)";
        return Row::Bad;
    }
    uint32_t categories = 0;
    if (!ParseCategories(fields[2], categories)) {
        reason = "unknown category in '" + std::string(fields[2]) +
                 "' (known: game, edu, demo, mag, rom, user)";
        return Row::Bad;
    }
    FillEntry(e, length, digest, categories, fields[3], fields[4]);
    if (count >= 6)
        SetCrc(e, fields[5]);
    if (count == 9)
        SetRomFields(e, fields[7], SharedText(CleanText(std::string(fields[8]))), fields[6]);
    return Row::Entry;
}

// Whole lines [Begin, End) and the slots of their entries.
struct Stretch {
    const char* Begin = nullptr;
    const char* End = nullptr;
    size_t FirstLine = 0; // lines of the text before this stretch
    size_t Lines = 0;
    bool Failed = false;
    size_t FailLine = 0;  // counted from 1 within the stretch
    std::string Reason;
};

size_t CountLines(const char* begin, const char* end)
{
    size_t lines = size_t(std::count(begin, end, '\n'));
    return begin < end && end[-1] != '\n' ? lines + 1 : lines;
}

// Parses the stretch's lines into slots[0 ..], marking in `used` the slots
// that got an entry; stops at the first bad line.
void ParseStretch(Stretch& s, DbEntry* slots, uint8_t* used)
{
    try {
        size_t line = 0;
        for (const char* p = s.Begin; p < s.End; line++) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(s.End - p)));
            if (!eol)
                eol = s.End;
            const char* stop = eol > p && eol[-1] == '\r' ? eol - 1 : eol;
            Row row = ParseRow(p, stop, slots[line], s.Reason);
            if (row == Row::Bad) {
                s.Failed = true;
                s.FailLine = line + 1;
                return;
            }
            used[line] = row == Row::Entry;
            p = eol < s.End ? eol + 1 : eol;
        }
    } catch (const std::bad_alloc&) {
        s.Failed = true;
        s.FailLine = 1;
        s.Reason = "not enough memory for the entries";
    }
}

} // namespace

bool ParseListing(const std::string& path, const char* text, size_t size,
                  std::vector<DbEntry>& out, InputStats& stats, std::string& error,
                  const Progress& progress)
{
    const char* begin = text;
    const char* end = text + size;
    if (size >= 3 && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF')
        begin += 3;
    if (progress)
        progress(0, size);

    // Stretches of about equal size, each ending after a line end.
    size_t count = std::max<size_t>(1, std::min(Workers(), size_t(end - begin) / kMinStretch));
    std::vector<Stretch> stretches(count);
    const char* at = begin;
    for (size_t i = 0; i < count; i++) {
        const char* cut = i + 1 == count ? end : begin + size_t(end - begin) * (i + 1) / count;
        if (cut < at)
            cut = at;
        const char* eol = static_cast<const char*>(std::memchr(cut, '\n', size_t(end - cut)));
        stretches[i].Begin = at;
        stretches[i].End = at = i + 1 == count || !eol ? end : eol + 1;
    }
    RunJobs(count, [&](size_t i) {
        stretches[i].Lines = CountLines(stretches[i].Begin, stretches[i].End);
    });
    size_t lines = 0;
    for (Stretch& s : stretches) {
        s.FirstLine = lines;
        lines += s.Lines;
    }

    size_t base = out.size();
    std::vector<uint8_t> used;
    try {
        out.resize(base + lines);
        used.assign(lines, 0);
    } catch (const std::bad_alloc&) {
        out.resize(base);
        error = path + ": not enough memory for its entries";
        return false;
    }
    RunJobs(count, [&](size_t i) {
        Stretch& s = stretches[i];
        ParseStretch(s, out.data() + base + s.FirstLine, used.data() + s.FirstLine);
    });
    for (const Stretch& s : stretches)
        if (s.Failed) {
            out.resize(base);
            error = path + ":" + std::to_string(s.FirstLine + s.FailLine) + ": " + s.Reason;
            return false;
        }

    // Comment lines leave their slots empty: close the gaps.
    size_t kept = base;
    for (size_t i = 0; i < lines; i++)
        if (used[i]) {
            if (kept != base + i)
                out[kept] = std::move(out[base + i]);
            kept++;
        }
    out.resize(kept);
    stats.Entries += kept - base;
    if (progress)
        progress(size, size);
    return true;
}
