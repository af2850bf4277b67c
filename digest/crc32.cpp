#include "digest/crc32.h"

#include <cstring>
#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VORN_CRC_X86 1
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kPoly = 0xEDB88320; // reflected, as zlib's

// a(x) * b(x) modulo the polynomial, both reflected (bit 31 is x^0).
constexpr uint32_t MultModP(uint32_t a, uint32_t b)
{
    uint32_t m = uint32_t(1) << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0)
                break;
        }
        m >>= 1;
        b = b & 1 ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

// x^(8 * d * 16^k) modulo the polynomial, for each hexadecimal digit d of a
// byte count at each place k: what a register is multiplied by when that
// many zero bytes pass through it, a count taken in at most one step a digit.
struct ZeroTable {
    uint32_t Power[16][16] = {};
    ZeroTable()
    {
        uint32_t base = uint32_t(1) << 23; // x^8: one zero byte
        for (int k = 0; k < 16; k++) {
            Power[k][0] = uint32_t(1) << 31; // x^0
            for (int d = 1; d < 16; d++)
                Power[k][d] = MultModP(Power[k][d - 1], base);
            base = MultModP(Power[k][15], base); // x^(8 * 16^(k+1))
        }
    }
};

uint32_t ZeroBytesOperator(uint64_t bytes)
{
    static const ZeroTable table;
    uint32_t p = uint32_t(1) << 31; // x^0
    for (int k = 0; bytes; k++, bytes >>= 4)
        if (bytes & 15)
            p = MultModP(table.Power[k][bytes & 15], p);
    return p;
}

uint32_t ZlibCrc32(uint32_t crc, const uint8_t* p, size_t length)
{
    uLong c = crc;
    while (length > 0) {
        const uInt step = length > (uInt(1) << 30) ? uInt(1) << 30 : uInt(length);
        c = crc32(c, p, step);
        p += step;
        length -= step;
    }
    return uint32_t(c);
}

// A block of kBlock bytes of zeros.
constexpr size_t kBlock = 256;

bool ZeroBlockPlain(const uint8_t* p)
{
    uint64_t w[kBlock / 8];
    std::memcpy(w, p, sizeof w);
    uint64_t any = 0;
    for (uint64_t v : w)
        any |= v;
    return any == 0;
}

#if VORN_CRC_X86
// Carry-less multiplication folds 64 bytes at a time into four 128-bit
// remainders (by the constants below), then into one; the CRC of those last 16 bytes,
// taken with a zero register, is the CRC of all that was folded into them.
#define VORN_CLMUL __attribute__((target("pclmul,sse4.1")))
#define VORN_AVX2 __attribute__((target("avx2")))

VORN_CLMUL inline __m128i Load16(const uint8_t* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

VORN_CLMUL inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The folding constants: x^(D+32) and x^(D-32) modulo the polynomial,
// reflected and shifted by one, for a fold over D bits.
constexpr long long kBy128[2] = {0x1751997d0, 0x0ccaa009e};
constexpr long long kBy512[2] = {0x154442bd4, 0x1c6e41596};
constexpr long long kBy2048[2] = {0x11542778a, 0x1322d1430};

// The last whole 16-byte blocks folded into `x`, then the CRC of x taken with
// a zero register and carried on over the bytes left.
VORN_CLMUL uint32_t FinishFolded(__m128i x, const uint8_t* p, size_t length)
{
    const __m128i by1 = _mm_set_epi64x(kBy128[1], kBy128[0]);
    for (; length >= 16; p += 16, length -= 16)
        x = Fold(x, by1, Load16(p));
    uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    return ZlibCrc32(ZlibCrc32(0xFFFFFFFFu, rest, 16), p, length);
}

VORN_CLMUL uint32_t FoldedCrc32(uint32_t crc, const uint8_t* p, size_t length)
{
    const __m128i by4 = _mm_set_epi64x(kBy512[1], kBy512[0]);
    const __m128i by1 = _mm_set_epi64x(kBy128[1], kBy128[0]);
    __m128i x0 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(int(~crc)));
    __m128i x1 = Load16(p + 16), x2 = Load16(p + 32), x3 = Load16(p + 48);
    p += 64;
    length -= 64;
    for (; length >= 64; p += 64, length -= 64) {
        x0 = Fold(x0, by4, Load16(p));
        x1 = Fold(x1, by4, Load16(p + 16));
        x2 = Fold(x2, by4, Load16(p + 32));
        x3 = Fold(x3, by4, Load16(p + 48));
    }
    return FinishFolded(Fold(Fold(Fold(x0, by1, x1), by1, x2), by1, x3), p, length);
}

#define VORN_CLMUL512 __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))
// GCC's AVX-512 broadcasts and extracts start from an undefined vector it
// then takes for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

VORN_CLMUL512 inline __m512i Fold64(__m512i x, __m512i k, __m512i next)
{
    return _mm512_xor_si512(
        _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11)),
        next);
}

