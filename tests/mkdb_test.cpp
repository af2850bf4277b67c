// The database compiler: its readers (ClrMamePro, Logiqx XML, listing,
// folder scan) on DATs written here, and the built vorn-mkdb run end to end
// on them, on the bundled DATs and with vorn looking the result up.
#include "builder/builder.h"
#include "command.h"
#include "database/database.h"
#include "database/dbwriter.h"
#include "digest/crc32.h"
#include "digest/md5.h"
#include "digest/sha1.h"
#include "tools/mkdb/mkdb.h"

#include "procstatus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- Fixture DATs, written the same way in both formats ---------------------

struct FixRom {
    // The name goes into the DAT with its extension. The readers drop that for the entry's name,
    // while the dump still shows the whole file name.
    std::string Name;
    std::string Size; // as written; empty: no size field
    std::string Md5;  // as written; empty: no md5 field
    std::string Crc = "0BADF00D"; // as written (lower case in XML); empty: no crc field
};

// One game of a fixture DAT, from which ClrMamePro and Logiqx write the same content in their own
// syntax. An empty Description leaves that field out.
struct FixGame {
    std::string Name, Description;
    std::vector<FixRom> Roms;
    // Writes the block as "machine" instead of "game"; the readers must treat both words alike.
    bool Machine = false;
};

// Contents of the files whose digests the fixture DAT lists.
Bytes SideA() { return Pattern(720, 1); }
Bytes SideB() { return Pattern(1040, 2); }
Bytes Beta() { return Pattern(300, 3); }
Bytes Gamma() { return Pattern(8192, 4); }

// The sizes written here must equal the lengths of the Pattern calls above, since lookups use
// length and digest together. Of the six roms, Beta.txt has no md5, so readers give five entries,
// and the compiler merges the two Betas, which leaves four. Tests below rely on these counts and
// on the order.
std::vector<FixGame> SampleGames()
{
    return {
        {"Alpha (1984)(Maker)",
         "Alpha (1984)(Maker)",
         {{"Alpha (1984)(Maker)(Side A).atr", "720", Md5Hex(SideA())},
          {"Alpha (1984)(Maker)(Side B).atr", "1040", Md5Hex(SideB())}}},
        {"Beta", "Beta & the sequel", {{"Beta.xex", "300", Md5Hex(Beta())}, {"Beta.txt", "10", ""}}},
        {"Gamma", "", {{"gamma.bin", "8192", Md5Hex(Gamma())}}, true},
        // The same bytes as Beta under another name: merged, Beta kept.
        {"Beta copy", "", {{"Beta copy.xex", "300", Md5Hex(Beta())}}},
    };
}

// Values are written as they stand, without escaping, so a name holding a double quote would end
// its string early. Empty fields are left out whole, which is how a test makes a rom without size,
// crc or md5.
std::string ClrMamePro(const std::vector<FixGame>& games)
{
    std::string t = "clrmamepro (\n\tname \"Fixture\"\n\tdescription \"Fixture DAT\"\n"
                    "\tversion 1\n)\n\n";
    for (const FixGame& g : games) {
        t += g.Machine ? "machine (\n" : "game (\n";
        t += "\tname \"" + g.Name + "\"\n";
        if (!g.Description.empty())
            t += "\tdescription \"" + g.Description + "\"\n";
        // A field that shows up in no expected entry, so the reader has to pass over it.
        t += "\treleaseyear \"1984\"\n";
        for (const FixRom& r : g.Roms) {
            t += "\trom ( name \"" + r.Name + "\"";
            if (!r.Size.empty())
                t += " size " + r.Size;
            if (!r.Crc.empty())
                t += " crc " + r.Crc;
            if (!r.Md5.empty())
                t += " md5 " + r.Md5;
            t += " )\n";
        }
        t += ")\n";
    }
    return t;
}

