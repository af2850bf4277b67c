// The image formats a file is tried as, in order, and the probe table of the
// filesystem readers a loaded disk is offered to.
#pragma once
#include "disk/disk.h"
#include "fs/fs.h"

#include <memory>

struct ImageFormat {
    int MaskBit;      // ProbeMask bit that excludes this format
    const char* Tag;  // container tag of the loaded disk
    int Repair;       // Load flags the engine passes
    int Automatic;
    std::unique_ptr<ADisk> (*Make)();
    bool (*MayLoad)(const uint8_t* head, int64_t headLength, int64_t length);
};

struct ProbeRow {
    const char* Tag;               // container tag of the extracted files
    bool (*When)(const ADisk&);    // whether the reader is tried
    std::unique_ptr<CFs> (*Make)();
    int (*Mask)(int diskMask);     // ProbeMask handed to the extracted files
};

extern const ImageFormat kImageFormats[];

// Whether one of the formats `mask` leaves may load a file of `length` bytes
// beginning with `head` (ImageFormat::MayLoad).
bool SomeFormatMayLoad(int mask, const uint8_t* head, int64_t headLength, int64_t length);
extern const int kImageFormatCount;
extern const ProbeRow kProbeTable[];
extern const int kProbeTableCount;
