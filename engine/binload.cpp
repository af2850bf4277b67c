// Binary load files: segments of (start, end, bytes) that the Atari copies
// into memory, a pass ending whenever a segment fills the init vector. Each
// pass's 64 KB memory image is digested, with the run vector cleared.
#include "database/match.h"
#include "digest/md5.h"
#include "engine/engine.h"
#include "file/file.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr int kImageSize = 65536;
constexpr int kRunVector = 0x02E0;
constexpr int kInitVector = 0x02E2;
} // namespace

bool LoadImageDigest(CGenFile& file, int64_t& total, uint8_t digest[16])
{
    uint8_t* image = static_cast<uint8_t*>(std::calloc(kImageSize, 1));
    if (!image)
        return false; // no memory: the step is given up
    Md5Context md5;
    Md5Init(md5);
    total = 0;
    const int64_t length = file.GetLength();
    while (file.GetPos() < length) {
        const int64_t at = file.GetPos();
        int start = file.Read16();
        if (file.GetPos() <= at)
            break; // the file ended early (it shrank): nothing more to read
        if (start == 0xFFFF)
            continue;
        int end = file.Read16();
        if (end < start) {
            std::free(image);
            return false;
        }
        // start <= end <= 0xFFFF: the range always lies inside the image.
        file.Read(image + start, end - start + 1, nullptr);
        if ((image[kInitVector] | image[kInitVector + 1]) != 0 || file.GetPos() >= length) {
            image[kRunVector] = 0;
            image[kRunVector + 1] = 0;
            Md5Update(md5, image, kImageSize);
            total += kImageSize;
            std::memset(image, 0, kImageSize);
        }
    }
    Md5Final(md5, digest);
    std::free(image);
    return true;
}

int DigestLoadFile(RunContext& ctx, const std::string& trail, const std::string& displayPath,
                   const char* tag, CGenFile& file)
{
    int64_t total = 0;
    uint8_t digest[16];
    // A memory image is a name, not a file: nothing of it is written.
    if (LoadImageDigest(file, total, digest))
        ReportMatch(ctx.Db, ctx.Settings, ctx.Out, ctx.Count, trail + "/" + tag, displayPath,
                    total, digest, MatchBytes());
    return 1;
}

int DigestLoadFile(RunContext& ctx, const std::string& trail, const std::string& displayPath,
                   const char* tag, const std::string& hostPath)
{
    CFile file;
    if (!file.Open(hostPath.c_str()))
        return 0;
    return DigestLoadFile(ctx, trail, displayPath, tag, file);
}
