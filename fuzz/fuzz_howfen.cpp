// Feeds sector stores made from the input to the CHowf reader.
#include "fuzz_common.h"
#include "fs/howf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CHowf>(data, size);
}
