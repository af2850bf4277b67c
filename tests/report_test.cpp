// Collection reports: vorn-mkdb --have and --miss on the report.rep that the
// real vorn writes with -report -crc over a tree of known files, some inside
// disks; the fixdats compiled again; bad reports refused without output.
#include "builder/images.h"
#include "builder/loaders.h"
#include "database/database.h"
#include "digest/crc32.h"
#include "command.h"
#include "runner.h"
#include "tools/mkdb/mkdb.h"
#include "tools/mkdb/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Built from a byte range and not from a C pointer, so zero bytes, CR and bytes above 0x7F all
// stay in the string, and the tests can compare whole files exactly.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
void WriteText(const std::string& path, const std::string& text)
{
    WriteBytes(path, Bytes(text.begin(), text.end()));
}


// An RFC 4180 reader written apart from the writer: quoted fields with
// doubled quotes, records ended by CR LF, nothing else.
Rows ParseCsv(const std::string& text)
{
    // A small state machine: `field` grows into `row`, and `row` into `rows`. Problems are
    // reported with EXPECT and the parse goes on, so a bad file still gives the caller some rows
    // to compare. Empty text gives no rows.
    Rows rows;
    std::vector<std::string> row;
    std::string field;
    // `wasQuoted` outlives the closing quote until the field ends. Without it an empty quoted
    // field could open a second time, and text after a closing quote would pass as part of the
    // field.
    bool quoted = false, wasQuoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (quoted) {
            // Inside quotes, commas, CR and LF are plain data. A quote followed by another gives
            // one quote and skips the second, so "say ""hi""" in the file reads as say "hi": the
            // third quote of the closing run is the one that ends the field.
            if (c != '"')
                field += c;
            else if (i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else
                quoted = false;
        } else if (c == '"' && field.empty() && !wasQuoted) {
            // Opens a field at its very start; a quote anywhere later in an unquoted field falls
            // through to the check below.
            quoted = wasQuoted = true;
        } else if (c == ',' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            // Also runs for an empty field, so a,,b gives three fields. A CR counts as a record
            // end when LF follows it; a lone CR goes on to the check below and fails there.
            row.push_back(field);
            field.clear();
            wasQuoted = false;
            if (c == '\r') {
                rows.push_back(row);
                row.clear();
                // Steps over the LF of the pair, which would otherwise be taken as the first
                // character of the next record and fail.
                i++;
            }
        } else {
            EXPECT_TRUE(c != '"' && c != '\r' && c != '\n' && !wasQuoted)
                << "unquoted special character at byte " << i;
            field += c;
        }
    }
    EXPECT_FALSE(quoted) << "open quote at the end";
    // A record is added to `rows` when its CR LF is seen, so an unfinished last one is missing
    // from the result as well as reported here.
    EXPECT_TRUE(row.empty() && field.empty()) << "last record without CR LF";
    return rows;
}

// Runs of spaces as one space.
std::string Squeezed(const std::string& text)
{
    // A leading run is shortened to one space and not removed. This lets the tests check the
    // padded columns of the category table without knowing their widths.
    std::string out;
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    return out;
}

// 1-based number of the first line of `text` that begins with `start`.
long LineOf(const std::string& text, const std::string& start)
{
    // Counts lines the way the messages of vorn-mkdb do, so the result can be put straight into an
    // expected "report:line:" text. It returns -1 if no line begins with `start`; callers that
    // build a message from it should check that first.
    long line = 1;
    for (size_t pos = 0; pos < text.size(); line++) {
        if (text.compare(pos, start.size(), start) == 0)
            return line;
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            break;
        // When the text ends in a line end, `pos` becomes its size and the loop stops, so no empty
        // extra line is tried.
        pos = nl + 1;
    }
    return -1;
}

// The line that -crc puts before a Found line: the length as at least eight upper-case hex digits,
// a bar, then the MD5 in upper case. For 500 bytes it begins with 000001F4|.
std::string ChecksumLine(const Bytes& data)
{
    char length[32];
    std::snprintf(length, sizeof length, "%08zX|", data.size());
    std::string md5 = Md5Hex(data);
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& c : md5)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return length + md5;
}

// Names that no text parse of a Found line could split: quotes, parentheses,
// " in " and the characters XML escapes.
const std::string kTricky = "It's (not) in \"here\"";
// The comma and the ampersand are there for the two output formats: the first forces quotes in the
// CSV, the second must be escaped in the XML.
const std::string kTrickyText = "a (side) in 'b' & <c>, d";
const std::string kTrickyMissing = "Miss \"it\" (2) in 'there' & <more>";

// A tree of host files and disks, and a database that knows some of them
// and some things the tree does not hold.
struct Collection {
    // `Missing` is also the tail of `Entries`: the database holds them all, the tree holds the
    // four entries before them.
    std::vector<DbEntry> Entries, Missing;
    Rows Have; // expected CSV rows, sorted
    // `Alpha` is in the tree twice and in the database. `Unknown` is in the tree but not in the
    // database, so it must come out in the unknown list and nowhere else.
    Bytes Alpha = Pattern(500, 11), Unknown = Pattern(333, 40);
};

