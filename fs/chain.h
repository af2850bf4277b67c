// Linked sector chains of the DOS 2 family: the last three bytes of each
// sector hold the link (with a file number above it on DOS 2) and the count
// of data bytes; on 128-byte sectors bit 7 of the count marks the last one.
#pragma once
#include "disk/disk.h"
#include "disk/obj.h"
#include "file/genfile.h"

// Writes the data of `count` chained sectors from `start` to `out`. The link
// is ((byte S-3 & linkMask) << 8) | byte S-2; `fileNumber` >= 0 is checked
// against bits 7-2 of byte S-3. Failures name `path` under `tag` in the
// owner's message; the bytes written before one stay written.
int ReadLinkedChain(CObj& owner, const char* tag, ADisk& disk, CGenFile& out, const char* path,
                    int start, int count, int linkMask, int fileNumber);
