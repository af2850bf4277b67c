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

// Digests ahead the listing DigestMountAhead left for later, if any: the
// walk met a file of it the memo lacks. False when there was none.
bool DigestDeferred(RunContext& ctx);

// The mount of `fs` ends: a listing of it left for later is forgotten.
void EndListing(RunContext& ctx, CFs& fs);
