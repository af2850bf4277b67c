// Loads the input as a database file, and as the end of the string pool of a
// database sealed with its digest (where a CRC index lies: a file anyone can
// compile carries whatever index its maker wrote).
#include "digest/md5.h"
#include "file/bytes.h"
#include "fuzz_common.h"

#include <cstdio>
#include <vector>
#include <zlib.h>

namespace {

// A file of one length record, one digest record and a pool of "x" and the
// input, with the digest of it all at its end.
std::vector<uint8_t> WithPoolEnd(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> lengths(12, 0), digests(28, 0), pool = {'x', 0};
    put32(lengths.data(), 10);
    put32(lengths.data() + 8, 1);
    pool.insert(pool.end(), data, data + size);
    std::vector<uint8_t> file(12);
    put32(file.data(), kDbMagic);
    put32(file.data() + 4, kDbVersion);
    for (const std::vector<uint8_t>* block : {&lengths, &digests, &pool}) {
        uLongf n = compressBound(uLong(block->size()));
        std::vector<uint8_t> packed(n);
        compress(packed.data(), &n, block->data(), uLong(block->size()));
        uint8_t sizes[8];
        put32(sizes, uint32_t(block->size()));
        put32(sizes + 4, uint32_t(n));
        file.insert(file.end(), sizes, sizes + 8);
        file.insert(file.end(), packed.begin(), packed.begin() + long(n));
    }
    uint8_t sum[16];
    Md5(file.data(), int64_t(file.size()), sum);
    file.insert(file.end(), sum, sum + 16);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = InputAsFile(data, size);
    if (!path)
        return 0;
    Database db;
    char reason[1024];
    if (db.LoadDatabase(path, reason, sizeof reason)) {
        // Every lookup stays inside the tables, whatever the index says.
        for (int i = 0; i < db.LengthCount(); i++) {
            const LengthRecord& r = db.LengthTable()[i];
            int32_t first, count;
            if (db.FindLength(r.Length, first, count)) {
                uint8_t digest[16] = {};
                db.FindDigest(first, count, digest);
            }
        }
        for (int i = 0; i < db.DigestCount(); i++) {
            db.String(db.DigestTable()[i].Name);
            db.String(db.DigestTable()[i].Description);
        }
    }

    const std::vector<uint8_t> sealed = WithPoolEnd(data, size);
    path = InputAsFile(sealed.data(), sealed.size());
    if (path && db.LoadDatabase(path, reason, sizeof reason)) {
        // The input's own words as lengths and CRCs to look for.
        for (size_t at = 0; at + 8 <= size && at < 4096; at += 4) {
            const int32_t length = int32_t(le32(data + at));
            db.CrcDecides(length);
            db.HoldsCrc(length, le32(data + at + 4));
        }
        db.String(uint32_t(size));
    }
    return 0;
}
