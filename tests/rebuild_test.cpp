// -rebuild DIR: every find written into DIR under its entry's name, with the
// extension of the form that matched; never over anything, never twice.
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "builder/samples.h"
#include "digest/md5.h"
#include "output/rebuild.h"
#include "runner.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(RebuildNames, SafeNames)
{
    const std::string cut(238, 'x');
    struct Case {
        std::string Name;
        size_t Room;
        std::string Safe;
    } cases[] = {
        {"Plain Name (1984)", 200, "Plain Name (1984)"},
        {"A/B/C", 200, "A_B_C"},
        {"tab\there\x7f", 200, "tab_here_"},
        {"bell\x01\x1f", 200, "bell__"},
        {"c1\xC2\x85x", 200, "c1_x"},        // U+0085, a control character
        {"caf\xC3\xA9", 200, "caf\xC3\xA9"}, // other UTF-8 stays
        {"it's \"quoted\"", 200, "it's \"quoted\""},
        {"", 200, "_"},
        {".", 200, "_"},
        {"..", 200, "_"},
        {"...", 200, "..."},
        {cut + "\xC3\xA9yyy", 239, cut},    // the cut would split the sequence
        {cut + "\xE2\x82\xACyy", 240, cut}, // inside a three-byte sequence
        {cut + "ab", 239, cut + "a"},
        {std::string(300, '\xA9'), 10, std::string(10, '\xA9')}, // not UTF-8: any boundary
        // The form of the rebuild's own files is never a find's.
        {".vorn-123-4.part", 200, "_vorn-123-4.part"},
        {".VoRn-0123456789abcdef.lock", 200, "_VoRn-0123456789abcdef.lock"},
        {".vorn\x01-x", 200, ".vorn_-x"},
        {".vorn-", 3, ".vo"},
        {".vorns", 200, ".vorns"},
        {"x.vorn-1", 200, "x.vorn-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeName(c.Name, c.Room), c.Safe) << c.Name;
}

TEST(RebuildNames, Extensions)
{
    // For OwnFile the extension comes from the last part of the path, in lower case and with
    // control characters replaced. There is none if the only dot leads or ends the name, if the
    // dot belongs to a folder, or if the extension is as long as 40 characters. The sector, ATR
    // and cartridge forms have a fixed extension whatever the file was called, and a match by name
    // has none.
    struct Case {
        MatchForm Form;
        std::string Path, Ext;
    } cases[] = {
        {MatchForm::OwnFile, "pile/GAME.XEX", ".xex"},
        {MatchForm::OwnFile, "pile/disk.atr/SUB/FILE.Com", ".com"},
        {MatchForm::OwnFile, "pile/README", ""},
        {MatchForm::OwnFile, "pile/.hidden", ""},
        {MatchForm::OwnFile, "pile/trailing.", ""},
        {MatchForm::OwnFile, "pile.d/plain", ""},
        {MatchForm::OwnFile, "pile/x." + std::string(40, 'e'), ""},
        {MatchForm::OwnFile, "pile/a.B\x01", ".b_"},
        {MatchForm::DiskSectors, "pile/GAME.DCM", ".xfd"},
        {MatchForm::StandardAtr, "pile/GAME.DCM", ".atr"},
        {MatchForm::Rom, "pile/GAME.CAR", ".bin"},
        {MatchForm::Car, "pile/GAME.ROM", ".car"},
        {MatchForm::Name, "pile/GAME.XEX", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormExtension(c.Form, c.Path), c.Ext) << c.Path;
}

TEST(RebuildNames, ResolvedPaths)
{
    ScratchDir dir;
    MakeDirs(dir / "real/inner");
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    char buf[PATH_MAX];
    ASSERT_TRUE(realpath(dir.path().c_str(), buf));
    const std::string root = buf;
    EXPECT_EQ(ResolvePath(dir / "link/inner"), root + "/real/inner");
    EXPECT_EQ(ResolvePath(dir / "link/new/../other/./x"), root + "/real/other/x");
    EXPECT_EQ(ResolvePath(dir / "link/inner/../../up"), root + "/up");
    struct Case {
        std::string Inner, Outer;
        bool Within;
    } cases[] = {
        {"/a/b", "/a", true},  {"/a", "/a", true}, {"/ab", "/a", false},
        {"/a", "/a/b", false}, {"/x", "/", true},  {"/", "/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathWithin(c.Inner, c.Outer), c.Within) << c.Inner << " in " << c.Outer;
}

struct NoLines : LineSink {
    void Emit(const std::string&, bool, bool) override {}
};

// The names of a folder but those of a run's own files (its lock while it
// lasts).
std::vector<std::string> FindsIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const std::string& name : ListDir(dir))
        if (name.rfind(".vorn-", 0) != 0)
            names.push_back(name);
    return names;
}

// A find whose bytes no longer match its digest (a host file that changed
// after it was named) is not kept, and the rebuild fails.
TEST(RebuildWriter, BytesThatNoLongerMatchAreRemoved)
{
    ScratchDir dir;
    MakeDirs(dir / "pile");
    WriteBytes(dir / "pile/GAME.XEX", Pattern(5000, 1));
    struct Sink : LineSink {
        void Emit(const std::string&, bool, bool) override {}
    } sink;
    Rebuild rebuild;
    std::string error;
    ASSERT_TRUE(rebuild.Open(dir / "out", {dir / "pile"}, error)) << error;
    const Bytes other = Pattern(5000, 2);
    uint8_t digest[16];
    Md5(other.data(), int64_t(other.size()), digest);
    const std::string host = dir / "pile/GAME.XEX";
    testing::internal::CaptureStderr();
    rebuild.Named("Game", "pile/GAME.XEX", MatchBytes(host), 5000, digest, sink);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rebuild.Failed());
    EXPECT_NE(err.find("GAME.XEX' changed"), std::string::npos) << err;
    EXPECT_TRUE(FindsIn(dir / "out").empty());
    EXPECT_EQ(rebuild.Written() + rebuild.AlreadyThere(), 0);

    // The same bytes from memory are written.
    rebuild.Named("Game", "pile/GAME.XEX", MatchBytes(MatchForm::OwnFile, other.data(), 5000), 5000,
                  digest, sink);
    EXPECT_EQ(FindsIn(dir / "out"), std::vector<std::string>{"Game.xex"});
    EXPECT_EQ(ReadBytes(dir / "out/Game.xex"), other);
    EXPECT_EQ(rebuild.Written(), 1);
}

// The run's end removes the files it made, by their names, and nothing
// else: not a find whose entry name looks like one of them, not a file of
// the folder's own.
TEST(RebuildWriter, EndRemovesOnlyTheRunsOwnFiles)
{
    ScratchDir dir;
    const std::string pid = std::to_string(getpid());
    const std::vector<std::string> theirs = {".vorn-" + pid + "-1.part", ".vorn-" + pid + "-x",
                                             ".vorn-" + pid + "-", ".vorn-1-0.part"};
    MakeDirs(dir / "out");
    for (const std::string& name : theirs)
        WriteBytes(dir / ("out/" + name), Pattern(10, 1));
    std::vector<std::string> expected = theirs;
    {
        Rebuild rebuild;
        std::string error;
        ASSERT_TRUE(rebuild.Open(dir / "out", {dir / "pile"}, error)) << error;
        NoLines sink;
        int i = 0;
        for (const std::string& entry : {".vorn-" + pid + "-2", ".vorn-" + pid + "-3.part"}) {
            const Bytes data = Pattern(300, uint32_t(10 + i++));
            uint8_t digest[16];
            Md5(data.data(), int64_t(data.size()), digest);
            rebuild.Named(entry.c_str(), "pile/G.DAT",
                          MatchBytes(MatchForm::OwnFile, data.data(), int64_t(data.size())),
                          int64_t(data.size()), digest, sink);
            expected.push_back("_" + entry.substr(1) + ".dat");
            EXPECT_EQ(ReadBytes(dir / ("out/" + expected.back())), data);
        }
        EXPECT_EQ(rebuild.Written(), 2);
        rebuild.RemoveTemporaries();
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(dir / "out"), expected);
}

// Thousands of finds of one entry name: each is given the next number at
// once, and a second run into the folder reads each file there once for
// its digest and compares the one that holds a find's bytes, not every
// earlier copy for every find.
TEST(RebuildWriter, ManyFindsOfOneNameLookAtEachNameOnce)
{
    ScratchDir dir;
    constexpr int kFinds = 3000;
    std::vector<Bytes> data;
    for (int i = 0; i < kFinds; i++)
        data.push_back(Pattern(1000, uint32_t(i))); // one length: every copy a candidate
    auto rebuildAll = [&](Rebuild& rebuild) {
        NoLines sink;
        for (const Bytes& d : data) {
            uint8_t digest[16];
            Md5(d.data(), int64_t(d.size()), digest);
            rebuild.Named("Untitled", "pile/U.DAT",
                          MatchBytes(MatchForm::OwnFile, d.data(), int64_t(d.size())),
                          int64_t(d.size()), digest, sink);
        }
    };
    {
        Rebuild rebuild;
        std::string error;
        ASSERT_TRUE(rebuild.Open(dir / "out", {dir / "pile"}, error)) << error;
        rebuildAll(rebuild);
        EXPECT_EQ(rebuild.Written(), kFinds);
        EXPECT_LE(rebuild.NamesLookedAt(), 2 * kFinds);
    }
    EXPECT_EQ(ReadBytes(dir / "out/Untitled.dat"), data[0]);
    for (int k = 2; k <= kFinds; k++)
        ASSERT_EQ(ReadBytes(dir / ("out/Untitled (" + std::to_string(k) + ").dat")),
                  data[size_t(k - 1)])
            << k;
    // A copy of other bytes at the first free number and one past a gap:
    // the second run sees them too.
    WriteBytes(dir / ("out/Untitled (" + std::to_string(kFinds + 1) + ").dat"),
               Pattern(1000, 99999));
    data.push_back(Pattern(1000, 77777));
    WriteBytes(dir / ("out/Untitled (" + std::to_string(kFinds + 5) + ").dat"), data.back());
    data.push_back(Pattern(1000, 88888)); // new: written at the first free number
    {
        Rebuild rebuild;
        std::string error;
        ASSERT_TRUE(rebuild.Open(dir / "out", {dir / "pile"}, error)) << error;
        rebuildAll(rebuild);
        EXPECT_EQ(rebuild.Written(), 1);
        EXPECT_EQ(rebuild.AlreadyThere(), kFinds + 1);
        EXPECT_LE(rebuild.NamesLookedAt(), 4 * kFinds);
    }
    EXPECT_EQ(ReadBytes(dir / ("out/Untitled (" + std::to_string(kFinds + 2) + ").dat")),
              data.back());
    EXPECT_EQ(ListDir(dir / "out").size(), size_t(kFinds + 3));
}

// The Found lines of a run, as (name, path in trail) pairs.
std::vector<std::pair<std::string, std::string>> FoundLines(const std::string& out)
{
    std::vector<std::pair<std::string, std::string>> found;
    // A line such as Found 'Beeper' [demo] in fake.xex(os/zip) gives the pair Beeper and
    // fake.xex(os/zip). The 7 skips everything up to and including the opening quote, the 4 skips
    // the word in with its spaces. The name ends at the next quote, so this helper suits only
    // names without one; searching for the path from there on lets a name contain the word in.
    for (size_t at = 0; (at = out.find("Found '", at)) != std::string::npos;) {
        size_t nameEnd = out.find('\'', at + 7);
        size_t in = out.find(" in ", nameEnd);
        size_t end = out.find('\n', in);
        found.push_back({out.substr(at + 7, nameEnd - at - 7), out.substr(in + 4, end - in - 4)});
        at = end;
    }
    return found;
}

// Every file of a folder with its bytes.
std::map<std::string, Bytes> FolderFiles(const std::string& dir)
{
    std::map<std::string, Bytes> files;
    for (const std::string& name : ListDir(dir))
        files[name] = ReadBytes(dir + "/" + name);
    return files;
}

// What a test folder holds and what should come of it. Entries feeds the database; Named and
// Expected are what ExpectRebuilt checks the written folder against.
struct Pile {
    std::vector<DbEntry> Entries;
    std::map<std::string, std::vector<Bytes>> Named; // entry name -> the bytes it names
    // The files the rebuild writes: name -> entry name.
    std::map<std::string, std::string> Expected;
    int MemoryImages = 0;

    // Adds a database entry and the bytes it stands for together, so that the two cannot drift
    // apart. Expected is filled by hand, since the extension depends on the form that matches.
    void Know(const std::string& name, const Bytes& data)
    {
        Entries.push_back(EntryFor(data, name));
        Named[name].push_back(data);
    }
};

// Known files loose, on DOS 2, MyDOS and SpartaDOS disks, in a menu, in zip
// and gzip archives, disks as DCM and XFD, two entries of one name, a file
// too large to hold, a file without extension.
Pile MakePile(const VornSandbox& box)
{
    Pile p;
    const std::string dir = box / "pile";
    MakeDirs(dir + "/disks");
    MakeDirs(dir + "/arc");

    const Bytes loose = BinaryLoadFile({{0x2000, Pattern(300, 11)}, {0x02E0, {0x00, 0x20}}});
    WriteBytes(dir + "/LOOSE.XEX", loose);
    p.Know("Loose Game", loose);
    p.Expected["Loose Game.xex"] = "Loose Game";

    const Bytes d2 = Pattern(2000, 12);
    CMemDisk dos2(720, 128, "D2.ATR");
    {
        Dos2Writer w(dos2);
        w.AddFile("D2GAME.COM", d2);
        w.AddFile("OTHER.DAT", Pattern(700, 13));
        w.Finish();
    }
    WriteBytes(dir + "/disks/D2.ATR", AtrFile(dos2));
    p.Know("Dos Two Game", d2);
    p.Expected["Dos Two Game.com"] = "Dos Two Game";

    const Bytes my = Pattern(3000, 14);
    CMemDisk mydos(1040, 128, "MY.ATR");
    {
        MyDosWriter w(mydos);
        int sub = w.MkDir("SUB");
        w.AddFile("MYGAME.OBJ", my, sub);
        w.Finish();
    }
    WriteBytes(dir + "/disks/MY.ATR", AtrFile(mydos));
    p.Know("MyDos Game", my);
    p.Expected["MyDos Game.obj"] = "MyDos Game";

    const Bytes sp = Pattern(4000, 15);
    CMemDisk sparta(720, 128, "SP.DCM");
    {
        SpartaWriter w(sparta);
        w.AddFile("SPGAME.EXE", sp);
        w.Finish();
    }
    WriteBytes(dir + "/disks/SP.DCM", DcmFile(SectorsOf(sparta)));
    p.Know("Sparta Game", sp);
    p.Expected["Sparta Game.exe"] = "Sparta Game";

    // A whole disk known by its sectors, as XFD and again as ATR.
    const SectorList whole = PatternSectors(720, 128, 16);
    WriteBytes(dir + "/disks/WHOLE.XFD", XfdFile(whole));
    WriteBytes(dir + "/disks/WHOLE2.ATR", AtrFile(whole));
    p.Know("Whole Disk", SectorData(whole));
    p.Expected["Whole Disk.xfd"] = "Whole Disk";

    const Bytes zipped = Pattern(1500, 17), zipDisk = Pattern(900, 18);
    CMemDisk zd(720, 128, "ZD.ATR");
    {
        Dos2Writer w(zd);
        w.AddFile("INZIP.COM", zipDisk);
        w.Finish();
    }
    WriteBytes(dir + "/arc/SET.ZIP",
               MakeArchive("zip", {{"games/ZIPGAME.BAS", zipped}, {"ZD.ATR", AtrFile(zd)}}));
    p.Know("Zipped Game", zipped);
    p.Know("Zip Disk File", zipDisk);
    p.Expected["Zipped Game.bas"] = "Zipped Game";
    p.Expected["Zip Disk File.com"] = "Zip Disk File";

    const Bytes gz = Pattern(2500, 19);
    WriteBytes(dir + "/arc/GZGAME.ROM.gz", Compress("gz", gz));
    p.Know("Gzipped Game", gz);
    p.Expected["Gzipped Game.rom"] = "Gzipped Game";

    // Two entries of one name: the second find takes " (2)".
    const Bytes twin1 = Pattern(600, 20), twin2 = Pattern(601, 21);
    WriteBytes(dir + "/TWIN1.DAT", twin1);
    WriteBytes(dir + "/disks/TWIN2.DAT", twin2);
    p.Know("Twin", twin1);
    p.Know("Twin", twin2);
    p.Expected["Twin.dat"] = "Twin";
    p.Expected["Twin (2).dat"] = "Twin";

    // Only its digest can name it: digested as it is read, written from the
    // host file.
    const Bytes big = Pattern(1500000, 22); // beyond what is read ahead
    WriteBytes(dir + "/BIG.BIN", big);
    p.Know("Big Plain", big);
    p.Expected["Big Plain.bin"] = "Big Plain";

    const Bytes plain = Pattern(333, 23);
    WriteBytes(dir + "/PLAIN", plain);
    p.Know("Plain", plain);
    p.Expected["Plain"] = "Plain";

    // The samples: a menu, boot loaders, memory images of binary load files.
    SampleSet samples = MakeSamples();
    for (const SampleFile& f : samples.Files) {
        MakeDirs(dir + "/samples/" + f.Path.substr(0, f.Path.rfind('/')));
        WriteBytes(dir + "/samples/" + f.Path, f.Data);
    }
    for (const SampleEntry& e : samples.Known)
        p.Know(e.Name, e.Data);
    // Beeper is found as .xex, .com and .axe, the same bytes: one file, under
    // the name of the find printed first.
    for (const char* name : {"Rainbow.xex", "Beeper.xex"})
        p.Expected[name] = std::string(name).substr(0, std::string(name).find('.'));
    p.Expected["Starfield.xfd"] = "Starfield";
    return p;
}

// Checks a rebuilt folder against the pile: exactly the expected names, each
// holding bytes of its entry, every entry's bytes written under one name.
void ExpectRebuilt(const Pile& p, const std::string& out)
{
    const std::map<std::string, Bytes> files = FolderFiles(out);
    std::set<std::string> names, expected;
    for (const auto& f : files)
        names.insert(f.first);
    for (const auto& e : p.Expected)
        expected.insert(e.first);
    // Comparing the sets reports both a file too many and a file too few, so the loop can pass
    // over unexpected names.
    EXPECT_EQ(names, expected);
    for (const auto& f : files) {
        auto e = p.Expected.find(f.first);
        if (e == p.Expected.end())
            continue;
        const std::vector<Bytes>& named = p.Named.at(e->second);
        EXPECT_NE(std::find(named.begin(), named.end(), f.second), named.end()) << f.first;
    }
    // Both names belong to the entry Twin, and the loop accepts either twin's bytes for each.
    // Without this line one twin written twice would pass.
    EXPECT_NE(files.at("Twin.dat"), files.at("Twin (2).dat"));
}

std::string SummaryLine(const std::string& err)
{
    size_t at = err.find("Rebuilt into ");
    return at == std::string::npos ? "" : err.substr(at, err.find('\n', at) - at);
}

TEST(Rebuild, PileRebuildsIntoItsNamedEntries)
{
    VornSandbox box;
    Pile p = MakePile(box);
    box.Database(p.Entries);

    const RunResult plain = box.Run({"pile"}, {"VORN_JOBS=1"});
    const RunResult one = box.Run({"-rebuild", "out", "pile"}, {"VORN_JOBS=1"});
    ASSERT_EQ(one.Status, 0) << one.Err;
    EXPECT_EQ(one.Out, plain.Out); // standard output is the run's own
    ExpectRebuilt(p, box / "out");
    const int found = int(FoundLines(one.Out).size());
    const int written = int(p.Expected.size());
    // Every Found line counts once: the two memory images of the samples
    // (one loose, one on a disk) are named but not written.
    EXPECT_EQ(SummaryLine(one.Err), "Rebuilt into out: " + std::to_string(written) + " written, " +
                                        std::to_string(found - written - 2) +
                                        " already there, 2 named but not written.");
    EXPECT_EQ(one.Err.find("Rebuilt into"), one.Err.rfind('\n', one.Err.size() - 2) + 1)
        << "the summary is the last line";

    // All workers write the same files under the same names.
    const RunResult many = box.Run({"-rebuild", "out-many", "pile"}, {"VORN_JOBS=7"});
    ASSERT_EQ(many.Status, 0) << many.Err;
    EXPECT_EQ(many.Out, one.Out);
    EXPECT_EQ(FolderFiles(box / "out-many"), FolderFiles(box / "out"));
    EXPECT_EQ(SummaryLine(many.Err), "Rebuilt into out-many" + SummaryLine(one.Err).substr(16));

    // A second rebuild finds everything already there, " (2)" included.
    const std::map<std::string, Bytes> before = FolderFiles(box / "out");
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=7"}) {
        const RunResult again = box.Run({"-rebuild", "out", "pile"}, {jobs});
        EXPECT_EQ(again.Status, 0);
        EXPECT_EQ(SummaryLine(again.Err), "Rebuilt into out: 0 written, " +
                                              std::to_string(found - 2) +
                                              " already there, 2 named but not written.")
            << jobs;
        EXPECT_EQ(FolderFiles(box / "out"), before);
    }

    // The report is the run's own too: --have and --miss read it as ever.
    const RunResult reported = box.Run({"-report", "-crc", "pile"}, {"VORN_JOBS=1"});
    const std::string report = box.Report();
    const RunResult rebuiltReported =
        box.Run({"-report", "-crc", "-rebuild", "out-reported", "pile"}, {"VORN_JOBS=1"});
    EXPECT_EQ(rebuiltReported.Out, reported.Out);
    EXPECT_EQ(box.Report(), report);
    EXPECT_EQ(FolderFiles(box / "out-reported"), FolderFiles(box / "out"));

    // vorn names every rebuilt file as itself.
    const RunResult check = box.Run({"out"});
    std::set<std::string> named;
    for (const auto& f : FoundLines(check.Out)) {
        const std::string file = f.second.substr(4, f.second.rfind('(') - 4);
        EXPECT_EQ(f.second.substr(f.second.rfind('(')), "(os/os)") << f.second;
        EXPECT_EQ(p.Expected.at(file), f.first);
        named.insert(file);
    }
    EXPECT_EQ(named.size(), p.Expected.size());
}

TEST(Rebuild, NamesAreMadeSafe)
{
    VornSandbox box;
    // 238 + 2 + 4 = 244 bytes before the extension. The two-byte character does not fit whole, so
    // it is dropped with the tail, and 238 + 4 = 242 bytes are left, extension included.
    const std::string longName = std::string(238, 'x') + "\xC3\xA9" + "tail";
    // The empty name and the two dot names all become one underscore. Their files have different
    // extensions, which keeps them from taking numbered names.
    struct Case {
        std::string Entry, File, Written;
    } cases[] = {
        {"Slash/In/Name", "S1.DAT", "Slash_In_Name.dat"},
        {"Control\x01\tChars\x7f", "S2.DAT", "Control__Chars_.dat"},
        {"Quotes 'single' \"double\" `back`", "S3.DAT", "Quotes 'single' \"double\" `back`.dat"},
        {"", "S4.E1", "_.e1"},
        {".", "S5.E2", "_.e2"},
        {"..", "S6.E3", "_.e3"},
        {longName, "S7.DAT", std::string(238, 'x') + ".dat"},
        {"-dash first", "S8.DAT", "-dash first.dat"},
    };
    std::vector<DbEntry> entries;
    MakeDirs(box / "pile");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        Bytes data = Pattern(100 + i, uint32_t(i));
        WriteBytes(box / ("pile/" + cases[i].File), data);
        entries.push_back(EntryFor(data, cases[i].Entry));
    }
    box.Database(entries);
    const RunResult r = box.Run({"-rebuild", "out", "pile"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::set<std::string> expected;
    for (const Case& c : cases)
        expected.insert(c.Written);
    const std::vector<std::string> got = ListDir(box / "out");
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    // Nothing but the folder and the pile.
    EXPECT_EQ(ListDir(box.Work), (std::vector<std::string>{"out", "pile"}));
    EXPECT_EQ(ListDir(box / "pile").size(), sizeof cases / sizeof cases[0]);
}

TEST(Rebuild, OccupiedNamesAreNeverOpenedOrReplaced)
{
    VornSandbox box;
    const Bytes data = Pattern(700, 5), same = Pattern(800, 6);
    MakeDirs(box / "pile");
    WriteBytes(box / "pile/X.DAT", data);
    WriteBytes(box / "pile/Y.DAT", same);
    box.Database({EntryFor(data, "Occupied"), EntryFor(same, "Kept")});
    MakeDirs(box / "out/Occupied (4).dat");
    WriteBytes(box / "elsewhere.dat", data);
    ASSERT_EQ(symlink("/nonexistent/target", (box / "out/Occupied.dat").c_str()), 0);
    ASSERT_EQ(symlink((box / "elsewhere.dat").c_str(), (box / "out/Occupied (2).dat").c_str()), 0);
    ASSERT_EQ(mkfifo((box / "out/Occupied (3).dat").c_str(), 0600), 0);
    WriteBytes(box / "out/Occupied (5).dat", Pattern(700, 7)); // same length, other bytes
    WriteBytes(box / "out/Kept.dat", Pattern(800, 8));
    WriteBytes(box / "out/Kept (2).dat", same);

    const RunResult r = box.Run({"-rebuild", "out", "pile"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(SummaryLine(r.Err),
              "Rebuilt into out: 1 written, 1 already there, 0 named but not written.");
    EXPECT_EQ(ReadBytes(box / "out/Occupied (6).dat"), data);
    EXPECT_EQ(ListDir(box / "out").size(), 8u);
    struct stat st;
    ASSERT_EQ(lstat((box / "out/Occupied.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat((box / "out/Occupied (3).dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(ReadBytes(box / "out/Occupied (5).dat"), Pattern(700, 7));
    EXPECT_EQ(ReadBytes(box / "out/Kept.dat"), Pattern(800, 8));
}

TEST(Rebuild, FolderIsCheckedBeforeAnythingIsScanned)
{
    VornSandbox box;
    const Bytes data = Pattern(500, 1);
    MakeDirs(box / "pile/sub");
    WriteBytes(box / "pile/sub/A.DAT", data);
    WriteBytes(box / "afile", data);
    // A second way into pile/sub: comparing the paths as text would not show that intopile/new
    // lies in the pile.
    ASSERT_EQ(symlink((box / "pile/sub").c_str(), (box / "intopile").c_str()), 0);
    box.Database({EntryFor(data, "A")});
    // NotMade is the folder that a check coming too late would leave behind; it is null where the
    // path exists already or cannot be made.
    struct Case {
        std::vector<std::string> Args;
        const char* Message;
        const char* NotMade;
    } cases[] = {
        {{"-rebuild", "pile/sub/out", "pile"}, "lies inside the scanned path", "pile/sub/out"},
        {{"/rebuild", "pile", "pile"}, "lies inside the scanned path", nullptr},
        {{"-rebuild", "intopile/new", "pile"}, "lies inside the scanned path", "pile/sub/new"},
        {{"-rebuild", ".", "pile/sub"}, "lies inside the rebuild folder", nullptr},
        {{"-rebuild", "pile", "intopile"}, "lies inside the rebuild folder", nullptr},
        {{"-rebuild", "afile/out", "pile"}, "Can't make the rebuild folder", nullptr},
        {{"-rebuild", "afile", "pile"}, "Can't make the rebuild folder", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[1]);
        const RunResult r = box.Run(c.Args);
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out.find("Scanning"), std::string::npos);
        if (c.NotMade) {
            EXPECT_FALSE(PathExists(box / c.NotMade));
        }
    }
    // A folder that cannot be written to (the owner bypasses permissions).
    if (geteuid() != 0) {
        MakeDirs(box / "locked");
        chmod((box / "locked").c_str(), 0500);
        const RunResult r = box.Run({"-rebuild", "locked", "pile"});
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find("Can't write into the rebuild folder 'locked'"), std::string::npos);
        EXPECT_EQ(r.Out.find("Scanning"), std::string::npos);
        chmod((box / "locked").c_str(), 0700);
    }
    // The switch needs its folder; the word after it is the folder.
    EXPECT_EQ(box.Run({"pile", "-rebuild"}).Status, 1);
    // The word looks like a switch but stands where the folder is expected, so it is taken as a
    // name.
    const RunResult dashed = box.Run({"-rebuild", "-out", "pile"});
    EXPECT_EQ(dashed.Status, 0) << dashed.Err;
    EXPECT_EQ(ListDir(box / "-out"), std::vector<std::string>{"A.dat"});
}

TEST(Rebuild, WalkNeverEntersTheFolder)
{
    VornSandbox box;
    const Bytes data = Pattern(500, 1);
    MakeDirs(box / "pile");
    WriteBytes(box / "pile/A.DAT", data);
    MakeDirs(box / "out");
    WriteBytes(box / "out/B.DAT", data);
    // The rebuild folder can be reached from the pile through this link. out/B.DAT holds the known
    // bytes, so entering it would print a second Found line.
    ASSERT_EQ(symlink((box / "out").c_str(), (box / "pile/link").c_str()), 0);
    box.Database({EntryFor(data, "A")});
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
        const RunResult r = box.Run({"-rebuild", "out", "pile"}, {jobs});
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out.find("pile/link"), std::string::npos) << r.Out;
        EXPECT_EQ(FoundLines(r.Out).size(), 1u);
    }
    EXPECT_EQ(ListDir(box / "out"), (std::vector<std::string>{"A.dat", "B.DAT"}));
}

// A write that fails (here: past the file size limit) names the file,
// leaves nothing of it, and the run goes on to end with status 2.
TEST(Rebuild, FailedWriteIsReportedAndRemoved)
{
    VornSandbox box;
    const Bytes small = Pattern(300, 1), large = Pattern(50000, 2);
    MakeDirs(box / "pile");
    WriteBytes(box / "pile/LARGE.DAT", large);
    WriteBytes(box / "pile/SMALL.DAT", small);
    box.Database({EntryFor(small, "Small"), EntryFor(large, "Large")});
    MakeDirs(box / "out");
    int out = open((box.Dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open((box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    // The limit and the ignored signal pass through exec to the run.
    struct rlimit before;
    getrlimit(RLIMIT_FSIZE, &before);
    struct rlimit limit = {20000, before.rlim_max};
    void (*old)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    pid_t pid = box.Start({"-rebuild", "out", "pile"}, {"VORN_JOBS=1"}, out, err);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, old);
    close(out);
    close(err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(VornSandbox::Wait(pid), 2);
    const Bytes e = ReadBytes(box.Dir / "stderr");
    const std::string text(e.begin(), e.end());
    EXPECT_NE(text.find("Can't write 'out/Large.dat': File too large."), std::string::npos) << text;
    EXPECT_EQ(ListDir(box / "out"), std::vector<std::string>{"Small.dat"});
    EXPECT_EQ(SummaryLine(text),
              "Rebuilt into out: 1 written, 0 already there, 0 named but not written.");
}

// Runs vorn as box.Run does, with `openFiles` as its limit on open files.
RunResult RunLimited(const VornSandbox& box, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, uint64_t openFiles)
{
    const std::string outPath = box.Dir / "stdout", errPath = box.Dir / "stderr";
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    RunResult r;
    const pid_t pid = out >= 0 && err >= 0 ? box.Start(args, env, out, err, 0, openFiles) : -1;
    if (out >= 0)
        close(out);
    if (err >= 0)
        close(err);
    if (pid < 0)
        return r;
    r.Status = VornSandbox::Wait(pid);
    const Bytes o = ReadBytes(outPath), e = ReadBytes(errPath);
    r.Out.assign(o.begin(), o.end());
    r.Err.assign(e.begin(), e.end());
    return r;
}

// Under a low limit on open files, with many workers, every scanned file is
// named and written as without the limit: what waits for its turn never
// takes the descriptors the walk needs.
TEST(Rebuild, LowLimitOnOpenFilesPassesNothingOver)
{
    VornSandbox box;
    constexpr int kFiles = 2000;
    std::vector<DbEntry> entries;
    std::map<std::string, Bytes> known;
    MakeDirs(box / "pile");
    for (int i = 0; i < kFiles; i++) {
        const Bytes data = Pattern(600 + size_t(i % 5), uint32_t(i));
        WriteBytes(box / ("pile/F" + std::to_string(i) + ".DAT"), data);
        entries.push_back(EntryFor(data, "Entry " + std::to_string(i)));
        known["Entry " + std::to_string(i) + ".dat"] = data;
    }
    box.Database(entries);
    for (uint64_t limit : {12, 24, 64}) {
        SCOPED_TRACE(limit);
        const RunResult plain = RunLimited(box, {"pile"}, {"VORN_JOBS=15"}, limit);
        ASSERT_EQ(FoundLines(plain.Out).size(), size_t(kFiles));
        RemoveTree(box / "out");
        const RunResult r = RunLimited(box, {"-rebuild", "out", "pile"}, {"VORN_JOBS=15"}, limit);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out, plain.Out);
        EXPECT_EQ(SummaryLine(r.Err), "Rebuilt into out: " + std::to_string(kFiles) +
                                          " written, 0 already there, 0 named but not written.");
        EXPECT_EQ(FolderFiles(box / "out"), known);
    }
}

int PipeHolds(int fd)
{
    // The bytes waiting in the pipe, without taking them out; -1 if the call fails.
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Files are written ahead of their turn; an interrupted run leaves none of
// its temporary files behind, and no file that is not whole. Unnamed files
// are used while few are open: with a low limit on open files the named
// ones are made too.
TEST(Rebuild, InterruptLeavesNoTemporaryFile)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    std::map<std::string, Bytes> known;
    MakeDirs(box / "pile");
    for (int i = 0; i < 2000; i++) {
        Bytes data = Pattern(1000, uint32_t(i));
        WriteBytes(box / ("pile/F" + std::to_string(i) + ".DAT"), data);
        entries.push_back(EntryFor(data, "Entry " + std::to_string(i)));
        known["Entry " + std::to_string(i) + ".dat"] = data;
    }
    box.Database(entries);
    auto temporaries = [&] {
        int n = 0;
        for (const std::string& name : ListDir(box / "out"))
            n += name.rfind(".vorn-", 0) == 0;
        return n;
    };
    struct Case {
        int Signal;
        uint64_t OpenFiles; // 0: as it is
    } cases[] = {{SIGTERM, 0}, {SIGINT, 0}, {SIGTERM, 64}, {SIGINT, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Signal) + " " + std::to_string(c.OpenFiles));
        RemoveTree(box / "out");
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        int err =
            open((box.Dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // -v lines fill the pipe nobody reads: the printer stops while the
        // workers have written files ahead.
        pid_t pid = box.Start({"-v", "-rebuild", "out", "pile"}, {"VORN_JOBS=4"}, out[1], err, 0,
                              c.OpenFiles);
        close(out[1]);
        close(err);
        ASSERT_GT(pid, 0);
        bool ready = false;
        for (int step = 0, last = -1; step < 1000 && !ready; step++) {
            usleep(10000);
            const int held = PipeHolds(out[0]);
            ready = held > 0 && held == last && (!c.OpenFiles || temporaries() > 0);
            last = held;
        }
        EXPECT_TRUE(ready) << "the run never stopped with files written ahead";
        ASSERT_EQ(kill(pid, c.Signal), 0);
        EXPECT_EQ(VornSandbox::Wait(pid), 128 + c.Signal);
        close(out[0]);
        EXPECT_EQ(temporaries(), 0);
        const std::map<std::string, Bytes> files = FolderFiles(box / "out");
        EXPECT_LT(files.size(), known.size());
        for (const auto& f : files) {
            auto k = known.find(f.first);
            ASSERT_NE(k, known.end()) << f.first;
            EXPECT_EQ(f.second, k->second) << f.first;
        }
    }
}

} // namespace

namespace {

// The names of the rebuild's own form in a folder.
std::set<std::string> OwnForm(const std::string& dir)
{
    std::set<std::string> names;
    for (const std::string& name : ListDir(dir))
        if (name.rfind(".vorn-", 0) == 0)
            names.insert(name);
    return names;
}

size_t Parts(const std::set<std::string>& names)
{
    return size_t(std::count_if(names.begin(), names.end(), [](const std::string& n) {
        return n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0;
    }));
}

std::set<std::string> Minus(const std::set<std::string>& a, const std::set<std::string>& b)
{
    std::set<std::string> d;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(d, d.end()));
    return d;
}

// A killed run leaves its lock and named files: the next run into the
// folder removes those of every run that is gone, and leaves a running
// one's alone. Files of the form that belong to no lock go too; a name of
// any other form is never touched.
TEST(Rebuild, FilesOfKilledRunsAreRemovedByTheNext)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    std::map<std::string, Bytes> known;
    MakeDirs(box / "pile");
    for (int i = 0; i < 2000; i++) {
        Bytes data = Pattern(1000, uint32_t(i));
        WriteBytes(box / ("pile/F" + std::to_string(i) + ".DAT"), data);
        entries.push_back(EntryFor(data, "Entry " + std::to_string(i)));
        known["Entry " + std::to_string(i) + ".dat"] = data;
    }
    box.Database(entries);
    MakeDirs(box / "out");
    const std::string users = ".vorn-1-1.part", orphan = ".vorn-00000000000000aa-7.part";
    WriteBytes(box / ("out/" + users), Pattern(10, 1));
    WriteBytes(box / ("out/" + orphan), Pattern(10, 2));

    // A run stopped with files written ahead (-v lines fill a pipe nobody
    // reads); under a low limit on open files some of them have names.
    struct Stopped {
        pid_t Pid = -1;
        int Pipe = -1;
        std::string Start; // of its lock's and files' names: .vorn-<token>
    };
    auto own = [&](const Stopped& s) {
        std::set<std::string> names;
        for (const std::string& name : OwnForm(box / "out"))
            if (!s.Start.empty() && name.rfind(s.Start, 0) == 0)
                names.insert(name);
        return names;
    };
    auto stop = [&](uint64_t openFiles) {
        Stopped s;
        const std::set<std::string> before = OwnForm(box / "out");
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return s;
        int err = open("/dev/null", O_WRONLY | O_CLOEXEC);
        s.Pid = box.Start({"-v", "-rebuild", "out", "pile"}, {"VORN_JOBS=4"}, out[1], err, 0,
                          openFiles);
        close(out[1]);
        close(err);
        s.Pipe = out[0];
        bool ready = false;
        for (int step = 0, last = -1; step < 1000 && !ready; step++) {
            usleep(10000);
            const int held = PipeHolds(out[0]);
            for (const std::string& name : Minus(OwnForm(box / "out"), before))
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0)
                    s.Start = name.substr(0, name.size() - 5);
            ready =
                held > 0 && held == last && !s.Start.empty() && (!openFiles || Parts(own(s)) > 0);
            last = held;
        }
        EXPECT_TRUE(ready) << "the run never stopped with files written ahead";
        return s;
    };
    auto end = [&](Stopped& s, int signal) {
        kill(s.Pid, signal);
        EXPECT_EQ(VornSandbox::Wait(s.Pid), 128 + signal);
        close(s.Pipe);
    };
    auto rebuildAll = [&] {
        const RunResult r = box.Run({"-rebuild", "out", "pile"});
        EXPECT_EQ(r.Status, 0) << r.Err;
    };
    // The running one's files are all there still (it may have made more).
    auto kept = [&](const Stopped& s, const std::set<std::string>& had) {
        EXPECT_TRUE(Minus(had, own(s)).empty());
    };

    Stopped running = stop(64);
    Stopped killed = stop(64);
    end(killed, SIGKILL);
    EXPECT_GT(Parts(own(killed)), 0u);
    std::set<std::string> had = own(running);
    EXPECT_GT(Parts(had), 0u);
    rebuildAll();
    EXPECT_TRUE(own(killed).empty());
    kept(running, had);

    // With room for files without names, a killed run leaves only its lock.
    Stopped unnamed = stop(0);
    end(unnamed, SIGKILL);
    EXPECT_EQ(own(unnamed), std::set<std::string>{unnamed.Start + ".lock"});
    had = own(running);
    rebuildAll();
    EXPECT_TRUE(own(unnamed).empty());
    kept(running, had);

    end(running, SIGTERM);
    EXPECT_EQ(OwnForm(box / "out"), std::set<std::string>{users}); // the orphan went too
    std::map<std::string, Bytes> files = FolderFiles(box / "out");
    files.erase(users);
    EXPECT_EQ(files, known);
}

} // namespace
