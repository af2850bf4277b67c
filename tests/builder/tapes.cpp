// CAS builder: fields written by hand, little-endian, independent of the
// reader under test.
#include "builder/tapes.h"

#include <algorithm>
#include <cstring>

// Builds cassette images as byte vectors from the inside out. CasRecord frames up to 128 bytes and
// seals them with CasChecksum, CasData wraps the record in a chunk, and CasTape strings chunks
// together behind a "FUJI" one; CasFileChunks takes a whole file down that path. Everything rests
// on CasChunk, where a given `length` changes only the length field: the data is still written in
// full, so the two can disagree.
Bytes CasChunk(const char* type, const Bytes& data, uint16_t aux, int64_t length)
{
    const uint32_t n = uint32_t(length >= 0 ? length : int64_t(data.size()));
    Bytes c(8 + data.size(), 0);
    std::memcpy(c.data(), type, 4);
    c[4] = uint8_t(n);
    c[5] = uint8_t(n >> 8);
    c[6] = uint8_t(aux);
    c[7] = uint8_t(aux >> 8);
    std::copy(data.begin(), data.end(), c.begin() + 8);
    return c;
}

// An end-around carry sum: 0x55 + 0x55 + 0xFC = 422 folds to 167. The sum is at most 255 before
// each addition, so one subtraction is enough, and exactly 255 stays 255.
uint8_t CasChecksum(const Bytes& record)
{
    unsigned sum = 0;
    for (size_t i = 0; i < 131 && i < record.size(); i++) {
        sum += record[i];
        if (sum > 255)
            sum -= 255;
    }
    return uint8_t(sum);
}

Bytes CasRecord(uint8_t control, const Bytes& data)
{
    Bytes r(132, 0);
    r[0] = 0x55;
    r[1] = 0x55;
    r[2] = control;
    for (size_t i = 0; i < data.size() && i < 128; i++)
        r[3 + i] = data[i];
    if (control == kCasPartial)
        r[3 + 127] = uint8_t(data.size());
    // Comes last because the sum covers the control byte and, in a partial record, the count at
    // offset 127.
    r[131] = CasChecksum(r);
    return r;
}

Bytes CasData(const Bytes& record, uint16_t gap) { return CasChunk("data", record, gap); }

std::vector<Bytes> CasFileChunks(const Bytes& file, uint16_t leader, uint16_t gap)
{
    std::vector<Bytes> chunks;
    size_t at = 0;
    for (; at + 128 <= file.size(); at += 128)
        chunks.push_back(CasData(
            CasRecord(kCasFull, Bytes(file.begin() + long(at), file.begin() + long(at) + 128)),
            chunks.empty() ? leader : gap));
    // 300 bytes give two full records and a partial one of 44; 256 bytes skip this step.
    if (at < file.size())
        chunks.push_back(CasData(CasRecord(kCasPartial, Bytes(file.begin() + long(at), file.end())),
                                 chunks.empty() ? leader : gap));
    chunks.push_back(CasData(CasRecord(kCasEnd, {}), gap));
    return chunks;
}

// Needs at least one record, since the first four pattern bytes are overwritten in place.
Bytes CasBootProgram(size_t records, uint32_t seed)
{
    Bytes program = Pattern(records * 128, seed);
    program[0] = 0;
    program[1] = uint8_t(records);
    program[2] = 0x00; // loaded at 0x0700
    program[3] = 0x07;
    return program;
}

Bytes CasTape(const std::vector<Bytes>& chunks, const std::string& description)
{
    Bytes tape = CasChunk("FUJI", Bytes(description.begin(), description.end()));
    for (const Bytes& c : chunks)
        tape.insert(tape.end(), c.begin(), c.end());
    return tape;
}

std::vector<Bytes> CasJoin(const std::vector<std::vector<Bytes>>& parts)
{
    std::vector<Bytes> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
