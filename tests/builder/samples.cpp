#include "builder/samples.h"

#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "builder/loaders.h"
#include "database/dbwriter.h"
#include "digest/crc32.h"
#include "disk/dcm.h"

#include <cstdio>

namespace {

// Colour bars: LDA VCOUNT / STA WSYNC / STA COLBK / JMP loop, run at $2000.
Bytes Rainbow()
{
    return BinaryLoadFile({{0x2000, {0xAD, 0x0B, 0xD4, 0x8D, 0x0A, 0xD4, 0x8D, 0x1A, 0xD0, 0x4C,
                                     0x00, 0x20}},
                           {0x02E0, {0x00, 0x20}}});
}

// A tone: an init segment sets AUDF1/AUDC1 and returns, then the main loop.
Bytes Beeper()
{
    return BinaryLoadFile({{0x3000, {0xA9, 0x28, 0x8D, 0x00, 0xD2, 0xA9, 0xA8, 0x8D, 0x01, 0xD2, 0x60}},
                           {0x02E2, {0x00, 0x30}},
                           {0x3100, {0x4C, 0x00, 0x31}},
                           {0x02E0, {0x00, 0x31}}});
}

// A screen of text shown by a tiny display list.
Bytes Greeting()
{
    Bytes text = {0x28, 0x25, 0x2C, 0x2C, 0x2F, 0x00, 0x36, 0x2F, 0x32, 0x2E}; // "HELLO VORN" in screen code
    Bytes dl = {0x70, 0x70, 0x70, 0x42, 0x00, 0x41, 0x41, 0x00, 0x40};
    Bytes code = {0xA9, 0x00, 0x8D, 0x30, 0x02, 0xA9, 0x40, 0x8D, 0x31, 0x02, 0x4C, 0x0A, 0x40};
    return BinaryLoadFile({{0x4000, code}, {0x4100, text}, {0x4000 + 0x200, dl}, {0x02E0, {0x00, 0x40}}});
}

} // namespace

SampleSet MakeSamples()
{
    SampleSet set;
    Bytes rainbow = Rainbow(), beeper = Beeper(), greeting = Greeting();
    set.Files.push_back({"programs/RAINBOW.XEX", rainbow});
    set.Files.push_back({"programs/BEEPER.XEX", beeper});
    set.Files.push_back({"programs/GREETING.XEX", greeting});
    set.Files.push_back({"programs/README.TXT", Bytes{'s', 'a', 'm', 'p', 'l', 'e', 's', '\n'}});
    set.Files.push_back({"data/PATTERN.DAT", Pattern(4096, 2026)});

    // A DOS 2 disk holding two of the programs and a BASIC listing.
    CMemDisk games(720, 128, "GAMES.ATR");
    {
        Dos2Writer w(games);
        w.AddFile("RAINBOW.XEX", rainbow);
        w.AddFile("BEEPER.COM", beeper);
        w.AddFile("LISTING.BAS", Pattern(900, 77));
        w.Finish();
    }
    set.Files.push_back({"disks/GAMES.ATR", AtrFile(games)});

    // A SpartaDOS disk with a subdirectory, kept as a DCM archive.
    CMemDisk sparta(720, 128, "ARCADE.DCM");
    {
        SpartaWriter w(sparta);
        int dir = w.MkDir("DEMOS");
        w.AddFile("GREETING.XEX", greeting, dir);
        w.AddFile("README", Bytes{'h', 'i', '\n'});
        w.Finish();
    }
    set.Files.push_back({"disks/ARCADE.DCM", DcmFile(SectorsOf(sparta))});

    // A menu disk of two bootable programs; the first is a known disk.
    CMemDisk menu(720, 128, "MENU.ATR");
    std::vector<int> starts = LayHowfMenu(menu, {{"STARFIELD", 12, 31}, {"TUNE", 8, 32}});
    set.Files.push_back({"disks/MENU.ATR", AtrFile(menu)});

    // A KBoot disk: one program behind a boot loader, zipped.
    CMemDisk kboot(720, 128, "BEEPBOOT.ATR");
    LayKBootDisk(kboot, beeper);
    set.Files.push_back({"archives/BOOTDISKS.ZIP", MakeArchive("zip", {{"BEEPBOOT.ATR", AtrFile(kboot)}})});

    set.Known.push_back({SectorRun(menu, starts[0], 12), kCatDemo, "Starfield", "boot disk sample"});
    set.Known.push_back({rainbow, kCatDemo, "Rainbow", "colour bars sample"});
    set.Known.push_back({beeper, kCatDemo, "Beeper", "tone sample"});
    // The greeting is named by its memory image only.
    set.Known.push_back({MemoryImage(greeting), kCatDemo | kCatUser, "Greeting", "text screen sample"});
    return set;
}

std::string SampleListing(const SampleSet& set)
{
    std::string out;
    for (const SampleEntry& e : set.Known) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", unsigned(Crc32(0, e.Data.data(), e.Data.size())));
        out += std::to_string(e.Data.size()) + "\t" + Md5Hex(e.Data) + "\t" +
               CategoryWords(e.Categories) + "\t" + e.Name + "\t" + e.Description + "\t" + crc +
               "\n";
    }
    return out;
}
