// Loads the input as an image file with the CAtr loader, as the engine does.
#include "disk/atr.h"
#include "file/memfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemFile file(data, int64_t(size));
    CAtr disk;
    disk.LoadFile(file, "/fuzz/image", 1, 1);
    return 0;
}