// Applied to both the expected and the parsed rows, so the comparison does not depend on the order
// in which vorn-mkdb writes them.
Rows Sorted(Rows rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A have row of an entry without the DATs' fields, found at the places given
// (path and trail each), the first of them first.
std::vector<std::string> Row(const DbEntry& e, const std::string& categories,
                             const std::vector<std::pair<std::string, std::string>>& places)
{
    // Builds the last column, one path(trail) per line with no line end after the last. A find at
    // two places therefore holds a LF and has to be quoted in the CSV. `places` must not be empty,
    // since its first element fills the path and trail columns.
    std::string every;
    for (const auto& [path, trail] : places)
        every += (every.empty() ? "" : "\n") + path + "(" + trail + ")";
    // The order must match `kHaveHeader`. The three empty strings are the file, crc and sha1
    // columns, which these entries have no values for.
    return {e.Name, e.Description, categories, "", std::to_string(e.Length), "",
            DigestHex(e.Digest), "", std::to_string(places.size()), places.front().first,
            places.front().second, every};
}

const std::vector<std::string> kHaveHeader = {"name", "description", "categories", "file",
                                              "length", "crc", "md5", "sha1", "found", "path",
                                              "trail", "places"};

// Writes six host files: two copies of Alpha, the tricky one, the unknown one and two disk images.
// The tests count on these numbers: six host files, five finds and four different entries, so a
// file added here changes their expected messages.
Collection MakeCollection(const VornSandbox& box)
{
    Collection c;
    MakeDirs(box / "coll/again");
    MakeDirs(box / "coll/dir (1) in x");
    MakeDirs(box / "coll/disks");
    WriteBytes(box / "coll/Known One.xex", c.Alpha);
    WriteBytes(box / "coll/again/Known One.xex", c.Alpha); // the same pair found twice
    Bytes tricky = Pattern(420, 12);
    WriteBytes(box / "coll/dir (1) in x/Copy (a).bin", tricky);
    WriteBytes(box / "coll/unknown.bin", c.Unknown);

    // The database gets the program and not the disk image, so it can be found by taking it out of
    // the disk. The expected path therefore goes on past KB.ATR to KB.axe.
    Bytes program = BinaryLoadFile({{0x2000, Pattern(700, 21)}});
    CMemDisk kb(720, 128);
    LayKBootDisk(kb, program);
    WriteBytes(box / "coll/disks/KB.ATR", AtrFile(kb));
    CMemDisk howf(720, 128);
    // Two programs go on the menu disk, but ANT alone gets a database entry. BEE stays unnamed,
    // yet MENU.ATR is not listed as unknown because something inside it was named.
    std::vector<int> starts = LayHowfMenu(howf, {{"ANT", 5, 1}, {"BEE", 9, 2}});
    // Read back from the finished disk, so it has to come after the menu is laid: the digest then
    // covers the sectors exactly as they lie there.
    Bytes ant = SectorRun(howf, starts[0], 5);
    WriteBytes(box / "coll/disks/MENU.ATR", AtrFile(howf));

    DbEntry alpha = EntryFor(c.Alpha, "Alpha", kCatGame, "first");
    DbEntry trick = EntryFor(tricky, kTricky, kCatGame | kCatDemo, kTrickyText);
    // With no category bits, this entry has an empty categories column and is counted in the "no
    // category" row of the summary.
    DbEntry prog = EntryFor(program, "Program", 0);
    DbEntry antEntry = EntryFor(ant, "Ant", kCatEdu);
    // None of these contents is written to the tree. "Alpha (alt)" has the 500 bytes of Alpha but
    // other contents, so a match by length alone would wrongly count it as found.
    c.Missing = {
        EntryFor(Pattern(1040, 31), "Side B", kCatGame, "the other side"),
        EntryFor(Pattern(500, 35), "Alpha (alt)", kCatGame), // a length that was found
        EntryFor(Pattern(77, 32), "Plain", kCatEdu),
        EntryFor(Pattern(90, 33), kTrickyMissing, kCatDemo | kCatUser, kTrickyText),
        EntryFor(Pattern(64, 34), "Bare", 0),
    };
    c.Entries = {alpha, trick, prog, antEntry};
    // The missing entries go last, and Alpha stays at index 0: the test of bad reports drops or
    // renames that element to make databases that do not fit.
    c.Entries.insert(c.Entries.end(), c.Missing.begin(), c.Missing.end());
    // Alpha has two places but one row, with 2 in the found column and the copy under coll/again
    // first.
    c.Have = Sorted({
        Row(alpha, "game", {{"coll/again/Known One.xex", "os/os/os"}, {"coll/Known One.xex", "os/os"}}),
        Row(trick, "game,demo", {{"coll/dir (1) in x/Copy (a).bin", "os/os/os"}}),
        Row(prog, "", {{"coll/disks/KB.ATR/KB.axe", "os/os/os/atr/kboot"}}),
        Row(antEntry, "edu", {{"coll/disks/MENU.ATR/ANT.atr", "os/os/os/atr/howf/atr"}}),
    });
    return c;
}

// The database that compiling exactly `entries` gives.
Bytes CompiledImage(std::vector<DbEntry> entries, bool asGames)
{
    // `entries` is a copy, so the changes below do not reach the caller's collection.
    if (asGames) // a Logiqx DAT carries no categories: the compiler's default
        for (DbEntry& e : entries) {
            e.Categories = kCatGame;
            // Each entry a game of its name, with a rom named after it.
            e.Game = e.Name;
            // The file name is kept when taking the extension off gives the entry's name back;
            // otherwise it is left empty.
            e.FileName = StripExtension(e.Name + ".bin") == e.Name ? e.Name + ".bin" : "";
            e.HasCrc = false; // a database without the DATs' fields has none to give

        }
    Bytes image;
    std::string error;
    // The 0 goes with the --time 0 that the tests give on the command line, so that a file
    // compiled there can be equal to this image byte for byte.
    EXPECT_TRUE(BuildDatabase(entries, 0, image, error)) << error;
    return image;
}

// ---- A scan, its have list and its fixdat -----------------------------------

TEST(CollectionReport, HaveListAndFixdatOfAScanWithDisks)
{
    VornSandbox box;
    Collection c = MakeCollection(box);
    box.Database(c.Entries);
    const std::string db = box.Bin + "/vorn.dat", report = box.Work + "/report.rep";
    // Keeps the fixdat of the first pass, to be compared with that of the second.
    std::string firstXml;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-report", "-crc", "coll"},
          std::vector<std::string>{"-report", "-crc", "-v", "-thorough", "coll"}}) {
        SCOPED_TRACE(args.size() == 3 ? "plain" : "-v -thorough");
        RunResult scan = box.Run(args);
        ASSERT_EQ(scan.Status, 0) << scan.Err;
        // Finds as vorn printed them, with Alpha counted twice. The summary of vorn-mkdb must give
        // this same number next to its count of entries.
        size_t foundLines = Count(scan.Out, "Found '");

        RunResult have = Mkdb(box.Dir, {"--have", report, "--db", db, "-o", box / "have.csv"});
        ASSERT_EQ(have.Status, 0) << have.Err;
        Rows rows = ParseCsv(Text(ReadBytes(box / "have.csv")));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], kHaveHeader);
        rows.erase(rows.begin());
        // One row per entry found, however often: Alpha twice is one row.
        EXPECT_EQ(rows.size(), 4u) << scan.Out;
        // A lower bound, because the thorough scan may reach the same contents in more places; the
        // number of rows above stays at four in both passes.
        EXPECT_GE(foundLines, 5u);
        // The exact rows are compared for the plain scan alone, since further places found by the
        // thorough scan would change the found and places columns.
        if (args.size() == 3) {
            EXPECT_EQ(Sorted(rows), c.Have) << scan.Out;
        }

        // The unknown list: the one host file under which nothing was named.
        RunResult unknown = Mkdb(box.Dir, {"--unknown", report, "--db", db, "-o", box / "unknown.csv"});
        ASSERT_EQ(unknown.Status, 0) << unknown.Err;
        EXPECT_EQ(ParseCsv(Text(ReadBytes(box / "unknown.csv"))),
                  (Rows{{"path", "size", "md5"}, {"coll/unknown.bin", "333", Md5Hex(c.Unknown)}}));
        EXPECT_NE(unknown.Err.find("report.rep: 1 of the 6 host files named nothing"), std::string::npos)
            << unknown.Err;

        // The fixdat holds exactly the other entries; compiled again it is
        // the database of the missing entries.
        RunResult miss = Mkdb(box.Dir, {"--time", "0", "--miss", report, "--db", db, "-o",
                                        box / "fixdat.xml"});
        ASSERT_EQ(miss.Status, 0) << miss.Err;
        std::string xml = Text(ReadBytes(box / "fixdat.xml"));
        // Quotes, apostrophes, ampersands and angle brackets must all be escaped, as the name
        // stands inside an attribute.
        EXPECT_NE(xml.find("<game name=\"Miss &quot;it&quot; (2) in &apos;there&apos; &amp; "
                           "&lt;more&gt;\">"),
                  std::string::npos)
            << xml;
        // The date follows from --time 0. With a clock date, the comparison of the two passes
        // could fail around midnight.
        EXPECT_NE(xml.find("<date>1970-01-01</date>"), std::string::npos);
        EXPECT_NE(xml.find("<name>fix_vorn</name>"), std::string::npos);
        ASSERT_EQ(Mkdb(box.Dir, {"-q", "--time", "0", "-o", box / "fromxml.dat", box / "fixdat.xml"})
                      .Status,
                  0);
        // Equal bytes show at once that no missing entry was left out, no found one slipped in and
        // no text changed. The XML has no categories, hence the `true`.
        EXPECT_EQ(ReadBytes(box / "fromxml.dat"), CompiledImage(c.Missing, true));
        if (firstXml.empty())
            firstXml = xml;
        else
            EXPECT_EQ(xml, firstXml) << "looking deeper finds no other entry";

        RunResult tsv = Mkdb(box.Dir, {"--miss", report, "--db", db, "--miss-format", "tsv",
                                       "-o", box / "fixdat.tsv"});
        ASSERT_EQ(tsv.Status, 0) << tsv.Err;
        ASSERT_EQ(Mkdb(box.Dir, {"-q", "--time", "0", "-o", box / "fromtsv.dat", box / "fixdat.tsv"})
                      .Status,
                  0);
        // The tsv form does carry categories, so the entries are compiled here as they are.
        EXPECT_EQ(ReadBytes(box / "fromtsv.dat"), CompiledImage(c.Missing, false));

        // Entries, not Found lines, are counted: Alpha once.
        for (const RunResult* r : {&miss, &tsv, &have}) {
            EXPECT_NE(r->Err.find("report.rep: " + std::to_string(foundLines) +
                                  " Found lines, 4 of the 9 entries of " + db + " found"),
                      std::string::npos)
                << r->Err;
            // An entry counts in each of its categories, so the rows add up to more than the nine
            // entries. The tricky one is both game and demo, which gives 2+1+1+0+1 = 5 in the have
            // column for four entries found.
            for (const char* row : {"game 2 have 2 missing", "edu 1 have 1 missing",
                                    "demo 1 have 1 missing", "user 0 have 1 missing",
                                    "no category 1 have 1 missing"})
                EXPECT_NE(Squeezed(r->Err).find(std::string("vorn-mkdb: ") + row + "\n"),
                          std::string::npos)
                    << row << "\n" << r->Err;
        }
        EXPECT_NE(miss.Err.find("wrote " + box / "fixdat.xml" + ": 5 missing entries"),
                  std::string::npos);
    }
    // Nothing but the outputs is left beside them.
    std::vector<std::string> files = ListDir(box.Dir.path());
    for (const std::string& f : files)
        EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
    // With -q a successful run prints nothing at all, not even the summary checked above.
    EXPECT_TRUE(Mkdb(box.Dir, {"-q", "--miss", report, "--db", db, "-o", box / "q.xml"}).Err.empty());
}

