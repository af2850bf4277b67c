// The two answers a report gives a collector: the have list (CSV, one row per
// Found line) and the fixdat of every entry no lookup found (a Logiqx XML DAT
// or the compiler's listing), both readable by the compiler again. Entry
// texts may hold any byte; XML only takes UTF-8 without most controls.
#include "tools/mkdb/report.h"

#include "database/dbwriter.h"
#include "digest/md5.h"
#include "tools/mkdb/mkdb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Length of the UTF-8 sequence at `s` (n bytes left) that XML 1.0 accepts as
// a character, or 0: no overlong forms, surrogates, U+FFFE/U+FFFF or values
// beyond U+10FFFF.
size_t Utf8Sequence(const unsigned char* s, size_t n)
{
    // The caller must leave at least one byte, since the lead byte is read before n is tested.
    unsigned char c = s[0];
    // The high bits of the lead byte give the length: 0x41 is 1, 0xC3 is 2, 0xE2 is 3, 0xF0 is 4.
    // A continuation byte such as 0x82 can't open a sequence and gives 0.
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                   : (c & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, so the loop below doesn't read
    // past it.
    if (length == 0 || length > n)
        return 0;
    // The lead byte keeps only its payload bits, and each continuation byte adds six more. E2 82
    // AC starts as 0x02, becomes 0x82 and ends as 0x20AC.
    uint32_t value = length == 1 ? c : length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
    for (size_t i = 1; i < length; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (s[i] & 0x3Fu);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast holds the smallest value that needs each length, so a longer spelling of a small
    // value fails: C0 80 decodes to 0, which is below the 0x80 a two-byte sequence must reach.
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
        value == 0xFFFE || value == 0xFFFF)
        return 0;
    return length;
}

std::string BaseName(const std::string& path)
{
    // A path that ends in a slash gives an empty name.
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsForm(const Database& db, int index) { return db.DigestTable()[index].Categories & kCatForm; }

// Each entry once, as the length index lays them out; the records of a
// scanned file's other forms are part of the file's entry, not entries.
template <class F> void ForEachEntry(const Database& db, F f)
{
    const LengthRecord* lengths = db.LengthTable();
    for (int i = 0; i < db.LengthCount(); i++) {
        const LengthRecord& run = lengths[i];
        // A run is clipped to the digest table before use, and the sum is taken in 64 bits so that
        // a large First and Count can't overflow. First -5 with Count 8 visits records 0 to 2,
        // because the end is still counted from the unclipped First.
        int64_t first = run.First < 0 ? 0 : run.First;
        int64_t end = int64_t(run.First) + (run.Count < 0 ? 0 : run.Count);
        if (end > db.DigestCount())
            end = db.DigestCount();
        for (int64_t j = first; j < end; j++)
            if (!IsForm(db, int(j)))
                f(run.Length, int(j));
    }
}

// The rom name that the Logiqx reader turns back into `name`: the name with
// an extension it removes again, or none at all (the reader then takes the
// game's name).
std::string RomName(const std::string& name)
{
    // StripExtension itself decides whether the added extension would come off again. "Disk"
    // becomes "Disk.bin"; an empty name or one ending in a slash gives none, because ".bin" there
    // counts as a hidden file's name and stays on.
    std::string rom = name + ".bin";
    return StripExtension(rom) == name ? rom : std::string();
}

// Have and miss per category word; an entry with several counts under each,
// one without any under "no category".
void PrintCounts(const Database& db, const std::vector<bool>& found, const ReportScan& scan,
                 const std::string& report, const std::string& dbPath)
{
    static const char* const kWords[] = {"game", "edu", "demo", "mag", "rom", "user", "no category"};
    // The category counts may add up to more than the entries, since an entry with two categories
    // is in both; entries and haveAll take each entry once.
    size_t have[7] = {}, miss[7] = {}, entries = 0, haveAll = 0;
    ForEachEntry(db, [&](int32_t, int index) {
        // Only the low six bits have a word in kWords. Without the mask, another bit would keep an
        // entry without those six out of "no category".
        uint32_t bits = db.DigestTable()[index].Categories & 0x3F;
        bool got = found[size_t(index)];
        entries++;
        haveAll += got;
        // Slots 0 to 5 follow the bits and slot 6 takes entries with none of them set: bits 0x05
        // count under "game" and "demo", bits 0 under "no category".
        for (int b = 0; b < 7; b++)
            if (b < 6 ? (bits & (1u << b)) != 0 : bits == 0)
                (got ? have : miss)[b]++;
    });
    std::fprintf(stderr, "vorn-mkdb: %s: %zu Found lines, %zu of the %zu entries of %s found\n",
                 report.c_str(), scan.Hits.size(), haveAll, entries, dbPath.c_str());
    if (!scan.Nears.empty())
        std::fprintf(stderr, "vorn-mkdb: %s: %zu Near lines, listed apart and not counted as found\n",
                     report.c_str(), scan.Nears.size());
    for (int b = 0; b < 7; b++)
        if (have[b] + miss[b])
            std::fprintf(stderr, "vorn-mkdb:   %-12s %7zu have %7zu missing\n", kWords[b],
                         have[b], miss[b]);
}

} // namespace

// The result fits both element text and quoted attribute values. The flag is only ever set, not
// cleared, so a caller can gather it over several texts and must reset it itself; it may be null.
std::string XmlText(const std::string& text, bool* recoded)
{
    std::string out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Tab and line ends go out as character references because an XML parser turns the raw
        // characters into spaces inside an attribute value, and a raw carriage return into a line
        // feed everywhere.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            if (c < 0x20) {
                out += ' '; // no XML 1.0 document can hold it
            } else if (c < 0x80) {
                out += char(c);
            } else if (size_t length = Utf8Sequence(s + i, n - i)) {
                // The whole sequence is copied and skipped at once. The continue passes over the
                // i++ below, which would otherwise swallow the first byte of the next character.
                out.append(text, i, length);
                i += length;
                continue;
            } else {
                // A byte outside any valid sequence is taken as the Latin-1 character of that
                // value and written as two UTF-8 bytes: E9 becomes C3 A9. Only this one byte is
                // consumed, so the next is tried afresh as the start of a sequence.
                out += char(0xC0 | c >> 6);
                out += char(0x80 | (c & 0x3F));
                if (recoded)
                    *recoded = true;
            }
        }
        i++;
    }
    return out;
}

