// The whole identification of one file, as a run that writes every checksum
// makes it (fuzz_common.h): folder walk and read-ahead, digest, binary load
// image, every image format, every reader, nested files and archives.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Database db;
    IdentifyInFolder(db, data, size);
    return 0;
}
