// What a run writes and counts: its settings, its three counters, and the
// sink its lines go to (standard output, the report file, or both).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct RunSettings {
    bool Crc = false;
    bool Verbose = false;
    bool Thorough = false;
    bool Report = false;
};

struct Counters {
    int32_t Files = 0;
    int32_t Checksums = 0;
    int32_t Found = 0;

    Counters& operator+=(const Counters& o)
    {
        Files += o.Files;
        Checksums += o.Checksums;
        Found += o.Found;
        return *this;
    }
};

// A line meant for both goes to the report first, then to standard output.
class LineSink {
public:
    virtual ~LineSink() {}
    virtual void Emit(const std::string& text, bool toStdout, bool toReport) = 0;
};