TEST(CollectionReport, OddFileNamesComeOutWhole)
{
    // A display path with a line end in it, a host file named like a
    // checksum line (of its own contents), one named like a Found line.
    Bytes data = Pattern(300, 50);
    // An empty `Folder` means that the file itself is given to vorn instead of a directory, and
    // its trail is then one "os" shorter.
    struct Case {
        std::string Folder, Name, Trail;
    } cases[] = {
        {"coll", "two\nlines (x) in y.bin", "os/os"},
        {"", ChecksumLine(data), "os"},
        {"", "Found 'Known' in x(os)", "os"},
        // Printed with \xNN for each control character; the list holds the
        // name itself.
        {"coll", "ctl\x01\x02\x03\x04\x05\x06\x07\x08\t\x0B\x0C\r\x0E\x0F\x10\x11\x12\x13\x14\x15"
                 "\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F \\ ' \" \xE9\xFF.bin",
         "os/os"},
        {"coll", "a\n" + ChecksumLine(data) + "\nFound 'Known' [game] in a(os)", "os/os"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        // A new sandbox for each case, so that files and reports of earlier cases cannot add rows.
        VornSandbox box;
        box.Database({EntryFor(data, "Known", kCatGame)});
        // The path as a user would write it. It is expected unchanged in the CSV, though the
        // report holds its control characters as \xNN.
        std::string path = k.Folder.empty() ? k.Name : k.Folder + "/" + k.Name;
        if (!k.Folder.empty())
            MakeDirs(box / k.Folder);
        WriteBytes(box / path, data);
        RunResult scan = box.Run({"-report", "-crc", k.Folder.empty() ? k.Name : k.Folder});
        ASSERT_EQ(scan.Status, 0);
        RunResult have = Mkdb(box.Dir, {"--have", box / "report.rep", "--db", box.Bin + "/vorn.dat",
                                        "-o", box / "have.csv"});
        ASSERT_EQ(have.Status, 0) << have.Err << box.Report();
        Rows rows = ParseCsv(Text(ReadBytes(box / "have.csv")));
        // The header and one find. If the line ends inside the last name were taken as real ones,
        // its made-up checksum and Found lines could add a row or make the report fail.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1], (std::vector<std::string>{"Known", "", "game", "", "300", "",
                                                     Md5Hex(data), "", "1", path, k.Trail,
                                                     path + "(" + k.Trail + ")"}));
    }
}