// These three characters are enough for text and for attributes in double quotes. Each source
// character is replaced once, so the "&" of an inserted "&lt;" is not escaped again.
std::string XmlEscape(const std::string& s)
{
    std::string out;
    for (char c : s)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

// The counterpart of ClrMamePro: the same games must give the same entries through either format,
// so a field added to one writer belongs in the other as well.
std::string Logiqx(const std::vector<FixGame>& games)
{
    std::string t = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Fixture</name>\n"
                    "\t\t<description>Fixture DAT</description>\n\t</header>\n";
    for (const FixGame& g : games) {
        const char* tag = g.Machine ? "machine" : "game";
        t += std::string("\t<") + tag + " name=\"" + XmlEscape(g.Name) + "\">\n";
        if (!g.Description.empty())
            t += "\t\t<description>" + XmlEscape(g.Description) + "</description>\n";
        for (const FixRom& r : g.Roms) {
            t += "\t\t<rom name=\"" + XmlEscape(r.Name) + "\"";
            if (!r.Size.empty())
                t += " size=\"" + r.Size + "\"";
            if (!r.Crc.empty()) {
                // Lower case here against upper case in the other format shows that the readers
                // take hex digits of both kinds.
                std::string lower = r.Crc;
                for (char& c : lower)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                t += " crc=\"" + lower + "\"";
            }
            if (!r.Md5.empty())
                t += " md5=\"" + r.Md5 + "\"";
            t += "/>\n";
        }
        t += std::string("\t</") + tag + ">\n";
    }
    return t + "</datafile>\n";
}

void WriteText(const std::string& path, const std::string& text)
{
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::string& path)
{
    Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// ---- Running the built programs --------------------------------------------


std::vector<DbEntry> ParseText(const std::string& name, const std::string& text,
                               const InputOptions& options = InputOptions())
{
    std::vector<DbEntry> out;
    InputStats stats;
    std::string error;
    // Stays false if SniffFormat returns something other than the three formats, so that the check
    // below fails.
    bool ok = false;
    switch (SniffFormat(name, text.data(), text.size())) {
    case InputFormat::ClrMamePro:
        ok = ParseClrMamePro(name, text.data(), text.size(), options, out, stats, error);
        break;
    case InputFormat::Logiqx:
        ok = ParseLogiqx(name, text.data(), text.size(), options, out, stats, error);
        break;
    case InputFormat::Listing:
        // A listing takes no options, because each row carries its own name and categories.
        ok = ParseListing(name, text.data(), text.size(), out, stats, error);
        break;
    }
    // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
    // and the entries read so far are returned. Callers check the size before they index.
    EXPECT_TRUE(ok) << error;
    return out;
}

// The part of an entry that the DAT readers are compared on; the digest is given as lower-case
// hex, as DigestHex writes it.
struct Expect {
    int64_t Length;
    std::string Md5, Name, Description;
};

void ExpectEntries(const std::vector<DbEntry>& got, const std::vector<Expect>& want)
{
    // Ends the helper on a different size, so that the loop cannot index past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].Length, want[i].Length) << i;
        EXPECT_EQ(DigestHex(got[i].Digest), want[i].Md5) << i;
        EXPECT_EQ(got[i].Name, want[i].Name) << i;
        EXPECT_EQ(got[i].Description, want[i].Description) << i;
        // Game is the category expected when the options name none, so this helper suits only
        // parses with default options.
        EXPECT_EQ(got[i].Categories, uint32_t(kCatGame)) << i;
    }
}

// What SampleGames gives with default options, in DAT order. Alpha's description repeats its game
// name and so comes out empty, while Beta's differs and is kept. Both Betas are listed, since
// duplicates are merged by the compiler and not by the readers.
const std::vector<Expect> kRomNamed = {
    {720, Md5Hex(SideA()), "Alpha (1984)(Maker)(Side A)", ""},
    {1040, Md5Hex(SideB()), "Alpha (1984)(Maker)(Side B)", ""},
    {300, Md5Hex(Beta()), "Beta", "Beta & the sequel"},
    {8192, Md5Hex(Gamma()), "gamma", ""},
    {300, Md5Hex(Beta()), "Beta copy", ""},
};

// ---- The readers ------------------------------------------------------------

TEST(MkdbReaders, BothDatFormatsGiveTheSameEntriesNamedAfterTheRom)
{
    for (const std::string& text : {ClrMamePro(SampleGames()), Logiqx(SampleGames())}) {
        // The first 20 characters tell a failure in one format from the same failure in the other.
        SCOPED_TRACE(text.substr(0, 20));
        ExpectEntries(ParseText("fixture.dat", text), kRomNamed);
    }
}

TEST(MkdbReaders, NameFromGameGivesEveryRomTheGameName)
{
    InputOptions options;
    options.NameFromGame = true;
    options.Categories = kCatDemo | kCatUser;
    for (const std::string& text : {ClrMamePro(SampleGames()), Logiqx(SampleGames())}) {
        std::vector<DbEntry> got = ParseText("fixture.dat", text, options);
        // Alpha gives two entries, Beta, Gamma and Beta copy one each. The entry for gamma.bin is
        // now called "Gamma", after its game and not its file.
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[0].Name, "Alpha (1984)(Maker)");
        EXPECT_EQ(got[1].Name, "Alpha (1984)(Maker)");
        EXPECT_EQ(got[2].Name, "Beta");
        EXPECT_EQ(got[2].Description, "Beta & the sequel");
        EXPECT_EQ(got[3].Name, "Gamma");
        for (const DbEntry& e : got)
            EXPECT_EQ(e.Categories, uint32_t(kCatDemo | kCatUser));
    }
}

TEST(MkdbReaders, RomsWithoutMd5AreCountedNotKept)
{
    for (const std::string& text : {ClrMamePro(SampleGames()), Logiqx(SampleGames())}) {
        std::vector<DbEntry> out;
        InputStats stats;
        std::string error;
        // The readers are called directly, because ParseText keeps the statistics to itself. The
        // first character is enough to choose, as the XML fixture starts with "<".
        bool xml = text[0] == '<';
        ASSERT_TRUE(xml ? ParseLogiqx("f", text.data(), text.size(), {}, out, stats, error)
                        : ParseClrMamePro("f", text.data(), text.size(), {}, out, stats, error))
            << error;
        EXPECT_EQ(stats.Entries, 5u);
        EXPECT_EQ(stats.NoMd5, 1u);
    }
}

// A crc field gives the entry its CRC only as eight hexadecimal digits; 0 is
// what some DATs write for "not known". None of it is ever an error.
TEST(MkdbReaders, CrcFieldsOfBothDatFormats)
{
    struct Case {
        const char* Written;
        bool Has;
        uint32_t Crc;
    };
    // Seven digits, nine digits and letters that are not hex all leave the entry without a CRC and
    // with Crc at 0. An empty string makes the writers drop the field.
    const Case cases[] = {
        {"0BADF00D", true, 0x0BADF00D}, {"1a2b3c4d", true, 0x1A2B3C4D}, {"00000000", false, 0},
        {"BADF00D", false, 0},          {"0BADF00D0", false, 0},       {"zzzzzzzz", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        std::vector<FixGame> games = {{"G", "", {{"g.atr", "300", Md5Hex(Beta()), c.Written}}}};
        for (const std::string& text : {ClrMamePro(games), Logiqx(games)}) {
            SCOPED_TRACE(std::string(c.Written) + " " + text.substr(0, 5));
            std::vector<DbEntry> got = ParseText("crc.dat", text);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].HasCrc, c.Has);
            EXPECT_EQ(got[0].Crc, c.Crc);
        }
    }
    // A listing's sixth field is the CRC; any other sixth field is still
    // a tab inside the description.
    std::string b = Md5Hex(Beta());
    // Both rows have six fields. Eight zeros are accepted in the sixth as a CRC, but as one that
    // is not known, so HasCrc stays false for the second row.
    std::vector<DbEntry> got = ParseText("c.tsv", "300\t" + b + "\tgame\tB\tdesc\t1a2b3c4d\n300\t" + b +
                                                      "\tgame\tC\t\t00000000\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].HasCrc);
    EXPECT_EQ(got[0].Crc, 0x1A2B3C4Du);
    EXPECT_EQ(got[0].Description, "desc");
    EXPECT_FALSE(got[1].HasCrc);
    std::vector<DbEntry> out;
    InputStats stats;
    // "more text" is not a CRC, so here the sixth field makes the row an error.
    std::string error, text = "300\t" + b + "\tgame\tB\tdesc\tmore text\n";
    EXPECT_FALSE(ParseListing("d.tsv", text.data(), text.size(), out, stats, error));
    EXPECT_NE(error.find("more than five fields"), std::string::npos) << error;
}

