// Feeds sector stores made from the input to the CDos3 reader.
#include "fuzz_common.h"
#include "fs/dos3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CDos3>(data, size);
}
