// The printer of a parallel run: it writes the lines of the slots in the
// order the walk met their files, each slot once it is done, so that the
// output is that of the single-thread run, and adds up their counters.
#pragma once
#include "run/settings.h"
#include "run/sinks.h"
#include "walk/handover.h"

// Prints every slot `handover` gives it to `out` until the walk's last is
// printed; the counters of their files are added to `total`.
void PrintInOrder(Handover& handover, LineSink& out, Counters& total);
