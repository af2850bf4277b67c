// The walk over host folders, shared by the single-thread run and the
// parallel walker: each folder is listed once, and what an entry is (file,
// folder, neither) is taken from the listing where the system says it, so a
// file costs no stat before it is opened. A folder that is already open
// higher up on the current path (the same device and inode, reached again
// through a link) is not entered again: three links to "." would otherwise
// name each file tens of thousands of times.
#pragma once
#include "engine/engine.h"
#include "file/paths.h"

#include <cstdint>
#include <dirent.h>
#include <string>
#include <sys/types.h>

// What a walk meets, in the order of the folders.
struct WalkItem {
    enum Type : int8_t { kFile, kLine } Type = kFile;
    // A file (or anything not a folder): where it is and what it is.
    std::string Trail, DisplayPath, HostPath;
    int Depth = 0;
    PathKind Kind = PathKind::Unknown;
    // A line of the walk's own: to standard output, to the report, or (a
    // folder that cannot be read) to standard error through
    // RunSettings::CantRead.
    std::string Text;
    bool ToStdout = false, ToReport = false, ToError = false;
};

// Takes what the walk meets, one item after the other.
class WalkVisitor {
public:
    virtual ~WalkVisitor() {}
    virtual void Take(WalkItem& item) = 0;
    // A file of a folder, as the folder's paths (the same for all its
    // files, and for no other folder's: `folder` tells them apart) and the
    // file's name. By default it is made into an item and taken; a visitor
    // may keep the paths once and make the item when it needs it.
    virtual void TakeName(const std::string& trail, const std::string& displayFolder,
                          const std::string& hostFolder, uint64_t folder, const char* name,
                          int depth, PathKind kind);

private:
    WalkItem File; // the room of its strings stays from one file to the next
};

// The item of the file `name` of a folder.
void MakeFileItem(WalkItem& item, const std::string& trail, const std::string& displayFolder,
                  const std::string& hostFolder, const char* name, int depth, PathKind kind);


// Under -report -crc every entry of a folder has this line in the report
// before it.
const std::string& ReportSeparator();

// Lists the folder `hostPath` (at `depth`, with `trail`) and every folder
// below it, handing each entry that is not a folder to `visitor`.
void WalkFolders(const RunSettings& settings, WalkVisitor& visitor, const std::string& trail,
                 const std::string& displayPath, const std::string& hostPath, int depth);
