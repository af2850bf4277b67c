// Binary load files: segments of (start, end, bytes) that the Atari copies
// into memory, a pass ending whenever a segment fills the init vector. Each
// pass's 64 KB memory image is digested, with the run vector cleared.
//
// A segment of six bytes can end a pass, and each pass digests 64 KB: the
// passes are counted first, without building the images, and the images are
// only digested when the lookup of their total can write something and their
// number stays within what a file of that size can reasonably need.
#include "database/match.h"
#include "digest/crc32.h"
#include "digest/md5.h"
#include "engine/engine.h"
#include "file/file.h"
#include "file/memfile.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {
constexpr int kImageSize = int(kLoadImageSize);
constexpr int kRunVector = 0x02E0;
constexpr int kInitVector = 0x02E2;

// What the images of one file may cost, in passes: kFreePasses whatever
// its size, one per 128-byte sector of what fits the machine's memory (a
// loader that shows its progress runs a routine after every sector or
// so: real files come to one pass per 200 bytes), and one per 4 KB beyond.
// Digesting stays below 36 MB plus 16 times the file's size.
constexpr int64_t kFreePasses = 64;
constexpr int64_t kSectorBytes = 128;
constexpr int64_t kBytesPerPass = 4096;

// Loads the file's segments into `image` (all zero) pass by pass from the
// file's position on, as the Atari would, and hands each finished pass's
// image to `pass`, with the first and last address its segments wrote
// (nothing outside them is other than zero), which returns the all-zero
// image the next pass is loaded into (the same one cleared, or another), or
// null to stop there. When
// `Count`, the passes are only counted: of the image only the init vector
// is read, so only it need be clear. What a pass not handed over wrote (the
// file ends or is refused inside it) is cleared again. Returns the passes,
// or -1 when a segment ends before it starts (the file is then given up).
template <bool Count, class Pass> int64_t LoadPasses(CGenFile& file, uint8_t* image, Pass pass)
{
    int64_t passes = 0;
    const int64_t length = file.GetLength();
    int low = kImageSize, high = -1;
    while (file.GetPos() < length) {
        const int64_t at = file.GetPos();
        int start = file.Read16();
        if (file.GetPos() <= at)
            break; // the file ended early (it shrank): nothing more to read
        if (start == 0xFFFF)
            continue;
        int end = file.Read16();
        if (end < start) {
            passes = -1;
            break;
        }
        // start <= end <= 0xFFFF: the range always lies inside the image.
        file.Read(image + start, end - start + 1, nullptr);
        low = start < low ? start : low;
        high = end > high ? end : high;
        if ((image[kInitVector] | image[kInitVector + 1]) != 0 || file.GetPos() >= length) {
            if (Count) {
                image[kInitVector] = 0;
                image[kInitVector + 1] = 0;
                passes++;
                continue;
            }
            image[kRunVector] = 0;
            image[kRunVector + 1] = 0;
            const int first = low, last = high;
            low = kImageSize;
            high = -1;
            image = pass(image, first, last);
            if (!image)
                break;
            passes++;
        }
    }
    if (!Count && image && high >= low)
        std::memset(image + low, 0, size_t(high - low + 1));
    return passes;
}

#if defined(__EMSCRIPTEN__)
#define VORN_PER_THREAD // the browser's engine has one thread, and no thread storage without atomics
#else
#define VORN_PER_THREAD thread_local
#endif

// This thread's image for counting passes, of which only the init vector
// is kept clear; and its image for loading them, all zero between uses (each
// pass is cleared once handed over, and LoadPasses clears what it does not
// hand over). Null when no memory is had.
uint8_t* CountingImage()
{
    static VORN_PER_THREAD std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kImageSize]);
    return image.get();
}

uint8_t* CleanImage()
{
    static VORN_PER_THREAD std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kImageSize]());
    return image.get();
}

} // namespace

int64_t LoadPassLimit(int64_t fileLength)
{
    if (fileLength <= 0)
        return kFreePasses;
    const int64_t inMemory = fileLength < kImageSize ? fileLength : kImageSize;
    return kFreePasses + inMemory / kSectorBytes + fileLength / kBytesPerPass;
}

