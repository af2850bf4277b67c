// What the engine hands on of every container it opens and every file it
// takes out of one, and the hook the outputs that want them (the listing,
// the extraction) take them through, as a find goes through run/finds.h.
#pragma once
#include "run/finds.h"
#include "run/sinks.h"

#include <cstdint>
#include <string>

// A container opened: a filesystem on a disk, a tape, an archive.
struct ContainerInfo {
    std::string DisplayPath; // the container's own path
    std::string What;        // what it is and what read it, for a person
};

// One file taken out of a container, or left out of it.
struct EntryInfo {
    std::string DisplayPath; // the container's path, then the entry's name
    std::string Name;        // the entry's name as the container gives it
    int64_t Size = -1;       // bytes taken out; -1 when none were (left out)
    std::string Attributes;  // the filesystem's own: locked, sectors, date
    // What the bytes were recognised as and the database's name of them;
    // made only when the listing is on (RunSettings::Listing).
    std::string Recognised;
    std::string DbName;
    // Why it is not whole (damaged) or was not read (skipped): the reason
    // the -verbose note gives; empty when whole.
    std::string Damage;
    bool Skipped = false;
    // A subdirectory: listed, never written (its files make its folder).
    bool Folder = false;
    // Bytes the engine opens as a container (a disk, a tape, an archive):
    // its files come next, in a folder of its name.
    bool Container = false;
    // The time the filesystem keeps for it, in seconds since 1970 (local
    // time of the host); none when it keeps none.
    bool HasTime = false;
    int64_t Time = 0;
};

// What an output does with what the engine hands it. Each call comes where
// the entry's -verbose line would; lines go to `out`, and what must happen
// in print order goes to `out` as an ordered action. The bytes are valid
// only during the call.
class EntryWriter {
public:
    virtual ~EntryWriter() {}
    virtual void Container(const ContainerInfo& container, LineSink& out) = 0;
    virtual void Entry(const EntryInfo& entry, const MatchBytes& bytes, LineSink& out) = 0;
};
