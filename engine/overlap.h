// A large file digested while a second thread reads it: the copy out of the
// system's cache costs about a fifth of the digest, and in a run of one
// worker a second core is idle. (With many workers every core has its own
// file, and a file is read and digested on one thread.)
#pragma once
#include "digest/md5.h"
#include "file/genfile.h"

#include <cstdint>

// Feeds `file` from its current position into `md5`, up to `length` bytes
// in reads of `chunk` bytes, ending early (with what was read) when a read
// fails or the file shrinks; `digested` gets the bytes fed. False, with
// nothing read, when the second thread or the buffers cannot be had.
bool DigestReadAhead(CGenFile& file, int64_t length, int chunk, Md5Context& md5,
                     int64_t& digested);
