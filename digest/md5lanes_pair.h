// Two sets of lanes of one vector width whose steps interleave, made from
// that width's operations. The including file defines PAIR_HALF (its
// vector type), PAIR_HALF_LANES, PAIR_ADD, PAIR_XOR, PAIR_AND, PAIR_ANDNOT
// ((~a) & b, as the body takes it), PAIR_OR, PAIR_SET1, PAIR_LOAD(s),
// PAIR_STORE(s, v) and PAIR_LOAD_WORDS (its turn of the words), then
// includes this inside its anonymous namespace: Pair, its operations and
// the body's names for them (VEC, V_ADD ... V_LOAD_WORDS) follow, and the
// PAIR_ names are undefined. LANES, the shifts or rotation, the round
// functions and V_KEEP stay the including file's, before it includes the
// lane body. As in the body, nothing here may be an inline function shared
// with other files: each includer is compiled for its own instructions.

struct Pair {
    PAIR_HALF Lo, Hi;
};
#define MD5_PAIR_OP(name, op)                                                                      \
    inline Pair name(Pair a, Pair b) { return {op(a.Lo, b.Lo), op(a.Hi, b.Hi)}; }
MD5_PAIR_OP(PairAdd, PAIR_ADD)
MD5_PAIR_OP(PairXor, PAIR_XOR)
MD5_PAIR_OP(PairAnd, PAIR_AND)
MD5_PAIR_OP(PairAndNot, PAIR_ANDNOT)
MD5_PAIR_OP(PairOr, PAIR_OR)
#undef MD5_PAIR_OP
inline Pair PairSet1(int v)
{
    const PAIR_HALF x = PAIR_SET1(v);
    return {x, x};
}
inline Pair PairLoad(const uint32_t* s) { return {PAIR_LOAD(s), PAIR_LOAD(s + PAIR_HALF_LANES)}; }
inline void PairStore(uint32_t* s, Pair v)
{
    PAIR_STORE(s, v.Lo);
    PAIR_STORE(s + PAIR_HALF_LANES, v.Hi);
}
inline void PairLoadWords(const uint8_t* const p[2 * PAIR_HALF_LANES], Pair w[16])
{
    PAIR_HALF lo[16], hi[16];
    PAIR_LOAD_WORDS(p, lo);
    PAIR_LOAD_WORDS(p + PAIR_HALF_LANES, hi);
    for (int i = 0; i < 16; i++)
        w[i] = {lo[i], hi[i]};
}

#define VEC Pair
#define V_ADD PairAdd
#define V_XOR PairXor
#define V_AND PairAnd
#define V_ANDNOT PairAndNot
#define V_OR PairOr
#define V_SET1 PairSet1
#define V_CONST(t) PairSet1(int(t))
#define V_LOAD PairLoad
#define V_STORE PairStore
#define V_LOAD_WORDS PairLoadWords

#undef PAIR_HALF
#undef PAIR_HALF_LANES
#undef PAIR_ADD
#undef PAIR_XOR
#undef PAIR_AND
#undef PAIR_ANDNOT
#undef PAIR_OR
#undef PAIR_SET1
#undef PAIR_LOAD
#undef PAIR_STORE
#undef PAIR_LOAD_WORDS
