// driver/: the run driver: command line, banner, report file, database, the
// one call of the walk and the totals. It may use every room below it.
#pragma once
#include "run/settings.h"

#include <string>
#include <vector>

extern const char* const kBanner;

// Reads the switches into `settings` and moves the path arguments to the
// front (after the program name); argc becomes 1 + their number. Returns 0
// when the run must stop (help shown, or an invalid switch).
int ParseOptions(int& argc, char** argv, RunSettings& settings);

int Usage(const char* message);

// The database beside a program file: its folder (up to its last '/') and
// "vorn.dat".
std::string DatabaseBeside(const std::string& program);
// The database a run loads: `given` (-db) when not empty, else VORN_DB when
// set and not empty, else the one beside the real program file (links
// resolved), else the installed one when only that exists.
std::string DatabasePath(const std::string& given, const char* argv0);

// Backslashes become '/', and one trailing '/' is removed (not that of the
// root folder "/").
std::string NormalisePath(const char* path);

class Database;
// The lines that introduce a loaded database: "Database compiled: ..." (in
// the host's time zone) and "Looking for N known images.", each ending in a
// line feed.
std::string CompiledLine(const Database& db);
std::string LookingLine(const Database& db);

int RunMain(int argc, char** argv);
