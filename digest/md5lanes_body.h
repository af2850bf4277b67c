// The lane scheduler and the vector transform, written once for each vector
// width. The including file defines VEC, LANES, the V_* operations and
// V_LOAD_WORDS, then includes this inside an anonymous namespace; all of
// them are undefined at the end, for another width to follow. Nothing
// here may use an inline function shared with other files: this text is
// compiled with instructions the rest of the program may not assume.

// A width whose vectors have a three-input logic instruction or a rotation
// defines these itself.
#ifndef MD5V_F
#define MD5V_F(x, y, z) V_XOR((z), V_AND((x), V_XOR((y), (z))))
#define MD5V_G(x, y, z) V_OR(V_AND((x), (z)), V_ANDNOT((z), (y)))
#define MD5V_H(x, y, z) V_XOR(V_XOR((x), (y)), (z))
#define MD5V_I(x, y, z) V_XOR((y), V_OR((x), V_XOR((z), ones)))
#endif
#ifndef V_ROTL
#define V_ROTL(a, s) V_OR(V_SLLI((a), (s)), V_SRLI((a), 32 - (s)))
#endif
// How few runs left in the lanes go on one after the other instead.
#ifndef V_ONE_LANE_RUNS
#define V_ONE_LANE_RUNS 2
#endif
#ifndef V_KEEP
#if defined(__wasm__)
#define V_KEEP(v) ((void)0) // WebAssembly has no register constraint for it
#else
#define V_KEEP(v) __asm__("" : "+x"(v))
#endif
#endif
// The message word and constant are added before the round function, whose
// input b is the newest value: the chain of dependent steps stays short.
// The empty asm (V_KEEP) keeps the compiler from regrouping the sums.
#define MD5V_STEP(f, a, b, c, d, k, i, s)                                                          \
    do {                                                                                           \
        VEC pre = V_ADD((a), V_ADD(w[k], V_CONST(kSteps[i])));                                      \
        V_KEEP(pre);                                                                               \
        (a) = V_ADD(pre, f((b), (c), (d)));                                                        \
        (a) = V_ADD(V_ROTL((a), (s)), (b));                                                        \
    } while (0)

// The sine-derived constant of each of the 64 steps.
const uint32_t kSteps[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu,
    0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
    0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu,
    0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
    0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau,
    0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
    0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
    0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
    0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu,
    0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
    0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u,
    0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
    0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u,
    0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u,
    0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u,
};

