// A read-only view of a file's bytes mapped into memory: the host's cached
// pages are used in place, so a big file costs neither a copy nor fresh
// memory. Used for the database on load and for the compiler's inputs.
#pragma once
#include <cstddef>
#include <cstdint>

class MappedBytes {
public:
    MappedBytes() {}
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // Maps the first `length` bytes of the open file. False when the host
    // cannot map it (nothing to map, a pipe, a file system without mapping):
    // the caller then reads the file instead. `scattered`: only a few pages
    // will be read, here and there; each is read when first touched.
    bool Map(int descriptor, uint64_t length, bool scattered = false);
    const uint8_t* Data() const { return static_cast<const uint8_t*>(Base); }

private:
    void* Base = nullptr;
    size_t Length = 0;
};