// Names and descriptions of a database made elsewhere hold control
// characters: vorn prints them as \xNN, the report reads back against the
// same database, the have list holds the texts themselves (quoted), and the
// dump and the tsv fixdat keep each entry on one row.
TEST(CollectionReport, DatabaseTextsWithControlCharactersStayOnTheirLines)
{
    VornSandbox box;
    const Bytes present = Pattern(400, 51), absent = Pattern(401, 52);
    // Printed raw, the first text would put a second line beginning with Found ' into the report,
    // and the second would send a clear-screen sequence to the terminal.
    const std::string forged = "Two\nFound 'Fake' in x(os)", escape = "esc \x1B[2J\r";
    // The absent entry holds a tab and a line end, the two characters that separate columns and
    // rows in the tsv output.
    box.Database({EntryFor(present, forged, kCatGame, escape),
                  EntryFor(absent, "tab\there", kCatDemo, "line\nend")});
    MakeDirs(box / "coll");
    WriteBytes(box / "coll/a.bin", present);
    RunResult scan = box.Run({"-report", "-crc", "coll"});
    ASSERT_EQ(scan.Status, 0) << scan.Err;
    const std::string line = "Found 'Two\\x0AFound 'Fake' in x(os)' (esc \\x1B[2J\\x0D) [game] in "
                             "coll/a.bin(os/os)\n";
    const std::string report = box.Report();
    // The screen output and the report file have to hold the same escaped line. The cast gives
    // both pointers one type, which the braced list needs.
    for (const std::string* text : {static_cast<const std::string*>(&scan.Out), &report}) {
        EXPECT_NE(text->find(line), std::string::npos) << *text;
        EXPECT_EQ(Count(*text, "\nFound '"), 1u) << *text; // one line begins so
        EXPECT_EQ(text->find('\x1B'), std::string::npos);
        EXPECT_EQ(text->find('\r'), std::string::npos);
    }

    const std::string db = box.Bin + "/vorn.dat";
    RunResult have = Mkdb(box.Dir, {"--have", box / "report.rep", "--db", db, "-o", box / "have.csv"});
    ASSERT_EQ(have.Status, 0) << have.Err;
    Rows rows = ParseCsv(Text(ReadBytes(box / "have.csv")));
    ASSERT_EQ(rows.size(), 2u);
    // The escapes are undone here: a quoted CSV field can hold LF, CR and ESC, so the stored texts
    // come back exactly.
    EXPECT_EQ(rows[1], (std::vector<std::string>{forged, escape, "game", "", "400", "",
                                                 Md5Hex(present), "", "1", "coll/a.bin", "os/os",
                                                 "coll/a.bin(os/os)"}));

    RunResult tsv = Mkdb(box.Dir, {"--miss", box / "report.rep", "--db", db, "--miss-format", "tsv",
                                   "-o", box / "miss.tsv"});
    ASSERT_EQ(tsv.Status, 0) << tsv.Err;
    const std::string missRow =
        "401\t" + Md5Hex(absent) + "\tdemo\ttab\\x09here\tline\\x0Aend\n";
    const std::string miss = Text(ReadBytes(box / "miss.tsv"));
    // Leaves out the header line; what remains must be exactly one row, with the tab and the line
    // end written as \x09 and \x0A.
    EXPECT_EQ(miss.substr(miss.find('\n') + 1), missRow);

    RunResult dump = Mkdb(box.Dir, {"--dump", db});
    ASSERT_EQ(dump.Status, 0) << dump.Err;
    // The dump has no header, and its row for the absent entry is the same text as in the tsv
    // fixdat.
    EXPECT_EQ(dump.Out, "400\t" + Md5Hex(present) +
                            "\tgame\tTwo\\x0AFound 'Fake' in x(os)\tesc \\x1B[2J\\x0D\n" + missRow);
}

