// RFC 1321 MD5. The round functions use the forms that compile to the fewest
// instructions on current CPUs; whole 64-byte blocks are transformed straight
// from the caller's bytes.
#include "digest/md5.h"
#include "digest/md5lanes.h"

#include <algorithm>
#include <cstring>

namespace {

// c must lie in 1 to 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// MD5 reads its words low byte first: 01 02 03 04 is 0x04030201. The copy through memcpy allows
// data at any alignment.
inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// Picks bits of y where x is set and bits of z elsewhere, without needing the complement of x.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The sum equals an OR here: one term has bits only where z is set, the other only where it is
// clear, so nothing carries.
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One step: a = b + rotl(a + f(b, c, d) + x + t, s). It expands to two statements, so it cannot be
// the unbraced body of an if or a loop. Successive calls rename the registers (a, d, c, b) instead
// of moving their values.
#define MD5_STEP(f, a, b, c, d, x, t, s)                                                           \
    (a) += f((b), (c), (d)) + (x) + (t);                                                           \
    (a) = rotl((a), (s)) + (b)

// Carries `state` over `blocks` whole blocks and writes it back only at the end. It knows nothing
// of byte counts or padding, which are left to the callers; zero blocks leave the state as it was.
void Transform(uint32_t state[4], const uint8_t* data, size_t blocks)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    while (blocks--) {
        uint32_t x[16];
        for (int i = 0; i < 16; i++)
            x[i] = load32(data + 4 * i);
        const uint32_t sa = a, sb = b, sc = c, sd = d;

        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        // From here the words are taken out of order, step i of this round using word (5i + 1) mod
        // 16: 1, 6, 11, 0 and so on. The next round uses (3i + 5) mod 16, the last 7i mod 16.
        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        // The state from before the block is added in, and the sums are the starting state of the
        // next block.
        a += sa;
        b += sb;
        c += sc;
        d += sd;
        data += 64;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

} // namespace

namespace {

// Adds `bytes` to the bit count the padding ends with.
void CountBytes(Md5Context& ctx, uint64_t bytes)
{
    // The count is in bits, low half in Count[0]. 512 MB is 2^32 bits, which leaves Count[0]
    // unchanged and adds one to Count[1]. Beyond 64 bits it wraps, as MD5 defines its length
    // field.
    const uint64_t bits = (uint64_t(ctx.Count[1]) << 32 | ctx.Count[0]) + (bytes << 3);
    ctx.Count[0] = uint32_t(bits);
    ctx.Count[1] = uint32_t(bits >> 32);
}

} // namespace

void Md5Init(Md5Context& ctx)
{
    ctx.Count[0] = ctx.Count[1] = 0;
    ctx.State[0] = 0x67452301;
    ctx.State[1] = 0xefcdab89;
    ctx.State[2] = 0x98badcfe;
    ctx.State[3] = 0x10325476;
}

void Md5Update(Md5Context& ctx, const void* bytes, int64_t length)
{
    if (length <= 0)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    size_t len = size_t(length);
    // No separate fill level is kept: it follows from the bit count, so it must be read before
    // CountBytes. After 100 bytes the count is 800, and (800 >> 3) & 63 = 36 bytes wait in Buffer.
    size_t buffered = (ctx.Count[0] >> 3) & 63;
    CountBytes(ctx, len);

    if (buffered) {
        size_t room = 64 - buffered;
        // Only a strictly shorter input stops here. One that exactly fills the room is transformed
        // at once, so Buffer never holds a full block between calls.
        if (len < room) {
            std::memcpy(ctx.Buffer + buffered, in, len);
            return;
        }
        std::memcpy(ctx.Buffer + buffered, in, room);
        Transform(ctx.State, ctx.Buffer, 1);
        in += room;
        len -= room;
    }
    if (len >= 64) {
        Transform(ctx.State, in, len / 64);
        in += len & ~size_t(63);
        len &= 63;
    }
    // Any earlier partial block has been used up by now, so the rest starts at the front of
    // Buffer.
    if (len)
        std::memcpy(ctx.Buffer, in, len);
}

void Md5Final(Md5Context& ctx, uint8_t result[16])
{
    // The count is saved before the padding goes in, because Md5Update counts the padding as well.
    uint8_t bits[8];
    for (int i = 0; i < 4; i++) {
        bits[i] = uint8_t(ctx.Count[0] >> (8 * i));
        bits[4 + i] = uint8_t(ctx.Count[1] >> (8 * i));
    }
    static const uint8_t padding[64] = {0x80};
    size_t buffered = (ctx.Count[0] >> 3) & 63;
    // Pads up to 56 bytes of a block, leaving room for the 8 of the length. With 55 bytes buffered
    // one byte of padding is enough; with 56 it takes 64, running into another block; with none it
    // takes 56.
    size_t padLen = ((55 - buffered) & 63) + 1;
    Md5Update(ctx, padding, int64_t(padLen));
    // These eight bytes complete the block, so this call runs the last transform and State is
    // final after it.
    Md5Update(ctx, bits, 8);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            result[4 * i + j] = uint8_t(ctx.State[i] >> (8 * j));
}

namespace {

constexpr size_t kZeroTable = 2048; // blocks: the largest common disk, 128 KB

// State[k] is the MD5 state after k zero blocks from the start of a message. Row 0 must equal what
// Md5Init sets, since Md5 puts a row in place of that state. Each row continues the one before, so
// the whole table costs 2048 transforms.
struct ZeroStates {
    uint32_t State[kZeroTable + 1][4];
    ZeroStates()
    {
        static const uint8_t zero[64] = {};
        State[0][0] = 0x67452301u;
        State[0][1] = 0xefcdab89u;
        State[0][2] = 0x98badcfeu;
        State[0][3] = 0x10325476u;
        for (size_t k = 1; k <= kZeroTable; k++) {
            std::memcpy(State[k], State[k - 1], sizeof State[k]);
            Transform(State[k], zero, 1);
        }
    }
};

bool ZeroBlock(const uint8_t* p)
{
    uint64_t any = 0;
    for (int i = 0; i < 64; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        any |= w;
    }
    return any == 0;
}

} // namespace

// Good only for the start of a message: `state` is replaced, not continued. When the first block
// is not zero it returns 0 and leaves `state` alone, so the caller must have initialised it. Zero
// blocks beyond the table's end are not skipped and must be hashed as usual.
size_t Md5SkipZeros(const uint8_t* data, size_t blocks, uint32_t state[4])
{
    size_t n = 0;
    const size_t most = blocks < kZeroTable ? blocks : kZeroTable;
    while (n < most && ZeroBlock(data + 64 * n))
        n++;
    // Returning before the table is touched means that data without leading zeros never pays for
    // building it.
    if (n == 0)
        return 0;
    static const ZeroStates table; // made once, on first use, by whichever thread
    std::memcpy(state, table.State[n], 4 * sizeof(uint32_t));
    return n;
}

void Md5(const void* bytes, int64_t length, uint8_t result[16])
{
    Md5Context ctx;
    Md5Init(ctx);
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (length >= 64) {
        const size_t skipped = Md5SkipZeros(p, size_t(length / 64), ctx.State);
        // The skipped bytes still belong to the message length, so the count must move with the
        // state. 92160 leading zero bytes are 1440 blocks and add 737280 bits; a multiple of 64
        // bytes also keeps the buffer level at zero.
        CountBytes(ctx, 64 * skipped);
        p += 64 * skipped;
        length -= int64_t(64 * skipped);
    }
    Md5Update(ctx, p, length);
    Md5Final(ctx, result);
}

// Each context must stand at a block boundary and `length` must be a multiple of 64: blocks go
// straight into the states, past Buffer, while the whole length is counted.
void Md5UpdateSideBySide(Md5Context* const contexts[], const uint8_t* const data[], int count,
                         int64_t length)
{
    if (length <= 0)
        return;
    const size_t blocks = size_t(length / 64);
    for (int k = 0; k < count; k++)
        CountBytes(*contexts[k], uint64_t(length));
    // Lanes pay from three runs in sixteen (AVX-512), from five in eight.
    for (int from = 0; from < count;) {
        const int n = std::min(count - from, 16);
        uint32_t* states[16];
        for (int k = 0; k < n; k++)
            states[k] = contexts[from + k]->State;
        // A lane function that returns false must have left the states untouched, since the same
        // blocks are then transformed one run at a time. Twenty runs split into 16 and 4, and the
        // 4 are offered only to the sixteen lanes.
        if ((n >= 3 && Md5BlocksLanes16(states, data + from, n, blocks)) ||
            (n >= 5 && n <= 8 && Md5BlocksLanes8(states, data + from, n, blocks))) {
            from += n;
            continue;
        }
        for (int k = 0; k < n; k++)
            Transform(states[k], data[from + k], blocks);
        from += n;
    }
}

void Md5Blocks(uint32_t state[4], const uint8_t* data, size_t blocks)
{
    if (blocks)
        Transform(state, data, blocks);
}

bool Md5HaveAvx2()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
#else
    return false;
#endif
}

