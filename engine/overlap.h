// A large file digested while a second thread reads it: the copy out of the
// system's cache costs about a fifth of the digest, and in a run of one
// worker a second core is idle. (With many workers every core has its own
// file, and a file is read and digested on one thread.)
#pragma once
#include "digest/md5.h"
#include "file/file.h"
#include "file/genfile.h"

#include <cstdint>

// Feeds `file` from its current position into `md5`, up to `length` bytes
// in reads of `chunk` bytes, ending early (with what was read) when a read
// fails or the file shrinks; `digested` gets the bytes fed. False, with
// nothing read, when the second thread or the buffers cannot be had.
bool DigestReadAhead(CGenFile& file, int64_t length, int chunk, Md5Context& md5,
                     int64_t& digested);

// Several large files digested together, a stretch of each in turn through
// the vector lanes (digest/md5.h): MD5 is one chain of dependent steps, and
// three runs or more side by side cost little more than one. Each file is
// read from its start; digests[k] is made and made[k] set for each file that
// gave all of its lengths[k] bytes.
void DigestSideBySide(CFile* const files[], const int64_t lengths[], int count,
                      uint8_t (*digests)[16], bool made[]);
