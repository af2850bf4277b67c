// Feeds sector stores made from the input to the CDosXe reader.
#include "fuzz_common.h"
#include "fs/dosxe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CDosXe>(data, size);
}
