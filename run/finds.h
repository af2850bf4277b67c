// What a find hands on: the form and the bytes whose digest matched, and the
// hook an output (the rebuild) takes them through.
#pragma once
#include "run/sinks.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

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
    // The host file these bytes are, whole and as it is on the host: a
    // rebuild may link it instead of copying it. None for a form of it, or
    // for a file inside a disk or an archive.
    const char* WholeHostFile = nullptr;
    // The same thing in another form, made only when an output asks for it:
    // fills `out` with the bytes of `length` whose MD5 is `digest`, when the
    // find has such a form (a disk as the ATR file of it in standard form).
    using FormMaker = bool (*)(const void* of, int64_t length, const uint8_t digest[16],
                               std::vector<uint8_t>& out);
    FormMaker OtherForm = nullptr;
    const void* Of = nullptr;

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

// What the database says of the entry a find names.
struct FoundEntry {
    const char* Name = "";     // the entry's name, that of its Found line
    const char* FileName = ""; // the file name its DAT or scan gave; "" when none is known
    int Entry = -1;            // the record of the entry's own bytes; -1 when not known
    // Whether the record matched is of the entry's own bytes (else of
    // another form of it); when not, the length and MD5 of its own bytes,
    // when known (OwnLength -1 otherwise).
    bool OwnBytes = false;
    int64_t OwnLength = -1;
    uint8_t OwnDigest[16] = {};
};

// What a rebuild does with every find: the bytes are those of the lookup,
// valid only during the call; what must happen in print order goes to `out`
// as an ordered action.
class FindWriter {
public:
    virtual ~FindWriter() {}
    virtual void Named(const char* name, const std::string& displayPath, const MatchBytes& bytes,
                       int64_t length, const uint8_t digest[16], LineSink& out) = 0;
    // The same with what the database says of the entry; by default, its
    // name alone.
    virtual void Found(const FoundEntry& entry, const std::string& displayPath,
                       const MatchBytes& bytes, int64_t length, const uint8_t digest[16],
                       LineSink& out)
    {
        Named(entry.Name, displayPath, bytes, length, digest, out);
    }
};
