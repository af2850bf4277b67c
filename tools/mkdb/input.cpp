// Pieces every reader of the compiler shares: entry names, length fields,
// telling the input formats apart and reading an input file whole.
// Names keep no control characters, so that every entry survives a listing.
#include "tools/mkdb/mkdb.h"

#include "database/dbwriter.h"
#include "database/mapped.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// A path of "-" means standard output; any other path is handed to WriteFileAtomically.
bool WriteOutput(const std::string& path, const void* data, size_t size, std::string& error)
{
    if (path != "-")
        return WriteFileAtomically(path, data, size, error);
    // The flush brings out errors that buffering would hide until the program ends, such as a full
    // disk behind a redirect.
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) {
        error = std::string("can't write standard output: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// At most one extension comes off: "Disk.st" gives "Disk" and "a.tar.gz" gives "a.tar". RomName
// depends on these exact rules to find names that survive the way back.
std::string StripExtension(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    // A dot before the last slash belongs to a folder, as in "v1.2/readme", and one right after it
    // opens a hidden file's name, as in "a/.cfg".
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos && (dot < slash || dot == slash + 1))
        return name;
    // Only a short word of letters and digits, with a letter in it, counts as
    // an extension, so that "Utility v1.25" keeps its version.
    size_t extLength = name.size() - dot - 1;
    // The extension must be one to four characters long, so a trailing dot or a longer word stays
    // part of the name.
    if (extLength < 1 || extLength > 4)
        return name;
    bool letter = false;
    for (size_t i = dot + 1; i < name.size(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alpha && !(c >= '0' && c <= '9'))
            return name;
        letter = letter || alpha;
    }
    return letter ? name.substr(0, dot) : name;
}



bool ParseLength(std::string_view text, int64_t& length)
{
    // Eighteen digits stay below 10^18, which fits in 64 signed bits, so the sum below can't
    // overflow. Signs and spaces are refused, and on failure the caller's length is left
    // unchanged.
    if (text.empty() || text.size() > 18)
        return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    length = value;
    return true;
}

namespace {

void AssignClean(std::string& to, std::string_view text)
{
    // Each control byte becomes one space, so the length stays the same. The cast matters where
    // char is signed: bytes from 0x80 up would be negative there and be wiped as well.
    to.assign(text.data(), text.size());
    for (char& c : to)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
}

} // namespace

std::string CleanText(const std::string& text)
{
    std::string clean;
    AssignClean(clean, text);
    return clean;
}

// Sets only the fields every input format has; the CRC and the DAT's fields are left to SetCrc and
// SetRomFields.
void FillEntry(DbEntry& e, int64_t length, const uint8_t digest[16], uint32_t categories,
               std::string_view name, std::string_view description)
{
    e.Length = length;
    std::memcpy(e.Digest, digest, 16);
    e.Categories = categories;
    AssignClean(e.Name, name);
    std::string clean;
    AssignClean(clean, description);
    e.Description = std::move(clean);
}

void AddEntry(std::vector<DbEntry>& out, InputStats& stats, int64_t length,
              const uint8_t digest[16], uint32_t categories, std::string_view name,
              std::string_view description)
{
    FillEntry(out.emplace_back(), length, digest, categories, name, description);
    stats.Entries++;
}

// The description is stored as it was passed, without the cleaning AddEntry does, so the caller
// must have removed control characters from it, for instance with CleanText.
void AddSharedEntry(std::vector<DbEntry>& out, InputStats& stats, int64_t length,
                    const uint8_t digest[16], uint32_t categories, std::string_view name,
                    const SharedText& description)
{
    DbEntry& e = out.emplace_back();
    FillEntry(e, length, digest, categories, name, "");
    e.Description = description;
    stats.Entries++;
}

void SetCrc(DbEntry& e, std::string_view text)
{
    // Cleared first, so that each early return leaves the entry without a CRC instead of with an
    // old one.
    e.HasCrc = false;
    e.Crc = 0;
    if (text.size() != 8)
        return;
    uint32_t crc = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return;
        // Eight digits of four bits fill the 32 bits exactly. The value is stored only after the
        // last digit proved valid.
        crc = crc << 4 | uint32_t(digit);
    }
    e.Crc = crc;
    // A CRC of "00000000" counts as none given.
    e.HasCrc = crc != 0;
}