std::string CsvField(const std::string& text)
{
    // Only a comma, quote or line end forces quotes; inside them a quote is doubled, so say "hi"
    // becomes "say ""hi""".
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

// The entry each record counts for: a form's is its file's (the record of
// its name and categories without the mark), every other record is its own.
std::vector<int> EntriesOfRecords(const Database& db)
{
    auto key = [&](int index) {
        const DigestRecord& r = db.DigestTable()[index];
        return std::string(db.String(r.Name)) + '\0' + char(r.Categories & ~kCatForm);
    };
    std::unordered_map<std::string, int> files;
    // The files must all be in the map before the forms are looked up, since a form may be stored
    // ahead of its file. Where several files share a key, emplace keeps the one with the lowest
    // index.
    for (int i = 0; i < db.DigestCount(); i++)
        if (!IsForm(db, i))
            files.emplace(key(i), i);
    std::vector<int> entry(size_t(db.DigestCount()));
    for (int i = 0; i < db.DigestCount(); i++) {
        // Each record starts as its own entry, which is also what a form without a matching file
        // remains.
        entry[size_t(i)] = i;
        if (IsForm(db, i)) {
            auto owner = files.find(key(i));
            if (owner != files.end())
                entry[size_t(i)] = owner->second;
        }
    }
    return entry;
}

// The length each record was stored under, by record index.
std::vector<int32_t> LengthsOfRecords(const Database& db)
{
    // The length is kept in the runs, not in the digest records, so it is spread out here for
    // lookups by index. A record that no run covers keeps 0.
    std::vector<int32_t> lengths(size_t(db.DigestCount()), 0);
    const LengthRecord* runs = db.LengthTable();
    for (int i = 0; i < db.LengthCount(); i++) {
        int64_t first = runs[i].First < 0 ? 0 : runs[i].First;
        int64_t end = int64_t(runs[i].First) + (runs[i].Count < 0 ? 0 : runs[i].Count);
        for (int64_t j = first; j < end && j < db.DigestCount(); j++)
            lengths[size_t(j)] = runs[i].Length;
    }
    return lengths;
}

// An empty text stands for no CRC, including when the entry has no ROM record at all. Otherwise it
// is eight digits with leading zeros, which with the terminator fill the nine bytes: 0x1a2b gives
// "00001a2b".
std::string CrcText(const RomRecord* rom)
{
    if (!rom || !(rom->Flags & kRomHasCrc))
        return "";
    char text[9];
    std::snprintf(text, sizeof text, "%08x", rom->Crc);
    return text;
}

std::string Sha1Text(const RomRecord* rom)
{
    return rom && (rom->Flags & kRomHasSha1) ? Sha1Hex(rom->Sha1) : "";
}

} // namespace

