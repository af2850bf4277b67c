// ATR image: a 16-byte header (magic 0x0296, data size in paragraphs, sector
// size), then the sectors; sectors 1 to 3 are 128 bytes on every density.
// Full-size DD boot slots and wrong lengths are repaired in memory on request.
#include "disk/atr.h"

#include "disk/console.h"
#include "disk/imageio.h"
#include "file/bytes.h"
#include "file/file.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kHeaderSize = 16;
constexpr int kMagic = 0x0296;
// Method code of the length repair, beside the layouts 0 to 3 of imageio.h.
constexpr int kLengthRepair = 4;

// The length menu: 1 reads the image as the header declares it, 2 takes the
// sector count from the file length, 3 (or the end of input) gives up.
int AskLengthRepair(int64_t expected, int64_t actual)
{
    std::printf("ATR with invalid length encountered.\n");
    std::printf("Should be: $%08lX. Is: $%08lX.\n", (unsigned long)expected, (unsigned long)actual);
    std::printf("Choose:\n");
    std::printf("1) Change file length (shorten/pad)\n");
    std::printf("2) Change header info\n");
    std::printf("3) Don't repair\n");
    int key = WaitForKey('1', '3');
    return key < 0 ? 3 : key - '0';
}

} // namespace

int CAtr::TooManySectors(int64_t count)
{
    SetMessage("ATR: Too many sectors (%lld)! An Atari disk has at most 65535.", (long long)count);
    return 0;
}

int CAtr::Load(const char* path, int repair, int automatic)
{
    return LoadHostFile("ATR", path, repair, automatic);
}

bool CAtr::MayLoad(const uint8_t* head, int64_t headLength, int64_t)
{
    return headLength >= 2 && le16(head) == kMagic;
}

int CAtr::LoadFile(CGenFile& file, const char* path, int repair, int automatic)
{
    Path = path;
    uint8_t header[kHeaderSize];
    int got = 0;
    file.Seek(0, 0);
    if (!file.Read(header, kHeaderSize, &got) || got < 0)
        got = 0;
    if (got < 2 || le16(header) != kMagic) {
        SetMessage("ATR: File '%s' is not an ATR file!", path);
        return 0;
    }
    if (got < kHeaderSize) {
        SetMessage("ATR: File '%s' is too short for its header (%d bytes)!", path, got);
        return 0;
    }
    const int64_t length = file.GetLength();
    const int size = le16(header + 4);
    if (size != 128 && size != 256) {
        SetMessage("ATR: Invalid sector size: %04X", unsigned(size));
        return 0;
    }

    // The header counts the sector data only, in 16-byte paragraphs.
    const uint32_t data = ((uint32_t(header[6]) << 16) | le16(header + 2)) * 16u;
    int64_t count = data / uint32_t(size);
    int boot = 128;
    int method = kLayoutPlain;
    if (size == 256 && data < 384) {
        SetMessage("ATR: Header declares %u data bytes, less than the three boot sectors!",
                   unsigned(data));
        return 0;
    }
    // A whole number of 256-byte sectors means the boot sectors were stored
    // full size, in one of three known layouts.
    const bool fullBoot = size == 256 && data % 256 == 0;
    if (size == 256 && !fullBoot)
        count = (data - 384) / 256 + 3;
    if (count > kMaxSectors)
        return TooManySectors(count);
    if (fullBoot) {
        SetMessage("ATR: Format violated. First three sectors are not $80 long!");
        if (!repair)
            return 0;
        const int found = GuessDdLayout(file, kHeaderSize, length);
        if (automatic) {
            method = found ? found : kLayoutGaps;
        } else {
            method = AskDdRepair(found);
            if (!method)
                return 0;
        }
        boot = 256;
    }

    const int64_t expected = 3 * int64_t(boot) + int64_t(size) * (count - 3) + kHeaderSize;
    if (length != expected) {
        SetMessage("ATR: Invalid length! %08lX <> %08lX (%08X)", (unsigned long)expected,
                   (unsigned long)length, unsigned(count));
        // A layout repair and a length repair together would be guesswork.
        if (!repair || method != kLayoutPlain)
            return 0;
        int choice = automatic ? 1 : AskLengthRepair(expected, length);
        if (choice == 3)
            return 0;
        if (choice == 1) {
            method = kLengthRepair;
        } else {
            // The count follows the file length, for this load only.
            count = length <= 384 ? length / 128 : (length - 384) / size + 3;
            if (count > kMaxSectors)
                return TooManySectors(count);
        }
    }

    DiskGeometry geometry;
    MakeGeometry(int(count), size, geometry);
    if (!Format(geometry))
        return 0;
    // Each sector is read straight into its slot. Sectors 1 to 3 fill only
    // the lower half, so the upper half of their slots stays as formatted,
    // zero, on a double-density disk; the others fill theirs.
    const int layout = method == kLengthRepair ? kLayoutPlain : method;
    for (int k = 1; k <= count; k++)
        ReadLaidOutSector(file, kHeaderSize, length, layout, size, k,
                          Data + size_t(k - 1) * size_t(size));
    return 1;
}

int CAtr::Savable()
{
    const int size = GetSectorSize();
    if (size != 128 && size != 256) {
        SetMessage("ATR: Invalid sector size: %04X", unsigned(size));
        return 0;
    }
    if (GetSectorCount() > kMaxSectors)
        return TooManySectors(GetSectorCount());
    return 1;
}

int CAtr::SaveFile(CGenFile& file)
{
    if (!Savable())
        return 0;
    const int size = GetSectorSize();
    const int count = GetSectorCount();
    // The size field counts the bytes really written: sectors 1 to 3 take
    // 128 bytes each.
    const uint32_t boot = uint32_t(count < 3 ? count : 3);
    const uint32_t data = boot * 128u + uint32_t(count - int(boot)) * uint32_t(size);
    const uint32_t paragraphs = data >> 4;
    uint8_t header[kHeaderSize] = {};
    put16(header, kMagic);
    put16(header + 2, paragraphs & 0xFFFF);
    put16(header + 4, uint32_t(size));
    header[6] = uint8_t(paragraphs >> 16);
    header[15] = 0x01;
    if (!WriteAll(file, header, kHeaderSize) || !WriteImageSectors(*this, file)) {
        SetMessage("ATR: Can't write!");
        return 0;
    }
    return 1;
}

int CAtr::Save(const char* path, int overwrite)
{
    return Savable() && SaveImageFile(*this, "ATR", path, overwrite);
}
