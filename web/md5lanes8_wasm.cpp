// Eight MD5 runs side by side in the browser build, which has 128-bit
// vectors only: two sets of four lanes whose steps interleave, so that one
// set's chain of dependent steps leaves the vector units to the other. Takes
// the place of digest/md5lanes8.cpp (AVX2) there; the two-sets-of-eight
// form is not made.
#include "digest/md5lanes.h"

#include <cstring>
#include <wasm_simd128.h>

namespace {

// The sixteen words of four lanes, turned so that w[i] holds word i of each.
inline void TurnFour(const uint8_t* const p[4], v128_t w[16])
{
    for (int g = 0; g < 4; g++) {
        const v128_t r0 = wasm_v128_load(p[0] + 16 * g), r1 = wasm_v128_load(p[1] + 16 * g);
        const v128_t r2 = wasm_v128_load(p[2] + 16 * g), r3 = wasm_v128_load(p[3] + 16 * g);
        const v128_t t0 = wasm_i32x4_shuffle(r0, r1, 0, 4, 1, 5), t1 = wasm_i32x4_shuffle(r2, r3, 0, 4, 1, 5);
        const v128_t t2 = wasm_i32x4_shuffle(r0, r1, 2, 6, 3, 7), t3 = wasm_i32x4_shuffle(r2, r3, 2, 6, 3, 7);
        w[4 * g + 0] = wasm_i32x4_shuffle(t0, t1, 0, 1, 4, 5);
        w[4 * g + 1] = wasm_i32x4_shuffle(t0, t1, 2, 3, 6, 7);
        w[4 * g + 2] = wasm_i32x4_shuffle(t2, t3, 0, 1, 4, 5);
        w[4 * g + 3] = wasm_i32x4_shuffle(t2, t3, 2, 3, 6, 7);
    }
}

#define PAIR_HALF v128_t
#define PAIR_HALF_LANES 4
#define PAIR_ADD wasm_i32x4_add
#define PAIR_XOR wasm_v128_xor
#define PAIR_AND wasm_v128_and
#define PAIR_ANDNOT(a, b) wasm_v128_andnot((b), (a)) // wasm_v128_andnot(x, y) is x & ~y
#define PAIR_OR wasm_v128_or
#define PAIR_SET1 wasm_i32x4_splat
#define PAIR_LOAD(s) wasm_v128_load(s)
#define PAIR_STORE(s, v) wasm_v128_store((s), (v))
#define PAIR_LOAD_WORDS TurnFour
#include "digest/md5lanes_pair.h"
inline Pair PairSlli(Pair a, int s) { return {wasm_i32x4_shl(a.Lo, s), wasm_i32x4_shl(a.Hi, s)}; }
inline Pair PairSrli(Pair a, int s) { return {wasm_u32x4_shr(a.Lo, s), wasm_u32x4_shr(a.Hi, s)}; }

#define LANES 8
#define V_SLLI PairSlli
#define V_SRLI PairSrli
#define V_KEEP(v) ((void)0)

#include "digest/md5lanes_body.h"

} // namespace

bool Md5Lanes8(Md5Job* jobs, int count)
{
    RunLanes(jobs, count);
    return true;
}

bool Md5Lanes8x2(Md5Job*, int) { return false; }
bool Md5BlocksLanes8(uint32_t* const[], const uint8_t* const[], int, size_t) { return false; }
