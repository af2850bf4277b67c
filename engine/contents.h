// What the engine hands the run's listing and extraction (run/entries.h):
// each container it opens and each file it takes out of one, described from
// the tree the reader built. Nothing here runs unless -list or -extract is on.
#pragma once
#include "engine/engine.h"
#include "run/entries.h"

#include <cstdint>
#include <string>

// Whether anything takes the contents of containers.
inline bool HandsContents(const RunContext& ctx)
{
    return ctx.Settings.Listing || ctx.Settings.Extraction;
}

// A container opened at `displayPath`, described by `what`.
void HandContainer(RunContext& ctx, const std::string& displayPath, const std::string& what);
// A filesystem mounted on a disk of the image format at the end of
// `diskTrail`: the disk's format and geometry, the reader, its free count.
void HandMount(RunContext& ctx, const std::string& displayPath, const std::string& diskTrail,
               const ADisk& disk, const CFs& fs);

// The entry's attributes as its filesystem keeps them (EntryInfo), from the
// node's own type.
void DescribeNode(const FsNode& node, EntryInfo& entry);

// A file taken out of a container: its bytes in memory, or (`hostFile`) a
// temporary host file holding them. The listing gets what the bytes were
// recognised as and the database's name of them.
void HandEntry(RunContext& ctx, int mask, EntryInfo& entry, const uint8_t* data, int64_t length,
               const std::string* hostFile = nullptr);
// An entry left out for `why` (its bytes were not kept).
void HandSkipped(RunContext& ctx, EntryInfo& entry, const char* why);

// What a binary load file holds: its segments and run address (-1: none).
// False when the bytes are not one.
bool DescribeLoadFile(const uint8_t* data, int64_t length, int& segments, int& runAddress,
                      bool& whole);
