// vorn-mkdb: compiles collectors' DAT files, listings and sorted folders into
// the vorn.dat that vorn loads, lists or checks an existing one, and tells
// from a report what a collection has and misses. Options such as --category
// hold for the inputs that follow them.
#include "file/standard.h"
#include "database/near.h"
#include "tools/mkdb/mkdb.h"
#include "tools/mkdb/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Nothing ties this text to ParseArguments, so a new option, accepted word or default has to be
// changed in both places.
const char kUsage[] =
    "Usage: vorn-mkdb -o FILE [--time T] [--crc-index] [--quiet] [--verbose] INPUT...\n"
    "       vorn-mkdb --dump FILE\n"
    "       vorn-mkdb --verify FILE\n"
    "       vorn-mkdb --have REPORT --db FILE -o LIST.csv\n"
    "       vorn-mkdb --miss REPORT --db FILE [--miss-format xml|tsv] -o FIXDAT\n"
    "       vorn-mkdb --unknown REPORT --db FILE -o LIST.csv\n"
    "\n"
    "Inputs, compiled in the order given (the first name of a (length, md5) pair wins):\n"
    "  FILE                 a ClrMamePro DAT, a Logiqx XML DAT or a tab-separated listing\n"
    "                       (length, md5, categories, name, description)\n"
    "  --scan DIR           every file under DIR, digested and named after its file;\n"
    "                       its other forms (disk, standard ATR, memory image, ROM)\n"
    "                       get records of the same name, marked as forms\n"
    "Options for the inputs after them:\n"
    "  --category W[,W]     categories of their entries: game, edu, demo, mag, rom, user\n"
    "                       (default game; a listing carries its own)\n"
    "  --name-from rom|game name entries after the rom file (default, extension removed)\n"
    "                       or after the game\n"
    "  --scan-forms yes|no  whether --scan records the other forms (default yes)\n"
    "  --scan-sectors yes|no whether --scan records the sector prints of its disks,\n"
    "                       by which vorn names a disk that differs in a few sectors\n"
    "                       (default yes)\n"
    "Other options:\n"
    "  -o FILE              the database to write (with --have or --miss: the list);\n"
    "                       - is standard output\n"
    "  --time T             compile time, seconds since 1970 UTC (default now)\n"
    "  --crc-index          also store the entries' CRCs (from the DATs' crc fields),\n"
    "                       which vorn checks before an MD5: only for inputs whose\n"
    "                       CRCs are those of the same bytes as their MD5s\n"
    "  --quiet              no summary lines\n"
    "  --verbose            also list the entries merged into an earlier one\n"
    "  --dump FILE          print the entries of a database as a listing\n"
    "  --verify FILE        load a database as vorn does and describe it\n"
    "  --have REPORT        list what a report.rep of vorn -report -crc found, as CSV\n"
    "  --miss REPORT        write the entries of --db that the report did not find\n"
    "  --unknown REPORT     list the host files of the report under which nothing was\n"
    "                       named (path, size, md5), as CSV\n"
    "  --db FILE            the database the report was made with\n"
    "  --miss-format F      xml (a Logiqx DAT, default) or tsv (a listing)\n"
    "  --help               this text\n";

// A file to read or, with Scan, a folder to walk. Options is a copy of what was in force when the
// input was met on the command line, so later options leave it as it is.
struct Input {
    std::string Path;
    bool Scan = false;
    InputOptions Options;
};

struct Settings {
    // An empty string means that the option was not given; the choice of mode in ParseArguments
    // and main rests on that.
    std::string Output, Dump, Verify;
    uint32_t Time = 0;
    // TimeGiven is needed because 0 is a time that may be asked for: --time 0 must not turn into
    // the current time.
    bool TimeGiven = false, Quiet = false, Verbose = false, CrcIndex = false;
    std::vector<Input> Inputs;
    CollectionRun Collection;
};

// Status 2 marks a wrong command line, while a run that fails later ends with 1. ParseArguments
// returns this value as it is, and main exits with it.
int UsageError(const std::string& text)
{
    std::fprintf(stderr, "vorn-mkdb: %s\n(vorn-mkdb --help lists the options)\n", text.c_str());
    return 2;
}

// Shows how far an input has got, on one line of a terminal.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : Enabled(enabled) {}
    void Start(const std::string& label)
    {
        Label = label;
        // No percentage equals -1, so the first one of the new input is drawn even if the input
        // before it stopped at the same figure.
        Last = -1;
    }
    void Show(uint64_t done, uint64_t total)
    {
        if (!Enabled)
            return;
        // A total of 0 means that there is no end to measure against, so the plain count is shown.
        // Otherwise the line is redrawn when the whole percentage changes: 3 of 7 gives 42, and a
        // further call that still gives 42 prints nothing.
        if (total > 0) {
            int percent = int(done * 100 / total);
            if (percent == Last)
                return;
            Last = percent;
            std::fprintf(stderr, "\r%s: %3d%%", Label.c_str(), percent);
        } else {
            std::fprintf(stderr, "\r%s: %llu files", Label.c_str(), (unsigned long long)done);
        }
        Shown = true;
    }
    void Clear()
    {
        // The sequence goes back to the start of the line and erases it. It is sent only if
        // something was drawn, so output that goes to a file or pipe gets no escape codes.
        if (Shown)
            std::fprintf(stderr, "\r\033[K");
        Shown = false;
    }

