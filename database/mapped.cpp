// The mapping behind MappedBytes: private and read-only, read front to back
// by its one user, unmapped when the view goes.
#include "database/mapped.h"

#include <sys/mman.h>

MappedBytes::~MappedBytes()
{
    if (Base)
        munmap(Base, Length);
}

bool MappedBytes::Map(int descriptor, uint64_t length)
{
    if (Base || descriptor < 0 || length == 0 || length > SIZE_MAX)
        return false;
    void* base = mmap(nullptr, size_t(length), PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
    if (base == MAP_FAILED)
        return false;
    madvise(base, size_t(length), MADV_SEQUENTIAL);
    Base = base;
    Length = size_t(length);
    return true;
}