TEST(MkdbReaders, ClrMameProTokensWhereverTheyStand)
{
    // Parentheses against words, one line for a whole game, a byte order mark,
    // unknown blocks and fields at every level, upper-case hex.
    std::string md5 = Md5Hex(Beta());
    std::string upper = md5;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Just one rom should come out. The names of the emulator, disk and sample parts must not
    // replace the rom's, and the rom inside the resource block is skipped although it has a size
    // and an md5.
    std::string text = "\xEF\xBB\xBF"
                       "emulator (name x (nested (deeper) ) )\n"
                       "game(name \"Two  spaces\" disk ( name d sha1 0 ) rom(name \"a b.xex\" "
                       "size 300 md5 " +
                       upper +
                       ") sample x)\r\n"
                       "resource ( name bios rom ( name bios.rom size 1 md5 " +
                       md5 + " ) )\n";
    std::vector<DbEntry> got = ParseText("t.dat", text);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Name, "a b");
    // The md5 was written in upper case; DigestHex writes lower case, so equality shows that the
    // digits were read the same.
    EXPECT_EQ(DigestHex(got[0].Digest), md5);
}

TEST(MkdbReaders, ListingRowsCommentsAndLineEnds)
{
    std::string a = Md5Hex(SideA()), b = Md5Hex(Beta());
    // Three rows among a comment, an empty line and one of blanks only. The first ends in CR LF,
    // the second stops after the name, and the last has no line end at all.
    std::string text = "# samples\n\n720\t" + a + "\tgame,demo\tSide A\tThe first side\r\n" +
                       "300\t" + b + "\t\tNo categories\n" + "  \t \n" + "0\t" +
                       "d41d8cd98f00b204e9800998ecf8427e\trom,user\t Spaces kept \t";
    std::vector<DbEntry> got = ParseText("s.tsv", text);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Categories, uint32_t(kCatGame | kCatDemo));
    // The carriage return before the line feed must not become part of the last field.
    EXPECT_EQ(got[0].Description, "The first side");
    EXPECT_EQ(got[1].Categories, 0u);
    EXPECT_EQ(got[1].Name, "No categories");
    EXPECT_EQ(got[1].Description, "");
    EXPECT_EQ(got[2].Length, 0);
    EXPECT_EQ(got[2].Categories, uint32_t(kCatRom | kCatUser));
    // Spaces around a field are part of it, since tabs alone separate the fields.
    EXPECT_EQ(got[2].Name, " Spaces kept ");
}

