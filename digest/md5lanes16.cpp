// Sixteen MD5 runs side by side in AVX-512 registers, where one instruction
// rotates and one computes each round function. This file alone is built
// with AVX-512 allowed; it is only entered when the CPU reports it.
#include "digest/md5lanes.h"

#include <cstring>

#if defined(__AVX512F__)
#include <immintrin.h>

namespace {

#define VEC __m512i
#define LANES 16
#define V_ADD _mm512_add_epi32
#define V_XOR _mm512_xor_si512
#define V_AND _mm512_and_si512
#define V_ANDNOT _mm512_andnot_si512
#define V_OR _mm512_or_si512
#define V_SET1 _mm512_set1_epi32
#define V_CONST(t) _mm512_set1_epi32(int(t))
#define V_SLLI _mm512_slli_epi32
#define V_SRLI _mm512_srli_epi32
#define V_ROTL _mm512_rol_epi32
#define V_ONE_LANE_RUNS 1
#define V_LOAD(s) _mm512_load_si512(s)
#define V_STORE(s, v) _mm512_store_si512((s), (v))
// The round functions as truth tables of (x, y, z): x ? y : z, z ? x : y,
// x ^ y ^ z and y ^ (x | ~z).
#define MD5V_F(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0xCA)
#define MD5V_G(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0xE4)
#define MD5V_H(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0x96)
#define MD5V_I(x, y, z) _mm512_ternarylogic_epi32((x), (y), (z), 0x39)

// Sixteen words of each lane, turned so that w[i] holds word i of every lane:
// 4x4 turns inside each 128-bit part of four rows at a time, then the parts
// of those groups gathered in two rounds of part shuffles.
inline void LoadWords(const uint8_t* const p[16], __m512i w[16])
{
    __m512i u[16];
    for (int g = 0; g < 4; g++) {
        const __m512i a = _mm512_loadu_si512(p[4 * g]), b = _mm512_loadu_si512(p[4 * g + 1]);
        const __m512i c = _mm512_loadu_si512(p[4 * g + 2]), d = _mm512_loadu_si512(p[4 * g + 3]);
        const __m512i t0 = _mm512_unpacklo_epi32(a, b), t1 = _mm512_unpackhi_epi32(a, b);
        const __m512i t2 = _mm512_unpacklo_epi32(c, d), t3 = _mm512_unpackhi_epi32(c, d);
        u[4 * g + 0] = _mm512_unpacklo_epi64(t0, t2);
        u[4 * g + 1] = _mm512_unpackhi_epi64(t0, t2);
        u[4 * g + 2] = _mm512_unpacklo_epi64(t1, t3);
        u[4 * g + 3] = _mm512_unpackhi_epi64(t1, t3);
    }
    // u[4g + k], part j, holds word 4j + k of rows 4g to 4g + 3.
    for (int k = 0; k < 4; k++) {
        const __m512i x0 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x88);
        const __m512i x1 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xDD);
        const __m512i y0 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x88);
        const __m512i y1 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xDD);
        w[k] = _mm512_shuffle_i32x4(x0, y0, 0x88);
        w[4 + k] = _mm512_shuffle_i32x4(x1, y1, 0x88);
        w[8 + k] = _mm512_shuffle_i32x4(x0, y0, 0xDD);
        w[12 + k] = _mm512_shuffle_i32x4(x1, y1, 0xDD);
    }
}
#define V_LOAD_WORDS LoadWords

#include "digest/md5lanes_body.h"

// Thirty-two lanes as two sets of sixteen whose steps interleave: each step
// is a chain of four dependent instructions, which one set leaves waiting
// on one another while the vector units have room for the other set's.
#define PAIR_HALF __m512i
#define PAIR_HALF_LANES 16
#define PAIR_ADD _mm512_add_epi32
#define PAIR_XOR _mm512_xor_si512
#define PAIR_AND _mm512_and_si512
#define PAIR_ANDNOT _mm512_andnot_si512
#define PAIR_OR _mm512_or_si512
#define PAIR_SET1 _mm512_set1_epi32
#define PAIR_LOAD(s) _mm512_load_si512(s)
#define PAIR_STORE(s, v) _mm512_store_si512((s), (v))
#define PAIR_LOAD_WORDS LoadWords
#include "digest/md5lanes_pair.h"
template <int S> Pair PairRotl(Pair a)
{
    return {_mm512_rol_epi32(a.Lo, S), _mm512_rol_epi32(a.Hi, S)};
}
template <int T> Pair PairLogic(Pair x, Pair y, Pair z)
{
    return {_mm512_ternarylogic_epi32(x.Lo, y.Lo, z.Lo, T),
            _mm512_ternarylogic_epi32(x.Hi, y.Hi, z.Hi, T)};
}

#define LANES 32
#define V_ROTL(a, s) PairRotl<(s)>(a)
#define V_KEEP(v) __asm__("" : "+v"((v).Lo), "+v"((v).Hi))
#define MD5V_F(x, y, z) PairLogic<0xCA>((x), (y), (z))
#define MD5V_G(x, y, z) PairLogic<0xE4>((x), (y), (z))
#define MD5V_H(x, y, z) PairLogic<0x96>((x), (y), (z))
#define MD5V_I(x, y, z) PairLogic<0x39>((x), (y), (z))

namespace twice {
#include "digest/md5lanes_body.h"
} // namespace twice

} // namespace

bool Md5Lanes16(Md5Job* jobs, int count)
{
    if (!Md5HaveAvx512())
        return false;
    RunLanes(jobs, count);
    return true;
}

bool Md5BlocksLanes16(uint32_t* const states[], const uint8_t* const data[], int count,
                      size_t blocks)
{
    if (!Md5HaveAvx512() || count > 16)
        return false;
    BlocksLanes(states, data, count, blocks);
    return true;
}

bool Md5Lanes16x2(Md5Job* jobs, int count)
{
    if (!Md5HaveAvx512())
        return false;
    twice::RunLanes(jobs, count);
    return true;
}

#else

bool Md5Lanes16(Md5Job*, int) { return false; }
bool Md5Lanes16x2(Md5Job*, int) { return false; }
bool Md5BlocksLanes16(uint32_t* const[], const uint8_t* const[], int, size_t) { return false; }

#endif