// ---- Reports that cannot be used ------------------------------------------

TEST(CollectionReport, BadReportsAndDatabasesWriteNothing)
{
    VornSandbox box;
    Collection c = MakeCollection(box);
    box.Database(c.Entries);
    const std::string db = box.Bin + "/vorn.dat";
    ScratchDir files;
    // Each run of vorn writes report.rep anew, so a report must be copied away before the next
    // scan starts.
    auto keep = [&](const std::string& name) {
        std::string path = files / name;
        WriteBytes(path, ReadBytes(box / "report.rep"));
        return path;
    };
    ASSERT_EQ(box.Run({"-report", "-crc", "coll"}).Status, 0);
    std::string good = keep("good.rep"), goodText = Text(ReadBytes(good));
    ASSERT_EQ(box.Run({"-report", "coll"}).Status, 0);
    std::string noCrc = keep("nocrc.rep");
    MakeDirs(box / "unknown");
    WriteBytes(box / "unknown/u.bin", c.Unknown);
    // Nothing in this folder is known and -crc is not given, so the report has neither checksum
    // lines nor Found lines. It must be refused all the same, and not read as a collection in
    // which everything is missing.
    ASSERT_EQ(box.Run({"-report", "unknown"}).Status, 0);
    std::string nothing = keep("nothing.rep");

    // Reports cut short or edited.
    std::string truncated = files / "truncated.rep";
    // Cuts the report just before its totals line, as if the scan had been stopped; all finds are
    // still in it.
    WriteText(truncated, goodText.substr(0, goodText.rfind("\nFiles:")));
    std::string doubled = files / "doubled.rep";
    {
        // Repeats the first checksum line of Alpha together with its Found line. Each pair is
        // correct by itself, so just the totals line shows the edit: it says 5 where there are now
        // 6.
        long at = LineOf(goodText, ChecksumLine(c.Alpha));
        size_t start = 0;
        for (long l = 1; l < at; l++)
            start = goodText.find('\n', start) + 1;
        // The inner search finds the end of the checksum line, the outer one the end of the Found
        // line after it, so exactly two lines are copied.
        size_t end = goodText.find('\n', goodText.find('\n', start) + 1) + 1;
        std::string text = goodText;
        text.insert(start, goodText.substr(start, end - start));
        WriteText(doubled, text);
    }
    std::string listing = files / "listing.tsv";
    // A valid list for compiling but neither a report nor a database; it is tried below in both
    // places.
    WriteText(listing, "500\t" + Md5Hex(c.Alpha) + "\tgame\tAlpha\t\n");

    // Databases that differ from the one the report was made with.
    auto database = [&](const std::string& name, std::vector<DbEntry> entries) {
        std::string path = files / name, error;
        EXPECT_TRUE(WriteDatabase(path.c_str(), entries, 0, error)) << error;
        return path;
    };
    // Three ways not to fit the report: without Alpha, which it found; with Alpha under another
    // name; and with an entry for contents that it lists as unknown.
    std::vector<DbEntry> lacking(c.Entries.begin() + 1, c.Entries.end());
    std::vector<DbEntry> renamed = c.Entries;
    renamed[0].Name = "Alpha renamed";
    std::vector<DbEntry> more = c.Entries;
    more.push_back(EntryFor(c.Unknown, "Now known", kCatUser));
    std::string lacks = database("lacks.dat", lacking), other = database("renamed.dat", renamed),
                knows = database("more.dat", more);

    long alphaFound = LineOf(goodText, "Found 'Alpha'");
    long unknownSum = LineOf(goodText, ChecksumLine(c.Unknown));
    // LineOf gives -1 for a line it does not find, which would otherwise end up in the expected
    // messages.
    ASSERT_GT(alphaFound, 0);
    ASSERT_GT(unknownSum, 0);
    const std::string another = ": the report was made with another database";
    struct Case {
        std::string Report, Db, Message;
    } cases[] = {
        {noCrc, db, noCrc + ":" + std::to_string(LineOf(Text(ReadBytes(noCrc)), "Found '")) +
                        ": a Found line without a checksum line before it: the report was made "
                        "without -crc (run vorn -report -crc)"},
        {nothing, db, nothing + ": no checksum lines: the report was made without -crc"},
        {good, lacks, good + ":" + std::to_string(alphaFound) + ": a Found line for 500 " +
                          Md5Hex(c.Alpha) + ", which the database does not hold" + another},
        {good, other, good + ":" + std::to_string(alphaFound) +
                          ": the Found line does not name 'Alpha renamed', which the database "
                          "holds for 500 " + Md5Hex(c.Alpha) + another},
        {good, knows, good + ":" + std::to_string(unknownSum) + ": the database names 333 " +
                          Md5Hex(c.Unknown) + " 'Now known', but no Found line follows" + another},
        {truncated, db, truncated + ": ends before the totals line"},
        {doubled, db, doubled + ": the totals line counts 5 found, but the report holds 6 Found lines"},
        {listing, db, listing + ": not a vorn report"},
        {files / "none.rep", db, files / "none.rep" + ": can't open: "},
        {good, listing, listing + ": Invalid magic."},
        {good, files / "none.dat", files / "none.dat" + ": File not found"},
    };
    // Kept apart from the inputs, so that the listing after each case shows leftover files as well
    // as unwanted outputs.
    ScratchDir out;
    WriteText(out / "kept.csv", "old\n");
    for (const Case& k : cases) {
        for (const char* mode : {"--have", "--miss"}) {
            SCOPED_TRACE(k.Message + " " + mode);
            // One output that does not exist yet and one that does: a failed run must neither
            // create the first nor touch the second.
            for (const char* name : {"new.csv", "kept.csv"}) {
                RunResult r = Mkdb(out, {mode, k.Report, "--db", k.Db, "-o", out / name});
                // Status 1 is for inputs that cannot be used; wrong arguments give 2, as the next
                // test checks.
                EXPECT_EQ(r.Status, 1);
                EXPECT_NE(r.Err.find("vorn-mkdb: " + k.Message), std::string::npos) << r.Err;
                EXPECT_NE(r.Err.find(out / name + " not written"), std::string::npos) << r.Err;
            }
            EXPECT_EQ(ListDir(out.path()), std::vector<std::string>{"kept.csv"});
            EXPECT_EQ(Text(ReadBytes(out / "kept.csv")), "old\n");
        }
    }
    // The output may not replace an input.
    RunResult r = Mkdb(out, {"--have", good, "--db", db, "-o", good});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(Text(ReadBytes(good)), goodText);
}

