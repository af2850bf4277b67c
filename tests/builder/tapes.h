// CAS builder: tapes chunk by chunk, the standard records as the cassette
// handler writes them (sync bytes, control byte, 128 data bytes, checksum),
// plus turbo and raw-signal chunks. Nothing is checked: a test breaks any
// length, byte or checksum it needs.
#pragma once
#include "builder/builder.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t kCasFull = 0xFC;
constexpr uint8_t kCasPartial = 0xFA;
constexpr uint8_t kCasEnd = 0xFE;

// A chunk: type (four characters), 16-bit length (of `data`, or `length`
// when >= 0), aux, then the data.
Bytes CasChunk(const char* type, const Bytes& data, uint16_t aux = 0, int64_t length = -1);
// The handler's checksum of the first 131 bytes of a record.
uint8_t CasChecksum(const Bytes& record);
// One 132-byte record: 55 55, `control`, `data` padded to 128 with zeros
// (for a partial record, the count byte at offset 127 set to data.size()),
// the checksum.
Bytes CasRecord(uint8_t control, const Bytes& data);
// A "data" chunk holding `record`, `gap` milliseconds after the one before.
Bytes CasData(const Bytes& record, uint16_t gap = 250);
// A file as the handler writes it: a long leader, full records, a partial
// record for the rest (unless the length is a multiple of 128), the end of
// file; one "data" chunk each.
std::vector<Bytes> CasFileChunks(const Bytes& file, uint16_t leader = 20000, uint16_t gap = 250);
// A boot file: its first record's byte 0 is 0, byte 1 the number of
// records, bytes 2-3 the load address 0x0700.
Bytes CasBootProgram(size_t records, uint32_t seed);
// A "FUJI" chunk with the description, then the chunks in order.
Bytes CasTape(const std::vector<Bytes>& chunks, const std::string& description = "Tape");
// Chunks of one list after another.
std::vector<Bytes> CasJoin(const std::vector<std::vector<Bytes>>& parts);
