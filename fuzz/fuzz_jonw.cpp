// Feeds sector stores made from the input to the CJonw reader.
#include "fuzz_common.h"
#include "fs/jonw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CJonw>(data, size);
}