bool Md5HaveAvx512()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Only avx512f is asked for, so code chosen by this answer must not need other AVX-512
    // extensions.
    static const bool have = __builtin_cpu_supports("avx512f");
    return have;
#else
    return false;
#endif
}

// The widest way that suits the count is tried first, and each false return falls through to a
// narrower one. Ten jobs try sixteen lanes, two sets of eight, eight, then four; three jobs try
// sixteen, then four.
void Md5Many(Md5Job* jobs, int count)
{
    if (count <= 0)
        return;
    // Idle lanes cost as much as busy ones: more lanes only for more runs,
    // and one run through the one-lane transform. AVX-512 rotates and
    // computes each round function in one instruction: a step of its
    // sixteen lanes costs less than two one-lane steps, so even two runs
    // go faster there than one after the other, and four faster than in
    // four SSE2 lanes. Two interleaved sets (of sixteen AVX-512 lanes, of
    // eight AVX2 lanes) pay only when both are filled.
    if (count > 16 && Md5Lanes16x2(jobs, count))
        return;
    if (count > 1 && Md5Lanes16(jobs, count))
        return;
    if (count > 8 && Md5Lanes8x2(jobs, count))
        return;
    if (count > 4 && Md5Lanes8(jobs, count))
        return;
    if (count > 1 && Md5Lanes4(jobs, count))
        return;
    // A single job comes straight here, as does any count the lanes turned down; Md5 also skips
    // leading zero blocks.
    for (int i = 0; i < count; i++)
        Md5(jobs[i].Data, jobs[i].Length, jobs[i].Digest);
}
