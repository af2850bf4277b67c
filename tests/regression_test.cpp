// Inputs that once crashed, hung or ran away, each fed through the entry its
// fuzz target uses (fuzz/fuzz_*.cpp): they must now come back, quietly, with
// nothing left in the temporary folder.
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "capture.h"
#include "disk/atr.h"
#include "disk/dcm.h"
#include "disk/scp.h"
#include "disk/xfd.h"
#include "engine/unpacked.h"
#include "fs/bas2boot.h"
#include "fs/boot.h"
#include "fs/dos2.h"
#include "fs/dosm.h"
#include "fs/doss.h"
#include "fs/howf.h"
#include "fs/jonw.h"
#include "fs/kboot.h"
#include "fuzz/fuzz_common.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// The fuzz targets' entries, as those targets call them.
enum class Entry { Binload, Atr, Xfd, Dcm, Scp, Dos2, DosM, DosS, Boot, Bas2Boot, Howf, Jonw, KBoot, Identify, Archive };

template <class Disk> void LoadImage(const Bytes& input, int repair)
{
    CMemFile file(input.data(), int64_t(input.size()));
    Disk disk;
    disk.LoadFile(file, "/fuzz/image", repair, repair);
}

void Feed(Entry entry, const Bytes& input, int64_t claimedLength = -1)
{
    static Database db;
    const uint8_t* data = input.data();
    const size_t size = input.size();
    NullSink sink;
    RunSettings settings;
    switch (entry) {
    case Entry::Binload: {
        RunContext ctx(settings, db, sink, FuzzTemp());
        // A file may claim more than it delivers (one that shrank while read).
        CProbeFile file(input, claimedLength);
        DigestLoadFile(ctx, "os", "fuzz.xex", "exe", file);
        break;
    }
    case Entry::Atr: LoadImage<CAtr>(input, 1); break;
    case Entry::Xfd: LoadImage<CXfd>(input, 1); break;
    case Entry::Dcm: LoadImage<CDcm>(input, 0); break;
    case Entry::Scp: LoadImage<CScp>(input, 0); break;
    case Entry::Dos2: FuzzReader<CDos2>(data, size); break;
    case Entry::DosM: FuzzReader<CDosM>(data, size); break;
    case Entry::DosS: FuzzReader<CDosS>(data, size); break;
    case Entry::Boot: FuzzReader<CBoot>(data, size); break;
    case Entry::Bas2Boot: FuzzReader<CBas2Boot>(data, size); break;
    case Entry::Howf: FuzzReader<CHowf>(data, size); break;
    case Entry::Jonw: FuzzReader<CJonw>(data, size); break;
    case Entry::KBoot: FuzzReader<CKBoot>(data, size); break;
    case Entry::Identify: IdentifyInFolder(db, data, size); break;
    case Entry::Archive: {
        RunContext ctx(settings, db, sink, FuzzTemp());
        IdentifyArchive(ctx, 0, "os", "fuzz.zip", "", data, int64_t(size), 0);
        break;
    }
    }
}

// A MyDOS disk whose directories lead 4032 times to a chain of one sector
// that links to itself, each entry counting 65535 sectors.
Bytes LoopingFanOut()
{
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    int d1 = w.MkDir("D1");
    LinkedDosWriter::Entry loop = w.AddFile("LOOP.DAT", Pattern(100, 3), d1);
    w.Finish();
    const int s = loop.Sectors[0];
    w.SetNext(s, s);
    w.SetCountByte(s, 125);
    for (int i = 0; i < 64; i++) {
        LinkedDosWriter::Entry e;
        e.Slot = i;
        w.SetEntry(e, 0x10, 8, d1);
        e.Dir = d1;
        w.SetEntry(e, 0x42, 65535, s);
    }
    return AtrFile(disk);
}

// A binary load file of `length` bytes whose every six bytes are a segment
// that fills the init vector, ending a pass.
Bytes InitSegments(size_t length)
{
    Bytes file = {0xFF, 0xFF};
    while (file.size() + 6 <= length)
        file.insert(file.end(), {0xE2, 0x02, 0xE3, 0x02, 0x01, 0x00});
    return file;
}

struct Case {
    const char* What; // what was wrong
    Entry Through;
    std::function<Bytes()> Input;
    int64_t ClaimedLength = -1;
};

const Case kCases[] = {
    {"a binary load file that claims more bytes than it delivers made the segment walk spin",
     Entry::Binload, [] { return Bytes{0xFF, 0xFF, 0x00, 0x06, 0x02, 0x06, 0xA9}; }, 1000},
    {"directories leading thousands of times to one looping chain made a run take hours",
     Entry::Identify, LoopingFanOut},
    {"the second of two equal-length disks read ahead took its digest from the first, freed",
     Entry::Identify, [] { return TwoEqualDisks(184320); }},
    {"the same with both disks above the allocator's mapping threshold ended in SIGSEGV",
     Entry::Identify, [] { return TwoEqualDisks(1048576); }},
    {"a megabyte of six-byte segments that each end a pass digested 64 KB for each",
     Entry::Identify, [] { return InitSegments(size_t(1) << 20); }},
    {"a small zip of four such members of 17 MB each ran for many minutes", Entry::Archive, [] {
         const Bytes member = InitSegments(17000000);
         return MakeArchive("zip", {{"A.XEX", member}, {"B.XEX", member}, {"C.XEX", member},
                                    {"D.XEX", member}});
     }},
};

TEST(Regression, InputsThatOnceWentWrong)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.What);
        Feed(c.Through, c.Input(), c.ClaimedLength);
        const std::string folder = FuzzTemp().Folder();
        if (!folder.empty()) {
            EXPECT_TRUE(ListDir(folder).empty()) << "temporary files left behind";
        }
    }
}

} // namespace