// Hits are first grouped by entry, then written one row per entry. The caller must pass the scan
// that was read against this same database, because hit indexes go straight into its tables.
std::string HaveCsv(const Database& db, const ReportScan& scan, size_t* rows)
{
    // One row per entry, in the order the report first found each; every
    // place it was found, one a line, in the last field.
    const std::vector<int> entryOf = EntriesOfRecords(db);
    const std::vector<int32_t> lengthOf = LengthsOfRecords(db);
    // What both tables give first of a record: name, description,
    // categories, file name, length.
    auto EntryFields = [&](int index) {
        // The form mark is taken off before the words are made. The near table passes in records
        // that were not mapped to their file, so a form can reach this point.
        const DigestRecord& r = db.DigestTable()[index];
        const RomRecord* rom = db.Rom(index);
        return CsvField(db.String(r.Name)) + ',' + CsvField(db.String(r.Description)) + ',' +
               CsvField(CategoryWords(r.Categories & ~kCatForm)) + ',' +
               CsvField(rom ? db.RomText(rom->FileName) : "") + ',' +
               std::to_string(lengthOf[size_t(index)]);
    };
    // The map has no order of its own, so this list holds the order of the rows. The map's
    // pointers refer to elements of scan.Hits, which must not change while they are in use.
    std::vector<int> order;
    std::unordered_map<int, std::vector<const ReportHit*>> hits;
    for (const ReportHit& hit : scan.Hits) {
        const int entry = entryOf[size_t(hit.Index)];
        std::vector<const ReportHit*>& places = hits[entry];
        // Looking up a new entry creates an empty list, so an empty list means a first sighting.
        // Hits on entries 7, 3 and 7 give a row for 7 with two places, then one for 3.
        if (places.empty())
            order.push_back(entry);
        places.push_back(&hit);
    }
    std::string out = "name,description,categories,file,length,crc,md5,sha1,found,path,trail,"
                      "places\r\n";
    for (int entry : order) {
        const DigestRecord& r = db.DigestTable()[entry];
        const RomRecord* rom = db.Rom(entry);
        const std::vector<const ReportHit*>& places = hits[entry];
        std::string every;
        // With more than one place the text holds line feeds, so CsvField quotes it and the row
        // stays one record although it spans several lines.
        for (const ReportHit* hit : places) {
            if (!every.empty())
                every += '\n';
            every += hit->DisplayPath + "(" + hit->Trail + ")";
        }
        out += EntryFields(entry);
        out += ',';
        // The checksums are those of the entry itself; when a hit was on another form of the file,
        // the digest that matched is not the one shown.
        out += CrcText(rom);
        out += ',';
        out += DigestHex(r.Digest);
        out += ',';
        out += Sha1Text(rom);
        out += ',';
        out += std::to_string(places.size());
        out += ',';
        out += CsvField(places.front()->DisplayPath);
        out += ',';
        out += CsvField(places.front()->Trail);
        out += ',';
        out += CsvField(every);
        out += "\r\n";
    }
    if (!scan.Nears.empty()) {
        // Near a known disk is not found: apart, in a table of its own.
        out += "\r\nnear,description,categories,file,length,md5,differ,sectors,path,trail\r\n";
        for (const ReportNearHit& near : scan.Nears) {
            const DigestRecord& r = db.DigestTable()[near.Index];
            out += EntryFields(near.Index);
            out += ',';
            out += DigestHex(r.Digest);
            out += ',';
            out += std::to_string(near.Differ);
            out += ',';
            out += std::to_string(near.Sectors);
            out += ',';
            out += CsvField(near.DisplayPath);
            out += ',';
            out += CsvField(near.Trail);
            out += "\r\n";
        }
    }
    // Only the rows of the found table are counted, not the near ones.
    if (rows)
        *rows = order.size();
    return out;
}

