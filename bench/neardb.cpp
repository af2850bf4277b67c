// vorn-benchnear FOLDER KNOWN UNNAMED: the near-match benchmark's inputs.
// FOLDER/with.dat holds KNOWN DOS 2 disks of 720 sectors full of files as
// vorn-mkdb --scan records them (the ATR file, its disk as a form record,
// and its sector print); FOLDER/without.dat the same entries without the
// prints. FOLDER/tree holds UNNAMED ATR files that neither names exactly:
// one in ten is a known disk changed in 1 to 30 of its sectors, the others
// disks of their own on the same DOS.
#include "builder/dosfs.h"
#include "builder/images.h"
#include "database/dbwriter.h"
#include "digest/md5.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

SectorList FullDisk(uint32_t seed)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    // Files of 1 to 12 KB until the disk is nearly full, as bench/mktree.cpp.
    int used = 0;
    for (int f = 0; used + 13000 < 88000; f++) {
        const int size = 1000 + int((seed * 7 + uint32_t(f) * 13) % 12) * 1000;
        w.AddFile("F" + std::to_string(f) + ".DAT", Pattern(size_t(size), seed * 64 + uint32_t(f)));
        used += size;
    }
    w.Finish();
    return SectorsOf(disk);
}

Bytes StandardAtr(const SectorList& list)
{
    Bytes file = AtrFile(list);
    file[15] = 0;
    return file;
}

constexpr uint32_t kKnownSeed = 1000000, kOwnSeed = 5000000;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vorn-benchnear FOLDER KNOWN UNNAMED\n");
        return 1;
    }
    const std::string folder = argv[1];
    const int known = std::atoi(argv[2]), unnamed = std::atoi(argv[3]);
    MakeDirs(folder + "/tree");
    std::vector<DbEntry> entries;
    entries.reserve(size_t(known) * 2);
    size_t sectors = 0;
    for (int d = 0; d < known; d++) {
        const SectorList list = FullDisk(kKnownSeed + uint32_t(d));
        const Bytes file = StandardAtr(list);
        const std::string name = "K" + std::to_string(d);
        DbEntry& own = entries.emplace_back();
        own.Length = int64_t(file.size());
        Md5(file.data(), own.Length, own.Digest);
        own.Categories = kCatGame;
        own.Name = name;
        own.FileName = name + ".atr";
        own.Game = name;
        const Bytes store = SectorData(list);
        auto print = std::make_shared<SectorPrint>();
        MakeSectorPrint(store.data(), 128, 720, *print);
        sectors += print->Keys.size();
        own.Prints.push_back(print);
        DbEntry& form = entries.emplace_back();
        form.Length = int64_t(store.size());
        Md5(store.data(), form.Length, form.Digest);
        form.Categories = kCatGame | kCatForm;
        form.Name = name;
        form.FileName = own.FileName;
        form.Game = own.Game;
    }
    for (int u = 0; u < unnamed; u++) {
        SectorList list;
        if (u % 10 == 0 && known > 0) {
            list = FullDisk(kKnownSeed + uint32_t((u * 97) % known));
            const int changed = 1 + (u / 10) % 30;
            for (int c = 0; c < changed; c++)
                list.Sectors[size_t(100 + c * 17)][5] ^= 0x5A;
        } else {
            list = FullDisk(kOwnSeed + uint32_t(u));
        }
        char name[32];
        std::snprintf(name, sizeof name, "/tree/U%04d.ATR", u);
        WriteBytes(folder + name, StandardAtr(list));
    }
    std::string error;
    std::vector<DbEntry> bare = entries;
    for (DbEntry& e : bare)
        e.Prints.clear();
    if (!WriteDatabase((folder + "/without.dat").c_str(), std::move(bare), 1700000000, error) ||
        !WriteDatabase((folder + "/with.dat").c_str(), std::move(entries), 1700000000, error)) {
        std::fprintf(stderr, "vorn-benchnear: %s\n", error.c_str());
        return 1;
    }
    std::printf("%d known disks, %zu non-blank sectors printed\n", known, sectors);
    return 0;
}
