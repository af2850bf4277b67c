// vorn-benchtree KIND FOLDER COUNT: writes COUNT disk images for the whole-run
// benchmark. KIND atr: DOS 2 disks of 720 sectors full of files, ATR files
// in standard form; dcm: the same disks as DCM archives; files: the files
// those disks hold, loose, each named after its disk and its place
// (D0003F5.DAT), for a database that knows them; small: COUNT files of 1,000
// to 1,900 bytes in 100 folders; mixed: a collection shaped like the bundled
// database, COUNT disk images and half as many binary load files besides.
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Lengths that are no multiple of 128 (which would make a file an XFD image).
size_t OddLength(size_t length) { return length % 128 == 0 ? length + 1 : length; }

int SmallFiles(const std::string& folder, int count)
{
    for (int d = 0; d < 100; d++)
        MakeDirs(folder + "/d" + std::to_string(d));
    for (int f = 0; f < count; f++) {
        const size_t length = OddLength(1000 + size_t(f * 37 % 900));
        WriteBytes(folder + "/d" + std::to_string(f % 100) + "/f" + std::to_string(f) + ".bin",
                   Pattern(length, uint32_t(f)));
    }
    return 0;
}

// A program of 2 to 30 KB, in two segments as a real one would load.
Bytes Program(int n)
{
    const size_t length = OddLength(2000 + size_t(n) * 7919 % 28000);
    return BinaryLoadFile({{0x2000, Pattern(length / 2, uint32_t(n))},
                           {0x6000, Pattern(length - length / 2, uint32_t(n + 1))}});
}

// A disk of one of the three layouts, nearly full of programs.
SectorList MixedDisk(int n)
{
    const int sectors = n % 5 == 4 ? 1040 : 720;
    CMemDisk disk(sectors, 128);
    const int room = (sectors - 40) * 125 - 14000;
    int used = 0;
    if (n % 3 == 2) {
        SpartaWriter w(disk);
        for (int f = 0;; f++) {
            Bytes p = Program(n * 16 + f);
            if (used + int(p.size()) > room)
                break;
            used += int(p.size());
            w.AddFile("P" + std::to_string(f) + ".COM", p);
        }
        w.Finish();
    } else {
        std::unique_ptr<LinkedDosWriter> w;
        if (n % 3 == 1)
            w.reset(new MyDosWriter(disk));
        else
            w.reset(new Dos2Writer(disk));
        for (int f = 0; f < 64; f++) {
            Bytes p = Program(n * 16 + f);
            if (used + int(p.size()) > room)
                break;
            used += int(p.size());
            w->AddFile("P" + std::to_string(f) + ".COM", p);
        }
        w->Finish();
    }
    return SectorsOf(disk);
}

// Disks (one in ten DCM, one in ten in a zip of its own), binary load files
// (half as many as disks) and small plain files (one per fifteen disks), in
// folders of a hundred.
int Mixed(const std::string& folder, int count)
{
    for (int g = 0; g * 100 < count; g++)
        MakeDirs(folder + "/g" + std::to_string(g));
    auto place = [&](int n, const std::string& name) {
        return folder + "/g" + std::to_string(n / 100) + "/" + name;
    };
    for (int d = 0; d < count; d++) {
        const SectorList list = MixedDisk(d);
        const std::string name = "D" + std::to_string(d);
        if (d % 10 == 3)
            WriteBytes(place(d, name + ".DCM"), DcmFile(list));
        else if (d % 10 == 7)
            WriteBytes(place(d, name + ".ZIP"), MakeArchive("zip", {{name + ".ATR", AtrFile(list)}}));
        else
            WriteBytes(place(d, name + ".ATR"), AtrFile(list));
    }
    for (int p = 0; p < count / 2; p++)
        WriteBytes(place(p, "P" + std::to_string(p) + ".XEX"), Program(1000000 + p));
    for (int t = 0; t < count / 15; t++)
        WriteBytes(place(t, "T" + std::to_string(t) + ".DOC"),
                   Pattern(OddLength(300 + size_t(t * 131 % 5000)), uint32_t(t)));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vorn-benchtree atr|dcm|files|small|mixed FOLDER COUNT\n");
        return 1;
    }
    std::string kind = argv[1], folder = argv[2];
    int count = std::atoi(argv[3]);
    MakeDirs(folder);
    if (kind == "small")
        return SmallFiles(folder, count);
    if (kind == "mixed")
        return Mixed(folder, count);
    for (int d = 0; d < count; d++) {
        CMemDisk disk(720, 128);
        Dos2Writer w(disk);
        // Files of 1 to 12 KB until the disk is nearly full.
        int used = 0;
        for (int f = 0; used + 13000 < 88000; f++) {
            int size = 1000 + ((d * 7 + f * 13) % 12) * 1000;
            Bytes data = Pattern(size_t(size), uint32_t(d * 64 + f));
            if (kind == "files") {
                char name[32];
                std::snprintf(name, sizeof name, "/D%04dF%d.DAT", d, f);
                WriteBytes(folder + name, data);
            }
            w.AddFile("F" + std::to_string(f) + ".DAT", data);
            used += size;
        }
        if (kind == "files")
            continue;
        w.Finish();
        SectorList list = SectorsOf(disk);
        Bytes file = kind == "dcm" ? DcmFile(list) : AtrFile(list);
        // In standard form (no flag byte), as real collections keep them.
        if (kind != "dcm")
            file[15] = 0;
        char name[32];
        std::snprintf(name, sizeof name, "/D%04d.%s", d, kind == "dcm" ? "DCM" : "ATR");
        WriteBytes(folder + name, file);
    }
    return 0;
}