bool ParseSha1(std::string_view hex, uint8_t digest[20]) { return ParseHexBytes(hex, digest, 20); }

std::string Sha1Hex(const uint8_t digest[20]) { return HexBytes(digest, 20); }

void SetRomFields(DbEntry& e, std::string_view fileName, const SharedText& game,
                  std::string_view sha1)
{
    AssignClean(e.FileName, fileName);
    e.Game = game;
    // A missing or malformed SHA-1 only leaves the flag off; the entry is kept.
    e.HasSha1 = ParseSha1(sha1, e.Sha1);
}

InputFormat SniffFormat(const std::string& path, const char* text, size_t size)
{
    size_t n = path.size();
    // The extension decides before the content does, so a .tsv file is read as a listing even if
    // it opens with '<'.
    if (n >= 4 && (path.compare(n - 4, 4, ".tsv") == 0 || path.compare(n - 4, 4, ".TSV") == 0))
        return InputFormat::Listing;
    size_t i = 0;
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        i++;
    // The end must be tested before text[i] is read. An empty or blank file counts as a listing.
    if (i == size || text[i] == '#')
        return InputFormat::Listing;
    if (text[i] == '<')
        return InputFormat::Logiqx;
    // A listing row opens with its length and a tab.
    size_t j = i;
    // Digits alone are not enough: "737280" followed by a tab is a listing row, followed by a
    // space it goes to the ClrMamePro reader.
    while (j < size && text[j] >= '0' && text[j] <= '9')
        j++;
    if (j > i && j < size && text[j] == '\t')
        return InputFormat::Listing;
    return InputFormat::ClrMamePro;
}

namespace {

bool ParseText(const std::string& path, const char* text, size_t size,
               const InputOptions& options, std::vector<DbEntry>& out, InputStats& stats,
               std::string& error, const Progress& progress)
{
    switch (SniffFormat(path, text, size)) {
    case InputFormat::Logiqx:
        return ParseLogiqx(path, text, size, options, out, stats, error, progress);
    case InputFormat::Listing:
        return ParseListing(path, text, size, out, stats, error, progress);
    case InputFormat::ClrMamePro:
        break;
    }
    return ParseClrMamePro(path, text, size, options, out, stats, error, progress);
}

} // namespace

bool ReadInputFile(const std::string& path, const InputOptions& options,
                   std::vector<DbEntry>& out, InputStats& stats, std::string& error,
                   const Progress& progress)
{
    struct stat st;
    // Tested before opening, because fopen can succeed on a folder and only the read would then
    // fail, with a less helpful message.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = path + ": is a folder (use --scan to digest the files in it)";
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": can't open: " + std::strerror(errno);
        return false;
    }
    // A regular file is mapped; anything else is read whole.
    MappedBytes mapped;
    struct stat opened;
    // Type and size are asked of the open file, not of the path, which may have come to name
    // another file since. If mapping fails, the reading loop below takes over.
    if (fstat(fileno(f), &opened) == 0 && S_ISREG(opened.st_mode) &&
        mapped.Map(fileno(f), uint64_t(opened.st_size))) {
        // A mapping stays valid after its file is closed; it only has to last until the parser
        // returns.
        std::fclose(f);
        return ParseText(path, reinterpret_cast<const char*>(mapped.Data()),
                         size_t(opened.st_size), options, out, stats, error, progress);
    }
    std::vector<char> text;
    char chunk[65536];
    size_t got;
    bool ok = true;
    try {
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.insert(text.end(), chunk, chunk + got);
    } catch (const std::bad_alloc&) {
        ok = false;
        error = path + ": not enough memory to read it";
    }
    // The test of ok keeps the message about memory from being replaced by one about reading.
    if (ok && std::ferror(f)) {
        ok = false;
        error = path + ": can't read: " + std::strerror(errno);
    }
    std::fclose(f);
    if (!ok)
        return false;
    // The data pointer of an empty vector may be null, so the parser gets an empty text instead.
    return ParseText(path, text.empty() ? "" : text.data(), text.size(), options, out, stats,
                     error, progress);
}
