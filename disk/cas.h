// CAS tape image: a chain of chunks replaying a cassette, the standard
// 600-baud records of the cassette handler among turbo and raw-signal parts.
// The files on the tape are the data bytes of its standard records, cut at
// end-of-file records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CasFile {
    std::vector<uint8_t> Bytes;
    // Why the file may lack records (a damaged record, a part not read
    // in the middle of it, the tape cut short); empty when it is whole.
    std::string Damage;
};

class CCas {
public:
    // Whether bytes beginning a file (its first `headLength`) show a tape.
    static bool MayLoad(const uint8_t* head, int64_t headLength);

    // Reads the tape; false when it is none or holds no standard record.
    bool Read(const uint8_t* data, int64_t length);

    std::vector<CasFile> Files;
    // Whether turbo or raw-signal parts were passed over.
    bool Skipped = false;
};
