#include "digest/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>
#include <zlib.h>

namespace {

uint32_t Reference(uint32_t crc, const std::vector<uint8_t>& bytes)
{
    if (bytes.empty())
        return crc; // zlib gives 0 for no buffer at all
    return uint32_t(crc32(crc, bytes.data(), uInt(bytes.size())));
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

// Around the 16- and 64-byte steps of the folding and the sizes of real runs.
const size_t kLengths[] = {0, 1, 3, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 191, 255,
                           256, 1000, 4096, 65536, 92160, 92176, (1 << 20) + 7};

TEST(Crc32, EqualsZlibForEveryLengthAndStart)
{
    for (size_t n : kLengths) {
        const std::vector<uint8_t> bytes = Noise(n, uint32_t(n));
        for (uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
            EXPECT_EQ(Crc32(start, bytes.data(), n), Reference(start, bytes)) << n << " " << start;
            EXPECT_EQ(Crc32Sparse(start, bytes.data(), n), Reference(start, bytes)) << n;
        }
        // Unaligned starts reach the folding with every offset.
        if (n > 8) {
            std::vector<uint8_t> tail(bytes.begin() + 5, bytes.end());
            EXPECT_EQ(Crc32(7, bytes.data() + 5, n - 5), Reference(7, tail)) << n;
        }
    }
}

TEST(Crc32, ZerosAreCountedNotRead)
{
    for (uint64_t n : {0ull, 1ull, 7ull, 64ull, 1000ull, 65536ull, 3000000ull}) {
        const std::vector<uint8_t> zeros(n, 0);
        for (uint32_t start : {0u, 0xDEADBEEFu})
            EXPECT_EQ(Crc32Zeros(start, n), Reference(start, zeros)) << n;
    }
}

// Memory images and disks: zeros before, between and after the data, runs
// shorter and longer than what is counted, nothing but zeros.
TEST(Crc32, SparseRunsEqualTheDenseCrc)
{
    struct Case {
        size_t Length;
        std::vector<std::pair<size_t, size_t>> Data; // (offset, length) of non-zero stretches
    };
    const Case cases[] = {
        {65536, {}},
        {65536, {{0x2000, 300}}},
        {65536, {{0, 10}, {0x2E0, 6}, {0xA000, 4000}, {65530, 6}}},
        {65536, {{100, 200}, {700, 100}, {1100, 900}}},
        {92176, {{0, 16}, {16 + 128 * 359, 128 * 9}}},
        {1000, {{999, 1}}},
        {700, {{0, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.Length, 0);
        for (const auto& d : c.Data) {
            const std::vector<uint8_t> noise = Noise(d.second, uint32_t(d.first));
            for (size_t i = 0; i < d.second; i++)
                bytes[d.first + i] = noise[i] | 1;
        }
        EXPECT_EQ(Crc32Sparse(0, bytes.data(), bytes.size()), Reference(0, bytes)) << c.Length;
        EXPECT_EQ(Crc32Sparse(0xABCDEF01u, bytes.data(), bytes.size()), Reference(0xABCDEF01u, bytes));
    }
}

} // namespace
