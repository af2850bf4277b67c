#include "database/database.h"

#include "digest/md5.h"
#include "file/bytes.h"
#include "file/file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <zlib.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the database tables are used in place and assume a little-endian host"
#endif

namespace {

void Md5Word(Md5Context& ctx, uint32_t v)
{
    uint8_t b[4];
    put32(b, v);
    Md5Update(ctx, b, 4);
}

// Reads, inflates and digests one block into `out` (resized to what the
// block really holds). Returns false with the reason filled in.
bool ReadBlockInto(CFile& file, Md5Context& ctx, std::vector<uint8_t>& out, char* reason,
                   int reasonSize)
{
    uint32_t u = file.Read32();
    uint32_t c = file.Read32();
    int64_t left = file.GetLength() - file.GetPos();
    if (file.GetPos() > file.GetLength() || int64_t(c) > left) {
        std::snprintf(reason, size_t(reasonSize), "File ends before its data.");
        return false;
    }
    // Deflate cannot expand more than about 1032:1, so a size field beyond
    // that is not allocated for: the stream could never fill it.
    uint64_t cap = uint64_t(c) * 1032 + 1024;
    uint64_t room = u < cap ? u : cap;
    uint8_t* packed = static_cast<uint8_t*>(file.ReadBlock(int(c)));
    if (!packed) {
        std::snprintf(reason, size_t(reasonSize), "Not enough memory for the database.");
        return false;
    }
    try {
        out.resize(size_t(room ? room : 1));
    } catch (const std::bad_alloc&) {
        file.FreeBlock(packed);
        std::snprintf(reason, size_t(reasonSize), "Not enough memory for the database.");
        return false;
    }
    uLongf produced = uLongf(room);
    int rc = uncompress(out.data(), &produced, packed, uLong(c));
    if (rc != Z_OK) {
        file.FreeBlock(packed);
        std::snprintf(reason, size_t(reasonSize), "Decompression error %d.", rc);
        return false;
    }
    Md5Word(ctx, uint32_t(produced));
    Md5Word(ctx, c);
    Md5Update(ctx, packed, int64_t(c));
    file.FreeBlock(packed);
    out.resize(size_t(produced));
    return true;
}

} // namespace

int Database::LoadDatabase(const char* path, char* reason, int reasonSize)
{
    FreeDatabase();
    reason[0] = 0;
    Md5Context ctx;
    Md5Init(ctx);
    CFile file;
    if (!file.Open(path)) {
        std::snprintf(reason, size_t(reasonSize), "File not found or not readable.");
        return 0;
    }
    auto fail = [&]() {
        file.Close();
        FreeDatabase();
        return 0;
    };
    uint32_t magic = file.Read32();
    if (magic != kDbMagic) {
        std::snprintf(reason, size_t(reasonSize), "Invalid magic.");
        return fail();
    }
    uint32_t version = file.Read32();
    if (version != kDbVersion) {
        std::snprintf(reason, size_t(reasonSize), "Invalid version. Expecting %08X. Got %08lX.",
                      kDbVersion, (unsigned long)version);
        return fail();
    }
    Time = file.Read32();
    Md5Word(ctx, magic);
    Md5Word(ctx, version);
    Md5Word(ctx, Time);

    std::vector<uint8_t> blocks[3];
    for (auto& block : blocks)
        if (!ReadBlockInto(file, ctx, block, reason, reasonSize))
            return fail();

    uint8_t stored[16], computed[16];
    int done = 0;
    file.Read(stored, 16, &done);
    Md5Final(ctx, computed);
    if (done != 16 || std::memcmp(stored, computed, 16) != 0) {
        std::snprintf(reason, size_t(reasonSize), "Invalid checksum.");
        return fail();
    }
    try {
        Lengths.resize(blocks[0].size() / sizeof(LengthRecord));
        if (!Lengths.empty())
            std::memcpy(Lengths.data(), blocks[0].data(), Lengths.size() * sizeof(LengthRecord));
        Digests.resize(blocks[1].size() / sizeof(DigestRecord));
        if (!Digests.empty())
            std::memcpy(Digests.data(), blocks[1].data(), Digests.size() * sizeof(DigestRecord));
        Pool.assign(blocks[2].begin(), blocks[2].end());
        Pool.push_back(0); // every offset inside the pool now ends in a zero byte
    } catch (const std::bad_alloc&) {
        std::snprintf(reason, size_t(reasonSize), "Not enough memory for the database.");
        return fail();
    }
    file.Close();
    return 1;
}

void Database::FreeDatabase()
{
    std::vector<LengthRecord>().swap(Lengths);
    std::vector<DigestRecord>().swap(Digests);
    std::vector<char>().swap(Pool);
}

int Database::FindLength(int32_t length, int32_t& first, int32_t& count) const
{
    size_t low = 0, high = Lengths.size();
    while (low < high) {
        size_t middle = (low + high) / 2;
        const LengthRecord& r = Lengths[middle];
        if (length > r.Length)
            low = middle + 1;
        else if (length < r.Length)
            high = middle;
        else {
            first = r.First;
            count = r.Count;
            return 1;
        }
    }
    return 0;
}

int Database::FindDigest(int32_t first, int32_t count, const uint8_t digest[16]) const
{
    // The index is trusted only as far as the table reaches.
    int64_t n = int64_t(Digests.size());
    if (first < 0 || count <= 0 || first >= n)
        return -1;
    int64_t low = first, high = int64_t(first) + count;
    if (high > n)
        high = n;
    while (low < high) {
        int64_t middle = (low + high) / 2;
        int c = std::memcmp(digest, Digests[size_t(middle)].Digest, 16);
        if (c > 0)
            low = middle + 1;
        else if (c < 0)
            high = middle;
        else
            return int(middle);
    }
    return -1;
}

const char* Database::String(uint32_t offset) const
{
    if (offset >= Pool.size())
        return "";
    return Pool.data() + offset;
}