int64_t CountLoadPasses(CGenFile& file)
{
    uint8_t* image = CountingImage();
    if (!image)
        return -1;
    const int64_t first = file.GetPos();
    image[kInitVector] = 0;
    image[kInitVector + 1] = 0;
    const int64_t passes = LoadPasses<true>(file, image, [](uint8_t* same, int, int) { return same; });
    file.Seek(first, 0);
    return passes;
}

namespace {

// The images of at most `passes` passes from the file's position on, each
// handed to `each` in turn; the passes loaded, or -1 when the file is
// refused or no memory is had.
template <class Each> int64_t EachCountedImage(CGenFile& file, int64_t passes, Each each)
{
    uint8_t* image = CleanImage();
    if (!image)
        return -1; // no memory: the step is given up
    int64_t left = passes;
    return LoadPasses<false>(file, image, [&](uint8_t* pass, int low, int high) -> uint8_t* {
        const bool wanted = left-- > 0;
        if (wanted)
            each(pass, low, high);
        std::memset(pass + low, 0, size_t(high - low + 1));
        return wanted ? pass : nullptr;
    });
}

// The same for the passes counted first (no more: the file may have changed
// since); -1 also when there are more than LoadPassLimit allows.
template <class Each> int64_t EachImage(CGenFile& file, Each each)
{
    const int64_t passes = CountLoadPasses(file);
    if (passes < 0 || passes > LoadPassLimit(file.GetLength()))
        return -1;
    return EachCountedImage(file, passes, each);
}

// The CRC of the images of at most `passes` passes from the file's position
// on, each made from the bytes its segments wrote, the zeros around them
// counted; the passes loaded, or -1 as EachCountedImage.
int64_t ImagesCrc(CGenFile& file, int64_t passes, uint32_t& crc)
{
    crc = 0;
    return EachCountedImage(file, passes, [&](const uint8_t* image, int low, int high) {
        crc = Crc32Zeros(crc, uint64_t(low));
        crc = Crc32Sparse(crc, image + low, size_t(high - low + 1));
        crc = Crc32Zeros(crc, uint64_t(kImageSize - 1 - high));
    });
}

} // namespace

bool LoadImageDigest(CGenFile& file, int64_t& total, uint8_t digest[16])
{
    total = 0;
    Md5Context md5;
    Md5Init(md5);
    const int64_t digested =
        EachImage(file, [&](const uint8_t* pass, int, int) { Md5Update(md5, pass, kImageSize); });
    if (digested < 0)
        return false;
    Md5Final(md5, digest);
    total = digested * kImageSize;
    return true;
}

namespace {

// LoadImageDigest of a file of `passes` passes, counted and bounded, or
// kRuledOut when the images' CRC rules their lookup out (most programs:
// their 64 KB a pass then cost far less than an MD5).
bool LoadImageLookupDigest(const Database& db, const RunSettings& settings, CGenFile& file,
                           int64_t passes, int64_t& total, uint8_t digest[16])
{
    if (!CrcChecked(db, settings, passes * kImageSize))
        return LoadImageDigest(file, total, digest);
    const int64_t first = file.GetPos();
    uint32_t crc = 0;
    const int64_t loaded = ImagesCrc(file, passes, crc);
    if (loaded < 0)
        return false;
    total = loaded * kImageSize;
    if (CrcRulesOut(db, settings, total, crc)) {
        std::memcpy(digest, kRuledOut, 16);
        return true;
    }
    file.Seek(first, 0);
    return LoadImageDigest(file, total, digest);
}

} // namespace

