// The files of a mounted disk digested ahead of the walk over them, eight
// side by side (digest/md5.h): their own digests and the memory images of
// the binary load files among them. A disk of programs costs a 64 KB image
// per program besides the program, one after the other the longest part of
// a run; side by side they cost about as much as one. The digests go into
// the disk's memo, where the walk finds them in each file's turn; nothing
// is written here.
#pragma once
#include "engine/engine.h"

// Digests ahead what of the mount's files (from `root` on, in the walk's
// order, up to `room` bytes of them) the walk will want digested and the
// disk's memo does not yet hold.
void DigestMountAhead(RunContext& ctx, CFs& fs, FsNode* root, int64_t room);

// The disks the read-ahead loaded for `files` (engine/ahead.h), the
// database does not name and the walk will mount: each listing of each is
// mounted, and the files of all of them digested side by side into a memo
// per disk, handed to the walk with its disk. Their names are primed: the
// walk's own listings wait for a file the memo lacks. `depth` is the
// files' own.
void DigestDisksAhead(const Database& db, const RunSettings& settings, struct AheadFile* files,
                      int count, int depth);

// Digests ahead the listing DigestMountAhead left for later, if any: the
// walk met a file of it the memo lacks. False when there was none.
bool DigestDeferred(RunContext& ctx);

// The mount of `fs` ends: a listing of it left for later is forgotten.
void EndListing(RunContext& ctx, CFs& fs);
