// CRC-32 (the one of zip, gzip and the collectors' DAT files). Where the
// database carries the CRC of its entries, a lookup makes this cheap check
// before the MD5 that names a thing (database/match.h).
#pragma once
#include <cstddef>
#include <cstdint>

// The CRC of the bytes before (`crc`, 0 for none) followed by `data`, as
// zlib's crc32 counts it.
uint32_t Crc32(uint32_t crc, const void* data, size_t length);

// The CRC of the bytes before followed by `count` zero bytes, without
// reading any: a few steps of arithmetic whatever the count.
uint32_t Crc32Zeros(uint32_t crc, uint64_t count);

// Crc32 of a run that may hold long stretches of zero bytes (a memory image
// of a binary load file, a disk with empty sectors): the stretches are
// counted, not read byte by byte (where the CPU folds the CRC fast enough,
// all is read: that is quicker than looking for the zeros).
uint32_t Crc32Sparse(uint32_t crc, const uint8_t* data, size_t length);
