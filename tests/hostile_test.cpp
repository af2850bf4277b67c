// A collection as it comes: thousands of damaged images of every format and
// filesystem (cut short, bits flipped, links, maps and counts broken) beside
// good ones. The run ends normally, finds every good file, leaves nothing in
// the temporary folder and changes nothing in the tree.
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "builder/loaders.h"
#include "builder/otherdos.h"
#include "builder/tapes.h"
#include "builder/tracks.h"
#include "digest/md5.h"
#include "runner.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Rng = std::mt19937;

// Both ends are included, and lo must not exceed hi, so callers that index a list have to know it
// is not empty. All state lives in the generator. The C++ standard fixes what mt19937 yields but
// not how the distribution maps it, so the same seed may give other picks with another standard
// library.
int Pick(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// What every kind of disk carries: a program the database names.
const Bytes& KnownProgram()
{
    // The second segment stores the two bytes 0x00 0x20 at 0x02E0, the Atari run address: low byte
    // first, that is 0x2000, where the first segment loads. Built once, so every disk, archive and
    // tape here carries identical bytes and one database entry matches them all.
    static const Bytes program = BinaryLoadFile({{0x2000, Pattern(2500, 1001)}, {0x02E0, {0x00, 0x20}}});
    return program;
}

// One kind of disk: how to lay it out on an empty disk and, when a random
// source is given, one piece of damage to its own structures. On the good
// disk, the reader of tag `Reader` finds a file under the path `Inside` (a
// prefix: loaders and menus name their files themselves) whose bytes
// `Named` gives: the known program, or a boot area or menu entry.
struct DiskKind {
    // Goes into the file names and into the database name "Good ...", so it has to be unique among
    // the kinds.
    const char* Name;
    int Sectors;
    int SectorSize;
    const char* Reader;
    const char* Inside;
    // Called once for each image, with a null generator for the good disk. It must then lay the
    // same bytes each time, since the database entry is taken from the first folder's disk only.
    std::function<void(CMemDisk&, Rng*)> Lay;
    // Takes the laid disk because some kinds read the expected bytes back off it; kinds that leave
    // this out are expected to yield the known program.
    std::function<Bytes(CMemDisk&)> Named = [](CMemDisk&) { return KnownProgram(); };
};

// Breaks one random file of a linked-sector disk in one of seven ways. The list must hold at least
// one file. Callers run it after Finish, so it works on a complete layout.
void DamageLinked(LinkedDosWriter& w, const std::vector<LinkedDosWriter::Entry>& files, Rng& rng)
{
    const LinkedDosWriter::Entry& e = files[size_t(Pick(rng, 0, int(files.size()) - 1))];
    // An empty file has no sector to break, so the directory sector 361 is hit instead. The last
    // two cases change the entry and ignore this sector.
    int sector = e.Sectors.empty() ? 361 : e.Sectors[size_t(Pick(rng, 0, int(e.Sectors.size()) - 1))];
    switch (Pick(rng, 0, 6)) {
    case 0: w.SetNext(sector, e.Sectors.empty() ? 0 : e.Sectors[0]); break; // back to the start
    // The range is all that ten bits can hold, so on a 720-sector disk the link may well point
    // past the end.
    case 1: w.SetNext(sector, Pick(rng, 0, 1023)); break;
    case 2: w.SetCountByte(sector, uint8_t(Pick(rng, 0, 255))); break;
    case 3: w.SetFileNumber(sector, Pick(rng, 0, 63)); break;
    case 4: w.SetLinkBytes(sector, uint8_t(Pick(rng, 0, 255)), uint8_t(Pick(rng, 0, 255))); break;
    // Flags, length and start sector are drawn independently, so the entry can be deleted, a
    // directory or a file of any claimed size.
    case 5: w.SetEntry(e, uint8_t(Pick(rng, 0, 255)), Pick(rng, 0, 65535), Pick(rng, 0, 65535)); break;
    default: w.SetEntry(e, 0x42, Pick(rng, 1, 2000), 361); break; // a file that is the directory
    }
}

std::vector<DiskKind> Kinds()
{
    std::vector<DiskKind> kinds;
    kinds.push_back({"dos2", 720, 128, "dos2", "KNOWN.COM", [](CMemDisk& d, Rng* rng) {
                         Dos2Writer w(d);
                         std::vector<LinkedDosWriter::Entry> files;
                         files.push_back(w.AddFile("KNOWN.COM", KnownProgram()));
                         files.push_back(w.AddFile("DATA.DAT", Pattern(4000, 11)));
                         files.push_back(w.AddFile("ZERO.DAT", {}));
                         w.Finish();
                         if (rng)
                             DamageLinked(w, files, *rng);
                     }});
    kinds.push_back({"dos2dd", 720, 256, "dos2", "KNOWN.COM", [](CMemDisk& d, Rng* rng) {
                         Dos2Writer w(d);
                         std::vector<LinkedDosWriter::Entry> files;
                         files.push_back(w.AddFile("KNOWN.COM", KnownProgram()));
                         files.push_back(w.AddFile("BIG.DAT", Pattern(9000, 12)));
                         w.Finish();
                         if (rng)
                             DamageLinked(w, files, *rng);
                     }});
    kinds.push_back({"mydos", 1040, 128, "dosm", "SUB/KNOWN.COM", [](CMemDisk& d, Rng* rng) {
                         MyDosWriter w(d);
                         std::vector<LinkedDosWriter::Entry> files;
                         files.push_back(w.AddFile("TOP.DAT", Pattern(1500, 13)));
                         int sub = w.MkDir("SUB");
                         files.push_back(w.AddFile("KNOWN.COM", KnownProgram(), sub));
                         int deeper = w.MkDir("DEEPER", sub);
                         files.push_back(w.AddFile("LAST.DAT", Pattern(600, 14), deeper));
                         w.Finish();
                         if (!rng)
                             return;
                         if (Pick(*rng, 0, 3) == 0) {
                             // A subdirectory that is its own parent's parent.
                             LinkedDosWriter::Entry loop;
                             loop.Dir = deeper;
                             loop.Slot = 1;
                             w.SetEntry(loop, 0x10, 8, LinkedDosWriter::kMainDir);
                         } else {
                             DamageLinked(w, files, *rng);
                         }
                     }});
    for (int size : {128, 256}) {
        kinds.push_back({size == 128 ? "sparta" : "spartadd", 720, size, "doss", "KNOWN.COM",
                         [size](CMemDisk& d, Rng* rng) {
                             SpartaWriter w(d);
                             SpartaWriter::File known = w.AddFile("KNOWN.COM", KnownProgram());
                             int sub = w.MkDir("SUB");
                             SpartaWriter::File big = w.AddFile("BIG.DAT", Pattern(size * 70, 15), sub);
                             w.Finish();
                             if (!rng)
                                 return;
                             const SpartaWriter::File& f = Pick(*rng, 0, 1) ? known : big;
                             switch (Pick(*rng, 0, 4)) {
                             case 0: w.SetNextMap(f.Maps.back(), f.Maps.front()); break; // a map loop
                             case 1: w.SetMapEntry(f.Map, Pick(*rng, 0, 3), Pick(*rng, 0, 65535)); break;
                             case 2: w.SetNextMap(w.Dir(sub).Map, w.MainDir()); break;
                             case 3: w.SetBootByte(Pick(*rng, 0, 40), uint8_t(Pick(*rng, 0, 255))); break;
                             default: w.SetMapEntry(w.Dir(sub).Map, 0, w.Dir(SpartaWriter::kMainDir).Data[0]); break;
                             }
                         }});
    }
    // A first file whose chain loops (its entry claims 65,535 sectors; the
    // chain runs back to its second sector) hides nothing after it.
    for (int size : {128, 256}) {
        kinds.push_back({size == 128 ? "dos2loop" : "dos2ddloop", 720, size, "dos2", "KNOWN.COM",
                         [](CMemDisk& d, Rng* rng) {
                             Dos2Writer w(d);
                             std::vector<LinkedDosWriter::Entry> files;
                             files.push_back(w.AddFile("LOOP.DAT", Pattern(800, 16)));
                             files.push_back(w.AddFile("KNOWN.COM", KnownProgram()));
                             w.Finish();
                             w.LoopChain(files[0], 1);
                             if (rng)
                                 DamageLinked(w, files, *rng);
                         }});
        kinds.push_back({size == 128 ? "mydosloop" : "mydosddloop", size == 128 ? 1040 : 720, size, "dosm",
                         "SUB/KNOWN.COM", [](CMemDisk& d, Rng* rng) {
                             MyDosWriter w(d);
                             std::vector<LinkedDosWriter::Entry> files;
                             int sub = w.MkDir("SUB");
                             files.push_back(w.AddFile("LOOP.DAT", Pattern(800, 17), sub));
                             files.push_back(w.AddFile("KNOWN.COM", KnownProgram(), sub));
                             w.Finish();
                             w.LoopChain(files[0], 1);
                             if (rng)
                                 DamageLinked(w, files, *rng);
                         }});
        // An entry that claims the whole disk, on a map chain that loops.
        kinds.push_back({size == 128 ? "spartaloop" : "spartaddloop", 720, size, "doss", "KNOWN.COM",
                         [size](CMemDisk& d, Rng* rng) {
                             SpartaWriter w(d);
                             SpartaWriter::File shared = w.AddFile("SHARED.DAT", Pattern(size_t(2 * w.PerMap() * size), 18));
                             w.AddEntry(SpartaWriter::kMainDir, 0x08, "LONG.DAT", shared.Map, uint32_t(720 * size));
                             SpartaWriter::File known = w.AddFile("KNOWN.COM", KnownProgram());
                             w.Finish();
                             w.SetNextMap(shared.Maps.back(), shared.Maps.front());
                             if (rng)
                                 w.SetMapEntry(known.Map, Pick(*rng, 0, 3), Pick(*rng, 0, 65535));
                         }});
    }
    kinds.push_back({"dos3", 720, 128, "dos3", "KNOWN.COM", [](CMemDisk& d, Rng* rng) {
                         Dos3Writer w(d);
                         Dos3Writer::File big = w.AddFile("BIG.DAT", Pattern(9000, 16));
                         Dos3Writer::File known = w.AddFile("KNOWN.COM", KnownProgram());
                         w.Finish();
                         if (!rng)
                             return;
                         const Dos3Writer::File& f = Pick(*rng, 0, 1) ? known : big;
                         const int c = f.Chain[size_t(Pick(*rng, 0, int(f.Chain.size()) - 1))];
                         switch (Pick(*rng, 0, 3)) {
                         case 0: w.SetLink(c, uint8_t(Pick(*rng, 0, 255))); break;
                         case 1: w.SetLink(c, uint8_t(f.Chain[0])); break; // a loop
                         case 2: w.SetEntry(f.Slot, uint8_t(Pick(*rng, 0, 255)), Pick(*rng, 0, 255),
                                            Pick(*rng, 0, 255), uint16_t(Pick(*rng, 0, 65535))); break;
                         default: w.SetHeaderCount(uint8_t(Pick(*rng, 0, 255))); break;
                         }
                     }});
    for (int size : {128, 256}) {
        kinds.push_back({size == 128 ? "dosxe" : "dosxedd", 720, size, "dosxe", "SUB/KNOWN.COM",
                         [](CMemDisk& d, Rng* rng) {
                             DosXeWriter w(d);
                             DosXeWriter::File big = w.AddFile("BIG.DAT", Pattern(40000, 17));
                             int sub = w.MkDir("SUB");
                             DosXeWriter::File known = w.AddFile("KNOWN.COM", KnownProgram(), sub);
                             w.Finish();
                             if (!rng)
                                 return;
                             const DosXeWriter::File& f = Pick(*rng, 0, 1) ? known : big;
                             switch (Pick(*rng, 0, 5)) {
                             case 0: w.SetMapSlot(f, Pick(*rng, 0, 11), Pick(*rng, 0, 65535)); break;
                             case 1: w.SetMapEntry(f.Maps[0], Pick(*rng, 0, 124), Pick(*rng, 0, 65535)); break;
                             case 2: w.SetDirLink(w.DirClusters(sub)[0], Pick(*rng, 0, 1) ? DosXeWriter::kMainDir : Pick(*rng, 0, 65535)); break;
                             case 3: w.SetLength(f, uint16_t(Pick(*rng, 0, 65535)), uint8_t(Pick(*rng, 0, 255))); break;
                             case 4: w.SetLabel(f.Data[0], uint16_t(Pick(*rng, 0, 65535)), 0); break;
                             default: w.SetBootByte(Pick(*rng, 0, 47), uint8_t(Pick(*rng, 0, 255))); break;
                             }
                         }});
    }
    kinds.push_back({"lite", 720, 128, "lite", "KNOWN.COM", [](CMemDisk& d, Rng* rng) {
                         LiteDosWriter w(d, 8);
                         for (int i = 0; i < 60; i++) // the known file's slot lies below the VTOC
                             w.AddFile("S" + std::to_string(i), Pattern(10, uint32_t(i)));
                         LiteDosWriter::Entry known = w.AddFile("KNOWN.COM", KnownProgram());
                         LiteDosWriter::Entry old = w.AddDos1File("OLD.COM", Pattern(2000, 18));
                         w.Finish();
                         if (!rng)
                             return;
                         const LiteDosWriter::Entry& e = Pick(*rng, 0, 1) ? known : old;
                         const int s = e.Sectors[size_t(Pick(*rng, 0, int(e.Sectors.size()) - 1))];
                         switch (Pick(*rng, 0, 3)) {
                         case 0: w.SetLinkBytes(s, uint8_t(Pick(*rng, 0, 255)), uint8_t(Pick(*rng, 0, 255))); break;
                         case 1: w.SetLinkBytes(s, uint8_t(e.Slot << 2), uint8_t(e.Sectors[0])); break; // a loop
                         case 2: w.SetCountByte(s, uint8_t(Pick(*rng, 0, 255))); break;
                         default: w.SetVtocByte(Pick(*rng, 0, 20), uint8_t(Pick(*rng, 0, 255))); break;
                         }
                     }});
    for (int size : {128, 256}) {
        // Enhanced density (clusters past 0x80) and double density.
        kinds.push_back({size == 128 ? "dos4" : "dos4dd", size == 128 ? 1040 : 720, size, "dos4", "KNOWN.COM",
                         [](CMemDisk& d, Rng* rng) {
                             Dos4Writer w(d);
                             Dos4Writer::File big = w.AddFile("BIG.DAT", Pattern(size_t(w.ClusterBytes()) * 125, 19));
                             Dos4Writer::File known = w.AddFile("KNOWN.COM", KnownProgram());
                             w.Finish();
                             if (!rng)
                                 return;
                             const Dos4Writer::File& f = Pick(*rng, 0, 1) ? known : big;
                             const int c = f.Chain[size_t(Pick(*rng, 0, int(f.Chain.size()) - 1))];
                             switch (Pick(*rng, 0, 4)) {
                             case 0: w.SetLink(c, uint8_t(Pick(*rng, 0, 255))); break;
                             case 1: w.SetLink(c, uint8_t(f.Chain[0])); break; // a loop
                             case 2: w.SetEntry(f.Slot, uint8_t(Pick(*rng, 0, 255)), Pick(*rng, 0, 255),
                                                Pick(*rng, 0, 255), Pick(*rng, 0, 255)); break;
                             case 3: w.SetTableByte(Pick(*rng, 0, 255), uint8_t(Pick(*rng, 0, 255)), Pick(*rng, 0, 1)); break;
                             default: w.SetLink(c, 0x80); break;
                             }
                         }});
    }
    kinds.push_back({"boot", 720, 128, "boot", "", [](CMemDisk& d, Rng* rng) {
                         LayBootDisk(d, 9, 16);
                         if (rng)
                             SetBootSectorCount(d, Pick(*rng, 0, 255));
                     },
                     [](CMemDisk& d) { return SectorRun(d, 1, 9); }});
    kinds.push_back({"kboot", 720, 128, "kboot", "", [](CMemDisk& d, Rng* rng) {
                         LayKBootDisk(d, KnownProgram());
                         if (rng)
                             SetKBootLength(d, uint32_t(Pick(*rng, 0, 0xFFFFFF)));
                     }});
    kinds.push_back({"bas2boot", 720, 128, "b2b", "", [](CMemDisk& d, Rng* rng) {
                         LayBas2BootDisk(d, KnownProgram());
                         if (!rng)
                             return;
                         if (Pick(*rng, 0, 1))
                             SetBas2BootLength(d, uint16_t(Pick(*rng, 0, 0xFFFF)));
                         else
                             SetBas2BootFollowing(d, uint16_t(Pick(*rng, 0, 0xFFFF)));
                     }});
    kinds.push_back({"howfen", 720, 128, "howf", "", [](CMemDisk& d, Rng* rng) {
                         LayHowfMenu(d, {{"FIRST", 12, 21}, {"SECOND", 30, 22}, {"THIRD", 5, 23}});
                         if (!rng)
                             return;
                         switch (Pick(*rng, 0, 3)) {
                         case 0: SetHowfCount(d, Pick(*rng, 0, 255)); break;
                         case 1: SetHowfStart(d, Pick(*rng, 0, 19), Pick(*rng, 0, 65535)); break;
                         case 2: SetRunLength(d, 11, Pick(*rng, 0, 255)); break;
                         default: SetHowfTitle(d, Pick(*rng, 0, 2), Pattern(25, uint32_t(Pick(*rng, 0, 999)))); break;
                         }
                     },
                     [](CMemDisk& d) { return MenuEntryAtr(SectorRun(d, 11, 12)); }});
    kinds.push_back({"jonw", 720, 128, "jonw", "", [](CMemDisk& d, Rng* rng) {
                         LayJonwMenu(d, {{"ONE", 10, 31}, {"TWO", 25, 32}}, 40);
                         if (!rng)
                             return;
                         switch (Pick(*rng, 0, 2)) {
                         case 0: SetJonwEntry(d, Pick(*rng, 0, 9), Pick(*rng, 0, 65535), Pick(*rng, 0, 65535)); break;
                         case 1: SetRunLength(d, 50, Pick(*rng, 0, 255)); break;
                         default: SetBootSectorCount(d, Pick(*rng, 38, 48)); break;
                         }
                     },
                     [](CMemDisk& d) { return MenuEntryAtr(SectorRun(d, 50, 10)); }});
    return kinds;
}

// Whether the format holds the disk as it is (PRO images hold 128-byte
// sectors only); a disk it does not is written as an ATR file.
bool Fits(const CMemDisk& disk, int format) { return format != 5 || disk.GetSectorSize() == 128; }

// The disk in one of the six image formats.
Bytes Serialise(const CMemDisk& disk, int format)
{
    SectorList list = SectorsOf(disk);
    const bool standard =
        disk.GetSectorCount() == 720 || (disk.GetSectorCount() == 1040 && disk.GetSectorSize() == 128);
    switch (format) {
    case 0: return AtrFile(disk);
    case 1: return XfdFile(disk);
    case 2: return standard ? DcmFile(list) : AtrFile(disk);
    case 3: {
        // Whole tracks of 18 sectors, or of 26 for an enhanced-density disk.
        const int perTrack = disk.GetSectorCount() % 18 == 0 ? 18 : 26;
        return ScpFile(list, disk.GetSectorCount() / perTrack, perTrack);
    }
    case 4: return standard ? AtxFile(list) : AtrFile(disk);
    default: return Fits(disk, format) ? ProFile(list, disk.GetSectorCount() == 1040 ? 2 : 3) : AtrFile(disk);
    }
}
const char* const kFormatTags[] = {"atr", "xfd", "dcm", "scp", "atx", "pro"};
const int kFormats = int(sizeof kFormatTags / sizeof kFormatTags[0]);

// Damage to the bytes of a file: cut short, or bits flipped, mostly where
// headers, boot sectors and directories lie.
Bytes DamageBytes(Bytes file, Rng& rng)
{
    // With no bytes the ranges below would run from 0 to -1, which Pick does not allow.
    if (file.empty())
        return file;
    const int n = int(file.size());
    if (Pick(rng, 0, 2) == 0) {
        // One cut in four falls in the first 1024 bytes, where headers end; the rest fall
        // anywhere. A cut of 0 leaves an empty file, and in a file of at most 1024 bytes the cut
        // may equal the length and change nothing.
        int cut = Pick(rng, 0, 3) == 0 ? Pick(rng, 0, 1024 < n ? 1024 : n) : Pick(rng, 0, n - 1);
        return Truncated(file, size_t(cut));
    }
    // Where sector 361 starts in an ATR file of 128-byte sectors: 16 header bytes and 360 sectors,
    // 46,096 in all. In other formats it is merely one more place to hit.
    const int dir = 16 + 360 * 128;
    for (int flips = Pick(rng, 1, 8); flips > 0; flips--) {
        int at;
        switch (Pick(rng, 0, 2)) {
        case 0: at = Pick(rng, 0, (512 < n ? 512 : n) - 1); break;
        // Takes the 2,048 bytes from that offset, or what the file has of them; a file that ends
        // before it is hit anywhere instead.
        case 1: at = dir < n ? Pick(rng, dir, (dir + 2048 < n ? dir + 2048 : n) - 1) : Pick(rng, 0, n - 1); break;
        default: at = Pick(rng, 0, n - 1); break;
        }
        // Flips one bit. Two flips of the same bit cancel out, so a damaged file may still be
        // whole; the tests therefore never demand that a bad file is not found.
        file[size_t(at)] ^= uint8_t(1u << Pick(rng, 0, 7));
    }
    return file;
}

// Maps each path below root to what must not change. Folder keys end in a slash and the root
// itself is the key "/", so the map's size is files plus folders plus one, which the file count in
// the test relies on.
std::map<std::string, std::string> TreeDigests(const std::string& root)
{
    std::map<std::string, std::string> out;
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& path,
                                                                           const std::string& rel) {
        // lstat does not follow links, so a link back to a parent folder cannot make this walk
        // endless.
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode)) {
            out[rel + "/"] = "folder";
            for (const std::string& n : ListDir(path))
                walk(path + "/" + n, rel + "/" + n);
        } else {
            // The mode is kept beside the digest, so a change of permissions shows up even when
            // the bytes stay the same. Times are not compared.
            out[rel] = Md5Hex(ReadBytes(path)) + " " + std::to_string(st.st_mode);
        }
    };
    walk(root, "");
    return out;
}