VORN_CLMUL512 inline __m512i Load64(const uint8_t* at)
{
    return _mm512_loadu_si512(at);
}

// The same folding four 512-bit remainders 256 bytes at a time, where the
// CPU multiplies in all four lanes of a vector at once; then down to one
// vector and one lane.
VORN_CLMUL512 uint32_t FoldedCrc32Wide(uint32_t crc, const uint8_t* p, size_t length)
{
    const __m512i by16 = _mm512_broadcast_i32x4(_mm_set_epi64x(kBy2048[1], kBy2048[0]));
    const __m512i by4 = _mm512_broadcast_i32x4(_mm_set_epi64x(kBy512[1], kBy512[0]));
    const __m128i by1 = _mm_set_epi64x(kBy128[1], kBy128[0]);
    __m512i z0 = _mm512_xor_si512(Load64(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(~crc))));
    __m512i z1 = Load64(p + 64), z2 = Load64(p + 128), z3 = Load64(p + 192);
    p += 256;
    length -= 256;
    for (; length >= 256; p += 256, length -= 256) {
        z0 = Fold64(z0, by16, Load64(p));
        z1 = Fold64(z1, by16, Load64(p + 64));
        z2 = Fold64(z2, by16, Load64(p + 128));
        z3 = Fold64(z3, by16, Load64(p + 192));
    }
    z0 = Fold64(Fold64(Fold64(z0, by4, z1), by4, z2), by4, z3);
    for (; length >= 64; p += 64, length -= 64)
        z0 = Fold64(z0, by4, Load64(p));
    __m128i x = _mm512_castsi512_si128(z0);
    x = Fold(x, by1, _mm512_extracti32x4_epi32(z0, 1));
    x = Fold(x, by1, _mm512_extracti32x4_epi32(z0, 2));
    x = Fold(x, by1, _mm512_extracti32x4_epi32(z0, 3));
    return FinishFolded(x, p, length);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

VORN_AVX2 inline __m256i Load32(const uint8_t* at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

VORN_AVX2 bool ZeroBlockAvx2(const uint8_t* p)
{
    __m256i any = _mm256_or_si256(_mm256_or_si256(Load32(p), Load32(p + 32)),
                                  _mm256_or_si256(Load32(p + 64), Load32(p + 96)));
    any = _mm256_or_si256(any, _mm256_or_si256(_mm256_or_si256(Load32(p + 128), Load32(p + 160)),
                                               _mm256_or_si256(Load32(p + 192), Load32(p + 224))));
    return _mm256_testz_si256(any, any);
}

// What the CPU has, asked once at the first use (not while the program's
// statics are made, which may come before the CPU's features are known).
struct Features {
    bool Clmul, Avx2, Clmul512;
    Features()
    {
        __builtin_cpu_init();
        Clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
        Avx2 = __builtin_cpu_supports("avx2");
        Clmul512 = Clmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    }
};

const Features& Cpu()
{
    static const Features features;
    return features;
}
#endif

bool ZeroBlock(const uint8_t* p)
{
#if VORN_CRC_X86
    if (Cpu().Avx2)
        return ZeroBlockAvx2(p);
#endif
    return ZeroBlockPlain(p);
}

} // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
#if VORN_CRC_X86
    if (Cpu().Clmul512 && length >= 256)
        return FoldedCrc32Wide(crc, p, length);
    if (Cpu().Clmul && length >= 64)
        return FoldedCrc32(crc, p, length);
#endif
    return ZlibCrc32(crc, p, length);
}

uint32_t Crc32Zeros(uint32_t crc, uint64_t count)
{
    // The register holds the complement of the CRC; zero bytes multiply it.
    if (count == 0)
        return crc;
    return MultModP(ZeroBytesOperator(count), ~crc) ^ 0xFFFFFFFFu;
}

uint32_t Crc32Sparse(uint32_t crc, const uint8_t* data, size_t length)
{
#if VORN_CRC_X86
    // The widest folding reads faster than zeros are looked for.
    if (Cpu().Clmul512)
        return Crc32(crc, data, length);
#endif
    // Stretches shorter than this cost less read than counted.
    constexpr size_t kWorthCounting = 512;
    size_t at = 0, dense = 0; // [dense, at): bytes not yet taken in
    while (at + kBlock <= length) {
        if (!ZeroBlock(data + at)) {
            at += kBlock;
            continue;
        }
        size_t end = at + kBlock;
        while (end + kBlock <= length && ZeroBlock(data + end))
            end += kBlock;
        if (end - at >= kWorthCounting) {
            crc = Crc32(crc, data + dense, at - dense);
            crc = Crc32Zeros(crc, end - at);
            dense = end;
        }
        at = end;
    }
    return Crc32(crc, data + dense, length - dense);
}
