// Loads the input as an image file with the CPro loader, as the engine does.
#include "disk/pro.h"
#include "file/memfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemFile file(data, int64_t(size));
    CPro disk;
    disk.LoadFile(file, "/fuzz/image", 0, 0);
    return 0;
}
