// Builds the memory images of the input as a binary load file; every lookup
// is made (-crc -report), so every pass within the bound is digested. The
// images built ahead of a file's turn must be what the digest in its turn is
// of: a difference stops the run.
#include "digest/md5.h"
#include "file/memfile.h"
#include "fuzz_common.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Database db;
    NullSink sink;
    RunSettings settings;
    settings.Crc = settings.Report = true;
    RunContext ctx(settings, db, sink, FuzzTemp());
    CMemFile file(data, int64_t(size));
    DigestLoadFile(ctx, "os", "fuzz.xex", "exe", file);

    std::vector<uint8_t> images;
    int64_t ruledOut = 0;
    if (ImagesWorthAhead(db, settings, data, int64_t(size), 8, images, ruledOut)) {
        if (ruledOut)
            std::abort(); // with -crc -report nothing is ruled out
        CMemFile again(data, int64_t(size));
        int64_t total = 0;
        uint8_t want[16], got[16];
        if (!LoadImageDigest(again, total, want) || total != int64_t(images.size()))
            std::abort();
        Md5(images.data(), int64_t(images.size()), got);
        if (std::memcmp(want, got, 16) != 0)
            std::abort();
    }
    return 0;
}
