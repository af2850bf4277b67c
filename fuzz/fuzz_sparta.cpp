// Feeds sector stores made from the input to the CDosS reader.
#include "fuzz_common.h"
#include "fs/doss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CDosS>(data, size);
}
