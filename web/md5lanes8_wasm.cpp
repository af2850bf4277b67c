// Eight MD5 runs side by side in the browser build, which has 128-bit
// vectors only: two sets of four lanes whose steps interleave, so that one
// set's chain of dependent steps leaves the vector units to the other. Takes
// the place of digest/md5lanes8.cpp (AVX2) there; the two-sets-of-eight
// form is not made.
#include "digest/md5lanes.h"

#include <cstring>
#include <wasm_simd128.h>

namespace {

struct Pair {
    v128_t Lo, Hi;
};

inline Pair PairAdd(Pair a, Pair b) { return {wasm_i32x4_add(a.Lo, b.Lo), wasm_i32x4_add(a.Hi, b.Hi)}; }
inline Pair PairXor(Pair a, Pair b) { return {wasm_v128_xor(a.Lo, b.Lo), wasm_v128_xor(a.Hi, b.Hi)}; }
inline Pair PairAnd(Pair a, Pair b) { return {wasm_v128_and(a.Lo, b.Lo), wasm_v128_and(a.Hi, b.Hi)}; }
inline Pair PairOr(Pair a, Pair b) { return {wasm_v128_or(a.Lo, b.Lo), wasm_v128_or(a.Hi, b.Hi)}; }
// (~a) & b, as the body's round functions take it.
inline Pair PairAndNot(Pair a, Pair b)
{
    return {wasm_v128_andnot(b.Lo, a.Lo), wasm_v128_andnot(b.Hi, a.Hi)};
}
inline Pair PairSet1(int v)
{
    const v128_t x = wasm_i32x4_splat(v);
    return {x, x};
}
inline Pair PairSlli(Pair a, int s) { return {wasm_i32x4_shl(a.Lo, s), wasm_i32x4_shl(a.Hi, s)}; }
inline Pair PairSrli(Pair a, int s) { return {wasm_u32x4_shr(a.Lo, s), wasm_u32x4_shr(a.Hi, s)}; }
inline Pair PairLoad(const uint32_t* s) { return {wasm_v128_load(s), wasm_v128_load(s + 4)}; }
inline void PairStore(uint32_t* s, Pair v)
{
    wasm_v128_store(s, v.Lo);
    wasm_v128_store(s + 4, v.Hi);
}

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

inline void PairLoadWords(const uint8_t* const p[8], Pair w[16])
{
    v128_t lo[16], hi[16];
    TurnFour(p, lo);
    TurnFour(p + 4, hi);
    for (int i = 0; i < 16; i++)
        w[i] = {lo[i], hi[i]};
}

#define VEC Pair
#define LANES 8
#define V_ADD PairAdd
#define V_XOR PairXor
#define V_AND PairAnd
#define V_ANDNOT PairAndNot
#define V_OR PairOr
#define V_SET1 PairSet1
#define V_CONST(t) PairSet1(int(t))
#define V_SLLI PairSlli
#define V_SRLI PairSrli
#define V_LOAD PairLoad
#define V_STORE PairStore
#define V_LOAD_WORDS PairLoadWords
#define V_KEEP(v) ((void)0)

#include "digest/md5lanes_body.h"

} // namespace

bool Md5Lanes8(Md5Job* jobs, int count)
{
    RunLanes(jobs, count);
    return true;
}

bool Md5Lanes8x2(Md5Job*, int) { return false; }
