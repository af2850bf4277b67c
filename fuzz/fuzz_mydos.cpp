// Feeds sector stores made from the input to the CDosM reader.
#include "fuzz_common.h"
#include "fs/dosm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CDosM>(data, size);
}