// Whether a Found line names `name`, begins its path with `path` and ends
// with the trail `trail`.
bool Found(const std::string& out, const std::string& name, const std::string& path,
           const std::string& trail)
{
    // Nothing closes the path, which makes it a prefix: "tree/f0/good_boot.atr/" matches whatever
    // name the reader gives the file inside.
    const std::string head = "Found '" + name + "' [game] in " + path;
    const std::string tail = "(" + trail + ")";
    // Several lines may share the head, for instance when a name is found more than once inside an
    // image, so the search goes on until one also has the right trail.
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        // The trail has to end the line and includes both brackets, so "os/os" does not pass for
        // "os/os/os".
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
}

// One line the run must print. Path is a prefix and Trail stands without its brackets, as Found
// takes them.
struct Expected {
    std::string Name, Path, Trail;
};

TEST(HostileTest, DamagedCollectionBesideGoodFiles)
{
    VornSandbox box;
    const Bytes known = KnownProgram();
    const Bytes loose = BinaryLoadFile({{0x3000, Pattern(700, 1002)}, {0x02E0, {0x00, 0x30}}});
    CMemDisk plain(720, 128);
    FillDisk(plain, PatternSectors(720, 128, 1003));
    const Bytes plainSectors(plain.Data, plain.Data + plain.DataSize);
    std::vector<DbEntry> entries = {EntryFor(known, "Known"), EntryFor(loose, "Loose"),
                                    EntryFor(plainSectors, "Plain")};

    Rng rng(20261007);
    std::vector<DiskKind> kinds = Kinds();
    std::vector<Expected> expected;
    const int kFolders = 8;
    const int kDamagedPerKindAndFormat = 5; // in each folder
    int damaged = 0;
    MakeDirs(box / "tree");
    for (int f = 0; f < kFolders; f++) {
        const std::string folder = "tree/f" + std::to_string(f);
        MakeDirs(box / folder);
        // Good files of every kind among the bad ones.
        WriteBytes(box / (folder + "/LOOSE.XEX"), loose);
        expected.push_back({"Loose", folder + "/LOOSE.XEX", "os/os/os"});
        WriteBytes(box / (folder + "/plain.atr"), AtrFile(plain));
        expected.push_back({"Plain", folder + "/plain.atr", "os/os/os/atr"});
        for (size_t k = 0; k < kinds.size(); k++) {
            const DiskKind& kind = kinds[k];
            CMemDisk good(kind.Sectors, kind.SectorSize);
            kind.Lay(good, nullptr);
            const Bytes named = kind.Named(good);
            const std::string entry = named == known ? "Known" : std::string("Good ") + kind.Name;
            if (f == 0 && named != known)
                entries.push_back(EntryFor(named, entry));
            int format = int((k + size_t(f)) % size_t(kFormats));
            if (!Fits(good, format))
                format = 0;
            std::string name = std::string("good_") + kind.Name + "." + kFormatTags[format];
            WriteBytes(box / (folder + "/" + name), Serialise(good, format));
            expected.push_back({entry, folder + "/" + name + "/" + kind.Inside,
                                std::string("os/os/os/") + kFormatTags[format] + "/" + kind.Reader});
        }
        // The damaged ones: broken structures, broken bytes, or both.
        for (size_t k = 0; k < kinds.size(); k++) {
            const DiskKind& kind = kinds[k];
            for (int format = 0; format < kFormats; format++) {
                for (int i = 0; i < kDamagedPerKindAndFormat; i++) {
                    CMemDisk disk(kind.Sectors, kind.SectorSize);
                    int how = Pick(rng, 0, 2);
                    kind.Lay(disk, how != 1 ? &rng : nullptr);
                    Bytes file = Serialise(disk, format);
                    if (how != 0)
                        file = DamageBytes(file, rng);
                    std::string name = std::string("bad_") + kind.Name + "_" + std::to_string(i) + "." +
                                       kFormatTags[format];
                    WriteBytes(box / (folder + "/" + name), file);
                    damaged++;
                }
            }
        }
        // Damaged binary load files and archives.
        for (int i = 0; i < 20; i++) {
            WriteBytes(box / (folder + "/bad_" + std::to_string(i) + ".xex"), DamageBytes(known, rng));
            damaged++;
        }
        CMemDisk inner(720, 128);
        kinds[0].Lay(inner, &rng);
        Bytes zip = MakeArchive("zip", {{"IN.ATR", AtrFile(inner)}, {"KNOWN.XEX", known}});
        WriteBytes(box / (folder + "/good.zip"), zip);
        expected.push_back({"Known", folder + "/good.zip/KNOWN.XEX", "os/os/os/zip"});
        for (int i = 0; i < 10; i++) {
            WriteBytes(box / (folder + "/bad_" + std::to_string(i) + ".zip"), DamageBytes(zip, rng));
            damaged++;
        }
        // Tapes: a boot file, then the known program.
        const Bytes tape = CasTape(CasJoin({CasFileChunks(CasBootProgram(3, uint32_t(f))), CasFileChunks(known)}));
        WriteBytes(box / (folder + "/good.cas"), tape);
        expected.push_back({"Known", folder + "/good.cas/2", "os/os/os/cas"});
        for (int i = 0; i < 10; i++) {
            WriteBytes(box / (folder + "/bad_" + std::to_string(i) + ".cas"), DamageBytes(tape, rng));
            damaged++;
        }
    }
    ASSERT_GE(damaged, 1500);

    box.Database(entries);
    const std::map<std::string, std::string> before = TreeDigests(box / "tree");
    // Folders that contain themselves through links: walked once each.
    const std::vector<std::pair<std::string, std::string>> loops = {
        {"tree/f0/a", "."}, {"tree/f0/b", "."}, {"tree/f0/c", "."}, {"tree/f1/up", ".."},
        {"tree/f2/again", "../f2"}};
    for (const auto& link : loops)
        ASSERT_EQ(symlink(link.second.c_str(), (box / link.first).c_str()), 0);
    // Every worker, and the single-thread run.
    for (const char* jobs : {"VORN_JOBS=0", "VORN_JOBS=1"}) {
        SCOPED_TRACE(jobs);
        RunResult r = box.Run({"tree"}, {jobs});
        EXPECT_EQ(r.Status, 0) << r.Err;
        for (const auto& link : loops)
            EXPECT_EQ(r.Out.find(link.first + "/"), std::string::npos) << link.first;
        for (const Expected& e : expected)
            EXPECT_TRUE(Found(r.Out, e.Name, e.Path, e.Trail)) << e.Name << " in " << e.Path << "(" << e.Trail << ")";
        EXPECT_NE(r.Out.find("\nFiles: " + std::to_string(before.size() - kFolders - 1) + ". "), std::string::npos)
            << r.Out.substr(r.Out.size() > 200 ? r.Out.size() - 200 : 0);
        EXPECT_TRUE(ListDir(box.Tmp).empty()) << "temporary files left behind";
        EXPECT_EQ(ListDir(box.Work), std::vector<std::string>{"tree"}) << "nothing is written beside the tree";
    }
    for (const auto& link : loops)
        unlink((box / link.first).c_str());
    EXPECT_TRUE(TreeDigests(box / "tree") == before) << "the scanned tree was changed";
}

