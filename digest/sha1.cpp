// SHA-1 as FIPS 180-4 defines it: 64-byte blocks, 80 rounds, big-endian words.
#include "digest/sha1.h"

#include <cstring>

namespace {

// `n` must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value; the calls
// here pass 1, 5 and 30.
inline uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void Transform(uint32_t state[5], const uint8_t block[64])
{
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 80; i++)
        w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = Rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = t;
    }
    // Adding to the old state, instead of replacing it, chains each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

// Must run before the first Sha1Update. Buffer can stay unset: a Count of 0 marks it as empty.
void Sha1Init(Sha1Context& ctx)
{
    static const uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::memcpy(ctx.State, initial, sizeof initial);
    ctx.Count = 0;
}

void Sha1Update(Sha1Context& ctx, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The fill of Buffer follows from Count alone, so it must be taken before Count grows.
    size_t used = size_t(ctx.Count % 64);
    ctx.Count += length;
    if (used) {
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(ctx.Buffer + used, p, take);
        p += take;
        length -= take;
        // All input went into a block that is still partial, so it must not be transformed yet.
        if (used + take < 64)
            return;
        Transform(ctx.State, ctx.Buffer);
    }
    for (; length >= 64; p += 64, length -= 64)
        Transform(ctx.State, p);
    if (length)
        std::memcpy(ctx.Buffer, p, length);
}

// The padding goes through Sha1Update and changes `ctx`, so another message needs Sha1Init first.
void Sha1Final(Sha1Context& ctx, uint8_t digest[20])
{
    // Taken before padding, which would otherwise be counted in the message length.
    const uint64_t bits = ctx.Count * 8;
    uint8_t pad[72] = {0x80};
    size_t used = size_t(ctx.Count % 64);
    // Leaves room for the 8 length bytes at the end of a block: 55 used bytes give 1 byte of
    // padding, 56 give 64, the most `pad` must hold before the length.
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 8; i++)
        pad[padLength + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
    Sha1Update(ctx, pad, padLength + 8);
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = uint8_t(ctx.State[i] >> (24 - 8 * j));
}

void Sha1(const void* data, size_t length, uint8_t digest[20])
{
    Sha1Context ctx;
    Sha1Init(ctx);
    Sha1Update(ctx, data, length);
    Sha1Final(ctx, digest);
}