// Missing entries are first gathered into games and only then written, because the ROMs of one
// game may lie far apart in the database, which is ordered by length.
std::string FixdatXml(const Database& db, const std::vector<bool>& found,
                      const FixdatHeader& header, size_t* recoded)
{
    size_t count = 0;
    bool changed = false; // in the header or the entry being written
    auto text = [&](const std::string& t) { return XmlText(t, &changed); };
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
                      "<datafile>\n\t<header>\n";
    out += "\t\t<name>" + text(header.Name) + "</name>\n";
    out += "\t\t<description>" + text(header.Description) + "</description>\n";
    out += "\t\t<date>" + text(header.Date) + "</date>\n";
    out += "\t</header>\n";
    // The flag adds at most one for the header and one for each game below, however many texts in
    // it had to be recoded.
    count += changed;
    // An entry from a DAT goes back as its DAT gave it: its game (the roms
    // of one game missing together under one game element, in the order
    // the first of them is stored), its file name, CRC and SHA-1. One
    // without them is a game of its own, named as the entry; its
    // description is the entry's, or the name again, which the reader takes
    // for none.
    struct Game {
        std::string Name, Description;
        std::vector<std::pair<int32_t, int>> Roms;
    };
    std::vector<Game> games;
    std::unordered_map<std::string, size_t> byName;
    ForEachEntry(db, [&](int32_t length, int index) {
        if (found[size_t(index)])
            return;
        const DigestRecord& r = db.DigestTable()[index];
        const RomRecord* rom = db.Rom(index);
        // Both the file name and the game must be present; an entry with only one of them is
        // written as a game of its own.
        const bool fromDat = rom && rom->FileName != 0 && rom->Game != 0;
        std::string name = fromDat ? db.RomText(rom->Game) : db.String(r.Name);
        std::string description = db.String(r.Description);
        // These games stay out of byName, so two entries of the same name are not merged, nor is
        // one joined to a DAT game that happens to share its name.
        if (!fromDat) {
            games.push_back({name, description, {{length, index}}});
            return;
        }
        // The value offered is the position the new game is about to take; if the name is known,
        // emplace leaves the old position in place. Games A, B, A get 0, 1 and 0, so both of A's
        // ROMs end up together, under the description of the first.
        auto at = byName.emplace(name, games.size());
        if (at.second)
            games.push_back({name, description, {}});
        games[at.first->second].Roms.push_back({length, index});
    });
    for (const Game& g : games) {
        // XmlText only sets the flag, so without this reset one recoded game would make all the
        // later ones count too.
        changed = false;
        std::string game = text(g.Name);
        out += "\t<game name=\"" + game + "\">\n";
        out += "\t\t<description>" + (g.Description.empty() ? game : text(g.Description)) +
               "</description>\n";
        for (const auto& [length, index] : g.Roms) {
            const DigestRecord& r = db.DigestTable()[index];
            const RomRecord* rom = db.Rom(index);
            const bool fromDat = rom && rom->FileName != 0 && rom->Game != 0;
            // RomName may give an empty text here; the name attribute is then written empty and
            // the reader falls back on the game's name.
            const std::string file = fromDat ? db.RomText(rom->FileName) : RomName(db.String(r.Name));
            out += "\t\t<rom name=\"" + text(file) + "\" size=\"" + std::to_string(length) + "\"";
            if (const std::string crc = CrcText(rom); fromDat && !crc.empty())
                out += " crc=\"" + crc + "\"";
            out += " md5=\"" + DigestHex(r.Digest) + "\"";
            if (const std::string sha1 = Sha1Text(rom); fromDat && !sha1.empty())
                out += " sha1=\"" + sha1 + "\"";
            out += "/>\n";
        }
        out += "\t</game>\n";
        count += changed;
    }
    out += "</datafile>\n";
    if (recoded)
        *recoded = count;
    return out;
}

// The paths come in the order the scan lists its hosts. UnknownCsv writes one row for each of
// them.
std::vector<std::string> UnnamedHosts(const ReportScan& scan)
{
    std::vector<std::string> paths;
    for (const ReportHost& host : scan.Hosts)
        if (!host.Named)
            paths.push_back(host.Path);
    return paths;
}

