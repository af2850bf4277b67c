// Feeds sector stores made from the input to the CDos2 reader.
#include "fuzz_common.h"
#include "fs/dos2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CDos2>(data, size);
}
