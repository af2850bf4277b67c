#include "digest/md5.h"
#include "file/file.h"

#include <cstdlib>

bool DigestFile(const char* hostPath, uint8_t result[16], int64_t* length, int64_t from)
{
    CFile file;
    if (!file.Open(hostPath))
        return false;
    if (from > 0 && file.Seek(from, 0) != from)
        return false;
    Md5Context ctx;
    Md5Init(ctx);
    const int chunk = 65536;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(chunk));
    if (!buffer)
        return false;
    int64_t remaining = file.GetLength() - (from > 0 ? from : 0);
    int64_t total = 0;
    while (remaining > 0) {
        int done = 0;
        int want = remaining < chunk ? int(remaining) : chunk;
        // A failed read, or none at all before the length is used up (the file
        // shrank), ends the digest: the bytes read so far are what it covers.
        if (!file.Read(buffer, want, &done) || done <= 0)
            break;
        Md5Update(ctx, buffer, done);
        remaining -= done;
        total += done;
    }
    Md5Final(ctx, result);
    std::free(buffer);
    if (length)
        *length = total;
    return true;
}
