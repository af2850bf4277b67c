// Loads the input as an image file with the CXfd loader, as the engine does.
#include "disk/xfd.h"
#include "file/memfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMemFile file(data, int64_t(size));
    CXfd disk;
    disk.LoadFile(file, "/fuzz/image", 1, 1);
    return 0;
}