private:
    bool Enabled;
    bool Shown = false;
    int Last = -1;
    std::string Label;
};

bool ParseTime(const char* text, uint32_t& time)
{
    int64_t value = 0;
    // ParseLength reads a 64-bit value, so the 32-bit limit has to be tested before the cast:
    // 4294967295 passes, and 4294967296 is refused instead of wrapping to 0.
    if (!ParseLength(text, value) || value > int64_t(UINT32_MAX))
        return false;
    time = uint32_t(value);
    return true;
}

// Returns -1 when the run may go on, else the exit status.
int ParseArguments(int argc, char** argv, Settings& s)
{
    // The options collected so far, copied into each input as it is met. With "--category edu
    // a.dat --category demo b.dat", a.dat gets edu and b.dat gets demo.
    InputOptions current;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            // The word is split at its first '=', so --db=a=b gives the value "a=b". Short options
            // are not split: -o=x stays one word and ends as an unknown option.
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inlineValue = true;
            }
        }
        // Matches the whole word, so --scan is not taken for --scan-forms. On a match without '='
        // it uses up the next argument, whatever it looks like: in "-o --dump" the output is named
        // "--dump". If there is no next argument it still returns true and leaves inlineValue
        // false, for missing() to see.
        auto takes = [&](const char* name) {
            if (arg != name)
                return false;
            if (!inlineValue) {
                if (i + 1 >= argc)
                    return true; // checked below
                value = argv[++i];
            }
            inlineValue = true;
            return true;
        };
        // Has a meaning only after takes() has matched, when inlineValue says that a value was
        // obtained in either way.
        auto missing = [&]() { return !inlineValue; };

        if (arg == "--help" || arg == "-h") {
            // Help ends the run at once: the arguments after it are not looked at, but a mistake
            // before it has already been reported.
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--quiet" || arg == "-q") {
            s.Quiet = true;
        } else if (arg == "--verbose" || arg == "-v") {
            s.Verbose = true;
        } else if (arg == "--crc-index") {
            s.CrcIndex = true;
        } else if (takes("-o") || takes("--output")) {
            if (missing())
                return UsageError("-o needs the name of the database to write");
            s.Output = value;
        } else if (takes("--time")) {
            if (missing() || !ParseTime(value.c_str(), s.Time))
                return UsageError("--time needs seconds since 1970 (0 to 4294967295)");
            s.TimeGiven = true;
        } else if (takes("--category")) {
            uint32_t bits = 0;
            // The tests run from left to right, so ParseCategories sees a value that is really
            // there. The form bit is refused because it marks records that a scan makes of a
            // file's other forms, not a category to choose.
            if (missing() || !ParseCategories(value, bits) || bits == 0 || (bits & kCatForm))
                return UsageError("--category needs words among game, edu, demo, mag, rom, user");
            current.Categories = bits;
        } else if (takes("--name-from")) {
            if (missing() || (value != "rom" && value != "game"))
                return UsageError("--name-from needs rom or game");
            current.NameFromGame = value == "game";
        } else if (takes("--scan-forms")) {
            if (missing() || (value != "yes" && value != "no"))
                return UsageError("--scan-forms needs yes or no");
            current.ScanForms = value == "yes";
        } else if (takes("--scan-sectors")) {
            if (missing() || (value != "yes" && value != "no"))
                return UsageError("--scan-sectors needs yes or no");
            current.ScanSectors = value == "yes";
        } else if (takes("--scan")) {
            if (missing())
                return UsageError("--scan needs a folder");
            s.Inputs.push_back({value, true, current});
        } else if (takes("--dump")) {
            if (missing())
                return UsageError("--dump needs a database");
            s.Dump = value;
        } else if (takes("--verify")) {
            if (missing())
                return UsageError("--verify needs a database");
            s.Verify = value;
        } else if (takes("--have") || takes("--miss") || takes("--unknown")) {
            if (missing())
                return UsageError(arg + " needs a report.rep made with vorn -report -crc");
            (arg == "--have" ? s.Collection.Have
                             : arg == "--miss" ? s.Collection.Miss : s.Collection.Unknown) = value;
        } else if (takes("--db")) {
            if (missing())
                return UsageError("--db needs a database");
            s.Collection.Db = value;
        } else if (takes("--miss-format")) {
            if (missing() || (value != "xml" && value != "tsv"))
                return UsageError("--miss-format needs xml or tsv");
            s.Collection.Format = value;
            // Records that a format was asked for, even if it is the default one.
            s.Collection.FormatGiven = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The message quotes argv[i] because arg may have lost its part after '='. A lone "-"
            // does not come here but counts as an input.
            return UsageError("unknown option " + std::string(argv[i]));
        } else {
            s.Inputs.push_back({arg, false, current});
        }
    }
    // A collection run uses -o too, so it is judged by rules of its own and returns before the
    // count of modes below, which would take its -o for a compilation.
    if (s.Collection.Wanted()) {
        std::string problem = CollectionUsageProblem(s.Collection, s.Output,
                                                     !s.Dump.empty() || !s.Verify.empty(),
                                                     !s.Inputs.empty());
        return problem.empty() ? -1 : UsageError(problem);
    }
    // Each comparison adds 0 or 1. Once the checks below have passed, exactly one of the three is
    // set, so main can test Dump and Verify in turn and otherwise compile.
    int modes = !s.Dump.empty() + !s.Verify.empty() + !s.Output.empty();
    if (modes == 0)
        return UsageError("nothing to do: give -o FILE and inputs, --dump FILE or --verify FILE");
    if (modes > 1)
        return UsageError("-o, --dump and --verify go one at a time");
    if (!s.Output.empty() && s.Inputs.empty())
        return UsageError("no input to compile");
    if (s.Output.empty() && !s.Inputs.empty())
        return UsageError("inputs are only read with -o");
    return -1;
}

