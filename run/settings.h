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
    // -rebuild: the folder as given, what writes the bytes of every find, and the folder it
    // writes to (device, inode), which the walk never enters.
    std::string RebuildDir;
    class FindWriter* Rebuild = nullptr;
    bool SkipFolder = false;
    uint64_t SkipDevice = 0, SkipInode = 0;
    // The report file being written, by device and inode: the walk leaves
    // it out when it lies inside the scanned tree.
    bool ReportKnown = false;
    uint64_t ReportDevice = 0, ReportInode = 0;

    bool IsReport(uint64_t device, uint64_t inode) const
    {
        return ReportKnown && device == ReportDevice && inode == ReportInode;
    }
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

// Something that must happen in print order, described by a record of
// plain bytes (so that a sink may keep it wherever it keeps its lines).
class OrderedAction {
public:
    virtual ~OrderedAction() {}
    virtual void Run(const std::string& record) = 0;
};

// A line meant for both goes to the report first, then to standard output.
class LineSink {
public:
    virtual ~LineSink() {}
    virtual void Emit(const std::string& text, bool toStdout, bool toReport) = 0;
    // Runs `action` on `record` when the lines given so far are printed: a
    // sink that prints at once runs it at once.
    virtual void Act(OrderedAction& action, const std::string& record) { action.Run(record); }
};
