// XFD image: the sectors in order with nothing else, sectors 1 to 3 always
// 128 bytes. The density follows from the length alone: up to 1040 sectors of
// 128 bytes it is single density, so a short double-density file loads as SD.
#include "disk/xfd.h"

#include "disk/console.h"
#include "disk/imageio.h"
#include "file/file.h"

#include <cstring>

int CXfd::Load(const char* path, int repair, int automatic)
{
    return LoadHostFile("XFD", path, repair, automatic);
}

bool CXfd::MayLoad(const uint8_t*, int64_t, int64_t length)
{
    return length > 0 && length % 128 == 0;
}

int CXfd::LoadFile(CGenFile& file, const char* path, int repair, int automatic)
{
    Path = path;
    const int64_t length = file.GetLength();
    if (length <= 0 || length % 128 != 0) {
        SetMessage("XFD: Strange length!");
        return 0;
    }
    int size = 128;
    int64_t count = length / 128;
    if (count > 1040) {
        size = 256;
        count = (length - 384) / 256 + 3;
    }
    // Checked before anything is read or allocated: a huge file whose length
    // happens to be a multiple of 128 is no disk. The repaired count below is
    // never larger than this one.
    if (count > kMaxSectors) {
        SetMessage("XFD: Too many sectors (%lld)! An Atari disk has at most 65535.",
                   (long long)count);
        return 0;
    }

    int method = kLayoutPlain;
    if ((count - 3) * size + 384 != length) {
        // Only a double-density length that is a whole number of 256-byte
        // sectors gets here: the boot sectors were stored full size.
        SetMessage("XFD: Format violated: (%08lX != %08X)", (unsigned long)length,
                   unsigned(count * size));
        if (!repair)
            return 0;
        count = length / size;
        const int found = GuessDdLayout(file, 0, length);
        if (automatic) {
            method = found ? found : kLayoutGaps;
        } else {
            method = AskDdRepair(found);
            if (!method)
                return 0;
        }
    }

    DiskGeometry geometry;
    MakeGeometry(int(count), size, geometry);
    if (!Format(geometry))
        return 0;
    // Each sector straight into its slot; the upper half of a boot sector's
    // slot on a double-density disk stays as formatted, zero.
    for (int k = 1; k <= count; k++)
        ReadLaidOutSector(file, 0, length, method, size, k, Data + size_t(k - 1) * size_t(size));
    return 1;
}

int CXfd::Savable()
{
    const int size = GetSectorSize();
    const int count = GetSectorCount();
    if (size != 128 && size != 256) {
        SetMessage("XFD: Invalid sector size: %04X", unsigned(size));
        return 0;
    }
    if (count > kMaxSectors) {
        SetMessage("XFD: Too many sectors (%d)! An Atari disk has at most 65535.", count);
        return 0;
    }
    return 1;
}

int CXfd::SaveFile(CGenFile& file)
{
    if (!Savable())
        return 0;
    if (!WriteImageSectors(*this, file)) {
        SetMessage("XFD: Can't write!");
        return 0;
    }
    return 1;
}

int CXfd::Save(const char* path, int overwrite)
{
    return Savable() && SaveImageFile(*this, "XFD", path, overwrite);
}