int DigestLoadFile(RunContext& ctx, const std::string& trail, const std::string& displayPath,
                   const char* tag, CGenFile& file, int depth, ImageDigest* made,
                   const ImageDigest* ready)
{
    const std::string lookupTrail = trail + "/" + tag;
    const int64_t passes = CountLoadPasses(file);
    if (passes < 0 || !LookupMatters(ctx.Db, ctx.Settings, passes * kImageSize))
        return 1;
    if (passes > LoadPassLimit(file.GetLength())) {
        const std::string why = std::to_string(passes) + " loading passes, more than a file of " +
                                std::to_string(file.GetLength()) + " bytes can need";
        NoteEntry(ctx, depth, displayPath, lookupTrail, "skipped", why);
        return 1;
    }
    if (passes > ctx.LoadPassesLeft) {
        NoteEntry(ctx, depth, displayPath, lookupTrail, "skipped",
                  std::to_string(passes) +
                      " loading passes, more than is left for the file it lies in");
        return 1;
    }
    ctx.LoadPassesLeft -= passes;
    int64_t total = 0;
    uint8_t digest[16];
    if (ready && ready->Looked && ready->Length == passes * kImageSize) {
        total = ready->Length;
        std::memcpy(digest, ready->Digest, 16);
    } else if (!LoadImageLookupDigest(ctx.Db, ctx.Settings, file, passes, total, digest)) {
        return 1;
    }
    ctx.LoadPassesDigested += total / kImageSize;
    if (made) {
        made->Looked = true;
        made->Length = total;
        std::memcpy(made->Digest, digest, 16);
    }
    // A memory image is a name, not a file: nothing of it is written.
    ReportMatch(ctx.Db, ctx.Settings, ctx.Out, ctx.Count, lookupTrail, displayPath, total, digest,
                MatchBytes());
    return 1;
}

namespace {

// The images of a file counted to make `passes` (at least one), each loaded
// in its own place of `images`; false when it is refused or makes more.
bool LoadCountedImages(CGenFile& file, std::vector<uint8_t>& images, int64_t passes)
{
    images.assign(size_t(passes) * kImageSize, 0);
    int64_t done = 0;
    // Past the passes counted, an image to load the rest into, only to see
    // whether another pass ends (the file changed since): at the end of the
    // file, as is usual, nothing more is loaded and none is needed.
    std::vector<uint8_t> beyond;
    bool fits = true;
    const int64_t loaded = LoadPasses<false>(file, images.data(), [&](uint8_t* last, int, int) -> uint8_t* {
        if (++done < passes)
            return images.data() + size_t(done) * kImageSize;
        if (done > passes) {
            fits = false;
            return nullptr;
        }
        if (file.GetPos() >= file.GetLength())
            return last; // the loading ends here: nothing is written to it
        beyond.assign(kImageSize, 0);
        return beyond.data();
    });
    return loaded >= 0 && fits && done == passes;
}

} // namespace

bool ImagesWorthAhead(const Database& db, const RunSettings& settings, const uint8_t* data,
                      int64_t length, int64_t maxPasses, std::vector<uint8_t>& images,
                      int64_t& ruledOut)
{
    ruledOut = 0;
    if (length < 2 || data[0] != 0xFF || data[1] != 0xFF)
        return false;
    CMemFile bytes(data, length);
    const int64_t passes = CountLoadPasses(bytes);
    if (passes < 1 || passes > maxPasses || !LookupMatters(db, settings, passes * kImageSize))
        return false;
    // Most programs are named by none of their forms: their CRC, made in
    // this thread's one image, spares them 64 KB a pass of their own.
    if (CrcChecked(db, settings, passes * kImageSize)) {
        uint32_t crc = 0;
        const int64_t loaded = ImagesCrc(bytes, passes, crc);
        if (loaded == passes && CrcRulesOut(db, settings, passes * kImageSize, crc)) {
            ruledOut = passes * kImageSize;
            return true;
        }
        bytes.Seek(0, 0);
    }
    return LoadCountedImages(bytes, images, passes);
}

int DigestLoadFile(RunContext& ctx, const std::string& trail, const std::string& displayPath,
                   const char* tag, const std::string& hostPath)
{
    CFile file;
    if (!file.Open(hostPath.c_str()))
        return 0;
    return DigestLoadFile(ctx, trail, displayPath, tag, file);
}
