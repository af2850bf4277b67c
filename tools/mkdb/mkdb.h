// The readers of the database compiler: collectors' DAT files (ClrMamePro
// text, Logiqx XML), the compiler's own tab-separated listing and sorted
// folders, each turned into database entries in the order they appear.
#pragma once
#include "database/database.h"
#include "database/dbwriter.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Settings that apply to the inputs named after them on the command line.
struct InputOptions {
    uint32_t Categories = kCatGame;
    bool NameFromGame = false; // name entries after the game, not after the rom file
    bool ScanForms = true;     // a scanned folder's files get records of their other forms
    bool ScanSectors = true;   // and the sector prints of the disks they load as
};

// What one input contributed.
struct InputStats {
    size_t Entries = 0; // of a scanned folder: one per file
    size_t Forms = 0;   // of a scanned folder: records of other forms (kCatForm)
    size_t NoMd5 = 0;   // roms of a DAT that carry no MD5 and so cannot be looked up
    size_t TooLong = 0; // files of a scanned folder beyond the 32-bit length field
};

// Called now and then with the bytes (or files) done so far and the total
// (0 when unknown).
using Progress = std::function<void(uint64_t done, uint64_t total)>;

enum class InputFormat { ClrMamePro, Logiqx, Listing };

// Guesses the format from the first bytes (and the name, for listings).
InputFormat SniffFormat(const std::string& path, const char* text, size_t size);

// Each parser appends to `out`; on failure `error` reads "path:line: reason"
// (or "path:line:column: reason" for XML) and `out` may hold part of the input.
bool ParseClrMamePro(const std::string& path, const char* text, size_t size,
                     const InputOptions& options, std::vector<DbEntry>& out, InputStats& stats,
                     std::string& error, const Progress& progress = nullptr);
bool ParseLogiqx(const std::string& path, const char* text, size_t size,
                 const InputOptions& options, std::vector<DbEntry>& out, InputStats& stats,
                 std::string& error, const Progress& progress = nullptr);
// Listing rows: length, md5, categories, name, description, separated by tabs,
// and, after the description, the CRC as eight hexadecimal digits if it is
// known. The categories come from the row, not from the options. Blank lines
// and lines that begin with '#' are skipped.
bool ParseListing(const std::string& path, const char* text, size_t size,
                  std::vector<DbEntry>& out, InputStats& stats, std::string& error,
                  const Progress& progress = nullptr);

// Reads a file whole, picks its format and parses it.
bool ReadInputFile(const std::string& path, const InputOptions& options,
                   std::vector<DbEntry>& out, InputStats& stats, std::string& error,
                   const Progress& progress = nullptr);

// Digests every file under `dir` (names sorted, symbolic links to folders not
// followed) and names each entry after its file. `skip` names a file to leave
// out (the database being written), compared by its resolved path.
bool ScanFolder(const std::string& dir, const InputOptions& options, std::vector<DbEntry>& out,
                InputStats& stats, std::string& error, const std::string& skip = "",
                const Progress& progress = nullptr);

// The listing of a loaded database, one row per entry in stored order.
void DumpDatabase(const Database& db, FILE* out);
// What -o names: "-" is standard output, written as it is; any other name
// is written to a temporary name beside it and renamed into place.
bool WriteOutput(const std::string& path, const void* data, size_t size, std::string& error);
std::string ListingRow(const Database& db, int32_t length, int index);

// Checks what the loader trusts without checking: lengths ascending, runs
// that cover the digest table in order, digests ascending within each run.
bool CheckDatabaseOrder(const Database& db, std::string& problem);

// Shared by the readers.
std::string StripExtension(const std::string& name);
std::string CleanText(const std::string& text); // control characters become spaces
bool ParseLength(std::string_view text, int64_t& length);
void FillEntry(DbEntry& e, int64_t length, const uint8_t digest[16], uint32_t categories,
               std::string_view name, std::string_view description);
void AddEntry(std::vector<DbEntry>& out, InputStats& stats, int64_t length,
              const uint8_t digest[16], uint32_t categories, std::string_view name,
              std::string_view description);
// The same with a description already clean, which the entry shares.
void AddSharedEntry(std::vector<DbEntry>& out, InputStats& stats, int64_t length,
                    const uint8_t digest[16], uint32_t categories, std::string_view name,
                    const SharedText& description);
// The entry's CRC from a DAT's crc field: eight hexadecimal digits. Any other
// text, and a CRC of 0 (what some DATs write for "not known"), leave it
// without one; the CRC was never required and is only an index.
void SetCrc(DbEntry& e, std::string_view text);
// The rest of what a DAT says of a rom, kept for the lists the compiler
// writes back: its file name, its game, and its SHA-1 when the field holds
// 40 hexadecimal digits (anything else leaves the entry without one).
// `game` is clean already, and shared by the game's roms.
void SetRomFields(DbEntry& e, std::string_view fileName, const SharedText& game,
                  std::string_view sha1);
bool ParseSha1(std::string_view hex, uint8_t digest[20]);
std::string Sha1Hex(const uint8_t digest[20]);
