// Feeds sector stores made from the input to the CKBoot reader.
#include "fuzz_common.h"
#include "fs/kboot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReader<CKBoot>(data, size);
}
