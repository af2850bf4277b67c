// What a collection holds, told by a vorn report made with -report -crc: the
// report is read against the database it was made with, and gives the list
// of what was found and the fixdat of what was not.
#pragma once
#include "database/database.h"

#include <cstdint>
#include <string>
#include <vector>

// One Found line of a report, tied to the record its checksum line names.
struct ReportHit {
    int Index = -1;      // digest record
    int64_t Length = 0;  // from the checksum line
    std::string DisplayPath, Trail;
    long Line = 0;       // line of the Found line in the report
};

// One Near line of a report: the known disk it names (by the prefix of its
// record's Near line) and how far the disk lies from it.
struct ReportNearHit {
    int Index = -1; // digest record
    std::string DisplayPath, Trail;
    int Differ = 0, Sectors = 0;
    long Line = 0;
};

// A host file of the report (the path line after a separator), and whether a
// Found line stands under it.
struct ReportHost {
    std::string Path;
    bool Named = false;
};

struct ReportScan {
    std::vector<ReportHit> Hits;  // in report order, one per Found line
    std::vector<ReportNearHit> Nears; // in report order, one per Near line: never found
    std::vector<ReportHost> Hosts; // in report order
    long Lookups = 0;             // checksum lines
    int32_t Files = 0, Checksums = 0; // from the totals line
};

// Reads a report against the database it was made with. Every checksum line
// is looked up again: a Found line must follow it exactly when the database
// knows the pair, and must be the Found line of that record. Fails with
// "path:line: reason" (or "path: reason") for a report made without -crc,
// one made with another database, and anything that is not a whole report.
bool ReadReport(const std::string& path, const Database& db, ReportScan& scan,
                std::string& error);

// Which digest records some Found line names, by record index. A record
// whose (length, digest) repeats that of a found one counts as found too.
std::vector<bool> FoundRecords(const Database& db, const ReportScan& scan);

// Marks as found the record of each found form record's file (kCatForm: the
// record of the same name and categories without the mark).
void CountFormsAsTheirFiles(const Database& db, std::vector<bool>& found);

// The have list: a header row, then one RFC 4180 row per Found line (name,
// description, categories, path, trail, length, md5), lines ended by CR LF.
// When the report holds Near lines, a blank line and a second table follow,
// of the disks that are near a known one but not it: a header row, then one
// row per Near line (near, description, categories, file, length, md5,
// differ, sectors, path, trail).
std::string HaveCsv(const Database& db, const ReportScan& scan, size_t* rows = nullptr);

// The host files of a report under which nothing was named, in report
// order: what the unknown list lists.
std::vector<std::string> UnnamedHosts(const ReportScan& scan);

// The unknown list: a header row, then one row per host file of the report
// under which nothing was named (path, size, md5), the size and MD5 of the
// file as it is now. vorn writes its report in the folder it ran in, so a
// relative path is read from `reportDir`; `unreadable` counts the files
// that could not be read (their size and md5 left empty).
std::string UnknownCsv(const ReportScan& scan, const std::string& reportDir,
                       size_t* rows = nullptr, size_t* unreadable = nullptr);

struct FixdatHeader {
    std::string Name, Description, Date;
};

// The entries not found, in stored order. `recoded`, when given, counts the
// entries (and the header) holding text that is not UTF-8, whose bytes were
// taken one by one as Latin-1 characters for XML.
std::string FixdatXml(const Database& db, const std::vector<bool>& found,
                      const FixdatHeader& header, size_t* recoded = nullptr);
std::string FixdatListing(const Database& db, const std::vector<bool>& found,
                          const FixdatHeader& header);

// A text for an XML attribute or element: & < > " ' as entities, tab, line
// feed and carriage return as character references, other control
// characters as spaces, bytes that are not UTF-8 as Latin-1 characters.
std::string XmlText(const std::string& text, bool* recoded = nullptr);
// A CSV field, quoted when it holds a comma, a quote, CR or LF.
std::string CsvField(const std::string& text);

// The --have / --miss run of vorn-mkdb.
struct CollectionRun {
    std::string Have, Miss, Unknown; // the report, for one of the three
    std::string Db;
    std::string Format = "xml"; // of --miss: xml or tsv
    bool FormatGiven = false;

    bool Wanted() const
    {
        return !Have.empty() || !Miss.empty() || !Unknown.empty() || !Db.empty() || FormatGiven;
    }
};

// Empty when the options go together, else what is wrong with them.
std::string CollectionUsageProblem(const CollectionRun& run, const std::string& output,
                                   bool otherMode, bool inputs);
// Exit status: 0 done, 1 bad report, database or output.
int RunCollection(const CollectionRun& run, const std::string& output, uint32_t when, bool quiet);
