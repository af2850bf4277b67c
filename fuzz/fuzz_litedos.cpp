// Feeds sector stores made from the input to the CLiteDos reader.
#include "fuzz_common.h"
#include "fs/litedos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CLiteDos>(data, size);
}