// Malformed protected images and DOS 4 tables: each run ends, says with
// -verbose what is wrong, and still names what could be read.
TEST(HostileTest, MalformedImagesEndWithANote)
{
    VornSandbox box;
    const Bytes known = KnownProgram();
    box.Database({EntryFor(known, "Known")});
    CMemDisk disk(720, 128);
    Dos4Writer w(disk);
    const Dos4Writer::File file = w.AddFile("KNOWN.COM", known);
    w.Finish();
    const SectorList list = SectorsOf(disk);

    // ATX: a record of length 0 ahead of the last tracks; a track of 65,535
    // sectors whose list holds 8,000 copies of sector 1.
    std::vector<AtxTrack> tracks = AtxTracksOf(list);
    std::vector<Bytes> records;
    for (const AtxTrack& t : tracks)
        records.push_back(AtxTrackRecord(t));
    Bytes zero = records[39];
    zero[0] = zero[1] = 0;
    records.insert(records.begin() + 39, zero);
    const Bytes zeroLength = AtxFile(0, records);
    tracks[39].Sectors.assign(8000, tracks[39].Sectors[0]);
    tracks[39].Count = 65535;
    const Bytes crowded = AtxFile(0, tracks);
    // PRO: more sectors than records, and a phantom past the last record.
    ProImage shortPro;
    shortPro.Sectors = ProSectorsOf(list);
    shortPro.SectorsField = 1040;
    ProImage farPhantom;
    farPhantom.Sectors = ProSectorsOf(list);
    farPhantom.Sectors[4].Phantoms = {Pattern(128, 4)};
    farPhantom.Sectors[4].PhantomIndex = 200;
    // DOS 4: a chain that loops, inside a PRO image.
    CMemDisk looped(720, 128);
    FillDisk(looped, list);
    Dos4Writer again(looped);
    again.AddFile("KNOWN.COM", known);
    again.Finish();
    again.SetLink(file.Chain.back(), uint8_t(file.Chain[1]));

    struct Case {
        const char* Name;
        Bytes File;
        const char* Note;
    } cases[] = {
        {"zero.atx", zeroLength, "(01)zero.atx (os/atx) damaged: a record has a length of 0\n"},
        {"crowded.atx", crowded, "(01)crowded.atx (os/atx) damaged: a track's sector list is shorter than its count\n"},
        {"short.pro", ProFile(shortPro), "(01)short.pro (os/pro) damaged: the image holds fewer records than its disk has sectors\n"},
        {"far.pro", ProFile(farPhantom), "(01)far.pro (os/pro) damaged: a sector's phantom lies past the last record\n"},
        {"loop.pro", ProFile(SectorsOf(looped), 2),
         "(03)loop.pro/KNOWN.COM (os/pro/dos4) damaged: its chain comes back to cluster 9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(box / c.Name, c.File);
        RunResult r = box.Run({"-v", c.Name});
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_NE(r.Out.find(c.Note), std::string::npos) << r.Out;
    }
    // What the damage left whole is still named.
    RunResult r = box.Run({"far.pro"});
    EXPECT_NE(r.Out.find("Found 'Known' [game] in far.pro/KNOWN.COM(os/pro/dos4)\n"), std::string::npos) << r.Out;
}

// A small disk whose directories lead thousands of times to one sector that
// links to itself, each entry claiming 65535 sectors: each file is the one
// sector (its chain ends where it comes back), but the files of one disk add
// up to at most twice what it holds (and 1 MiB), so the walk ends once that
// is read; what lies before it is still found.
TEST(HostileTest, DirectoriesThatMultiplyALoopingChain)
{
    VornSandbox box;
    const Bytes known = KnownProgram();
    box.Database({EntryFor(known, "Known")});
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    w.AddFile("KNOWN.COM", known);
    int d1 = w.MkDir("D1");
    int d2 = w.MkDir("D2", d1);
    // A hundred bytes fit in one sector, so Sectors[0] is the whole chain.
    LinkedDosWriter::Entry loop = w.AddFile("LOOP.DAT", Pattern(100, 3), d2);
    w.Finish();
    const int s = loop.Sectors[0];
    w.SetNext(s, s);
    // Raises the count from 100 to a full 125 bytes, so the looping sector looks like one from the
    // middle of a long file.
    w.SetCountByte(s, 125);
    // Fills all 64 slots of three directories. D1 can be entered in 63 ways, each leads to D2 in
    // 64 and D2 lists 64 files: 258,048 files of 125 bytes, over 32 million bytes from a disk of
    // 92,160.
    for (int i = 0; i < 64; i++) {
        LinkedDosWriter::Entry e;
        e.Dir = LinkedDosWriter::kMainDir;
        e.Slot = i;
        // Slots 0 and 1 keep the known program and the real D1, so the program comes before the
        // flood and must still be found.
        if (i >= 2) // after KNOWN.COM and D1: 62 more ways into D1
            w.SetEntry(e, 0x10, 8, d1);
        e.Dir = d1;
        w.SetEntry(e, 0x10, 8, d2); // 64 ways into D2
        e.Dir = d2;
        w.SetEntry(e, 0x42, 65535, s); // 64 files of the looping chain
    }
    MakeDirs(box / "d");
    WriteBytes(box / "d/fan.atr", AtrFile(disk));
    WriteBytes(box / "d/beside.xex", known);
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        RunResult r = box.Run({"-v", "d"}, {jobs});
        EXPECT_EQ(r.Status, 0) << jobs;
        EXPECT_NE(r.Out.find("Found 'Known' [game] in d/fan.atr/KNOWN.COM(os/os/atr/dosm)\n"),
                  std::string::npos)
            << r.Out;
        EXPECT_NE(r.Out.find("Found 'Known' [game] in d/beside.xex(os/os)\n"), std::string::npos);
        EXPECT_NE(r.Out.find("(os/os/atr/dosm) skipped: the disk's files add up to more than it can hold\n"),
                  std::string::npos)
            << r.Out.substr(0, 2000);
    }
}

