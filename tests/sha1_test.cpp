/*
 * Checks SHA-1 against known digests, hashing each text once in a single call and once through
 * init, updates and final, so both routes must give the same lowercase hex.
 */
#include "digest/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::string Hex(const uint8_t d[20])
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 20; i++) {
        // The high four bits come first, so 0xda gives "da".
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// The standard's test vectors, and lengths around the 56- and 64-byte
// boundaries of the padding.
TEST(Sha1, KnownDigests)
{
    struct Case {
        std::string Text;
        const char* Digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
    };
    for (const Case& c : cases) {
        uint8_t d[20];
        Sha1(c.Text.data(), c.Text.size(), d);
        EXPECT_EQ(Hex(d), c.Digest) << c.Text.size();
        // The same bytes fed in uneven pieces.
        Sha1Context ctx;
        Sha1Init(ctx);
        // The step stays within 1 to 97, so the loop always advances: the 64-byte text goes in as
        // 1, 4, 13, 40 and a last piece cut from 24 to 6. The empty text gets no update.
        for (size_t at = 0, step = 1; at < c.Text.size(); at += step, step = step * 3 % 97 + 1)
            Sha1Update(ctx, c.Text.data() + at, std::min(step, c.Text.size() - at));
        Sha1Final(ctx, d);
        EXPECT_EQ(Hex(d), c.Digest) << c.Text.size();
    }
}

} // namespace
