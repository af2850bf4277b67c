// Image-building readers (boot sectors, HowFen and JonW menus) turn a run of
// sectors of the disk they read into a small single-density image of its own
// and save it, so that the engine can identify it as a disk one level deeper.
#pragma once
#include "disk/disk.h"
#include "disk/obj.h"

// Where a built image goes: saved at Path (never overwriting), or, when File
// is given, written to that open file; Path then only names it in messages.
struct ImageTarget {
    const char* Path;
    CGenFile* File;
};

// Formats `image` as `count` sectors of 128 bytes (1 side, 1 track), copies
// the first 128 bytes of the source sectors `first` to `first + count - 1`
// into it and saves it to `target`. A count of 0 saves an
// image of no sectors. On failure the text "<tag>: File '<path>' can't create
// because\n<inner>" goes to `owner`, the inner text being that of the object
// that failed (the image or the source disk), and the result is 0.
int SaveSectorRun(CObj& owner, const char* tag, ADisk& source, int first, int count, ADisk& image,
                  const ImageTarget& target);