// A DCM image of the disk's sectors that hold something: each a whole
// block naming the next one stored.
Bytes SparseDcm(const CDisk& disk)
{
    // Reads 128 bytes of each sector, so the disk must have sectors of at least that size, and at
    // least one that is not all zero, as the first stored number starts the pass.
    std::vector<int> stored;
    for (int s = 1; s <= disk.GetSectorCount(); s++) {
        const uint8_t* data = disk.SectorData(s);
        if (std::any_of(data, data + 128, [](uint8_t b) { return b != 0; }))
            stored.push_back(s);
    }
    std::vector<DcmBlock> blocks;
    for (size_t i = 0; i < stored.size(); i++) {
        const int s = stored[i];
        // A block names the next sector only where there is a jump; -1 stands for the sector that
        // follows, or for the end. With 4, 5 and 361 stored, block 4 gives -1, block 5 gives 361
        // and block 361 gives -1.
        const int next = i + 1 < stored.size() && stored[i + 1] != s + 1 ? stored[i + 1] : -1;
        blocks.push_back(DcmRaw(Bytes(disk.SectorData(s), disk.SectorData(s) + 128), next));
    }
    return DcmPass(0xFA, DcmInfo(0, true), uint16_t(stored[0]), blocks);
}

// A DCM image, in a few kilobytes, of a MyDOS disk whose directories lead
// 4096 times to one file: a DCM image of the next such disk, three deep.
// Each mount stops at what its disk can hold and the host file at its
// budget of entries, so the run ends at once.
TEST(HostileTest, NestedImagesThatMultiply)
{
    VornSandbox box;
    const Bytes known = KnownProgram();
    box.Database({EntryFor(known, "Known")});
    Bytes inner = Pattern(100, 1);
    // Each round wraps the image of the round before. With 64 * 64 = 4,096 ways to the file on
    // every level, three levels make 4096 * 4096 * 4096, about 69 billion, ways to the innermost
    // file.
    for (int level = 0; level < 3; level++) {
        CMemDisk disk(720, 128);
        MyDosWriter w(disk);
        int d1 = w.MkDir("D1");
        LinkedDosWriter::Entry f = w.AddFile("F.DCM", inner, d1);
        w.Finish();
        for (int i = 0; i < 64; i++) {
            LinkedDosWriter::Entry e;
            e.Dir = LinkedDosWriter::kMainDir;
            e.Slot = i;
            w.SetEntry(e, 0x10, 8, d1);
            e.Dir = d1;
            // Repeats the count and start of the real file, so all 64 entries are valid and open
            // the same nested image. Nothing here is damaged; only the number of ways is
            // excessive.
            w.SetEntry(e, 0x42, f.Count, f.Start);
        }
        // Leaving out the empty sectors is what lets the image fit as a file on the next disk: all
        // 720 sectors would take 92,160 bytes, as much as that whole disk.
        inner = SparseDcm(disk);
    }
    ASSERT_LT(inner.size(), 10000u);
    MakeDirs(box / "d");
    WriteBytes(box / "d/nest.dcm", inner);
    WriteBytes(box / "d/beside.xex", known);
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=3"}) {
        RunResult r = box.Run({"-v", "d"}, {jobs});
        EXPECT_EQ(r.Status, 0);
        // The limit belongs to one host file, so the file beside the nested image is still found.
        EXPECT_NE(r.Out.find("Found 'Known' [game] in d/beside.xex(os/os)\n"), std::string::npos);
        EXPECT_NE(r.Out.find(") skipped: too much is found inside the file\n"), std::string::npos)
            << r.Out.substr(0, 3000);
        EXPECT_TRUE(ListDir(box.Tmp).empty()) << "temporary files left behind";
    }
}