// One block of each lane: p[l] is lane l's 64 bytes, state[i][l] its words.
void TransformLanes(uint32_t state[4][LANES], const uint8_t* const p[LANES])
{
    const VEC ones = V_SET1(-1);
    (void)ones;
    VEC w[16];
    V_LOAD_WORDS(p, w);
    VEC a = V_LOAD(state[0]), b = V_LOAD(state[1]), c = V_LOAD(state[2]), d = V_LOAD(state[3]);

    MD5V_STEP(MD5V_F, a, b, c, d, 0, 0, 7);
    MD5V_STEP(MD5V_F, d, a, b, c, 1, 1, 12);
    MD5V_STEP(MD5V_F, c, d, a, b, 2, 2, 17);
    MD5V_STEP(MD5V_F, b, c, d, a, 3, 3, 22);
    MD5V_STEP(MD5V_F, a, b, c, d, 4, 4, 7);
    MD5V_STEP(MD5V_F, d, a, b, c, 5, 5, 12);
    MD5V_STEP(MD5V_F, c, d, a, b, 6, 6, 17);
    MD5V_STEP(MD5V_F, b, c, d, a, 7, 7, 22);
    MD5V_STEP(MD5V_F, a, b, c, d, 8, 8, 7);
    MD5V_STEP(MD5V_F, d, a, b, c, 9, 9, 12);
    MD5V_STEP(MD5V_F, c, d, a, b, 10, 10, 17);
    MD5V_STEP(MD5V_F, b, c, d, a, 11, 11, 22);
    MD5V_STEP(MD5V_F, a, b, c, d, 12, 12, 7);
    MD5V_STEP(MD5V_F, d, a, b, c, 13, 13, 12);
    MD5V_STEP(MD5V_F, c, d, a, b, 14, 14, 17);
    MD5V_STEP(MD5V_F, b, c, d, a, 15, 15, 22);

    MD5V_STEP(MD5V_G, a, b, c, d, 1, 16, 5);
    MD5V_STEP(MD5V_G, d, a, b, c, 6, 17, 9);
    MD5V_STEP(MD5V_G, c, d, a, b, 11, 18, 14);
    MD5V_STEP(MD5V_G, b, c, d, a, 0, 19, 20);
    MD5V_STEP(MD5V_G, a, b, c, d, 5, 20, 5);
    MD5V_STEP(MD5V_G, d, a, b, c, 10, 21, 9);
    MD5V_STEP(MD5V_G, c, d, a, b, 15, 22, 14);
    MD5V_STEP(MD5V_G, b, c, d, a, 4, 23, 20);
    MD5V_STEP(MD5V_G, a, b, c, d, 9, 24, 5);
    MD5V_STEP(MD5V_G, d, a, b, c, 14, 25, 9);
    MD5V_STEP(MD5V_G, c, d, a, b, 3, 26, 14);
    MD5V_STEP(MD5V_G, b, c, d, a, 8, 27, 20);
    MD5V_STEP(MD5V_G, a, b, c, d, 13, 28, 5);
    MD5V_STEP(MD5V_G, d, a, b, c, 2, 29, 9);
    MD5V_STEP(MD5V_G, c, d, a, b, 7, 30, 14);
    MD5V_STEP(MD5V_G, b, c, d, a, 12, 31, 20);

    MD5V_STEP(MD5V_H, a, b, c, d, 5, 32, 4);
    MD5V_STEP(MD5V_H, d, a, b, c, 8, 33, 11);
    MD5V_STEP(MD5V_H, c, d, a, b, 11, 34, 16);
    MD5V_STEP(MD5V_H, b, c, d, a, 14, 35, 23);
    MD5V_STEP(MD5V_H, a, b, c, d, 1, 36, 4);
    MD5V_STEP(MD5V_H, d, a, b, c, 4, 37, 11);
    MD5V_STEP(MD5V_H, c, d, a, b, 7, 38, 16);
    MD5V_STEP(MD5V_H, b, c, d, a, 10, 39, 23);
    MD5V_STEP(MD5V_H, a, b, c, d, 13, 40, 4);
    MD5V_STEP(MD5V_H, d, a, b, c, 0, 41, 11);
    MD5V_STEP(MD5V_H, c, d, a, b, 3, 42, 16);
    MD5V_STEP(MD5V_H, b, c, d, a, 6, 43, 23);
    MD5V_STEP(MD5V_H, a, b, c, d, 9, 44, 4);
    MD5V_STEP(MD5V_H, d, a, b, c, 12, 45, 11);
    MD5V_STEP(MD5V_H, c, d, a, b, 15, 46, 16);
    MD5V_STEP(MD5V_H, b, c, d, a, 2, 47, 23);

    MD5V_STEP(MD5V_I, a, b, c, d, 0, 48, 6);
    MD5V_STEP(MD5V_I, d, a, b, c, 7, 49, 10);
    MD5V_STEP(MD5V_I, c, d, a, b, 14, 50, 15);
    MD5V_STEP(MD5V_I, b, c, d, a, 5, 51, 21);
    MD5V_STEP(MD5V_I, a, b, c, d, 12, 52, 6);
    MD5V_STEP(MD5V_I, d, a, b, c, 3, 53, 10);
    MD5V_STEP(MD5V_I, c, d, a, b, 10, 54, 15);
    MD5V_STEP(MD5V_I, b, c, d, a, 1, 55, 21);
    MD5V_STEP(MD5V_I, a, b, c, d, 8, 56, 6);
    MD5V_STEP(MD5V_I, d, a, b, c, 15, 57, 10);
    MD5V_STEP(MD5V_I, c, d, a, b, 6, 58, 15);
    MD5V_STEP(MD5V_I, b, c, d, a, 13, 59, 21);
    MD5V_STEP(MD5V_I, a, b, c, d, 4, 60, 6);
    MD5V_STEP(MD5V_I, d, a, b, c, 11, 61, 10);
    MD5V_STEP(MD5V_I, c, d, a, b, 2, 62, 15);
    MD5V_STEP(MD5V_I, b, c, d, a, 9, 63, 21);

    // The words the block started from are read again rather than held in
    // registers the steps need.
    V_STORE(state[0], V_ADD(a, V_LOAD(state[0])));
    V_STORE(state[1], V_ADD(b, V_LOAD(state[1])));
    V_STORE(state[2], V_ADD(c, V_LOAD(state[2])));
    V_STORE(state[3], V_ADD(d, V_LOAD(state[3])));
}

#undef MD5V_F
#undef MD5V_G
#undef MD5V_H
#undef MD5V_I
#undef MD5V_STEP
#undef V_ROTL
#undef V_KEEP

// What one lane is digesting: the whole blocks of its run straight from the
// caller's bytes, then one or two blocks of the run's last bytes and padding.
struct Lane {
    const uint8_t* Next;
    int64_t Body;
    int Tail;
    int TailDone;
    int Job; // -1: idle
    uint8_t TailBytes[128];
};