TEST(CollectionReport, UsageErrors)
{
    ScratchDir dir;
    // Each set of arguments is incomplete or contradicts itself: no --db, no -o, two modes at
    // once, a --miss-format that is unknown or given with --have, or inputs that do not belong to
    // the mode.
    const std::vector<std::vector<std::string>> usage = {
        {"--have", "r.rep", "-o", "x.csv"},
        {"--have", "r.rep", "--db", "v.dat"},
        {"--have", "r.rep", "--miss", "r.rep", "--db", "v.dat", "-o", "x"},
        {"--miss", "r.rep", "--db", "v.dat", "--miss-format", "csv", "-o", "x"},
        {"--have", "r.rep", "--db", "v.dat", "--miss-format", "tsv", "-o", "x"},
        {"--db", "v.dat", "-o", "x", "a.dat"},
        {"--have", "r.rep", "--db", "v.dat", "-o", "x", "a.dat"},
        {"--have", "r.rep", "--db", "v.dat", "--dump", "v.dat"},
        {"--have"},
    };
    for (const auto& args : usage) {
        RunResult r = Mkdb(dir, args);
        // None of the named files exists. Status 2 and not 1 shows that the arguments are refused
        // before a missing file is reported.
        EXPECT_EQ(r.Status, 2) << args[0] << " " << args.back();
        EXPECT_NE(r.Err.find("vorn-mkdb: "), std::string::npos);
    }
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

// ---- The pieces ---------------------------------------------------------------

TEST(CollectionReport, ReportLinesReadInProcess)
{
    ScratchDir dir;
    Bytes a = Pattern(100, 1), b = Pattern(200, 2);
    std::string dbPath = dir / "v.dat", error;
    ASSERT_TRUE(WriteDatabase(dbPath.c_str(), {EntryFor(a, "A", 0), EntryFor(b, "B", kCatMag, "b")},
                              0, error));
    Database db;
    char reason[1024];
    ASSERT_TRUE(db.LoadDatabase(dbPath.c_str(), reason)) << reason;
    const std::string head = "VORN v1.02 test\nDatabase compiled: x\nLooking for 2 known images.\n\n";
    const std::string sep = std::string(50, '-') + "\n";
    const std::string sumA = ChecksumLine(a) + "\n", sumB = ChecksumLine(b) + "\n";
    const std::string foundA = "Found 'A' in d/a(os/os)\n";
    struct Case {
        const char* What;
        std::string Text;
        std::string Error; // empty: reads, with one hit of A at d/a (os/os)
        bool Whole = false; // the whole message, not only its beginning
    } cases[] = {
        {"plain", head + sep + "d/a\n" + sumA + foundA + "\nFiles: 1. Checksums: 1. Found: 1.\n", ""},
        {"CR LF line ends",
         head + sep + "d/a\r\n" + ChecksumLine(a) + "\r\nFound 'A' in d/a(os/os)\r\n\r\n"
                "Files: 1. Checksums: 1. Found: 1.\r\n",
         ""},
        {"no line end at the end", head + sep + "d/a\n" + sumA + foundA + "\nFiles: 1. Checksums: 1. Found: 1.", ""},
        {"no trail", head + sep + "d/a\n" + sumA + "Found 'A' in d/a\n\nFiles: 1. Checksums: 1. Found: 1.\n",
         ":8: the Found line does not end in a container trail in parentheses"},
        {"another record's line", head + sep + "d/a\n" + sumA + "Found 'B' (b) [mag] in d/a(os/os)\n",
         ":8: the Found line does not name 'A'"},
        {"Found after a path line", head + sep + "d/b\n" + sumB + "Found 'B' (b) [mag] in d/b(os/os)\n" +
                                        sep + "d/a\n" + foundA,
         ":11: a Found line without a checksum line before it", true},
        {"text after the totals", head + sep + "d/a\n" + sumA + foundA +
                                      "\nFiles: 1. Checksums: 1. Found: 1.\nmore\n",
         ":11: text after the totals line"},
        {"no banner", "Database compiled: x\n", ": not a vorn report"},
        {"empty", "", ": empty, not a vorn report"},
        {"a report ending in its checksum line", head + sep + "d/b\n" + sumB,
         ":7: the database names 200 " + Md5Hex(b) + " 'B', but no Found line follows"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.What);
        std::string path = dir / "r.rep";
        WriteText(path, k.Text);
        // Made new for each case, so hits cannot carry over from one report to the next.
        ReportScan scan;
        bool ok = ReadReport(path, db, scan, error);
        if (!k.Error.empty()) {
            EXPECT_FALSE(ok);
            std::string want = path + k.Error;
            if (k.Whole)
                EXPECT_EQ(error, want);
            else
                EXPECT_EQ(error.rfind(want, 0), 0u) << error;
            continue;
        }
        ASSERT_TRUE(ok) << error;
        ASSERT_EQ(scan.Hits.size(), 1u);
        // A hit stores an index into the digest table and not a name, so it has meaning only with
        // the database that the report was read against.
        EXPECT_EQ(std::string(db.String(db.DigestTable()[scan.Hits[0].Index].Name)), "A");
        EXPECT_EQ(scan.Hits[0].DisplayPath, "d/a");
        EXPECT_EQ(scan.Hits[0].Trail, "os/os");
        EXPECT_EQ(scan.Hits[0].Length, 100);
        EXPECT_EQ(scan.Lookups, 1);
    }
}

TEST(CollectionReport, FixdatTextsSurviveTheLogiqxReader)
{
    // The texts are written as XML and read again. The read fields differ from the stored ones
    // where XML cannot hold a character or where bytes are not valid UTF-8.
    struct Case {
        std::string Name, Description; // as stored
        std::string ReadName, ReadDescription;
    } cases[] = {
        {"Plain", "", "Plain", ""},
        {"archive.tar", "has a dot", "archive.tar", "has a dot"},
        {"Utility v1.25", "", "Utility v1.25", ""},
        {"", "no name", "", "no name"},
        {"dir/", "", "dir/", ""},
        {"a & b < c > d \" e ' f", "x & 'y'", "a & b < c > d \" e ' f", "x & 'y'"},
        {"tab\there", "line\nend\r", "tab here", "line end "},
        {"bell\x07", "", "bell ", ""},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", ""},
        {"Caf\xE9", "", "Caf\xC3\xA9", ""},                                     // Latin-1
        {"\xED\xA0\x80 half", "", "\xC3\xAD\xC2\xA0\xC2\x80 half", ""},        // a surrogate
        {"\xC0\xAF over", "", "\xC3\x80\xC2\xAF over", ""},                     // overlong '/'
        {"Same", "Same", "Same", ""}, // a description equal to the name reads as none
    };
    std::vector<DbEntry> entries;
    for (size_t i = 0; i < std::size(cases); i++) {
        // Lengths run from 10 to 22, one for each case. That keeps the entries apart, and the
        // comparison by index below needs them back in this order.
        DbEntry e = EntryFor(Pattern(10 + i, uint32_t(i)), cases[i].Name, kCatGame,
                             cases[i].Description);
        entries.push_back(e);
    }
    ScratchDir dir;
    std::string path = dir / "v.dat", error;
    ASSERT_TRUE(WriteDatabase(path.c_str(), entries, 0, error)) << error;
    Database db;
    char reason[1024];
    ASSERT_TRUE(db.LoadDatabase(path.c_str(), reason)) << reason;
    // No entry is marked as found, so the fixdat must hold all of them.
    std::vector<bool> found(size_t(db.DigestCount()), false);
    size_t recoded = 0;
    std::string xml =
        FixdatXml(db, found, {"fix & <x>", "d \"q\"", "2026-01-02"}, &recoded);
    // The Latin-1, surrogate and overlong names. Their bytes are taken one by one as Latin-1: ED
    // A0 80 becomes C3 AD C2 A0 C2 80. Control characters turned into spaces are not counted.
    EXPECT_EQ(recoded, 3u);
    EXPECT_NE(xml.find("<name>fix &amp; &lt;x&gt;</name>"), std::string::npos) << xml;
    std::vector<DbEntry> out;
    InputStats stats;
    ASSERT_TRUE(ParseLogiqx("fix.xml", xml.data(), xml.size(), InputOptions(), out, stats, error))
        << error << "\n" << xml;
    ASSERT_EQ(out.size(), std::size(cases));
    for (size_t i = 0; i < out.size(); i++) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_EQ(out[i].Name, cases[i].ReadName);
        EXPECT_EQ(out[i].Description, cases[i].ReadDescription);
        EXPECT_EQ(out[i].Length, int64_t(10 + i));
        EXPECT_EQ(DigestHex(out[i].Digest), DigestHex(entries[i].Digest));
    }

    // A field is quoted when it holds a comma, a quote, a CR or a LF. Apostrophes and parentheses
    // stay bare, and so does an empty field.
    struct Field {
        const char* In;
        const char* Out;
    } fields[] = {
        {"plain", "plain"},   {"", ""},
        {"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""},
        {"it's (x) in y", "it's (x) in y"},
    };
    for (const Field& f : fields)
        EXPECT_EQ(CsvField(f.In), f.Out) << f.In;
}

} // namespace

