// The other forms of a file (every loader, the standard ATR form, the memory
// image, the CAR ROM) and the standard ATR form of any sector store.
#include "engine/car.h"
#include "engine/forms.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FormsOf(data, int64_t(size), "/fuzz/FORMS.ATR");
    FuzzDisk disk;
    StandardAtr form;
    if (DiskFromInput(data, size, disk) && MakeStandardAtr(disk, form)) {
        uint8_t digest[16];
        DigestStandardAtr(disk, form, digest);
        StandardAtrEquals(disk, form, data, int64_t(size));
    }
    IsExactCar(data, int64_t(size), int64_t(size));
    for (uint32_t type : CarTypesOfSize(int64_t(size))) {
        uint8_t header[kCarHeaderBytes];
        MakeCarHeader(type, CarChecksum(data, int64_t(size)), header);
    }
    return 0;
}
