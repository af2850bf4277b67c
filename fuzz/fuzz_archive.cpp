// Looks into the input as an archive, members identified in turn.
#include "engine/unpacked.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Database db;
    NullSink sink;
    RunSettings settings;
    RunContext ctx(settings, db, sink, FuzzTemp());
    IdentifyArchive(ctx, 0, "os", "fuzz.zip", "", data, int64_t(size), 0);
    return 0;
}
