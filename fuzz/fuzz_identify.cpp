// The whole identification of one file, as a run that writes every checksum
// makes it (fuzz_common.h): folder walk and read-ahead, digest, binary load
// image, every image format, every reader, nested files and archives. The
// database holds every length a disk's standard ATR form and a cartridge's
// ROM can have, so that those lookups, which need their length in the
// database, are made too; no digest in it is ever met. Each input is
// identified twice: with every digest, and as a plain run, where the CRC
// index the database carries rules the lookups out (or, for a CRC that
// happens to be there, lets them through).
#include "fuzz_common.h"

#include "database/dbwriter.h"

namespace {

const Database& FuzzDatabase()
{
    static Database db;
    static bool made = false;
    if (made)
        return db;
    made = true;
    std::vector<DbEntry> entries;
    auto add = [&](int64_t length) {
        DbEntry e;
        e.Length = length;
        std::memset(e.Digest, 0xA5, sizeof e.Digest);
        e.HasCrc = true;
        e.Crc = uint32_t(length) * 2654435761u;
        e.Name = "length " + std::to_string(length);
        entries.push_back(e);
    };
    for (int64_t size : {128, 256})
        for (int64_t count = 1; count <= 65535; count++)
            add(16 + 128 * (count < 3 ? count : 3) + size * (count > 3 ? count - 3 : 0));
    for (int64_t kb = 1; kb <= 1024; kb++)
        add(kb * 1024);
    std::string path, error;
    char reason[1024];
    if (FuzzTemp().NewName(path) && WriteDatabase(path.c_str(), entries, 0, error, nullptr, true))
        db.LoadDatabase(path.c_str(), reason, sizeof reason);
    unlink(path.c_str());
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    IdentifyInFolder(FuzzDatabase(), data, size);
    IdentifyInFolder(FuzzDatabase(), data, size, false);
    return 0;
}
