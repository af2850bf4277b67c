// Builds the memory images of the input as a binary load file; every lookup
// is made (-crc -report), so every pass within the bound is digested.
#include "file/memfile.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Database db;
    NullSink sink;
    RunSettings settings;
    settings.Crc = settings.Report = true;
    RunContext ctx(settings, db, sink, FuzzTemp());
    CMemFile file(data, int64_t(size));
    DigestLoadFile(ctx, "os", "fuzz.xex", "exe", file);
    return 0;
}