// Size and MD5 are taken from the files as they are now, not from the report, so a file changed
// since then shows its present values. A file that can't be read still gets a row and counts in
// both totals.
std::string UnknownCsv(const ReportScan& scan, const std::string& reportDir, size_t* rows,
                       size_t* unreadable)
{
    std::string out = "path,size,md5\r\n";
    size_t count = 0, failed = 0;
    for (const std::string& path : UnnamedHosts(scan)) {
        const ReportHost host{path, false};
        count++;
        out += CsvField(host.Path);
        uint8_t digest[16];
        int64_t length = 0;
        // A relative path is taken from the report's folder, not from the current one. The folder
        // may already end in a slash; a doubled slash inside a path makes no difference.
        const std::string where =
            host.Path.empty() || host.Path[0] == '/' ? host.Path : reportDir + "/" + host.Path;
        if (DigestFile(where.c_str(), digest, &length)) {
            out += ',' + std::to_string(length) + ',' + DigestHex(digest);
        } else {
            // The two commas keep the row at three columns.
            out += ",,";
            failed++;
        }
        out += "\r\n";
    }
    if (rows)
        *rows = count;
    if (unreadable)
        *unreadable = failed;
    return out;
}

std::string FixdatListing(const Database& db, const std::vector<bool>& found,
                          const FixdatHeader& header)
{
    // The # makes SniffFormat take the file for a listing whatever its name, even when no rows
    // follow.
    std::string out = "# " + header.Description + ", " + header.Date + "\n";
    for (char& c : out)
        if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F))
            c = ' ';
    ForEachEntry(db, [&](int32_t length, int index) {
        if (!found[size_t(index)])
            out += ListingRow(db, length, index) + "\n";
    });
    return out;
}

// The marks go one way, from a found form to its file, and change the vector in place. It has to
// run before anything is counted or listed, since ForEachEntry skips forms and a file found only
// through one would be reported missing.
void CountFormsAsTheirFiles(const Database& db, std::vector<bool>& found)
{
    // A form belongs to the record of its name and categories without the
    // mark; records without it stay apart even when they share a name.
    auto key = [&](int index) {
        const DigestRecord& r = db.DigestTable()[index];
        return std::string(db.String(r.Name)) + '\0' + char(r.Categories & ~kCatForm);
    };
    std::unordered_map<std::string, std::vector<int>> files;
    // All records that share the key are kept, so one found form marks each of them;
    // EntriesOfRecords, which needs a single row per hit, takes just the first.
    for (int i = 0; i < db.DigestCount(); i++)
        if (!IsForm(db, i))
            files[key(i)].push_back(i);
    for (int i = 0; i < db.DigestCount(); i++) {
        // Only records that are not forms get marked, and this loop acts only on forms, so
        // changing the vector on the way can't set off further marks.
        if (!found[size_t(i)] || !IsForm(db, i))
            continue;
        auto owner = files.find(key(i));
        if (owner != files.end())
            for (int j : owner->second)
                found[size_t(j)] = true;
    }
}

// Gives the first problem that applies, or an empty text when the options fit together.
// RunCollection relies on these rules, above all on exactly one of the three reports being set.
std::string CollectionUsageProblem(const CollectionRun& run, const std::string& output,
                                   bool otherMode, bool inputs)
{
    if (run.Have.empty() && run.Miss.empty() && run.Unknown.empty())
        return "--db and --miss-format go with --have, --miss or --unknown";
    // Each test counts as 0 or 1, so --have together with --miss adds up to 2.
    if (!run.Have.empty() + !run.Miss.empty() + !run.Unknown.empty() > 1)
        return "--have, --miss and --unknown go one at a time";
    if (otherMode)
        return "--have, --miss and --unknown go without --dump and --verify";
    if (run.Db.empty())
        return "--have, --miss and --unknown need --db, the database the report was made with";
    if (output.empty())
        return "--have, --miss and --unknown need -o FILE, the list to write";
    if (inputs)
        return "inputs are only read when compiling, not with --have, --miss or --unknown";
    if (run.FormatGiven && run.Miss.empty())
        return "--miss-format goes with --miss";
    return "";
}

