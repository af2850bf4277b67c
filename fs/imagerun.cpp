// Shared step of the image-building readers: copy a run of sectors into a
// fresh single-density image and save it; every failure names the entry's
// path and embeds the text of the object that failed.
#include "fs/imagerun.h"

#include <cstdint>

int SaveSectorRun(CObj& owner, const char* tag, ADisk& source, int first, int count, ADisk& image,
                  const ImageTarget& target)
{
    const char* path = target.Path;
    // A run is at most a boot record's 255 sectors; anything else is a caller
    // fault that must not turn into a huge allocation or a wrapped number.
    if (count < 0 || count > 255 || first < 1) {
        owner.SetMessage("%s: File '%s' can't create because\nInvalid run of %d sectors at %d", tag, path,
                         count, first);
        return 0;
    }
    // Sectors are read whole into a 256-byte buffer; the disk model holds no
    // larger ones, but a store formatted by hand could.
    if (source.GetSectorSize() < 128 || source.GetSectorSize() > 256) {
        owner.SetMessage("%s: File '%s' can't create because\nUnsupported sector size %d", tag, path,
                         source.GetSectorSize());
        return 0;
    }
    DiskGeometry geometry;
    geometry.Sides = 1;
    geometry.Tracks = 1;
    geometry.SectorsPerTrack = count;
    geometry.SectorSize = 128;
    if (!image.Format(geometry)) {
        owner.SetMessage("%s: File '%s' can't create because\n%s", tag, path, image.Message);
        return 0;
    }
    uint8_t buffer[256] = {};
    for (int k = 1; k <= count; k++) {
        if (!source.ReadSector(buffer, first + k - 1)) {
            owner.SetMessage("%s: File '%s' can't create because\n%s", tag, path, source.Message);
            return 0;
        }
        // The image's sectors are 128 bytes: a double-density source sector
        // gives its first half.
        if (!image.WriteSector(k, buffer)) {
            owner.SetMessage("%s: File '%s' can't create because\n%s", tag, path, image.Message);
            return 0;
        }
    }
    if (!(target.File ? image.SaveFile(*target.File) : image.Save(path, 0))) {
        owner.SetMessage("%s: File '%s' can't create because\n%s", tag, path, image.Message);
        return 0;
    }
    return 1;
}
