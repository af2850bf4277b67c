// digest/: MD5, one stream or many side by side, and CRC-32. It may use
// file/.
//
// MD5 (RFC 1321) as a streaming context, and the digest of a whole host file.
#pragma once
#include <cstdint>

struct Md5Context {
    uint32_t Count[2]; // bits fed so far, low word first
    uint32_t State[4];
    uint8_t Buffer[64];
};

void Md5Init(Md5Context& ctx);
void Md5Update(Md5Context& ctx, const void* bytes, int64_t length);
void Md5Final(Md5Context& ctx, uint8_t result[16]);

// Several streams fed side by side, a stretch of each at a time: `length`
// bytes (a whole number of 64-byte blocks) of each of `count` runs, whose
// contexts hold no partial block. As Md5Update on each, but in vector lanes
// where the CPU has them and enough runs fill them.
void Md5UpdateSideBySide(Md5Context* const contexts[], const uint8_t* const data[], int count,
                         int64_t length);

// One-shot digest of a byte run.
void Md5(const void* bytes, int64_t length, uint8_t result[16]);

// Independent digests made together: the runs are transformed side by side
// in vector lanes where the CPU has them, which costs little more than the
// longest run alone. Each job's Digest is filled.
struct Md5Job {
    const uint8_t* Data;
    int64_t Length;
    uint8_t Digest[16];
};
void Md5Many(Md5Job* jobs, int count);

// MD5 of the whole content of a host file (or of what follows its first
// `from` bytes), streamed through a 64 KB buffer. On success *length (when
// given) receives the number of bytes digested.
bool DigestFile(const char* hostPath, uint8_t result[16], int64_t* length = nullptr,
                int64_t from = 0);
