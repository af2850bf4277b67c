/*
 * Builds little-endian values from single-byte calls to the virtual Read and Write, so each byte
 * moves the position as the implementation does.
 */
#include "file/genfile.h"

int CGenFile::Read8()
{
    unsigned char b = 0;
    Read(&b, 1, nullptr);
    return b;
}

int CGenFile::Read16()
{
    // Two statements fix the order; within one expression the high byte could be read first.
    int lo = Read8();
    int hi = Read8();
    return lo | (hi << 8);
}

uint32_t CGenFile::Read32()
{
    uint32_t v = uint32_t(Read8());
    v |= uint32_t(Read8()) << 8;
    v |= uint32_t(Read8()) << 16;
    v |= uint32_t(Read8()) << 24;
    return v;
}

void CGenFile::Write8(int value)
{
    unsigned char b = (unsigned char)(value & 0xFF);
    Write(&b, 1, nullptr);
}

void CGenFile::Write16(int value)
{
    Write8(value);
    Write8(value >> 8);
}

void CGenFile::Write32(uint32_t value)
{
    Write8(int(value & 0xFF));
    Write8(int((value >> 8) & 0xFF));
    Write8(int((value >> 16) & 0xFF));
    Write8(int((value >> 24) & 0xFF));
}
