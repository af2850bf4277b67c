// run/: what a run was told and where its lines and finds go, read by every
// layer from the driver down to the lookup. It uses nothing of the project:
// plain settings, counters and the interfaces the layers above fill in
// (run/sinks.h for lines, run/finds.h for what a find hands on).
//
// This header: the run's settings and its three counters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class FindWriter;  // run/finds.h
class EntryWriter; // run/entries.h

struct RunSettings {
    bool Crc = false;
    bool Verbose = false;
    bool Thorough = false;
    bool Report = false;
    // -rebuild: the folder as given, what writes the bytes of every find, and the folder it
    // writes to (device, inode), which the walk never enters.
    std::string RebuildDir;
    // -link and -dry, which go with -rebuild.
    bool RebuildLink = false, RebuildDry = false;
    // -db: the database file to load instead of the default one.
    std::string DatabaseFile;
    FindWriter* Rebuild = nullptr;
    bool SkipFolder = false;
    uint64_t SkipDevice = 0, SkipInode = 0;
    // -list: what the containers opened and their files are listed by.
    bool List = false;
    EntryWriter* Listing = nullptr;
    // -extract: the folder as given, what writes the files taken out of
    // containers, and the folder it writes to, which the walk never enters.
    std::string ExtractDir;
    EntryWriter* Extraction = nullptr;
    bool SkipExtract = false;
    uint64_t ExtractDevice = 0, ExtractInode = 0;
    // The report file being written, by device and inode: the walk leaves
    // it out when it lies inside the scanned tree.
    bool ReportKnown = false;
    uint64_t ReportDevice = 0, ReportInode = 0;
    // Where the line of a host file or folder of the tree that cannot be
    // read goes, in print order (the record is the line); none: not said.
    class OrderedAction* CantRead = nullptr;
    // What the run has done, for a progress line; none: not kept.
    class RunProgress* Progress = nullptr;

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
