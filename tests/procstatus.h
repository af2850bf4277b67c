// A figure of this process's /proc/self/status in kB (VmRSS:, VmHWM:,
// VmSize:), 0 when the system does not give it: the tests that bound what
// a piece of work may hold measure it so.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>

inline long StatusKb(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    const size_t n = std::strlen(field);
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0)
            kb = std::atol(line + n);
    if (f)
        std::fclose(f);
    return kb;
}