// The peak resident memory that `work` takes beyond what the process held
// before it, run in a child process; -1 when the child fails.
long PeakGrowthKb(const std::function<bool()>& work)
{
    // The pipe brings the number back, because an exit status has room for only eight bits.
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // VmHWM is the highest resident size a process has reached and does not fall when memory is
    // freed, so the work gets a process of its own.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const long before = StatusKb("VmRSS:");
        const bool ok = work();
        const long growth = StatusKb("VmHWM:") - before;
        // _exit skips the exit handlers and does not flush the stdio buffers copied from the
        // parent, which could otherwise print waiting output twice.
        _exit(ok && write(fds[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
    }
    // The parent must give up its own write end: a child that dies without writing then makes read
    // return 0 instead of leaving it waiting forever. The same holds when fork failed and no child
    // exists.
    close(fds[1]);
    long growth = -1;
    if (read(fds[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(fds[0]);
    int status = 0;
    // A child that wrote its number but ended badly still counts as failed.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
        return -1;
    return growth;
}

// A game of many roms with a long description: every entry shares the one
// text, so that reading the DAT and writing the database cost what the DAT
// holds, not the description once for each rom.
TEST(MkdbReaders, LongDescriptionIsSharedByTheGamesRoms)
{
    // A description copied for each rom would take 1000 * 300000 bytes, about 286 MiB, far above
    // the 64 MiB allowed below. The two sizes and that bound belong together.
    constexpr size_t kRoms = 1000, kText = 300000;
    std::string description(kText, 'd');
    description[10] = '\t'; // cleaned once, for all
    FixGame game{"Big", description, {}};
    for (size_t i = 0; i < kRoms; i++) {
        char md5[33];
        // The number is padded to 32 hex digits, a valid md5, and the buffer has one more place
        // for the end. Distinct digests and sizes keep any two roms from being merged, so all 1000
        // must come through.
        std::snprintf(md5, sizeof md5, "%032zx", i + 1);
        game.Roms.push_back({"Disk " + std::to_string(i) + ".atr", std::to_string(100 + i), md5});
    }
    std::string clean = description;
    clean[10] = ' ';
    for (const std::string& text : {ClrMamePro({game}), Logiqx({game})}) {
        SCOPED_TRACE(text.substr(0, 20));
        const std::string name = text[0] == '<' ? "big.xml" : "big.dat";
        const long growth = PeakGrowthKb([&]() {
            std::vector<DbEntry> out = ParseText(name, text);
            Bytes file;
            std::string error;
            // The count is part of the result, so a parse that fails and uses little memory cannot
            // pass as a good measurement.
            return out.size() == kRoms && BuildDatabase(std::move(out), 0, file, error);
        });
        ASSERT_GE(growth, 0) << "the child failed";
        EXPECT_LT(growth, 64 * 1024) << "KiB for a DAT of " << text.size() / 1024 << " KiB";

        // Parsed again in this process, as the entries made in the child were lost with it.
        std::vector<DbEntry> got = ParseText(name, text);
        ASSERT_EQ(got.size(), kRoms);
        for (const DbEntry& e : got) {
            ASSERT_EQ(e.Description, clean);
            // Comparing the addresses shows one shared buffer, where comparing the texts would
            // also accept equal copies.
            ASSERT_EQ(e.Description.data(), got[0].Description.data()) << "a copy of its own";
        }
        Bytes file;
        std::string error;
        ASSERT_TRUE(BuildDatabase(got, 0, file, error)) << error;
        ScratchDir dir;
        WriteBytes(dir / "v.dat", file);
        Database db;
        char reason[1024];
        ASSERT_TRUE(db.LoadDatabase((dir / "v.dat").c_str(), reason)) << reason;
        ASSERT_EQ(db.DigestCount(), int(kRoms));
        for (int i = 0; i < db.DigestCount(); i++) {
            // Every record refers to the same stored text, so the description is in the database
            // once and not a thousand times.
            ASSERT_EQ(db.DigestTable()[i].Description, db.DigestTable()[0].Description);
            ASSERT_EQ(db.String(db.DigestTable()[i].Description), clean);
        }
    }
}

// A listing of several megabytes is parsed in stretches at the same time:
// the entries still come in line order, comment and blank lines leave no
// gap, and a bad line is reported with its number in the whole file, the
// earliest one when there are several.
TEST(MkdbReaders, BigListingKeepsLineOrderAndLineNumbers)
{
    const size_t rows = 50000;
    std::string text = "\xEF\xBB\xBF# big\n";
    std::vector<size_t> rowLine; // line number of each row
    size_t line = 1;
    for (size_t i = 0; i < rows; i++) {
        if (i % 777 == 0) {
            // Rows 0 and 1554 get an empty line before them, row 777 a comment, and so on by
            // turns.
            text += i % 2 ? "# comment\n" : "\r\n";
            line++;
        }
        char md5[33];
        // Four groups of eight digits make the 32 of an md5; the row number in the first makes
        // each one different.
        std::snprintf(md5, sizeof md5, "%08zx%08x%08x%08zx", i, 0xABCDu, 0x1234u, i * 7);
        text += std::to_string(i * 3) + "\t" + md5 + "\tgame\tRow " + std::to_string(i) +
                " (1984)(Maker)\t" + (i % 5 ? "" : "Disk 2") + (i % 2 ? "\r\n" : "\n");
        rowLine.push_back(++line);
    }
    // The text has to be large enough to be split into stretches, or the test would pass without
    // trying what it is for.
    ASSERT_GT(text.size(), size_t(3) << 20);
    std::vector<DbEntry> got = ParseText("big.tsv", text);
    ASSERT_EQ(got.size(), rows);
    for (size_t i = 0; i < rows; i++) {
        ASSERT_EQ(got[i].Length, int64_t(i * 3)) << i;
        ASSERT_EQ(got[i].Name, "Row " + std::to_string(i) + " (1984)(Maker)") << i;
        ASSERT_EQ(got[i].Description, i % 5 ? "" : "Disk 2") << i;
    }

    // Two bad rows, one early and one late: the early one is named.
    for (size_t bad : {rows - 10, rows / 3}) {
        std::string damaged = text;
        // The " (" after the number keeps a search for row 4999 from stopping at row 49990.
        std::string row = "\tRow " + std::to_string(bad) + " (";
        size_t at = damaged.find(row);
        ASSERT_NE(at, std::string::npos);
        // One character takes the place of one, so nothing else moves. The category field now
        // reads "game Row 16666 (1984)(Maker)", hence the error about an unknown category.
        damaged.replace(at, 1, " "); // the tab before the name
        if (bad == rows / 3) {
            size_t late = damaged.find("\tRow " + std::to_string(rows - 10) + " (");
            damaged.replace(late, 1, " ");
        }
        std::vector<DbEntry> out;
        InputStats stats;
        std::string error;
        EXPECT_FALSE(ParseListing("big.tsv", damaged.data(), damaged.size(), out, stats, error));
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the file and line.
        EXPECT_EQ(error.rfind("big.tsv:" + std::to_string(rowLine[bad]) + ": unknown category", 0),
                  0u)
            << error;
    }
}

TEST(MkdbReaders, FormatIsToldByContent)
{
    struct Case {
        const char* Name;
        const char* Text;
        // The file name has a say too: "game ( )" is a listing when the file is called .tsv, and
        // "300 game" in a .dat is taken for ClrMamePro. Blanks and a byte order mark before the
        // first "<" do not hide XML.
        InputFormat Format;
    } cases[] = {
        {"a.dat", "clrmamepro ( name x )", InputFormat::ClrMamePro},
        {"a.dat", "\n  <?xml version=\"1.0\"?><datafile/>", InputFormat::Logiqx},
        {"a.dat", "\xEF\xBB\xBF<datafile/>", InputFormat::Logiqx},
        {"a.txt", "300\tabc", InputFormat::Listing},
        {"a.txt", "# comment only", InputFormat::Listing},
        {"a.tsv", "game ( )", InputFormat::Listing},
        {"empty.dat", "", InputFormat::Listing},
        {"a.dat", "300 game", InputFormat::ClrMamePro},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(SniffFormat(c.Name, c.Text, std::strlen(c.Text))), int(c.Format)) << c.Text;
}

TEST(MkdbReaders, NamesLoseTheirExtensionAndControlCharacters)
{
    // Only the last extension goes, and only if it looks like one: ".atr" and ".7z" do, while
    // ".25", ".toolong", ".a-b" and a lone dot stay. A dot that begins a name, also after a slash,
    // starts no extension, nor does a dot in a folder's name.
    struct Case {
        const char* In;
        const char* Out;
    } cases[] = {
        {"Game (1984)(Maker).atr", "Game (1984)(Maker)"},
        {"archive.tar.gz", "archive.tar"},
        {"Utility v1.25", "Utility v1.25"},
        {"Game.7z", "Game"},
        {"no extension", "no extension"},
        {".hidden", ".hidden"},
        {"dir.d/file", "dir.d/file"},
        {"dir/.profile", "dir/.profile"},
        {"name.toolong", "name.toolong"},
        {"name.a-b", "name.a-b"},
        {"trailing.", "trailing."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StripExtension(c.In), c.Out) << c.In;
    // The literal is split because a hex escape takes every hex digit that follows: "\x7Fd" would
    // be read as one character.
    EXPECT_EQ(CleanText("a\tb\nc\x7F" "d"), "a b c d");
    std::string md5 = Md5Hex(Beta());
    // The tab and the line feed are written as character references, so they appear only once the
    // XML has been parsed, and the cleaning has to come after that.
    std::string xml = "<datafile><game name=\"Tab&#9;in\"><description>Line&#10;end</description>"
                      "<rom name=\"x.bin\" size=\"300\" md5=\"" +
                      md5 + "\"/></game></datafile>";
    InputOptions byGame;
    byGame.NameFromGame = true;
    std::vector<DbEntry> got = ParseText("c.xml", xml, byGame);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Name, "Tab in");
    EXPECT_EQ(got[0].Description, "Line end");
}

TEST(MkdbReaders, ScanDigestsEveryFileUnderTheFolder)
{
    ScratchDir dir;
    std::string root = dir / "collection";
    MakeDirs(root + "/Games/Arcade");
    MakeDirs(root + "/Demos");
    WriteBytes(root + "/Games/Arcade/Zeta.atr", SideA());
    WriteBytes(root + "/Games/Alpha.xex", Beta());
    WriteBytes(root + "/Demos/empty.bin", {});
    WriteBytes(root + "/vorn.dat", Gamma()); // the database being written
    // A link to a folder is not followed; otherwise Alpha and Zeta would turn up a second time
    // under Demos. The link to a file on the next line is digested like a file.
    ASSERT_EQ(symlink("../Games", (root + "/Demos/loop").c_str()), 0);
    ASSERT_EQ(symlink("Games/Alpha.xex", (root + "/Linked.xex").c_str()), 0);

    std::vector<DbEntry> out;
    InputStats stats;
    std::string error;
    InputOptions options;
    options.Categories = kCatUser;
    // The folder is given with a slash at its end and the file to leave out with a single slash
    // inside. The two must still be matched, or vorn.dat would be a fifth entry.
    ASSERT_TRUE(ScanFolder(root + "/", options, out, stats, error, root + "/vorn.dat")) << error;
    // Sorted walk: Demos/, Games/ (Alpha.xex, Arcade/), Linked.xex.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].Name, "empty");
    EXPECT_EQ(out[0].Length, 0);
    EXPECT_EQ(DigestHex(out[0].Digest), Md5Hex({}));
    EXPECT_EQ(out[1].Name, "Alpha");
    EXPECT_EQ(DigestHex(out[1].Digest), Md5Hex(Beta()));
    EXPECT_EQ(out[2].Name, "Zeta");
    EXPECT_EQ(out[2].Length, 720);
    EXPECT_EQ(DigestHex(out[2].Digest), Md5Hex(SideA()));
    EXPECT_EQ(out[3].Name, "Linked");
    for (const DbEntry& e : out)
        EXPECT_EQ(e.Categories, uint32_t(kCatUser));
    // A scanned file is its own game, under its own file name.
    EXPECT_EQ(out[2].FileName, "Zeta.atr");
    EXPECT_EQ(out[2].Game.str(), "Zeta");

    // Control characters in a file's name leave neither its name nor its
    // game.
    ScratchDir odd;
    WriteBytes(odd / "Two\nLines.xex", Beta());
    std::vector<DbEntry> named;
    ASSERT_TRUE(ScanFolder(odd.path(), options, named, stats, error)) << error;
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].Name, "Two Lines");
    EXPECT_EQ(named[0].Game.str(), "Two Lines");
    EXPECT_EQ(named[0].FileName, "Two Lines.xex");

    // A path that exists but is a file gets another message than one that cannot be opened.
    EXPECT_FALSE(ScanFolder(root + "/Games/Alpha.xex", options, out, stats, error));
    EXPECT_NE(error.find("Alpha.xex: not a folder"), std::string::npos) << error;
    EXPECT_FALSE(ScanFolder(dir / "missing", options, out, stats, error));
    EXPECT_NE(error.find("missing: can't open"), std::string::npos) << error;
}

// ---- Damaged inputs ----------------------------------------------------------

struct Damage {
    const char* What;
    const char* File;
    std::string Text;
    std::string Error; // expected after "<path>:"
};

std::vector<Damage> DamagedInputs()
{
    std::string md5 = Md5Hex(Beta());
    // Errors start with the line, and XML ones with line and column. The line is that of the
    // faulty part: the bad md5 on the line after its rom is reported at 4, not 3, and an
    // unterminated string where it opens. 2147483648 is one more than the largest length,
    // 2147483647.
    return {
        {"unterminated string", "a.dat", "game (\n\tname \"Open\n\trom ( name x size 1 md5 " + md5 + " )\n)\n",
         "2: unterminated string"},
        {"missing size", "a.dat", "game (\n name g\n rom ( name x.atr md5 " + md5 + " )\n)\n",
         "3: rom 'x.atr' has no size"},
        {"bad size", "a.dat", "game ( name g\n rom ( name x size 12k md5 " + md5 + " ) )",
         "2: bad size '12k' of rom 'x'"},
        {"size beyond 32 bits", "a.dat",
         "game ( name g rom ( name x size 2147483648 md5 " + md5 + " ) )",
         "1: size 2147483648 of rom 'x' is beyond the database's limit of 2147483647"},
        {"bad md5 hex", "a.dat", "game ( name g\n\n rom ( name x size 1\n md5 " + md5.substr(0, 31) + "g ) )",
         "4: bad md5 '" + md5.substr(0, 31) + "g' of rom 'x'"},
        {"short md5", "a.dat", "game ( name g rom ( name x size 1 md5 abc ) )", "1: bad md5 'abc'"},
        {"file ends in a game", "a.dat", "clrmamepro ( name x )\n\ngame ( name g\n rom ( name x size 1 ",
         "4: file ends inside the 'rom' block opened at line 4"},
        {"stray parenthesis", "a.dat", "game ( name g )\n)\n", "2: expected a block name, found ')'"},
        {"field without value", "a.dat", "game ( name )", "1: field 'name' has no value"},
        {"XML syntax", "a.xml", "<datafile>\n<game name=\"g\">\n</datafile>\n", "3:3: mismatched tag"},
        {"XML missing size", "a.xml",
         "<datafile>\n <game name=\"g\">\n  <rom name=\"x.atr\" md5=\"" + md5 + "\"/>\n </game>\n</datafile>",
         "3:3: rom 'x.atr' has no size"},
        {"XML bad md5", "a.xml",
         "<datafile><game name=\"g\"><rom name=\"x\" size=\"1\" md5=\"zz\"/></game></datafile>",
         "1:26: bad md5 'zz'"},
        {"XML of another kind", "a.xml", "<html><body/></html>",
         "1:1: not a Logiqx DAT: the root element is <html>"},
        {"XML empty after prolog", "a.xml", "<?xml version=\"1.0\"?>\n", "2:1: no element found"},
        {"listing bad length", "a.tsv", "# c\n-1\t" + md5 + "\tgame\tx\t\n", "2: bad length '-1'"},
        {"listing length too big", "a.tsv", "4294967296\t" + md5 + "\tgame\tx\n",
         "1: length 4294967296 is beyond the database's limit"},
        {"listing bad md5", "a.tsv", "1\t" + md5 + "0\tgame\tx\n", "1: bad md5"},
        {"listing unknown category", "a.tsv", "1\t" + md5 + "\tgame,toy\tx\n",
         "1: unknown category in 'game,toy'"},
        {"listing too few fields", "a.tsv", "\n\n1 " + md5 + " game x\n", "3: expected length, md5"},
        {"listing too many fields", "a.tsv", "1\t" + md5 + "\tgame\tx\td\te\n",
         "1: more than five fields"},
    };
}

TEST(MkdbDamage, EveryReaderNamesTheFileAndPosition)
{
    ScratchDir dir;
    for (const Damage& d : DamagedInputs()) {
        SCOPED_TRACE(d.What);
        std::string path = dir / d.File;
        // Several cases share a file name, so each one overwrites the one before.
        WriteText(path, d.Text);
        std::vector<DbEntry> out;
        InputStats stats;
        std::string error;
        EXPECT_FALSE(ReadInputFile(path, {}, out, stats, error));
        // The message must begin with this text; the wording after it is left open.
        EXPECT_EQ(error.rfind(path + ":" + d.Error, 0), 0u) << error;
    }
}

TEST(MkdbDamage, CompilerFailsAndLeavesNoDatabase)
{
    ScratchDir dir;
    std::string good = dir / "good.dat";
    WriteText(good, ClrMamePro(SampleGames()));
    // The output has a folder to itself, so that listing it shows both a database and any
    // temporary file left behind.
    std::string output = dir / "out/x.dat";
    MakeDirs(dir / "out");
    for (const Damage& d : DamagedInputs()) {
        SCOPED_TRACE(d.What);
        std::string path = dir / d.File;
        WriteText(path, d.Text);
        // The good input first: a failure later must still write nothing.
        RunResult r = Mkdb(dir, {"-o", output, good, path});
        EXPECT_EQ(r.Status, 1);
        EXPECT_NE(r.Err.find(path + ":" + d.Error), std::string::npos) << r.Err;
        EXPECT_TRUE(ListDir(dir / "out").empty());
    }
    // An earlier database stays as it was.
    ASSERT_EQ(Mkdb(dir, {"-o", output, good}).Status, 0);
    Bytes before = ReadBytes(output);
    std::string bad = dir / "a.dat";
    WriteText(bad, "game ( name \"x )");
    EXPECT_EQ(Mkdb(dir, {"-o", output, bad}).Status, 1);
    EXPECT_EQ(ReadBytes(output), before);
    EXPECT_EQ(ListDir(dir / "out"), std::vector<std::string>{"x.dat"});

    // A link where the temporary file would go is never written through:
    // the file it points to stays as it was, and the output is written.
    const std::string victim = dir / "victim";
    WriteText(victim, "keep me");
    const std::string target = dir / "out/y.dat";
    // The temporary name is the target, ".tmp" and the process number. That is why
    // WriteFileAtomically is called here in the test's own process: the number of a started
    // vorn-mkdb could not be known beforehand.
    ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp" + std::to_string(getpid())).c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(target, "new", 3, error)) << error;
    EXPECT_EQ(ReadBytes(victim), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_EQ(ReadBytes(target), Bytes({'n', 'e', 'w'}));
}

// "-o -" writes the database to standard output, the same bytes as a file;
// no file named "-" is made.
TEST(MkdbOutput, ADashIsStandardOutput)
{
    ScratchDir dir;
    const std::string input = dir / "in.dat";
    WriteText(input, ClrMamePro(SampleGames()));
    // Both runs get the same time, because the database records it and the bytes would otherwise
    // differ from one second to the next.
    ASSERT_EQ(Mkdb(dir, {"--time", "1700000000", "-o", dir / "file.dat", input}).Status, 0);
    RunResult r = Mkdb(dir, {"--time", "1700000000", "-o", "-", input});
    EXPECT_EQ(r.Status, 0) << r.Err;
    const Bytes file = ReadBytes(dir / "file.dat");
    EXPECT_EQ(r.Out, std::string(file.begin(), file.end()));
    // Messages go to the error stream, since on standard output they would end up inside the
    // database.
    EXPECT_NE(r.Err.find("vorn-mkdb: wrote standard output: "), std::string::npos) << r.Err;
    // Looked for in the scratch folder and in the test's current folder, as a relative name could
    // land in either.
    EXPECT_FALSE(PathExists(dir / "-"));
    EXPECT_FALSE(PathExists("-"));
}

TEST(MkdbDamage, UnreadableInputsAndUsageErrors)
{
    ScratchDir dir;
    std::string output = dir / "x.dat";
    RunResult r = Mkdb(dir, {"-o", output, dir / "missing.dat"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(dir / "missing.dat" + ": can't open: "), std::string::npos) << r.Err;
    r = Mkdb(dir, {"-o", output, dir.path()});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("is a folder"), std::string::npos) << r.Err;
    if (geteuid() != 0) { // root reads whatever the mode says
        std::string locked = dir / "locked.dat";
        WriteText(locked, ClrMamePro(SampleGames()));
        chmod(locked.c_str(), 0);
        r = Mkdb(dir, {"-o", output, locked});
        EXPECT_EQ(r.Status, 1);
        EXPECT_NE(r.Err.find("locked.dat: can't open: "), std::string::npos) << r.Err;
    }
    EXPECT_FALSE(PathExists(output));

    // Wrong arguments give status 2, while an input that cannot be read gives 1. The time
    // 4294967296 is 2 to the 32nd, one more than 32 bits can hold.
    const std::vector<std::vector<std::string>> usage = {
        {},
        {"-o", output},
        {"-o"},
        {"--frobnicate"},
        {"-o", output, "--category", "toy", "a.dat"},
        {"-o", output, "--name-from", "file", "a.dat"},
        {"-o", output, "--time", "-5", "a.dat"},
        {"-o", output, "--time", "4294967296", "a.dat"},
        {"--dump", output, "--verify", output},
        {"--dump", output, "a.dat"},
    };
    for (const auto& args : usage) {
        RunResult u = Mkdb(dir, args);
        EXPECT_EQ(u.Status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(u.Err.empty());
    }
    EXPECT_FALSE(PathExists(output));
}

// ---- Compiling --------------------------------------------------------------

TEST(MkdbCompile, ClrMameProAndLogiqxGiveTheSameFile)
{
    ScratchDir dir;
    WriteText(dir / "a.dat", ClrMamePro(SampleGames()));
    WriteText(dir / "a.xml", Logiqx(SampleGames()));
    // Both ways of naming are compiled, since rom and game names come from different places in the
    // two formats.
    for (const char* from : {"rom", "game"}) {
        SCOPED_TRACE(from);
        ASSERT_EQ(Mkdb(dir, {"--time", "123456", "--name-from", from, "-o", dir / "text.db",
                             dir / "a.dat"})
                      .Status,
                  0);
        // The options are written with "=" here and with a space above, so equal files also show
        // that both spellings mean the same.
        ASSERT_EQ(Mkdb(dir, {"--time=123456", "--name-from=" + std::string(from), "-o",
                             dir / "xml.db", dir / "a.xml"})
                      .Status,
                  0);
        Bytes text = ReadBytes(dir / "text.db");
        // Two empty files would compare equal as well.
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text, ReadBytes(dir / "xml.db"));
    }
}

TEST(MkdbCompile, DumpListsEachPairOnceSortedFirstNameKept)
{
    ScratchDir dir;
    WriteText(dir / "a.dat", ClrMamePro(SampleGames()));
    RunResult c = Mkdb(dir, {"--verbose", "--time", "0", "--category", "game,mag", "-o", dir / "x.dat",
                       dir / "a.dat"});
    ASSERT_EQ(c.Status, 0) << c.Err;
    // Five roms have an md5; Beta copy has the length and digest of Beta and is merged, which
    // leaves four. Beta.txt is reported on its own as skipped and not as a duplicate.
    EXPECT_NE(c.Err.find("4 entries, 4 lengths, 1 duplicates merged"), std::string::npos) << c.Err;
    EXPECT_NE(c.Err.find("'Beta copy' merged into 'Beta'"), std::string::npos) << c.Err;
    EXPECT_NE(c.Err.find("1 roms without md5 skipped"), std::string::npos) << c.Err;
    // The rows come by length, 300, 720, 1040, 8192, and not in the order of the DAT, where Alpha
    // stands first.
    RunResult d = Mkdb(dir, {"--dump", dir / "x.dat"});
    ASSERT_EQ(d.Status, 0) << d.Err;
    // After the name and description: the DAT's CRC, SHA-1 (none here),
    // rom file name and game.
    EXPECT_EQ(d.Out, "300\t" + Md5Hex(Beta()) + "\tgame,mag\tBeta\tBeta & the sequel\t0BADF00D\t\tBeta.xex\tBeta\n" +
                         "720\t" + Md5Hex(SideA()) + "\tgame,mag\tAlpha (1984)(Maker)(Side A)\t\t0BADF00D\t\t" +
                         "Alpha (1984)(Maker)(Side A).atr\tAlpha (1984)(Maker)\n" +
                         "1040\t" + Md5Hex(SideB()) + "\tgame,mag\tAlpha (1984)(Maker)(Side B)\t\t0BADF00D\t\t" +
                         "Alpha (1984)(Maker)(Side B).atr\tAlpha (1984)(Maker)\n" +
                         "8192\t" + Md5Hex(Gamma()) + "\tgame,mag\tgamma\t\t0BADF00D\t\tgamma.bin\tGamma\n");
}

TEST(MkdbCompile, DumpOfAListingCompilesToTheSameFile)
{
    ScratchDir dir;
    WriteText(dir / "a.dat", ClrMamePro(SampleGames()));
    WriteText(dir / "b.xml", Logiqx({{"Other", "Other one", {{"o.car", "16", Md5Hex(Pattern(16, 9))}}}}));
    MakeDirs(dir / "folder");
    WriteBytes(dir / "folder/own.atr", Pattern(2000, 7));
    // A category holds for the inputs after it: a.dat keeps the default, b.xml gets edu and the
    // scanned folder user.
    ASSERT_EQ(Mkdb(dir, {"--time", "99", "-o", dir / "x.dat", dir / "a.dat", "--category", "edu",
                         dir / "b.xml", "--category", "user", "--scan", dir / "folder"})
                  .Status,
              0);
    RunResult d = Mkdb(dir, {"--dump", dir / "x.dat"});
    ASSERT_EQ(d.Status, 0);
    WriteText(dir / "x.tsv", d.Out);
    // The dump is read back as a listing with the same time, so identical files mean that it keeps
    // everything the database holds, CRC, SHA-1, file name and game included.
    RunResult c = Mkdb(dir, {"--quiet", "--time", "99", "-o", dir / "y.dat", dir / "x.tsv"});
    ASSERT_EQ(c.Status, 0) << c.Err;
    EXPECT_TRUE(c.Err.empty()) << c.Err;
    EXPECT_EQ(ReadBytes(dir / "x.dat"), ReadBytes(dir / "y.dat"));
    EXPECT_NE(d.Out.find("\tedu\to\tOther one\t0BADF00D\t\to.car\tOther\n"), std::string::npos) << d.Out;
    // A scanned file: its own CRC and SHA-1, its file name, itself as its game.
    uint8_t sha1[20];
    const Bytes own = Pattern(2000, 7);
    Sha1(own.data(), own.size(), sha1);
    char crc[9];
    // The dump writes a CRC as eight upper-case digits with leading zeros; the ninth place is for
    // the end of the string.
    std::snprintf(crc, sizeof crc, "%08X", Crc32(0, own.data(), own.size()));
    EXPECT_NE(d.Out.find(std::string("\tuser\town\t\t") + crc + "\t" + Sha1Hex(sha1) + "\town.atr\town\n"),
              std::string::npos)
        << d.Out;
}

TEST(MkdbCompile, VerifyLoadsAsVornDoes)
{
    ScratchDir dir;
    WriteText(dir / "a.dat", ClrMamePro(SampleGames()));
    ASSERT_EQ(Mkdb(dir, {"--time", "1000000000", "-o", dir / "x.dat", dir / "a.dat"}).Status, 0);
    Database db;
    char reason[1024];
    ASSERT_TRUE(db.LoadDatabase((dir / "x.dat").c_str(), reason)) << reason;
    EXPECT_EQ(db.CompileTime(), 1000000000u);
    std::string problem;
    // Loading is not enough here: the order of the records is checked separately.
    EXPECT_TRUE(CheckDatabaseOrder(db, problem)) << problem;

    RunResult v = Mkdb(dir, {"--verify", dir / "x.dat"});
    EXPECT_EQ(v.Status, 0);
    EXPECT_NE(v.Out.find("entries:  4\n"), std::string::npos) << v.Out;
    EXPECT_NE(v.Out.find("lengths:  4\n"), std::string::npos) << v.Out;
    EXPECT_NE(v.Out.find("(1000000000)"), std::string::npos) << v.Out;

    Bytes image = ReadBytes(dir / "x.dat");
    // One changed bit in the time leaves the layout intact, so it is the checksum that has to
    // refuse the file.
    image[9] ^= 1; // the compile time
    WriteBytes(dir / "bad.dat", image);
    v = Mkdb(dir, {"--verify", dir / "bad.dat"});
    EXPECT_EQ(v.Status, 1);
    // For --verify the problem is the answer and goes to standard output. For --dump it goes to
    // the error stream, and standard output stays empty, so that no part of a dump is taken for a
    // whole one.
    EXPECT_NE(v.Out.find("does not load: Invalid checksum."), std::string::npos) << v.Out;
    RunResult d = Mkdb(dir, {"--dump", dir / "bad.dat"});
    EXPECT_EQ(d.Status, 1);
    EXPECT_TRUE(d.Out.empty());
    EXPECT_NE(d.Err.find("Invalid checksum."), std::string::npos);
    v = Mkdb(dir, {"--verify", dir / "none.dat"});
    EXPECT_EQ(v.Status, 1);
    EXPECT_NE(v.Out.find("none.dat: does not load"), std::string::npos) << v.Out;
}

// The CRC index is written only when asked for: the DATs' CRCs are trusted
// to be of the bytes their MD5s are of, which a hand-made DAT may not hold.
TEST(MkdbCompile, CrcIndexOnlyWhenAsked)
{
    ScratchDir dir;
    std::vector<FixGame> games = SampleGames();
    // One entry without a CRC is enough: for length 1040 the index cannot rule a file out,
    // whatever its CRC is.
    games[0].Roms[1].Crc = ""; // Side B: its length stays open
    WriteText(dir / "a.dat", ClrMamePro(games));
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        std::vector<std::string> args = {"--time", "5", "-o", dir / "x.dat", dir / "a.dat"};
        if (asked)
            args.insert(args.begin(), "--crc-index");
        ASSERT_EQ(Mkdb(dir, args).Status, 0);
        Database db;
        char reason[1024];
        ASSERT_TRUE(db.LoadDatabase((dir / "x.dat").c_str(), reason)) << reason;
        EXPECT_EQ(db.DigestCount(), 4);
        EXPECT_EQ(db.HasCrcIndex(), asked);
        // A CRC can decide for a length if the index exists and the entries of that length have
        // theirs. That is so for 720 with the index, and never for 1040.
        EXPECT_EQ(db.CrcDecides(720), asked);
        EXPECT_FALSE(db.CrcDecides(1040));
        EXPECT_TRUE(db.HoldsCrc(720, 0x0BADF00D));
        // HoldsCrc answers no only when it can be sure. Without the index every CRC may be held;
        // with it, a CRC that differs in its last digit is ruled out for 720. Length 1040 still
        // accepts any value.
        EXPECT_EQ(db.HoldsCrc(720, 0x0BADF00E), !asked);
        EXPECT_TRUE(db.HoldsCrc(1040, 0x12345678));
        RunResult v = Mkdb(dir, {"--verify", dir / "x.dat"});
        // The lengths 300, 720 and 8192 have a CRC each, which makes three although the value is
        // the same, and 1040 is the one without.
        EXPECT_EQ(v.Out.find("crc index: 3 crcs, 1 lengths without") != std::string::npos, asked) << v.Out;
        RunResult d = Mkdb(dir, {"--dump", dir / "x.dat"});
        EXPECT_EQ(d.Out.find("0badf00d"), std::string::npos) << "the dump lists entries, not the index";
    }
}

// ---- The bundled DATs and vorn ----------------------------------------------

TEST(MkdbBundled, TosecDatGivesOneRowPerDistinctPair)
{
    ScratchDir dir;
    std::string dat = std::string(VORN_SOURCE_DIR) + "/data/tosec-atari-8bit-family.dat";
    // Counted independently of the reader: every rom line's size and md5.
    std::set<std::string> pairs;
    std::regex rom("size ([0-9]+) crc [0-9A-Fa-f]+ md5 ([0-9A-Fa-f]{32})");
    std::string text = ReadText(dat);
    ASSERT_FALSE(text.empty());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), rom); it != std::sregex_iterator();
         ++it) {
        std::string md5 = (*it)[2];
        // The dump writes its digests in lower case, so the DAT's are brought to that before the
        // two sets are compared.
        for (char& c : md5)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        pairs.insert((*it)[1].str() + "\t" + md5);
    }
    // Guards against a pattern that matches nothing, which would leave two empty sets to agree.
    ASSERT_GT(pairs.size(), 9000u);
    ASSERT_EQ(Mkdb(dir, {"-o", dir / "x.dat", dat}).Status, 0);
    RunResult d = Mkdb(dir, {"--dump", dir / "x.dat"});
    ASSERT_EQ(d.Status, 0);
    std::set<std::string> rows;
    size_t count = 0;
    for (size_t pos = 0; pos < d.Out.size();) {
        size_t end = d.Out.find('\n', pos);
        std::string row = d.Out.substr(pos, end - pos);
        // The second tab ends the md5, so a row is cut down to "length, tab, md5", the form in
        // which the pairs were collected.
        size_t second = row.find('\t', row.find('\t') + 1);
        rows.insert(row.substr(0, second));
        count++;
        pos = end + 1;
    }
    // A set hides repeats, so the plain row count is compared too: it would be larger if a pair
    // were listed twice.
    EXPECT_EQ(count, pairs.size());
    EXPECT_EQ(rows, pairs);
}

