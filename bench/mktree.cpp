// vorn-benchtree KIND FOLDER COUNT: writes COUNT disk images for the whole-run
// benchmark. KIND atr: DOS 2 disks of 720 sectors full of files, ATR files
// in standard form; dcm: the same disks as DCM archives; files: the files
// those disks hold, loose, each named after its disk and its place
// (D0003F5.DAT), for a database that knows them.
#include "builder/dosfs.h"
#include "builder/images.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vorn-benchtree atr|dcm|files FOLDER COUNT\n");
        return 1;
    }
    std::string kind = argv[1], folder = argv[2];
    int count = std::atoi(argv[3]);
    MakeDirs(folder);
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
