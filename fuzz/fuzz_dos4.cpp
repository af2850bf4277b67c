// Feeds sector stores made from the input to the CDos4 reader.
#include "fuzz_common.h"
#include "fs/dos4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CDos4>(data, size);
}
