/*
 * Words a host failure as one line, its path passed through PrintableName, and passes it to the
 * caller's sink.
 */
#include "engine/unreadable.h"

#include "database/printable.h"

#include <cstring>

// The text is the C library's: a later strerror call may overwrite it, so use it before then.
const char* HostOpenFailure(int error) { return std::strerror(error); }

std::string UnreadableLine(const std::string& displayPath, const char* why)
{
    return "Can't read '" + PrintableName(displayPath) + "': " + why + "\n";
}

void SayUnreadable(const RunSettings& settings, LineSink& out, const std::string& displayPath,
                   const char* why)
{
    // With CantRead unset, nothing is said and the line is not built.
    if (settings.CantRead)
        out.Act(*settings.CantRead, UnreadableLine(displayPath, why));
}
