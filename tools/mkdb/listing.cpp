// The compiler's own listing: one entry a line, `length<TAB>md5<TAB>categories
// <TAB>name<TAB>description`, as --dump writes it. The description may be left
// out with its tab; '#' lines and blank lines are comments.
#include "tools/mkdb/mkdb.h"

#include <string>

bool ParseListing(const std::string& path, const char* text, size_t size,
                  std::vector<DbEntry>& out, InputStats& stats, std::string& error,
                  const Progress& progress)
{
    size_t pos = 0;
    if (size >= 3 && text[0] == '\xEF' && text[1] == '\xBB' && text[2] == '\xBF')
        pos = 3;
    long line = 0;
    std::vector<std::string> fields;
    while (pos < size) {
        line++;
        size_t end = pos;
        while (end < size && text[end] != '\n')
            end++;
        size_t next = end < size ? end + 1 : end;
        if (end > pos && text[end - 1] == '\r')
            end--;
        auto fail = [&](const std::string& reason) {
            error = path + ":" + std::to_string(line) + ": " + reason;
            return false;
        };
        if (progress && (line & 16383) == 0)
            progress(pos, size);

        bool blank = true;
        for (size_t i = pos; i < end && blank; i++)
            blank = text[i] == ' ' || text[i] == '\t';
        if (blank || text[pos] == '#') {
            pos = next;
            continue;
        }
        fields.clear();
        size_t start = pos;
        for (size_t i = pos; i <= end; i++)
            if (i == end || text[i] == '\t') {
                fields.emplace_back(text + start, i - start);
                start = i + 1;
            }
        if (fields.size() < 4)
            return fail("expected length, md5, categories and name separated by tabs, found " +
                        std::to_string(fields.size()) + " field" +
                        (fields.size() == 1 ? "" : "s"));
        if (fields.size() > 5)
            return fail("more than five fields (a tab inside the description?)");
        int64_t length = 0;
        if (!ParseLength(fields[0], length))
            return fail("bad length '" + fields[0] + "'");
        if (length > INT32_MAX)
            return fail("length " + fields[0] + " is beyond the database's limit of 2147483647");
        uint8_t digest[16];
        if (!ParseDigest(fields[1], digest))
            return fail("bad md5 '" + fields[1] + "' (32 hexadecimal digits expected)");
        uint32_t categories = 0;
        if (!ParseCategories(fields[2], categories))
            return fail("unknown category in '" + fields[2] +
                        "' (known: game, edu, demo, mag, rom, user)");
        AddEntry(out, stats, length, digest, categories, fields[3],
                 fields.size() == 5 ? fields[4] : std::string());
        pos = next;
    }
    if (progress)
        progress(size, size);
    return true;
}
