// Reads the input as a tape and touches every byte of every file found.
#include "disk/cas.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CCas tape;
    if (!tape.Read(data, int64_t(size)))
        return 0;
    volatile uint8_t sum = 0;
    for (const CasFile& file : tape.Files)
        for (uint8_t b : file.Bytes)
            sum = uint8_t(sum + b);
    return 0;
}
