// Feeds sector stores made from the input to the CBas2Boot reader.
#include "fuzz_common.h"
#include "fs/bas2boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CBas2Boot>(data, size);
}
