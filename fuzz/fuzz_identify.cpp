// The whole identification of one file: digest, binary load image, every
// image format, every reader, nested files and archives.
#include "fuzz_common.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Database db;
    const char* path = InputAsFile(data, size);
    if (!path)
        return 0;
    NullSink sink;
    RunSettings settings;
    settings.Thorough = true;
    RunContext ctx(settings, db, sink, FuzzTemp());
    Identify(ctx, 0, "os", "fuzz.bin", path, 0);
    return 0;
}
