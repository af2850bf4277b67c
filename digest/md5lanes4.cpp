// Four MD5 runs side by side in SSE2 registers, which every x86-64 CPU has.
#include "digest/md5lanes.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// No rotation, round function or one-lane limit is defined here, so the shared body supplies its
// own: rotations from two shifts, and a limit of 2 runs.
#define VEC __m128i
#define LANES 4
#define V_ADD _mm_add_epi32
#define V_XOR _mm_xor_si128
#define V_AND _mm_and_si128
// Inverts its first operand, as the body's G function needs to pick y where z is 0.
#define V_ANDNOT _mm_andnot_si128
#define V_OR _mm_or_si128
#define V_SET1 _mm_set1_epi32
#define V_CONST(t) _mm_set1_epi32(int(t))
#define V_SLLI _mm_slli_epi32
#define V_SRLI _mm_srli_epi32
// Needs 16-byte alignment, which the body's alignas(64) state rows of four words keep.
#define V_LOAD(s) _mm_load_si128(reinterpret_cast<const __m128i*>(s))
#define V_STORE(s, v) _mm_store_si128(reinterpret_cast<__m128i*>(s), (v))

// Four words of each lane, turned so that w[i] holds word i of every lane.
inline void LoadWords(const uint8_t* const p[4], __m128i w[16])
{
    // Pass g turns bytes 16g to 16g + 15 of each lane, so g = 2 yields w[8] to w[11]. Loads are
    // unaligned because callers' data may start anywhere.
    for (int g = 0; g < 4; g++) {
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + 16 * g));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + 16 * g));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[2] + 16 * g));
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[3] + 16 * g));
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
        const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
        // t0 is r0[0] r1[0] r0[1] r1[1] and t1 the same of r2 and r3, so their low halves join as
        // word 0 of lanes 0 to 3.
        w[4 * g + 0] = _mm_unpacklo_epi64(t0, t1);
        w[4 * g + 1] = _mm_unpackhi_epi64(t0, t1);
        w[4 * g + 2] = _mm_unpacklo_epi64(t2, t3);
        w[4 * g + 3] = _mm_unpackhi_epi64(t2, t3);
    }
}
#define V_LOAD_WORDS LoadWords

#include "digest/md5lanes_body.h"

} // namespace

bool Md5Lanes4(Md5Job* jobs, int count)
{
    // Count may exceed 4, since a lane that finishes takes the next job; zero jobs still returns
    // true.
    RunLanes(jobs, count);
    return true;
}

#else

bool Md5Lanes4(Md5Job*, int) { return false; }

#endif
