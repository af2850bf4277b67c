// Eight MD5 runs side by side in AVX2 registers. This file alone is built
// with AVX2 allowed; it is only entered when the CPU reports AVX2.
#include "digest/md5lanes.h"

#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

#define VEC __m256i
#define LANES 8
#define V_ADD _mm256_add_epi32
#define V_XOR _mm256_xor_si256
#define V_AND _mm256_and_si256
#define V_ANDNOT _mm256_andnot_si256
#define V_OR _mm256_or_si256
#define V_SET1 _mm256_set1_epi32
// Broadcast straight from the table: a load, not three instructions.
#define V_CONST(t) _mm256_castps_si256(_mm256_broadcast_ss(reinterpret_cast<const float*>(&(t))))
#define V_SLLI _mm256_slli_epi32
#define V_SRLI _mm256_srli_epi32
#define V_LOAD(s) _mm256_load_si256(reinterpret_cast<const __m256i*>(s))
#define V_STORE(s, v) _mm256_store_si256(reinterpret_cast<__m256i*>(s), (v))

// Eight words of each lane at a time, turned so that w[i] holds word i of
// every lane (an 8x8 transpose of 32-bit words).
inline void LoadWords(const uint8_t* const p[8], __m256i w[16])
{
    for (int h = 0; h < 2; h++) {
        __m256i r[8];
        for (int l = 0; l < 8; l++)
            r[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[l] + 32 * h));
        const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
        const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
        const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
        const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
        const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
        __m256i* o = w + 8 * h;
        o[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
        o[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
        o[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
        o[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
        o[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
        o[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
        o[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
        o[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
    }
}
#define V_LOAD_WORDS LoadWords

#include "digest/md5lanes_body.h"

// Sixteen lanes as two sets of eight whose steps interleave: one set's chain
// of dependent steps leaves most of the vector units idle, two fill them.
#define PAIR_HALF __m256i
#define PAIR_HALF_LANES 8
#define PAIR_ADD _mm256_add_epi32
#define PAIR_XOR _mm256_xor_si256
#define PAIR_AND _mm256_and_si256
#define PAIR_ANDNOT _mm256_andnot_si256
#define PAIR_OR _mm256_or_si256
#define PAIR_SET1 _mm256_set1_epi32
#define PAIR_LOAD(s) _mm256_load_si256(reinterpret_cast<const __m256i*>(s))
#define PAIR_STORE(s, v) _mm256_store_si256(reinterpret_cast<__m256i*>(s), (v))
#define PAIR_LOAD_WORDS LoadWords
#include "digest/md5lanes_pair.h"
template <int S> Pair PairSlli(Pair a)
{
    return {_mm256_slli_epi32(a.Lo, S), _mm256_slli_epi32(a.Hi, S)};
}
template <int S> Pair PairSrli(Pair a)
{
    return {_mm256_srli_epi32(a.Lo, S), _mm256_srli_epi32(a.Hi, S)};
}

#define LANES 16
#define V_SLLI(a, s) PairSlli<(s)>(a)
#define V_SRLI(a, s) PairSrli<(s)>(a)
#define V_KEEP(v) __asm__("" : "+x"((v).Lo), "+x"((v).Hi))

namespace twice {
#include "digest/md5lanes_body.h"
} // namespace twice

} // namespace

bool Md5Lanes8(Md5Job* jobs, int count)
{
    if (!Md5HaveAvx2())
        return false;
    RunLanes(jobs, count);
    return true;
}

bool Md5BlocksLanes8(uint32_t* const states[], const uint8_t* const data[], int count,
                     size_t blocks)
{
    if (!Md5HaveAvx2() || count > 8)
        return false;
    BlocksLanes(states, data, count, blocks);
    return true;
}

bool Md5Lanes8x2(Md5Job* jobs, int count)
{
    if (!Md5HaveAvx2())
        return false;
    twice::RunLanes(jobs, count);
    return true;
}

#else

bool Md5Lanes8(Md5Job*, int) { return false; }
bool Md5Lanes8x2(Md5Job*, int) { return false; }
bool Md5BlocksLanes8(uint32_t* const[], const uint8_t* const[], int, size_t) { return false; }

#endif
