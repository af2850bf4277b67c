// The sample collection `make run` scans: small Atari programs and, built
// from them, disks of the kinds vorn looks into. Everything is made here, in
// code, the same bytes on every run.
#pragma once
#include "builder/builder.h"

#include <string>
#include <vector>

struct SampleFile {
    std::string Path; // relative to the sample folder
    Bytes Data;
};

struct SampleEntry {
    Bytes Data; // what the database names (a file, a disk's sectors, a memory image)
    uint32_t Categories;
    std::string Name;
    std::string Description;
};

struct SampleSet {
    std::vector<SampleFile> Files;
    std::vector<SampleEntry> Known;
};

SampleSet MakeSamples();

// The listing of the known samples, one "length TAB md5 TAB categories TAB
// name TAB description" row each, in the order made.
std::string SampleListing(const SampleSet& set);
