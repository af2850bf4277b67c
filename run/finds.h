// What a find hands on: the form and the bytes whose digest matched, and the
// hook an output (the rebuild) takes them through.
#pragma once
#include "run/sinks.h"

#include <cstdint>
#include <initializer_list>
#include <string>

// The form in which a lookup names an entry; it decides the extension of
// the file a rebuild writes.
enum class MatchForm : uint8_t {
    Name,        // a name, not a file: the memory image of a binary load file
    OwnFile,     // a file as itself (host file, file from a disk or archive)
    DiskSectors, // a disk's sectors end to end (an XFD image)
    StandardAtr, // the standard ATR bytes of a disk
    Rom,         // a cartridge ROM without its header
    Car,         // a ROM with its CAR header
};

// The bytes whose digest matched: a few runs in memory, end to end, or a
// host file too large to hold, read again from its path.
struct MatchBytes {
    struct Run {
        const uint8_t* Data;
        int64_t Length;
    };
    static constexpr int kMaxRuns = 8;

    MatchForm Form = MatchForm::Name;
    Run Runs[kMaxRuns] = {};
    int RunCount = 0;
    const char* HostPath = nullptr;

    MatchBytes() {}
    MatchBytes(MatchForm form, std::initializer_list<Run> runs) : Form(form)
    {
        for (const Run& r : runs)
            if (RunCount < kMaxRuns)
                Runs[RunCount++] = r;
    }
    MatchBytes(MatchForm form, const uint8_t* data, int64_t length) : MatchBytes(form, {{data, length}}) {}
    // A host file as itself, read again when written.
    explicit MatchBytes(const std::string& hostPath) : Form(MatchForm::OwnFile), HostPath(hostPath.c_str()) {}
};

// What a rebuild does with every find: the bytes are those of the lookup,
// valid only during the call; what must happen in print order goes to `out`
// as an ordered action.
class FindWriter {
public:
    virtual ~FindWriter() {}
    virtual void Named(const char* name, const std::string& displayPath, const MatchBytes& bytes,
                       int64_t length, const uint8_t digest[16], LineSink& out) = 0;
};
