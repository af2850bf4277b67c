// Host paths: what a path names on the host, and a folder's entry joined to
// the folder. Only the system's calls are used.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

// What a host path is; Unknown until someone asked. Links are followed.
enum class PathKind : int8_t { Unknown, File, Folder, Other, Missing };

// Asks the system what `hostPath` is.
PathKind KindOf(const std::string& hostPath);
// What a file of this mode (stat's st_mode) is.
PathKind KindOfMode(mode_t mode);

// The path of a folder's entry: folder + "/" + name, without a second '/'
// after the root folder; the second form writes it into `out`, keeping its
// room.
std::string EntryPath(const std::string& folder, const std::string& name);
// The last component of a path: what follows its last '/' (all of it when
// it has none).
std::string LastComponent(const std::string& path);
std::string& AppendEntryPath(std::string& out, const std::string& folder, const char* name);
