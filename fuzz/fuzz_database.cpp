// Loads the input as a database file.
#include "fuzz_common.h"

#include <cstdio>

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
    return 0;
}
