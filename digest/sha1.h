// SHA-1, the third digest the collectors' DAT files give for a rom. vorn
// never looks a thing up by it; the database compiler computes it for the
// files it scans, so that the lists it writes carry all three.
#pragma once
#include <cstddef>
#include <cstdint>

struct Sha1Context {
    uint32_t State[5];
    uint64_t Count; // bytes so far
    uint8_t Buffer[64];
};

void Sha1Init(Sha1Context& ctx);
void Sha1Update(Sha1Context& ctx, const void* data, size_t length);
void Sha1Final(Sha1Context& ctx, uint8_t digest[20]);
// The digest of `length` bytes in one call.
void Sha1(const void* data, size_t length, uint8_t digest[20]);
