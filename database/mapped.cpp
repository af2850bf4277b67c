// The mapping behind MappedBytes: private and read-only, read front to back
// by its one user (or, asked so, a few pages here and there), unmapped when
// the view goes.
#include "database/mapped.h"

#include <sys/mman.h>

MappedBytes::~MappedBytes()
{
    if (Base)
        munmap(Base, Length);
}

bool MappedBytes::Map(int descriptor, uint64_t length, bool scattered)
{
    if (Base || descriptor < 0 || length == 0 || length > SIZE_MAX)
        return false;
    void* base = mmap(nullptr, size_t(length), PROT_READ,
                      MAP_PRIVATE | (scattered ? 0 : MAP_POPULATE), descriptor, 0);
    if (base == MAP_FAILED)
        return false;
    madvise(base, size_t(length), scattered ? MADV_RANDOM : MADV_SEQUENTIAL);
    Base = base;
    Length = size_t(length);
    return true;
}
