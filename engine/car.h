// CAR cartridge files: a 16-byte header (ASCII "CART", the type big-endian,
// the 32-bit sum of the ROM bytes big-endian, four unused bytes) in front of
// the very bytes a headerless ROM dump of the cartridge holds. The type names
// the banking scheme, and with it the ROM's size.
#pragma once
#include <cstdint>
#include <vector>

constexpr int kCarHeaderBytes = 16;

struct CarType {
    uint32_t Type;
    uint32_t Kilobytes; // of the ROM
};

// Every assigned type, ascending.
extern const CarType kCarTypes[];
extern const int kCarTypeCount;

// The ROM size of a type in bytes, 0 for a number no type has.
int64_t CarRomBytes(uint32_t type);

// Whether a file of `length` bytes beginning with `head` (`headLength`
// bytes of it) is a CAR file whose ROM is exactly the rest: the magic, and a
// type whose ROM size is length - 16. The header's checksum is not checked.
bool IsExactCar(const uint8_t* head, int64_t headLength, int64_t length);

// The types whose ROM size is `length`, ascending (none for most lengths).
std::vector<uint32_t> CarTypesOfSize(int64_t length);

// The checksum of a ROM, continued from `sum`: the sum of its bytes, low 32
// bits.
uint32_t CarChecksum(const uint8_t* rom, int64_t length, uint32_t sum = 0);

// The header a CAR file of `type` holding a ROM of that checksum begins with;
// the unused bytes are 0.
void MakeCarHeader(uint32_t type, uint32_t checksum, uint8_t header[kCarHeaderBytes]);
