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

// Loads the file's segments into `image` pass by pass, as the Atari would,
// and hands each finished pass's image to `pass`. False when a segment ends
// before it starts: the file is then given up.
template <class Pass> bool LoadPasses(CGenFile& file, uint8_t* image, Pass pass)
{
    std::memset(image, 0, kImageSize);
    const int64_t length = file.GetLength();
    while (file.GetPos() < length) {
        const int64_t at = file.GetPos();
        int start = file.Read16();
        if (file.GetPos() <= at)
            break; // the file ended early (it shrank): nothing more to read
        if (start == 0xFFFF)
            continue;
        int end = file.Read16();
        if (end < start)
            return false;
        // start <= end <= 0xFFFF: the range always lies inside the image.
        file.Read(image + start, end - start + 1, nullptr);
        if ((image[kInitVector] | image[kInitVector + 1]) != 0 || file.GetPos() >= length) {
            image[kRunVector] = 0;
            image[kRunVector + 1] = 0;
            pass(image);
            std::memset(image, 0, kImageSize);
        }
    }
    return true;
}

} // namespace

bool LoadImageDigest(CGenFile& file, int64_t& total, uint8_t digest[16])
{
    uint8_t* image = static_cast<uint8_t*>(std::malloc(kImageSize));
    if (!image)
        return false; // no memory: the step is given up
    Md5Context md5;
    Md5Init(md5);
    total = 0;
    const bool whole = LoadPasses(file, image, [&](const uint8_t* pass) {
        Md5Update(md5, pass, kImageSize);
        total += kImageSize;
    });
    std::free(image);
    if (!whole)
        return false;
    Md5Final(md5, digest);
    return true;
}

int DigestLoadFile(RunContext& ctx, const std::string& trail, const std::string& displayPath,
                   const char* tag, CGenFile& file, ImageDigest* made)
{
    int64_t total = 0;
    uint8_t digest[16];
    if (!LoadImageDigest(file, total, digest))
        return 1;
    if (made) {
        made->Looked = true;
        made->Length = total;
        std::memcpy(made->Digest, digest, 16);
    }
    // A memory image is a name, not a file: nothing of it is written.
    ReportMatch(ctx.Db, ctx.Settings, ctx.Out, ctx.Count, trail + "/" + tag, displayPath, total,
                digest, MatchBytes());
    return 1;
}

bool LoadImages(CGenFile& file, std::vector<uint8_t>& images, int maxPasses)
{
    images.clear();
    uint8_t* image = static_cast<uint8_t*>(std::malloc(kImageSize));
    if (!image)
        return false;
    bool fits = true;
    const bool whole = LoadPasses(file, image, [&](const uint8_t* pass) {
        if (images.size() >= size_t(maxPasses) * kImageSize)
            fits = false;
        else
            images.insert(images.end(), pass, pass + kImageSize);
    });
    std::free(image);
    return whole && fits;
}

int DigestLoadFile(RunContext& ctx, const std::string& trail, const std::string& displayPath,
                   const char* tag, const std::string& hostPath)
{
    CFile file;
    if (!file.Open(hostPath.c_str()))
        return 0;
    return DigestLoadFile(ctx, trail, displayPath, tag, file);
}
