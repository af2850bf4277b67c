// walk/: the walk over host paths. It alone lists host folders (walk/folder.h)
// and hands their files, read ahead in groups, to the engine's Identify; in a
// parallel run (walk/parallel.h) it spreads them over workers and prints
// their lines in the order of the single-thread run. It may use the engine
// (engine/), the rebuild's folder test (output/rebuild.h), run/, file/ and the
// temporary folder (archive/tempdir.h); nothing below it includes it.
//
// This header: the walk of one thread.
#pragma once
#include "engine/engine.h"

#include <string>

// Identifies the host path `hostPath`, shown as `displayPath`, at the top of
// the run (trail "os", depth 0) on this thread: a folder is listed and its
// files identified in the order of its folders, a group at a time read
// ahead together; anything else is identified as it is.
void WalkPath(RunContext& ctx, const std::string& displayPath, const std::string& hostPath);
