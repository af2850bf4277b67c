// Parallel identification: worker threads identify the files of a folder
// ahead of the printer, which writes every line in the order and form of the
// single-thread run.
#pragma once
#include "engine/engine.h"

// The number of workers: VORN_JOBS when set (1 gives the single-thread run),
// else the number of cores, bounded.
int WorkerCount();

// Identifies `path` (trail "os", depth 0) with up to `jobs` workers; lines go
// to `out` in single-thread order; the counters of the whole run are added
// to `total`.
void IdentifyInParallel(const RunSettings& settings, const Database& db, LineSink& out,
                        TempFolder& temp, int jobs, const std::string& path, Counters& total);
