// What a run says of a host file or folder it cannot read: one "Can't read"
// line on standard error, in print order. The walk and the identification
// of a host file both judge such failures, here alone.
#pragma once
#include "run/settings.h"
#include "run/sinks.h"

#include <string>

// Why a host file or folder could not be opened, as its "Can't read" line
// says it. A lack of descriptors (EMFILE, ENFILE) is said too: the open has
// waited for them already, and a file passed over in silence would be a run
// that reports less than it was given as if it were whole. The one place
// where a failed open of the walk is judged.
const char* HostOpenFailure(int error);
// The line of a host file or folder inside the tree that cannot be read.
std::string UnreadableLine(const std::string& displayPath, const char* why);
// Says that line (RunSettings::CantRead, in print order through `out`).
void SayUnreadable(const RunSettings& settings, LineSink& out, const std::string& displayPath,
                   const char* why);