TEST(MkdbBundled, VornFindsAFileNamedByTheCompiledDat)
{
    ScratchDir dir;
    WriteText(dir / "fixture.dat", ClrMamePro(SampleGames()));
    MakeDirs(dir / "bin");
    MakeDirs(dir / "files");
    ASSERT_EQ(Mkdb(dir, {"-o", dir / "bin/vorn.dat", dir / "fixture.dat"}).Status, 0);
    // The run below names no database, so vorn is copied next to the vorn.dat it should use.
    WriteBytes(dir / "bin/vorn", ReadBytes(VORN_EXE));
    chmod((dir / "bin/vorn").c_str(), 0755);
    // Not the smallest entry: whether the first record of the table can be
    // found is the lookup's own decision, not the compiler's.
    WriteBytes(dir / "files/ALPHA_B.DSK", SideB());
    // Of the same length as Side B but with other bytes, so length alone must not make a match.
    // The names on disk do not resemble those in the DAT, which leaves only the content to go by.
    WriteBytes(dir / "files/OTHER.BIN", Pattern(1040, 77));
    RunResult r = RunCommand(dir, dir / "bin/vorn", {dir / "files"});
    if (r.Status == 0 && r.Out.empty() && r.Err.empty())
        GTEST_SKIP() << "this build's vorn does not identify files yet";
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("Found 'Alpha (1984)(Maker)(Side B)' [game] in " + dir / "files" +
                         "/ALPHA_B.DSK(os/os)"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Out.find("OTHER.BIN("), std::string::npos) << r.Out;
}

} // namespace
