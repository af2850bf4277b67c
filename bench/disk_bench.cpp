// Decoding DCM archives and walking DOS 2 and SpartaDOS filesystems.
#include "builder/dosfs.h"
#include "builder/images.h"
#include "disk/dcm.h"
#include "file/memfile.h"
#include "fs/dos2.h"
#include "fs/doss.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

// A 1040-sector disk of mixed content: text-like runs, repeats, empty
// sectors and noise, so that every block type the writer picks occurs.
const Bytes& MixedArchive()
{
    // Built on the first call and kept, so encoding is paid for once, before the timed loop, which
    // then decodes from memory.
    static Bytes archive = [] {
        CMemDisk disk(1040, 128);
        for (int s = 1; s <= 1040; s++) {
            Bytes data;
            // Sectors 4, 9, 14 and so on match no case: data stays empty and nothing is put for
            // them. Sector 7 takes case 2 and gets only 64 bytes, half a sector, with seed 1.
            switch (s % 5) {
            case 0: data = Pattern(128, uint32_t(s)); break;
            case 1: data = Bytes(128, uint8_t(s)); break;
            case 2: data = Pattern(128, uint32_t(s / 5)); data.resize(64); break;
            case 3: data = Pattern(128, uint32_t(s - 1)); break;
            default: break;
            }
            if (!data.empty())
                disk.Put(s, data);
        }
        ScratchDir dir;
        CDcm out;
        DiskGeometry g;
        ADisk::MakeGeometry(1040, 128, g);
        out.Format(g);
        for (int s = 1; s <= 1040; s++)
            out.WriteSector(s, disk.SectorData(s));
        out.Save((dir / "mixed.dcm").c_str(), 1);
        return ReadBytes(dir / "mixed.dcm");
    }();
    return archive;
}

void BM_DcmDecode(benchmark::State& state)
{
    const Bytes& archive = MixedArchive();
    for (auto _ : state) {
        CMemFile file(archive.data(), int64_t(archive.size()));
        CDcm disk;
        if (!disk.LoadFile(file, "mixed.dcm", 0, 0))
            state.SkipWithError(disk.Message);
        benchmark::DoNotOptimize(disk.Data);
    }
    // Counts decoded bytes, 1040 * 128 = 133,120 a pass, whatever size the archive packs to.
    state.SetBytesProcessed(int64_t(state.iterations()) * 1040 * 128);
}
BENCHMARK(BM_DcmDecode);

// Mounting and unmounting are timed along with extraction, with a new Reader each pass. Only Next
// is followed, so nothing below the root list is visited.
template <class Reader> void Walk(benchmark::State& state, CMemDisk& disk)
{
    ScratchDir dir;
    std::string path = dir / "out";
    int64_t files = 0;
    for (auto _ : state) {
        Reader fs;
        fs.Mount(&disk);
        for (FsNode* n = fs.GetRoot(); n; n = n->Next) {
            fs.Extract(path.c_str(), n);
            files++;
        }
        fs.Unmount();
    }
    unlink(path.c_str());
    state.SetItemsProcessed(files);
    // The whole image counts, free sectors included, not just the bytes extracted.
    state.SetBytesProcessed(int64_t(state.iterations()) * disk.DataSize);
}

void BM_Dos2Walk(benchmark::State& state)
{
    static CMemDisk disk(720, 128);
    // The benchmark library may call this function several times while it settles the iteration
    // count; the flag keeps the static disk from being filled again.
    static bool made = false;
    if (!made) {
        Dos2Writer w(disk);
        // At 125 data bytes a sector, each file takes 16 sectors, so the forty use 640 of the 720.
        for (int i = 0; i < 40; i++)
            w.AddFile("FILE" + std::to_string(i) + ".DAT", Pattern(2000, uint32_t(i)));
        w.Finish();
        made = true;
    }
    Walk<CDos2>(state, disk);
}
BENCHMARK(BM_Dos2Walk);

void BM_SpartaWalk(benchmark::State& state)
{
    static CMemDisk disk(1440, 256);
    static bool made = false;
    if (!made) {
        SpartaWriter w(disk);
        for (int i = 0; i < 40; i++)
            w.AddFile("FILE" + std::to_string(i) + ".DAT", Pattern(8000, uint32_t(i)));
        w.Finish();
        made = true;
    }
    Walk<CDosS>(state, disk);
}
BENCHMARK(BM_SpartaWalk);

} // namespace
