/*
 * Ties each CAR type number to a ROM size through one table, and checks or builds the 16-byte
 * header that carries the type. The table is read both ways: from type to size when a file is
 * tested, from size to types when a bare ROM is matched. Both are linear scans in table order, so
 * the order of the rows is also the order of the types CarTypesOfSize returns.
 */
#include "engine/car.h"

#include <cstring>

// Types not in the list (0, 113 to 158, above 160) are not assigned.
const CarType kCarTypes[] = {
    {1, 8}, {2, 16}, {3, 16}, {4, 32}, {5, 32}, {6, 16},
    {7, 40}, {8, 64}, {9, 64}, {10, 64}, {11, 64}, {12, 32}, {13, 64}, {14, 128}, {15, 16},
    {16, 16}, {17, 128}, {18, 40}, {19, 8}, {20, 4}, {21, 8}, {22, 32}, {23, 256}, {24, 512},
    {25, 1024}, {26, 16}, {27, 32}, {28, 64}, {29, 128}, {30, 256}, {31, 512}, {32, 1024},
    {33, 32}, {34, 64}, {35, 128}, {36, 256}, {37, 512}, {38, 1024}, {39, 8}, {40, 16},
    {41, 128}, {42, 1024}, {43, 128}, {44, 8}, {45, 16}, {46, 4}, {47, 32}, {48, 64}, {49, 128},
    {50, 64}, {51, 128}, {52, 32}, {53, 8}, {54, 128}, {55, 256}, {56, 512}, {57, 2}, {58, 4},
    {59, 4}, {60, 32}, {61, 2048}, {62, 131072}, {63, 4096}, {64, 2048}, {65, 32768},
    {66, 65536}, {67, 64}, {68, 128}, {69, 32}, {70, 64}, {71, 64}, {72, 128}, {73, 256},
    {74, 512}, {75, 1024}, {76, 16}, {77, 8}, {78, 8}, {79, 16}, {80, 64}, {81, 64}, {82, 32},
    {83, 1024}, {84, 1032}, {85, 520}, {86, 8}, {87, 16}, {88, 32}, {89, 64}, {90, 128},
    {91, 256}, {92, 512}, {93, 1024}, {94, 64}, {95, 128}, {96, 256}, {97, 1024}, {98, 2048},
    {99, 4096}, {100, 8192}, {101, 16384}, {102, 32768}, {103, 32}, {104, 8}, {105, 16},
    {106, 32}, {107, 64}, {108, 128}, {109, 256}, {110, 512}, {111, 1024}, {112, 512},
    {159, 40}, {160, 64},
};
const int kCarTypeCount = int(sizeof kCarTypes / sizeof kCarTypes[0]);

int64_t CarRomBytes(uint32_t type)
{
    for (const CarType& t : kCarTypes)
        if (t.Type == type)
            return int64_t(t.Kilobytes) * 1024;
    // No row has a size of 0, so 0 can stand for an unknown type; IsExactCar relies on that.
    return 0;
}

bool IsExactCar(const uint8_t* head, int64_t headLength, int64_t length)
{
    // The length tests come first, since the magic and the type are read from `head` without
    // further checks.
    if (headLength < kCarHeaderBytes || length < kCarHeaderBytes || std::memcmp(head, "CART", 4) != 0)
        return false;
    // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    const uint32_t type = uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 |
                          uint32_t(head[6]) << 8 | head[7];
    const int64_t rom = CarRomBytes(type);
    // Type 1 has 8 KB, so its file must be 8192 + 16 = 8208 bytes long. Without rom > 0, a bare
    // header with an unassigned type would pass as 0 == 0.
    return rom > 0 && rom == length - kCarHeaderBytes;
}

std::vector<uint32_t> CarTypesOfSize(int64_t length)
{
    std::vector<uint32_t> types;
    // ROM sizes are whole kilobytes: most lengths end here.
    if (length <= 0 || length % 1024 != 0)
        return types;
    // Sizes are shared, so the scan does not stop at a match: 4096 bytes gives types 20, 46, 58
    // and 59.
    for (const CarType& t : kCarTypes)
        if (int64_t(t.Kilobytes) * 1024 == length)
            types.push_back(t.Type);
    return types;
}

uint32_t CarChecksum(const uint8_t* rom, int64_t length, uint32_t sum)
{
    // Unsigned addition wraps at 32 bits, so a ROM summed in pieces, each call given the last
    // result, ends at the same value as in one go.
    for (int64_t i = 0; i < length; i++)
        sum += rom[i];
    return sum;
}

void MakeCarHeader(uint32_t type, uint32_t checksum, uint8_t header[kCarHeaderBytes])
{
    std::memcpy(header, "CART", 4);
    for (int i = 0; i < 4; i++) {
        header[4 + i] = uint8_t(type >> (24 - 8 * i));
        header[8 + i] = uint8_t(checksum >> (24 - 8 * i));
        header[12 + i] = 0;
    }
}