namespace {

// ---- A DAT's fields through the database and back --------------------------

TEST(CollectionReport, FixdatOfADatGivesEachMissingRomAsTheDatDid)
{
    VornSandbox box;
    const Bytes found = Pattern(1111, 61), sideA = Pattern(2222, 62), sideB = Pattern(3333, 63);
    auto rom = [](const std::string& name, const Bytes& b, const std::string& sha1) {
        // Eight hex digits and the terminating zero. The CRC is upper case here while the fixdat
        // is expected in lower case, so the value has to pass through the database as a number or
        // be converted.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", Crc32(0, b.data(), b.size()));
        return "\trom ( name \"" + name + "\" size " + std::to_string(b.size()) + " crc " + crc +
               " md5 " + Md5Hex(b) + " sha1 " + sha1 + " )\n";
    };
    // Written by hand and not computed from the contents, so seeing them in the fixdat shows that
    // they were carried over from the DAT.
    const std::string sha1A = "0123456789abcdef0123456789abcdef01234567";
    const std::string sha1B = "89abcdef0123456789abcdef0123456789abcdef";
    WriteText(box.Dir / "set.dat",
              "clrmamepro ( name \"set\" )\n"
              "game ( name \"Found One (USA)\"\n" +
                  rom("Found One (USA).xex", found, "1111111111111111111111111111111111111111") +
                  ")\ngame ( name \"Two Sides (Europe)\" description \"Two & sides\"\n" +
                  rom("Two Sides (Europe) (Side A).atr", sideA, sha1A) +
                  rom("Two Sides (Europe) (Side B).atr", sideB, sha1B) + ")\n");
    // The DAT is compiled straight to the path of the sandbox's database, so the scan and the
    // fixdat work from the same file.
    const std::string db = box.Bin + "/vorn.dat";
    ASSERT_EQ(Mkdb(box.Dir, {"-q", "--time", "0", "-o", db, box.Dir / "set.dat"}).Status, 0);
    WriteBytes(box / "found.xex", found);
    ASSERT_EQ(box.Run({"-report", "-crc", "found.xex"}).Status, 0);
    RunResult miss = Mkdb(box.Dir, {"--time", "0", "--miss", box / "report.rep", "--db", db, "-o",
                                    box / "fixdat.xml"});
    ASSERT_EQ(miss.Status, 0) << miss.Err;
    const std::string xml = Text(ReadBytes(box / "fixdat.xml"));
    char crcA[9], crcB[9];
    std::snprintf(crcA, sizeof crcA, "%08x", Crc32(0, sideA.data(), sideA.size()));
    std::snprintf(crcB, sizeof crcB, "%08x", Crc32(0, sideB.data(), sideB.size()));
    // Both sides must stand in one game element, as in the DAT, with the game's description given
    // once.
    EXPECT_NE(xml.find("\t<game name=\"Two Sides (Europe)\">\n"
                       "\t\t<description>Two &amp; sides</description>\n"
                       "\t\t<rom name=\"Two Sides (Europe) (Side A).atr\" size=\"2222\" crc=\"" +
                       std::string(crcA) + "\" md5=\"" + Md5Hex(sideA) + "\" sha1=\"" + sha1A +
                       "\"/>\n"
                       "\t\t<rom name=\"Two Sides (Europe) (Side B).atr\" size=\"3333\" crc=\"" +
                       std::string(crcB) + "\" md5=\"" + Md5Hex(sideB) + "\" sha1=\"" + sha1B +
                       "\"/>\n\t</game>\n"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("Found One"), std::string::npos) << xml;
    // Read back, the fixdat is the same two entries with all their fields.
    ASSERT_EQ(Mkdb(box.Dir, {"-q", "--time", "0", "-o", box / "back.dat", box / "fixdat.xml"}).Status, 0);
    const std::string whole = Mkdb(box.Dir, {"--dump", db}).Out;
    const std::string back = Mkdb(box.Dir, {"--dump", box / "back.dat"}).Out;
    // The found rom is the shortest, 1111 bytes, and has the first row of the dump. Without that
    // row, the dump of the first database must equal that of the fixdat compiled again.
    EXPECT_EQ(back, whole.substr(whole.find('\n') + 1)) << back << "\n" << whole;

    // The have list gives the found rom's DAT fields.
    ASSERT_EQ(Mkdb(box.Dir, {"-q", "--have", box / "report.rep", "--db", db, "-o", box / "have.csv"})
                  .Status,
              0);
    Rows rows = ParseCsv(Text(ReadBytes(box / "have.csv")));
    ASSERT_EQ(rows.size(), 2u);
    // Columns 3 and 7 are file and sha1, which are empty in the other have lists because their
    // entries did not come from a DAT.
    EXPECT_EQ(rows[1][3], "Found One (USA).xex");
    EXPECT_EQ(rows[1][7], "1111111111111111111111111111111111111111");
}

} // namespace
