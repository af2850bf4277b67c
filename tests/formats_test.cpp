// What the engine decides from a file's first bytes before any loader runs:
// a format's MayLoad may say no only where its loader would refuse.
#include "builder/images.h"
#include "builder/tracks.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "file/memfile.h"

#include <gtest/gtest.h>


namespace {

std::vector<std::pair<std::string, Bytes>> Inputs()
{
    const SectorList sd = PatternSectors(720, 128, 1);
    const SectorList dd = PatternSectors(720, 256, 2);
    const SectorList small = PatternSectors(3, 128, 3);
    Bytes ffff = {0xFF, 0xFF, 0x00, 0x06, 0x00, 0x06, 0x60};
    return {
        {"sd atr", AtrFile(sd)},
        {"dd atr", AtrFile(dd)},
        {"atr padded", Padded(AtrFile(sd), 5)},
        {"atr cut", Truncated(AtrFile(sd), 1000)},
        {"atr header only", AtrHeader(0, 128)},
        {"xfd", XfdFile(sd)},
        {"xfd of 3 sectors", XfdFile(small)},
        {"dcm", DcmFile(sd)},
        {"dcm cut", Truncated(DcmFile(sd), 3)},
        {"scp", ScpFile(PatternSectors(18 * 40, 128, 4), 40, 18)},
        {"atx", AtxFile(sd)},
        {"atx cut", Truncated(AtxFile(sd), 3000)},
        {"atx header only", Truncated(AtxFile(sd), 48)},
        {"pro", ProFile(sd, 3)},
        {"pro version 2", ProFile(sd, 2)},
        {"pro cut", Truncated(ProFile(sd, 3), 5000)},
        {"pro header only", Truncated(ProFile(sd, 3), 16)},
        {"binary load file", ffff},
        {"one byte F9", {0xF9}},
        {"one byte FD", {0xFD}},
        {"two bytes 96 02", {0x96, 0x02}},
        {"pattern 128", Pattern(128, 5)},
        {"pattern 1000", Pattern(1000, 6)},
        {"pattern 70000", Pattern(70000, 7)},
    };
}

TEST(Formats, MayLoadRefusesOnlyWhatTheLoaderRefuses)
{
    for (const auto& input : Inputs()) {
        const Bytes& bytes = input.second;
        for (int i = 0; i < kImageFormatCount; i++) {
            const ImageFormat& format = kImageFormats[i];
            std::unique_ptr<ADisk> disk = format.Make();
            ASSERT_TRUE(disk);
            CMemFile file(bytes.data(), int64_t(bytes.size()));
            const bool loads = disk->LoadFile(file, "x", format.Repair, format.Automatic) != 0;
            const bool may = format.MayLoad(bytes.data(), int64_t(bytes.size()), int64_t(bytes.size()));
            if (loads) {
                EXPECT_TRUE(may) << format.Tag << " refuses " << input.first << ", which loads";
            }
        }
    }
}

// ATX and PRO go where DCM goes: a DOS file may hold one, a menu entry or
// a loader payload is never tried as one.
TEST(Formats, AtxAndProAreTriedWhereDcmIs)
{
    for (int i = 0; i < kProbeTableCount; i++) {
        const ProbeRow& row = kProbeTable[i];
        EXPECT_EQ((row.Mask(0) & kMaskAtx) != 0, (row.Mask(0) & kMaskDcm) != 0) << row.Tag;
        EXPECT_EQ((row.Mask(0) & kMaskPro) != 0, (row.Mask(0) & kMaskDcm) != 0) << row.Tag;
    }
}

} // namespace
