// Feeds sector stores made from the input to the CBoot reader.
#include "fuzz_common.h"
#include "fs/boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CBoot>(data, size);
}