// The list is built whole in memory before the output is touched, so a failure in loading, reading
// or building leaves an existing file as it was. Returns 0 when the list was written and 1
// otherwise.
int RunCollection(const CollectionRun& run, const std::string& output, uint32_t when, bool quiet)
{
    const std::string& report = !run.Have.empty() ? run.Have : !run.Miss.empty() ? run.Miss : run.Unknown;
    auto failed = [&](const std::string& text) {
        std::fprintf(stderr, "vorn-mkdb: %s\n", text.c_str());
        std::fprintf(stderr, "vorn-mkdb: %s not written\n", output.c_str());
        return 1;
    };
    // Replacing an input with the output would lose the input.
    struct stat out, in;
    // Device and inode are compared instead of the paths, which also catches a link or another
    // spelling of the same file. An output that doesn't exist yet can't be an input, so a failing
    // stat passes.
    if (stat(output.c_str(), &out) == 0)
        for (const std::string* input : {&report, &run.Db})
            if (stat(input->c_str(), &in) == 0 && in.st_dev == out.st_dev &&
                in.st_ino == out.st_ino)
                return failed(output + ": is the input " + *input);

    Database db;
    char reason[1024];
    if (!db.LoadDatabase(run.Db.c_str(), reason, sizeof reason, true))
        return failed(run.Db + ": " + reason);
    ReportScan scan;
    std::string error;
    if (!ReadReport(report, db, scan, error))
        return failed(error);
    // The report marks single records; the next step carries found forms over to their files. The
    // counts and lists below need both.
    std::vector<bool> found = FoundRecords(db, scan);
    CountFormsAsTheirFiles(db, found);

    std::string text;
    size_t recoded = 0, missing = 0, unknown = 0, unreadable = 0, haveRows = 0;
    try {
        if (!run.Unknown.empty()) {
            // The slash is kept so that a report in the root folder gives "/" and not an empty
            // text; a report without any folder gives ".".
            const size_t slash = report.find_last_of('/');
            text = UnknownCsv(scan, slash == std::string::npos ? "." : report.substr(0, slash + 1),
                              &unknown, &unreadable);
        } else if (!run.Have.empty()) {
            text = HaveCsv(db, scan, &haveRows);
        } else {
            ForEachEntry(db, [&](int32_t, int index) { missing += !found[size_t(index)]; });
            char date[32] = "";
            time_t t = time_t(when);
            // UTC makes the date depend on the given time alone and not on the machine's time
            // zone. If the time can't be converted, the date stays empty.
            if (struct tm* utc = std::gmtime(&t))
                std::strftime(date, sizeof date, "%Y-%m-%d", utc);
            // "data/known.db" gives "known" and the header name "fix_known". A leading dot is not
            // taken for an extension, so ".db" stays whole.
            std::string stem = BaseName(run.Db);
            size_t dot = stem.rfind('.');
            if (dot != std::string::npos && dot > 0)
                stem.resize(dot);
            FixdatHeader header;
            header.Name = "fix_" + stem;
            header.Description =
                "Entries of " + BaseName(run.Db) + " not found in " + BaseName(report);
            header.Date = date;
            // Any format other than "tsv" gives the XML. Only the XML recodes text, so the count
            // stays 0 for a listing.
            text = run.Format == "tsv" ? FixdatListing(db, found, header)
                                       : FixdatXml(db, found, header, &recoded);
        }
    } catch (const std::bad_alloc&) {
        return failed("not enough memory for the list");
    }
    // From here on the messages go to standard error, so they don't mix with a list written to
    // standard output.
    if (!WriteOutput(output, text.data(), text.size(), error))
        return failed(error);
    if (!run.Unknown.empty()) {
        // The count is the answer itself: said even with --quiet.
        std::fprintf(stderr, "vorn-mkdb: %s: %zu of the %zu host files named nothing\n",
                     report.c_str(), unknown, scan.Hosts.size());
        if (unreadable)
            std::fprintf(stderr,
                         "vorn-mkdb: %zu of them could not be read now: size and md5 left empty\n",
                         unreadable);
        if (!quiet)
            std::fprintf(stderr, "vorn-mkdb: wrote %s: %zu rows\n", output.c_str(), unknown);
        return 0;
    }
    if (!quiet) {
        PrintCounts(db, found, scan, report, run.Db);
        if (recoded)
            std::fprintf(stderr,
                         "vorn-mkdb: %zu entries hold text that is not UTF-8: its bytes were "
                         "written as Latin-1 characters\n",
                         recoded);
        if (!run.Have.empty())
            std::fprintf(stderr, "vorn-mkdb: wrote %s: %zu rows\n", output.c_str(), haveRows);
        else
            std::fprintf(stderr, "vorn-mkdb: wrote %s: %zu missing entries\n", output.c_str(),
                         missing);
    }
    return 0;
}