// A disk that lists a hundred thousand names (directories that lead to
// one another, a full tree of empty files): with -verbose and -report the
// lines of one file outgrow what the workers keep in memory and go through
// the printer's overflow file; they come out as the single-thread run gives
// them, and the overflow file goes.
TEST(HostileTest, ListingsLargerThanThePrinterHolds)
{
    VornSandbox box;
    box.Database({});
    CMemDisk disk(720, 128);
    MyDosWriter w(disk);
    int d1 = w.MkDir("DIRECTORY");
    int d2 = w.MkDir("DIRECTORY", d1);
    int d3 = w.MkDir("DIRECTORY", d2);
    // Together with the entry from MkDir each directory has 64 ways down, so 64 * 64 * 64 =
    // 262,144 paths reach the last one, and each of them lists 64 empty files.
    for (int i = 0; i < 63; i++) {
        w.AddEntry(0x10, "DIRECTORY", 8, d1);
        w.AddEntry(0x10, "DIRECTORY", 8, d2, d1);
        w.AddEntry(0x10, "DIRECTORY", 8, d3, d2);
    }
    for (int i = 0; i < 64; i++)
        w.AddEntry(0x42, "EMPTY" + std::to_string(i) + ".DAT", 0, 0, d3);
    w.Finish();
    MakeDirs(box / "d");
    WriteBytes(box / "d/names.atr", AtrFile(disk));
    RunResult one = box.Run({"-v", "-report", "d"}, {"VORN_JOBS=1"});
    // Read before the second run, which is asked for a report as well.
    const std::string report = box.Report();
    // Checks the premise of the test: below 8 MiB (8,388,608 bytes) the output might stay in
    // memory, and the comparison would prove nothing about the overflow file.
    EXPECT_GT(one.Out.size() + report.size(), size_t(8) << 20) << "more than the workers hold";
    RunResult many = box.Run({"-v", "-report", "d"}, {"VORN_JOBS=3"});
    // A plain truth value again, as a failed comparison of strings would print megabytes.
    EXPECT_TRUE(many.Out == one.Out) << "the same lines in the same order";
    EXPECT_TRUE(box.Report() == report);
    EXPECT_TRUE(ListDir(box.Tmp).empty()) << "temporary files left behind";
}

} // namespace

