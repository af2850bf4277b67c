// Host-file pieces shared by the image formats: creating a new image file
// without following anything planted at its path, checked writes, and the
// double-density boot sector layouts that the ATR and XFD loaders repair.
#pragma once
#include "disk/disk.h"
#include "file/file.h"

#include <cstdint>

enum class CreateResult { Created, Exists, Failed };

// Opens `path` as a new image file for writing. With overwrite = 0 anything
// at the path counts as existing (a dangling symlink too), and the file is
// created exclusively so that a link planted in between is never followed.
// With overwrite = 1 an existing file is truncated.
CreateResult CreateImageFile(CFile& file, const char* path, int overwrite);

// Saves `disk` as a new image file at `path` through its SaveFile: the
// file is created as CreateImageFile says, and removed again when writing
// fails. `tag` names the format in the messages ("ATR", "XFD").
int SaveImageFile(ADisk& disk, const char* tag, const char* path, int overwrite);

// 1 only when all `count` bytes were written.
int WriteAll(CGenFile& file, const void* data, int count);

// Closes a half-written image and removes it. Only a regular file is
// removed: a device or a pipe that the caller named is left alone.
void DiscardImageFile(CFile& file, const char* path);

// Writes sectors 1 to n of the disk as the ATR and XFD files hold them:
// sectors 1 to 3 with 128 bytes, every other one with the sector size.
int WriteImageSectors(CDisk& disk, CGenFile& file);

// How the sector data of a double-density image lies in the file after the
// header. The first four are the repair methods offered to the user.
enum DdLayout {
    kLayoutPlain = 0,      // 3 x 128 bytes, then sectors of the sector size
    kLayoutGaps = 1,       // each boot sector in a 256-byte slot, then data
    kLayoutEmptyAfter = 2, // 3 x 128 bytes, 384 empty bytes, then data
    kLayoutEmptyAtEnd = 3, // 3 x 128 bytes, data, 384 empty bytes (unread)
};

// Judges which layout a double-density image with full-size boot slots
// follows, from seven 128-byte windows: four at fixed offsets behind
// `dataStart` and the last 384 bytes of the file. Returns the first of 1, 2,
// 3 whose empty windows are all empty, else 0. Bytes the file does not have
// count as zero.
int GuessDdLayout(CGenFile& file, int64_t dataStart, int64_t fileLength);

// Reads sector k (from 1) of an image laid out as `layout` says into
// `buffer` (at least 256 bytes): 128 bytes for sectors 1 to 3, `sectorSize`
// for the others. Bytes the file does not have read as zero, so nothing of
// an earlier sector or past the end of the file is ever taken as data.
void ReadLaidOutSector(CGenFile& file, int64_t dataStart, int64_t fileLength, int layout,
                       int sectorSize, int k, uint8_t* buffer);