int Dump(const std::string& path)
{
    Database db;
    char reason[1024];
    if (!db.LoadDatabase(path.c_str(), reason, sizeof reason, true)) {
        std::fprintf(stderr, "vorn-mkdb: %s: %s\n", path.c_str(), reason);
        return 1;
    }
    DumpDatabase(db, stdout);
    // Output to stdout is buffered, so a full disk may show only at the flush; ferror also catches
    // a write that failed earlier. Without this test a listing cut short would end with status 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "vorn-mkdb: can't write the listing: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

// The findings, a failed load included, go to stdout as the result of the command. Status 0 needs
// the load, the sector prints if there are any, and the order check to succeed, in that order.
int Verify(const std::string& path)
{
    Database db;
    char reason[1024];
    if (!db.LoadDatabase(path.c_str(), reason, sizeof reason, true)) {
        std::printf("%s: does not load: %s\n", path.c_str(), reason);
        return 1;
    }
    // The same local-time layout as vorn's "Database compiled" line.
    char when[200] = "";
    time_t t = time_t(db.CompileTime());
    // If the time can't be converted, the text stays empty and the line below still shows the
    // number of seconds.
    if (struct tm* local = std::localtime(&t))
        std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", local);
    std::printf("%s: loads\n", path.c_str());
    std::printf("  entries:  %d\n", db.DigestCount());
    std::printf("  lengths:  %d\n", db.LengthCount());
    std::printf("  compiled: %s (%lu)\n", when, (unsigned long)db.CompileTime());
    if (db.HasCrcIndex())
        std::printf("  crc index: %d crcs, %d lengths without\n", db.CrcCount(), db.OpenCount());
    if (db.HasRoms()) {
        int names = 0, crcs = 0, sha1s = 0;
        // Each entry adds 0 or 1 to each count: three entries of which two have a CRC give "2
        // crcs". Rom(i) is used without a null test, which relies on HasRoms() above.
        for (int i = 0; i < db.DigestCount(); i++) {
            const RomRecord* rom = db.Rom(i);
            names += rom->FileName != 0;
            crcs += (rom->Flags & kRomHasCrc) != 0;
            sha1s += (rom->Flags & kRomHasSha1) != 0;
        }
        std::printf("  rom fields: %d file names, %d crcs, %d sha1s\n", names, crcs, sha1s);
    }
    if (db.HasSectorBlock()) {
        std::string problem;
        const NearIndex* near = db.Near();
        // Either failure ends the check. The general wording covers a missing index for which
        // CheckSectorBlock gave no reason.
        if (!db.CheckSectorBlock(problem) || !near) {
            std::printf("%s: but its sector prints can't be used: %s\n", path.c_str(),
                        problem.empty() ? "the block is damaged" : problem.c_str());
            return 1;
        }
        std::printf("  sector prints: %u disks, %u sectors, %u geometries\n", near->DiskCount(),
                    near->KeyCount(), near->GeometryCount());
    }
    std::string problem;
    // A database can load and still have its entries in an order that searches can't rely on, so
    // this is tested apart from the load.
    if (!CheckDatabaseOrder(db, problem)) {
        std::printf("%s: but lookups can miss entries: %s\n", path.c_str(), problem.c_str());
        return 1;
    }
    return 0;
}

// The inputs are gathered into one list in the order given, and the database is built from it at
// the end. Any input that fails ends the run before WriteOutput is reached, so no output is made
// from part of the inputs.
int Compile(const Settings& s)
{
    // The progress line goes to stderr, so that is the stream tested; stdout may be carrying the
    // database.
    bool terminal = !s.Quiet && isatty(fileno(stderr));
    ProgressLine line(terminal);
    std::vector<DbEntry> entries;
    for (const Input& input : s.Inputs) {
        InputStats stats;
        std::string error;
        line.Start(input.Path);
        Progress progress = [&line](uint64_t done, uint64_t total) { line.Show(done, total); };
        // The database being written is left out of a scan (standard
        // output is no file of it).
        bool ok = input.Scan ? ScanFolder(input.Path, input.Options, entries, stats, error,
                                          s.Output == "-" ? std::string() : s.Output, progress)
                             : ReadInputFile(input.Path, input.Options, entries, stats, error,
                                             progress);
        // The line is cleared before anything else is printed, or the next message would begin
        // behind the percentage.
        line.Clear();
        if (!ok) {
            std::fprintf(stderr, "vorn-mkdb: %s\n", error.c_str());
            std::fprintf(stderr, "vorn-mkdb: %s not written\n", s.Output.c_str());
            return 1;
        }
        if (!s.Quiet) {
            // A scan that records forms counts its files and their form
            // records apart.
            const bool forms = input.Scan && input.Options.ScanForms;
            std::string text = input.Path + ": " + std::to_string(stats.Entries) +
                               (forms ? (stats.Entries == 1 ? " file" : " files")
                                      : (stats.Entries == 1 ? " entry" : " entries"));
            if (forms)
                text += ", " + std::to_string(stats.Forms) +
                        (stats.Forms == 1 ? " form record" : " form records");
            if (stats.NoMd5)
                text += ", " + std::to_string(stats.NoMd5) + " roms without md5 skipped";
            if (stats.TooLong)
                text += ", " + std::to_string(stats.TooLong) +
                        " files above 2147483647 bytes left out";
            std::fprintf(stderr, "vorn-mkdb: %s\n", text.c_str());
        }
    }
    uint32_t when = s.TimeGiven ? s.Time : uint32_t(std::time(nullptr));
    std::vector<DbMerge> merged;
    // Without --verbose no list is attached, merged stays empty and the loop over it prints
    // nothing. The merged entries are listed even with --quiet, which silences the summaries
    // alone.
    DbWriteStats stats;
    if (s.Verbose)
        stats.Merged = &merged;
    std::string error;
    std::vector<uint8_t> image;
    // The entries are moved into the build and must not be used after it. Nothing is written
    // unless the build succeeds, and either step leaves its reason in error.
    if (!BuildDatabase(std::move(entries), when, image, error, &stats, s.CrcIndex) ||
        !WriteOutput(s.Output, image.data(), image.size(), error)) {
        std::fprintf(stderr, "vorn-mkdb: %s\n", error.c_str());
        std::fprintf(stderr, "vorn-mkdb: %s not written\n", s.Output.c_str());
        return 1;
    }
    for (const DbMerge& m : merged)
        std::fprintf(stderr, "vorn-mkdb: %lld %s: '%s' merged into '%s'\n", (long long)m.Length,
                     DigestHex(m.Digest).c_str(), m.Dropped.c_str(), m.Kept.c_str());
    if (!s.Quiet)
        std::fprintf(stderr,
                     "vorn-mkdb: wrote %s: %zu entries, %zu lengths, %zu duplicates merged "
                     "(first name kept)\n",
                     s.Output == "-" ? "standard output" : s.Output.c_str(), stats.Written, stats.Lengths, stats.Duplicates);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else is opened.
    if (!OpenClosedStandardFiles()) {
        std::fprintf(stderr, "vorn-mkdb: can't open /dev/null in place of a closed standard file: %s\n",
                     std::strerror(errno));
        return 1;
    }
    FailWritesPastTheSizeLimit();
    Settings s;
    int status = ParseArguments(argc, argv, s);
    // 0 after --help and 2 after a usage error end the run here; -1 lets it go on.
    if (status >= 0)
        return status;
    if (!s.Dump.empty())
        return Dump(s.Dump);
    if (!s.Verify.empty())
        return Verify(s.Verify);
    // This test has to come before Compile, since a collection run also has its output in s.Output
    // but has no inputs to compile.
    if (s.Collection.Wanted())
        return RunCollection(s.Collection, s.Output,
                             s.TimeGiven ? s.Time : uint32_t(std::time(nullptr)), s.Quiet);
    return Compile(s);
}
