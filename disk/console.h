// Console questions of the ATR and XFD loaders: one key at a time, without
// echo, and the double-density repair menu that both formats show. Reached
// only when a caller loads with automatic = 0; the engine never does.
#pragma once

// One key from standard input without echo (the terminal is put back as it
// was); -1 when no key can be had any more (end of input or an error).
int ReadConsoleKey();

// Reads keys until one of `first` to `last` comes and returns it; other keys
// are ignored. -1 when the input ends first, so a menu never waits forever
// on a closed input.
int WaitForKey(char first, char last);

// Prints the menu for a double-density image whose three boot sectors are
// stored full size and waits for the choice. `suggested` is the layout that
// the analysis found (1 to 3, 0 for none) and is named as the best one.
// Returns the chosen layout 1 to 3, or 0 for "don't repair" (also at the end
// of input).
int AskDdRepair(int suggested);
