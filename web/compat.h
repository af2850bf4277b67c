// Included first in every source of the browser build: what the program's
// sources take from glibc and Linux that the module's C library lacks. The
// calls stay, and answer as a system without the feature would.
#pragma once
#include <malloc.h>
#include <stdio.h>

// Allocator tuning the module's allocator does not know: mallopt leaves it.
#ifndef M_ARENA_MAX
#define M_ARENA_MAX (-8)
#endif
#ifndef M_MMAP_THRESHOLD
#define M_MMAP_THRESHOLD (-3)
#endif

// Renaming without replacing: fails with ENOSYS, and callers fall back.
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#ifdef __cplusplus
extern "C"
#endif
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
#endif