void StartLane(Lane& lane, uint32_t state[4][LANES], int l, const Md5Job& job, int index)
{
    static const uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    const int64_t length = job.Length > 0 ? job.Length : 0;
    lane.Job = index;
    lane.Next = job.Data;
    lane.Body = length / 64;
    uint32_t start[4] = {kInit[0], kInit[1], kInit[2], kInit[3]};
    const size_t zeros = lane.Body > 0 ? Md5SkipZeros(job.Data, size_t(lane.Body), start) : 0;
    const int rest = int(length % 64);
    memset(lane.TailBytes, 0, sizeof lane.TailBytes);
    if (rest)
        memcpy(lane.TailBytes, job.Data + lane.Body * 64, size_t(rest));
    lane.TailBytes[rest] = 0x80;
    lane.Tail = rest < 56 ? 1 : 2;
    lane.TailDone = 0;
    const uint64_t bits = uint64_t(length) << 3;
    for (int i = 0; i < 8; i++)
        lane.TailBytes[lane.Tail * 64 - 8 + i] = uint8_t(bits >> (8 * i));
    lane.Next += 64 * zeros;
    lane.Body -= int64_t(zeros);
    for (int i = 0; i < 4; i++)
        state[i][l] = start[i];
}

// `blocks` whole blocks of each of `count` runs (at most LANES), side by
// side: run k's bytes from data[k], its state in and out of states[k].
[[maybe_unused]] void BlocksLanes(uint32_t* const states[], const uint8_t* const data[], int count,
                                  size_t blocks)
{
    static const uint8_t kIdleBlock[64] = {0};
    alignas(64) uint32_t state[4][LANES];
    const uint8_t* p[LANES];
    for (int l = 0; l < LANES; l++) {
        p[l] = l < count ? data[l] : kIdleBlock;
        for (int i = 0; i < 4; i++)
            state[i][l] = l < count ? states[l][i] : 0;
    }
    for (size_t b = 0; b < blocks; b++) {
        TransformLanes(state, p);
        for (int l = 0; l < count; l++)
            p[l] += 64;
    }
    for (int l = 0; l < count; l++)
        for (int i = 0; i < 4; i++)
            states[l][i] = state[i][l];
}

void FinishLane(const uint32_t state[4], Md5Job& job)
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            job.Digest[4 * i + j] = uint8_t(state[i] >> (8 * j));
}

void RunLanes(Md5Job* jobs, int count)
{
    static const uint8_t kIdle[64] = {0};
    alignas(64) uint32_t state[4][LANES]; // as the widest vector loads it
    Lane lanes[LANES];
    int next = 0, active = 0;
    for (int l = 0; l < LANES; l++) {
        lanes[l].Job = -1;
        if (next < count) {
            StartLane(lanes[l], state, l, jobs[next], next);
            next++;
            active++;
        }
    }
    while (active > 0) {
        if (active <= V_ONE_LANE_RUNS && next >= count) {
            // The last runs: the one-lane transform, one run after the
            // other, is faster than a vector with this few lanes in use
            // (a vector step costs about three one-lane blocks or more, an
            // AVX-512 step less than two).
            for (int l = 0; l < LANES; l++) {
                Lane& lane = lanes[l];
                if (lane.Job < 0)
                    continue;
                uint32_t one[4] = {state[0][l], state[1][l], state[2][l], state[3][l]};
                Md5Blocks(one, lane.Next, size_t(lane.Body));
                Md5Blocks(one, lane.TailBytes + 64 * lane.TailDone, size_t(lane.Tail - lane.TailDone));
                FinishLane(one, jobs[lane.Job]);
            }
            return;
        }
        const uint8_t* p[LANES];
        for (int l = 0; l < LANES; l++) {
            const Lane& lane = lanes[l];
            p[l] = lane.Job < 0 ? kIdle
                 : lane.Body > 0 ? lane.Next
                                 : lane.TailBytes + 64 * lane.TailDone;
        }
        TransformLanes(state, p);
        for (int l = 0; l < LANES; l++) {
            Lane& lane = lanes[l];
            if (lane.Job < 0)
                continue;
            if (lane.Body > 0) {
                lane.Next += 64;
                lane.Body--;
            } else {
                lane.TailDone++;
            }
            if (lane.Body > 0 || lane.TailDone < lane.Tail)
                continue;
            uint32_t done[4] = {state[0][l], state[1][l], state[2][l], state[3][l]};
            FinishLane(done, jobs[lane.Job]);
            lane.Job = -1;
            active--;
            if (next < count) {
                StartLane(lane, state, l, jobs[next], next);
                next++;
                active++;
            }
        }
    }
}

#undef VEC
#undef LANES
#undef V_ADD
#undef V_XOR
#undef V_AND
#undef V_ANDNOT
#undef V_OR
#undef V_SET1
#undef V_CONST
#undef V_SLLI
#undef V_SRLI
#undef V_LOAD
#undef V_STORE
#undef V_LOAD_WORDS
#undef V_ONE_LANE_RUNS