// Files whose readers once read them otherwise than they are: a zip member
// that libarchive takes for a link by its 'xl' field, and one whose stream
// uses a length code zlib refuses, are not unpacked as files; a tape's
// listed program and binary load file, whose first bytes look like a boot
// file's record count, are each one whole file; a DOS 3 file whose chain
// ends before its entry's clusters gives all the chain holds.
TEST(HostileTest, FilesReadersOnceReadOtherwise)
{
    VornSandbox box;
    const Bytes known = KnownProgram();
    std::vector<DbEntry> entries = {EntryFor(known, "Known")};
    MakeDirs(box / "t");

    ZipPiece link;
    link.Name = "KNOWN.XEX";
    link.Data = known;
    link.LocalExtra = {0x78, 0x6C, 7, 0, 0x05, 0x14, 0x03, 0x00, 0x00, 0xFF, 0xA1};
    WriteBytes(box / "t/link.zip", AssembleZip({link}));

    // Literals, then length code 286, which libdeflate reads as 258.
    DeflateBits bits;
    bits.Put(1, 1);
    bits.Put(1, 2);
    for (int i = 0; i < 300; i++)
        bits.Fixed(i % 251);
    bits.Fixed(286);
    bits.FixedDistance(0);
    bits.Fixed(256);
    ZipPiece reserved;
    reserved.Name = "RESERVED.XEX";
    reserved.Packed = bits.Done();
    ASSERT_TRUE(LibdeflateInflate(reserved.Packed, reserved.Data));
    entries.push_back(EntryFor(reserved.Data, "Reserved"));
    WriteBytes(box / "t/reserved.zip", AssembleZip({reserved}));

    std::string text;
    for (int line = 10; text.size() < 60 * 128; line += 10)
        text += std::to_string(line) + " PRINT \"A LISTED PROGRAM OF MANY RECORDS\"\x9B";
    const Bytes listed(text.begin(), text.end());
    const Bytes big = BinaryLoadFile({{0x2000, Pattern(33000, 1004)}, {0x02E0, {0x00, 0x20}}});
    entries.push_back(EntryFor(listed, "Listed"));
    entries.push_back(EntryFor(big, "Big"));
    WriteBytes(box / "t/listed.cas", CasTape(CasFileChunks(listed)));
    WriteBytes(box / "t/big.cas", CasTape(CasFileChunks(big)));

    CMemDisk disk(720, 128);
    Dos3Writer w(disk);
    const Bytes file = Pattern(2500, 1005);
    Dos3Writer::File f = w.AddFile("FILE.DAT", file);
    w.Finish();
    w.SetLink(f.Chain[1], 0xFD);
    entries.push_back(EntryFor(Bytes(file.begin(), file.begin() + 2048), "Chain"));
    WriteBytes(box / "t/short.atr", AtrFile(disk));

    box.Database(entries);
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        SCOPED_TRACE(jobs);
        RunResult r = box.Run({"t"}, {jobs});
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out.find("Found 'Known'"), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find("Found 'Reserved'"), std::string::npos) << r.Out;
        EXPECT_TRUE(Found(r.Out, "Listed", "t/listed.cas/1", "os/os/cas")) << r.Out;
        EXPECT_TRUE(Found(r.Out, "Big", "t/big.cas/1", "os/os/cas")) << r.Out;
        EXPECT_TRUE(Found(r.Out, "Chain", "t/short.atr/FILE.DAT", "os/os/atr/dos3")) << r.Out;
    }
}
