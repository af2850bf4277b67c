// Near matches: vorn-mkdb --scan records the sector prints of the disks it
// scans; vorn names a disk that nothing names exactly by the known disk of
// its geometry it differs least from, when that is little enough. The known
// disks are real ones from the shared corpus; the disks looked up are those
// changed in a few sectors, written in each image form.
#include "builder/images.h"
#include "builder/dosfs.h"
#include "command.h"
#include "database/database.h"
#include "database/near.h"
#include "engine/formats.h"
#include "file/memfile.h"
#include "file/bytes.h"
#include "fs/dos2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <zlib.h>

namespace {

const std::string kCorpus = VORN_CORPUS_DIR;

// A disk of the corpus as its ATR loader reads it; an empty list when the
// corpus is not there.
SectorList CorpusDisk(const std::string& name)
{
    const std::string path = kCorpus + "/" + name;
    if (!PathExists(path))
        return SectorList();
    const Bytes bytes = ReadBytes(path);
    std::unique_ptr<ADisk> disk = kImageFormats[0].Make();
    CMemFile file(bytes.data(), int64_t(bytes.size()));
    if (!disk->LoadFile(file, path.c_str(), 1, 1))
        return SectorList();
    return SectorsOf(*disk);
}

#define NEED_CORPUS(list)                                                                  \
    if ((list).Sectors.empty())                                                            \
    GTEST_SKIP() << "the corpus is not in " << kCorpus

// The bytes of sector k (from 1) that count: 128 for a boot sector.
Bytes Counted(const SectorList& list, int k)
{
    Bytes s = list.Full(k);
    s.resize(k <= 3 ? std::min<size_t>(128, s.size()) : s.size());
    return s;
}

bool IsBlank(const Bytes& s)
{
    return std::all_of(s.begin(), s.end(), [&](uint8_t b) { return b == s[0]; });
}

// k and n of two disks of one geometry, counted here sector by sector.
std::pair<int, int> Distance(const SectorList& a, const SectorList& b)
{
    int k = 0, n = 0;
    for (int s = 1; s <= a.Count(); s++) {
        const Bytes x = Counted(a, s), y = Counted(b, s);
        if (IsBlank(x) && IsBlank(y))
            continue;
        n++;
        k += x != y;
    }
    return {k, n};
}

// The list with a byte of each of `sectors` changed (a blank sector gets
// a byte that makes it non-blank).
SectorList Changed(SectorList list, const std::vector<int>& sectors)
{
    for (int s : sectors) {
        Bytes& b = list.Sectors[size_t(s - 1)];
        b.resize(size_t(list.SectorSize));
        b[5] = uint8_t(b[5] ^ 0x5A);
    }
    return list;
}

// Non-blank data sectors of a disk: past the boot sectors, not the VTOC or
// the directory, spread over the disk.
std::vector<int> DataSectors(const SectorList& list, size_t count)
{
    std::vector<int> all;
    for (int s = 4; s <= list.Count(); s++)
        if ((s < 360 || s > 368) && !IsBlank(Counted(list, s)))
            all.push_back(s);
    std::vector<int> picked;
    for (size_t i = 0; i < count && i < all.size(); i++)
        picked.push_back(all[i * all.size() / count]);
    return picked;
}

enum class Form { Atr, Xfd, Dcm };
const char* const kFormExtension[] = {"atr", "xfd", "dcm"};

Bytes Written(const SectorList& list, Form form)
{
    return form == Form::Atr ? AtrFile(list) : form == Form::Xfd ? XfdFile(list) : DcmFile(list);
}

// vorn in `dir` over `args`, with the database `db`.
RunResult Vorn(const ScratchDir& dir, const std::string& db, std::vector<std::string> args)
{
    std::string command = "cd " + Quote(dir.path()) + " && exec " + Quote(VORN_EXE) + " -db " +
                          Quote(db);
    for (const std::string& a : args)
        command += " " + Quote(a);
    return RunCommand(dir, "/bin/sh", {"-c", command});
}

std::vector<std::string> Lines(const std::string& text, const std::string& start)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, start.size(), start) == 0)
            lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// The Near line a host file of the folder `try` gets: name, k and n, or
// nothing; read from a run's output by its file name.
std::map<std::string, std::string> NearByFile(const std::string& out)
{
    std::map<std::string, std::string> near;
    static const std::regex line("^Near '([^']*)' \\[game\\] in try/([^(]*)\\(os/os/[a-z]+\\): "
                                 "([0-9]+ of [0-9]+) sectors differ$");
    for (const std::string& l : Lines(out, "Near '")) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            near[m[2]] += m[1].str() + ": " + m[3].str();
        else
            near["?"] += l;
    }
    return near;
}

std::string Expected(const std::string& name, std::pair<int, int> kn)
{
    return name + ": " + std::to_string(kn.first) + " of " + std::to_string(kn.second);
}

// Whether the rule makes a disk at this distance near.
bool IsNear(std::pair<int, int> kn)
{
    return kn.second > 0 && 10 * kn.first <= kn.second && kn.first <= 64;
}

struct Known {
    std::string File; // in the corpus
    std::string Name; // the entry scanned from it
    SectorList List;
};

} // namespace

TEST(NearTest, RealDisksChangedInAFewSectorsAreNamedInEveryForm)
{
    ScratchDir dir;
    MakeDirs(dir / "known");
    MakeDirs(dir / "try");
    // Single, enhanced and double density; DOS 2 and other layouts.
    std::vector<Known> known = {{"atari800/acid800.atr", "acid800", {}},
                                {"atrcopy/dos_sd_test4.atr", "dos_sd_test4", {}},
                                {"atrcopy/sd_sd_test4.atr", "sd_sd_test4", {}},
                                {"fujinet/dos.atr", "dos", {}},
                                {"fujinet/midimaze.atr", "midimaze", {}},
                                {"atrcopy/dos_ed_test4.atr", "dos_ed_test4", {}},
                                {"atrcopy/sd_dd_test4.atr", "sd_dd_test4", {}},
                                {"atrcopy/dos_dd_test4.atr", "dos_dd_test4", {}}};
    for (Known& k : known) {
        k.List = CorpusDisk(k.File);
        NEED_CORPUS(k.List);
        WriteBytes(dir / ("known/" + k.Name + ".atr"), ReadBytes(kCorpus + "/" + k.File));
    }
    RunResult m = Mkdb(dir, {"-o", dir / "near.dat", "--scan", dir / "known"});
    ASSERT_EQ(m.Status, 0) << m.Err;

    // Each disk changed in its data sectors, its directory and its boot
    // sector, 1, 5 and 30 sectors in all, in each form.
    struct Change {
        const char* What;
        std::vector<int> (*Sectors)(const SectorList&);
    };
    const Change changes[] = {
        {"data1", [](const SectorList& l) { return DataSectors(l, 1); }},
        {"dir1", [](const SectorList&) { return std::vector<int>{361}; }},
        {"boot1", [](const SectorList&) { return std::vector<int>{1}; }},
        {"mixed5", [](const SectorList& l) {
             std::vector<int> s = DataSectors(l, 3);
             s.push_back(1);
             s.push_back(361);
             return s;
         }},
        {"mixed30", [](const SectorList& l) {
             std::vector<int> s = DataSectors(l, 26);
             for (int x : {1, 2, 360, 361})
                 s.push_back(x);
             return s;
         }},
    };
    std::map<std::string, std::string> want;
    int nearCount = 0;
    for (const Known& k : known)
        for (const Change& c : changes) {
            const SectorList changed = Changed(k.List, c.Sectors(k.List));
            // The nearest of all the known disks, as the rule picks it.
            std::string best;
            std::pair<int, int> bestKn{0, 0};
            for (const Known& other : known) {
                if (other.List.Count() != changed.Count() ||
                    other.List.SectorSize != changed.SectorSize)
                    continue;
                const std::pair<int, int> kn = Distance(changed, other.List);
                if (IsNear(kn) && (best.empty() || kn.first < bestKn.first)) {
                    best = other.Name;
                    bestKn = kn;
                }
            }
            // Only the disk itself can be that near.
            if (!best.empty()) {
                EXPECT_EQ(best, k.Name) << c.What;
                nearCount++;
            }
            for (Form f : {Form::Atr, Form::Xfd, Form::Dcm}) {
                if (f == Form::Dcm && changed.Count() != 720 && changed.Count() != 1040)
                    continue;
                const std::string file = k.Name + "-" + c.What + "." + kFormExtension[int(f)];
                WriteBytes(dir / ("try/" + file), Written(changed, f));
                if (!best.empty())
                    want[file] = Expected(best, bestKn);
            }
        }
    // Most of them are near: a few sectors of a real disk are under a tenth.
    EXPECT_GE(nearCount, 30);
    RunResult r = Vorn(dir, dir / "near.dat", {"try"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(NearByFile(r.Out), want) << r.Out;
    EXPECT_NE(r.Out.find("Found: 0.\n"), std::string::npos) << r.Out;
    EXPECT_EQ(Count(r.Out, "\nFound '"), 0u) << r.Out;
}

TEST(NearTest, AnotherProgramOnTheSameDosIsNotNear)
{
    // Disks of DOS 2.0S, its DOS.SYS and DUP.SYS taken from a real one, each
    // with a real program beside them.
    const SectorList dos = CorpusDisk("atrcopy/dos2sd+2.0s.atr");
    NEED_CORPUS(dos);
    CMemDisk real(720, 128);
    ASSERT_EQ(FillDisk(real, dos), 1);
    CDos2 fs;
    ASSERT_TRUE(fs.Mount(&real));
    std::map<std::string, Bytes> files;
    for (FsNode* node = fs.GetRoot(); node; node = node->Next) {
        CBufferFile out;
        fs.ExtractTo(out, node, node->Name.c_str());
        files[node->Name] = Bytes(out.Bytes(), out.Bytes() + out.GetLength());
    }
    fs.Unmount();
    ASSERT_EQ(files.count("DOS.SYS"), 1u);
    ASSERT_EQ(files.count("DUP.SYS"), 1u);
    auto withProgram = [&](const std::string& program) {
        CMemDisk disk(720, 128);
        Dos2Writer w(disk);
        w.AddFile("DOS.SYS", files["DOS.SYS"]);
        w.AddFile("DUP.SYS", files["DUP.SYS"]);
        w.AddFile("AUTORUN.SYS", ReadBytes(kCorpus + "/" + program));
        w.Finish();
        SectorList list = SectorsOf(disk);
        for (int s = 1; s <= 3; s++)
            list.Sectors[size_t(s - 1)] = dos.Sectors[size_t(s - 1)];
        return list;
    };
    const SectorList chess = withProgram("atari800/Drunk_Chessboard.xex");
    const SectorList viewer = withProgram("atari800/pv.xex");
    const SectorList yoomp = withProgram("atari800/yoomp_pa.xex");
    // They share the DOS's sectors, and differ in the program's.
    const std::pair<int, int> kn = Distance(chess, yoomp);
    EXPECT_LT(kn.first, kn.second);
    EXPECT_FALSE(IsNear(kn));

    ScratchDir dir;
    MakeDirs(dir / "known");
    MakeDirs(dir / "try");
    WriteBytes(dir / "known/chess.atr", AtrFile(chess));
    WriteBytes(dir / "known/viewer.atr", AtrFile(viewer));
    WriteBytes(dir / "known/dos.atr", ReadBytes(kCorpus + "/atrcopy/dos2sd+2.0s.atr"));
    ASSERT_EQ(Mkdb(dir, {"-o", dir / "near.dat", "--scan", dir / "known"}).Status, 0);
    WriteBytes(dir / "try/yoomp.atr", AtrFile(yoomp));
    WriteBytes(dir / "try/yoomp.dcm", DcmFile(yoomp));
    // The same program with its high score saved is near.
    WriteBytes(dir / "try/chess.xfd", XfdFile(Changed(chess, DataSectors(chess, 2))));
    RunResult r = Vorn(dir, dir / "near.dat", {"try"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::map<std::string, std::string> want = {
        {"chess.xfd", Expected("chess", Distance(Changed(chess, DataSectors(chess, 2)), chess))}};
    EXPECT_EQ(NearByFile(r.Out), want) << r.Out;
}

TEST(NearTest, BlankDisksAndDisksTooFarAreNotNear)
{
    const SectorList acid = CorpusDisk("atari800/acid800.atr");
    const SectorList midimaze = CorpusDisk("fujinet/midimaze.atr");
    NEED_CORPUS(acid);
    NEED_CORPUS(midimaze);
    ScratchDir dir;
    MakeDirs(dir / "known");
    MakeDirs(dir / "try");
    WriteBytes(dir / "known/acid.atr", AtrFile(acid));
    WriteBytes(dir / "known/midimaze.atr", AtrFile(midimaze));
    // A blank disk is known too: it is never near, nor anything near it.
    SectorList blank;
    blank.Sectors.assign(720, Bytes(128, 0));
    WriteBytes(dir / "known/blank.atr", AtrFile(blank));
    ASSERT_EQ(Mkdb(dir, {"-o", dir / "near.dat", "--scan", dir / "known"}).Status, 0);

    const int n = Distance(acid, acid).second;
    struct Case {
        std::string File;
        SectorList List;
        std::string Want; // "" for no Near line
    };
    const std::vector<int> tenth = DataSectors(acid, size_t(n / 10));
    const std::vector<int> more = DataSectors(acid, size_t(n / 10 + 1));
    SectorList fill = blank;
    for (Bytes& s : fill.Sectors)
        s.assign(128, 0xE5); // blank too, of another byte
    SectorList one = blank;
    one.Sectors[99].assign(128, 0);
    one.Sectors[99][0] = 1;
    const std::vector<Case> cases = {
        {"blank.xfd", fill, ""},
        {"zero.xfd", blank, ""}, // named exactly
        {"onesector.atr", one, ""},
        {"tenth.atr", Changed(acid, tenth), Expected("acid", Distance(Changed(acid, tenth), acid))},
        {"more.atr", Changed(acid, more), ""},
        // At most 64 sectors, however many a tenth is.
        {"max.atr", Changed(midimaze, DataSectors(midimaze, 64)),
         Expected("midimaze", Distance(Changed(midimaze, DataSectors(midimaze, 64)), midimaze))},
        {"over.atr", Changed(midimaze, DataSectors(midimaze, 65)), ""},
    };
    // The edges are where the rule puts them.
    ASSERT_GT(Distance(midimaze, midimaze).second, 650);
    ASSERT_TRUE(IsNear(Distance(Changed(acid, tenth), acid)));
    ASSERT_FALSE(IsNear(Distance(Changed(acid, more), acid)));
    ASSERT_EQ(Distance(Changed(acid, more), acid).first * 10, (n / 10 + 1) * 10);
    std::map<std::string, std::string> want;
    for (const Case& c : cases) {
        WriteBytes(dir / ("try/" + c.File), c.File.back() == 'd' ? XfdFile(c.List) : AtrFile(c.List));
        if (!c.Want.empty())
            want[c.File] = c.Want;
    }
    RunResult r = Vorn(dir, dir / "near.dat", {"try"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(NearByFile(r.Out), want) << r.Out;
    EXPECT_EQ(Count(r.Out, "Found 'blank'"), 1u) << r.Out;
}

TEST(NearTest, OfTwoAtTheSameDistanceTheFirstScannedIsNamed)
{
    const SectorList acid = CorpusDisk("atari800/acid800.atr");
    NEED_CORPUS(acid);
    const std::vector<int> data = DataSectors(acid, 2);
    // The disk looked up lies one sector from each known one; which of the
    // two is first in the scan decides, not what they hold.
    for (int swap = 0; swap < 2; swap++) {
        ScratchDir dir;
        MakeDirs(dir / "known");
        MakeDirs(dir / "try");
        WriteBytes(dir / "known/a.atr", AtrFile(Changed(acid, {data[size_t(swap)]})));
        WriteBytes(dir / "known/b.atr", AtrFile(Changed(acid, {data[size_t(1 - swap)]})));
        // The same disk once more, in another form: its print is the first's.
        WriteBytes(dir / "known/c.xfd", XfdFile(Changed(acid, {data[size_t(1 - swap)]})));
        ASSERT_EQ(Mkdb(dir, {"-o", dir / "near.dat", "--scan", dir / "known"}).Status, 0);
        WriteBytes(dir / "try/disk.atr", AtrFile(acid));
        RunResult r = Vorn(dir, dir / "near.dat", {"try"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::map<std::string, std::string> want = {
            {"disk.atr", Expected("a", Distance(acid, Changed(acid, {data[0]})))}};
        EXPECT_EQ(NearByFile(r.Out), want) << r.Out;
        Database db;
        char reason[256];
        ASSERT_EQ(db.LoadDatabase((dir / "near.dat").c_str(), reason, sizeof reason), 1) << reason;
        ASSERT_NE(db.Near(), nullptr);
        EXPECT_EQ(db.Near()->DiskCount(), 2u);
    }
}

TEST(NearTest, VerboseListsTheDifferingSectorsAndTheReportHoldsTheLine)
{
    const SectorList acid = CorpusDisk("atari800/acid800.atr");
    NEED_CORPUS(acid);
    ScratchDir dir;
    MakeDirs(dir / "known");
    MakeDirs(dir / "try");
    WriteBytes(dir / "known/acid.atr", AtrFile(acid));
    ASSERT_EQ(Mkdb(dir, {"-o", dir / "near.dat", "--scan", dir / "known"}).Status, 0);
    for (size_t count : {size_t(3), size_t(16), size_t(20)}) {
        std::vector<int> sectors = DataSectors(acid, count);
        WriteBytes(dir / "try/used.atr", AtrFile(Changed(acid, sectors)));
        RunResult r = Vorn(dir, dir / "near.dat", {"-v", "-report", "try/used.atr"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        std::string listed;
        for (size_t i = 0; i < std::min<size_t>(count, 16); i++)
            listed += "  sector " + std::to_string(sectors[i]) + "\n";
        if (count > 16)
            listed += "  ...\n";
        const std::string line = "Near 'acid' [game] in try/used.atr(os/atr): " +
                                 std::to_string(count) + " of " +
                                 std::to_string(Distance(acid, acid).second) + " sectors differ\n";
        EXPECT_NE(r.Out.find(line + listed + "("), std::string::npos) << r.Out;
        // The report holds what the screen does; the totals count no find.
        const Bytes saved = ReadBytes(dir / "report.rep");
        const std::string report(saved.begin(), saved.end());
        EXPECT_NE(report.find(line + listed), std::string::npos) << report;
        EXPECT_NE(r.Out.find("Found: 0.\n"), std::string::npos);
    }
    // Without -v, the line alone.
    RunResult r = Vorn(dir, dir / "near.dat", {"try/used.atr"});
    EXPECT_EQ(Count(r.Out, "  sector "), 0u) << r.Out;
    EXPECT_EQ(Lines(r.Out, "Near '").size(), 1u) << r.Out;
}

TEST(NearTest, ADiskNamedExactlyGetsNoNearLine)
{
    const SectorList acid = CorpusDisk("atari800/acid800.atr");
    NEED_CORPUS(acid);
    ScratchDir dir;
    MakeDirs(dir / "known");
    MakeDirs(dir / "try");
    WriteBytes(dir / "known/acid.atr", ReadBytes(kCorpus + "/atari800/acid800.atr"));
    ASSERT_EQ(Mkdb(dir, {"-o", dir / "near.dat", "--scan", dir / "known"}).Status, 0);
    // By its bytes, by its disk digest, by its standard ATR; -thorough too.
    WriteBytes(dir / "try/own.atr", ReadBytes(kCorpus + "/atari800/acid800.atr"));
    WriteBytes(dir / "try/disk.xfd", XfdFile(acid));
    WriteBytes(dir / "try/disk.dcm", DcmFile(acid));
    Bytes flagged = AtrFile(acid);
    flagged[15] ^= 0x01; // another header, the same standard ATR
    WriteBytes(dir / "try/flagged.atr", flagged);
    for (const char* thorough : {"-v", "-thorough"}) {
        RunResult r = Vorn(dir, dir / "near.dat", {thorough, "try"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(Lines(r.Out, "Near '").size(), 0u) << r.Out;
        EXPECT_EQ(Lines(r.Out, "Found 'acid'").size() >= 4, true) << r.Out;
    }
}

TEST(NearTest, ADatabaseWithoutPrintsOrWithADamagedBlockNamesNothingNear)
{
    const SectorList acid = CorpusDisk("atari800/acid800.atr");
    NEED_CORPUS(acid);
    ScratchDir dir;
    MakeDirs(dir / "known");
    MakeDirs(dir / "try");
    WriteBytes(dir / "known/acid.atr", AtrFile(acid));
    WriteBytes(dir / "try/used.atr", AtrFile(Changed(acid, DataSectors(acid, 2))));
    ASSERT_EQ(Mkdb(dir, {"--time", "7", "-o", dir / "plain.dat", "--scan-sectors", "no", "--scan",
                         dir / "known"})
                  .Status,
              0);
    ASSERT_EQ(
        Mkdb(dir, {"--time", "7", "-o", dir / "near.dat", "--scan", dir / "known"}).Status, 0);
    const Bytes plain = ReadBytes(dir / "plain.dat"), near = ReadBytes(dir / "near.dat");
    // The prints follow what the file held before, which stays as it was.
    ASSERT_GT(near.size(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), near.begin()));
    EXPECT_EQ(le32(near.data() + plain.size()), kSectorBlockTag);

    RunResult v = Mkdb(dir, {"--verify", dir / "near.dat"});
    EXPECT_EQ(v.Status, 0) << v.Out;
    EXPECT_NE(v.Out.find("  rom fields: "), std::string::npos) << v.Out;
    EXPECT_NE(v.Out.find("  sector prints: 1 disks, " + std::to_string(Distance(acid, acid).second) +
                         " sectors, 1 geometries\n"),
              std::string::npos)
        << v.Out;
    EXPECT_EQ(Mkdb(dir, {"--dump", dir / "near.dat"}).Out, Mkdb(dir, {"--dump", dir / "plain.dat"}).Out);
    v = Mkdb(dir, {"--verify", dir / "plain.dat"});
    EXPECT_EQ(v.Out.find("sector prints"), std::string::npos) << v.Out;

    RunResult without = Vorn(dir, dir / "plain.dat", {"try"});
    EXPECT_EQ(Lines(without.Out, "Near '").size(), 0u) << without.Out;
    RunResult with = Vorn(dir, dir / "near.dat", {"try"});
    EXPECT_EQ(Lines(with.Out, "Near '").size(), 1u) << with.Out;

    // A damaged block: the run goes on as without it; --verify says so. A
    // block of a tag not known after it is passed over.
    const size_t block = plain.size() + 12 + 2 + 5; // its first bytes, past the stream's heads
    struct Damage {
        const char* What;
        size_t At;
        bool Loads; // the index can still be used
    };
    const Damage damages[] = {
        {"the magic", block, false},
        {"a count", block + 16, false},
        {"a key", near.size() - 16 - 4 - 1, true},
        {"the digest", near.size() - 1, true},
    };
    for (const Damage& d : damages) {
        Bytes bad = near;
        bad[d.At] ^= 0x40;
        WriteBytes(dir / "bad.dat", bad);
        RunResult r = Vorn(dir, dir / "bad.dat", {"try"});
        EXPECT_EQ(r.Status, 0) << d.What;
        EXPECT_EQ(Lines(r.Out, "Near '").size(), d.Loads ? 1u : 0u) << d.What << "\n" << r.Out;
        v = Mkdb(dir, {"--verify", dir / "bad.dat"});
        EXPECT_EQ(v.Status, 1) << d.What << "\n" << v.Out;
        EXPECT_NE(v.Out.find("but its sector prints can't be used"), std::string::npos) << v.Out;
    }
    Bytes more = near;
    const uint8_t foreign[] = {'X', 'T', 'R', 'A', 1, 0, 0, 0, 1, 0, 0, 0, 0x00};
    more.insert(more.end(), foreign, foreign + sizeof foreign);
    more.insert(more.end(), 16, 0);
    WriteBytes(dir / "more.dat", more);
    RunResult r = Vorn(dir, dir / "more.dat", {"try"});
    EXPECT_EQ(Lines(r.Out, "Near '").size(), 1u) << r.Out;
}

TEST(NearTest, TheHaveListKeepsNearMatchesApart)
{
    const SectorList acid = CorpusDisk("atari800/acid800.atr");
    const SectorList dos = CorpusDisk("fujinet/dos.atr");
    NEED_CORPUS(acid);
    NEED_CORPUS(dos);
    ScratchDir dir;
    MakeDirs(dir / "known");
    MakeDirs(dir / "try");
    WriteBytes(dir / "known/acid.atr", AtrFile(acid));
    WriteBytes(dir / "known/dos.atr", AtrFile(dos));
    ASSERT_EQ(Mkdb(dir, {"-o", dir / "near.dat", "--scan", dir / "known"}).Status, 0);
    WriteBytes(dir / "try/a.atr", AtrFile(Changed(acid, DataSectors(acid, 4))));
    WriteBytes(dir / "try/b.xfd", XfdFile(dos)); // found
    for (const char* verbose : {"-crc", "-v"}) {
        RunResult r = Vorn(dir, dir / "near.dat", {"-report", "-crc", verbose, "try"});
        ASSERT_EQ(r.Status, 0) << r.Err;
        RunResult h = Mkdb(dir, {"--have", dir / "report.rep", "--db", dir / "near.dat", "-o",
                                 dir / "have.csv"});
        ASSERT_EQ(h.Status, 0) << h.Err;
        const Bytes have = ReadBytes(dir / "have.csv");
        const std::string csv(have.begin(), have.end());
        const size_t apart = csv.find("\r\n\r\nnear,description,categories,file,length,md5,differ,"
                                      "sectors,path,trail\r\n");
        ASSERT_NE(apart, std::string::npos) << csv;
        EXPECT_EQ(Count(csv.substr(0, apart), "\r\ndos,"), 1u) << csv;
        EXPECT_EQ(Count(csv.substr(0, apart), "acid"), 0u) << csv;
        const std::pair<int, int> kn = Distance(acid, Changed(acid, DataSectors(acid, 4)));
        EXPECT_NE(csv.find("\r\nacid,,game,acid.atr,92176,", apart), std::string::npos) << csv;
        EXPECT_NE(csv.find("," + std::to_string(kn.first) + "," + std::to_string(kn.second) +
                               ",try/a.atr,os/os/atr\r\n",
                           apart),
                  std::string::npos)
            << csv;
        EXPECT_NE(h.Err.find("1 Found lines, 1 of the 2 entries"), std::string::npos) << h.Err;
        EXPECT_NE(h.Err.find("1 Near lines, listed apart and not counted as found"), std::string::npos)
            << h.Err;
        // The fixdat still misses it.
        h = Mkdb(dir, {"--miss", dir / "report.rep", "--db", dir / "near.dat", "--miss-format", "tsv",
                       "-o", dir / "miss.tsv"});
        ASSERT_EQ(h.Status, 0) << h.Err;
        const Bytes miss = ReadBytes(dir / "miss.tsv");
        EXPECT_NE(std::string(miss.begin(), miss.end()).find("\tacid\t"), std::string::npos);
    }
}

TEST(NearTest, TheIndexFindsTheNearestAmongManyDisksOfAGeometry)
{
    // Disks made in code: a print for each, the block built and read back
    // in memory, looked up straight.
    std::vector<std::shared_ptr<SectorPrint>> prints;
    std::vector<SectorList> lists;
    for (int d = 0; d < 300; d++) {
        SectorList list;
        list.Sectors.assign(720, Bytes(128, 0));
        // Every disk shares its first 50 sectors, as disks of one DOS do.
        for (int s = 0; s < 250; s++)
            list.Sectors[size_t(s)] = Pattern(128, uint32_t(s < 50 ? s : d * 1000 + s));
        lists.push_back(list);
        const Bytes store = SectorData(list);
        auto p = std::make_shared<SectorPrint>();
        MakeSectorPrint(store.data(), 128, 720, *p);
        prints.push_back(p);
    }
    std::vector<PrintedDisk> disks;
    for (size_t i = 0; i < prints.size(); i++)
        disks.push_back({uint32_t(i), prints[i].get()});
    std::vector<uint8_t> raw, stream;
    std::string error;
    ASSERT_TRUE(BuildSectorBlock(disks, raw, error)) << error;
    PutStoredStream(stream, raw);
    // A zlib stream like any other.
    std::vector<uint8_t> inflated(raw.size());
    uLongf made = uLongf(raw.size());
    ASSERT_EQ(uncompress(inflated.data(), &made, stream.data(), uLong(stream.size())), Z_OK);
    EXPECT_TRUE(inflated == raw);
    NearIndex index;
    ASSERT_TRUE(index.Open(stream.data(), stream.size(), raw.size(), nullptr, error)) << error;
    EXPECT_EQ(index.DiskCount(), 300u);
    EXPECT_TRUE(index.HoldsGeometry(128, 720));
    EXPECT_FALSE(index.HoldsGeometry(128, 1040));
    struct Case {
        int Disk;
        std::vector<int> Sectors;
        int Record, K; // -1: none
    };
    const std::vector<Case> cases = {
        {7, {}, 7, 0},
        {123, {60, 61, 62}, 123, 3},
        {299, {1}, 299, 1}, // a sector every disk shares
        {5, {300, 301}, 5, 2}, // blank sectors that are not blank now
        {42, std::vector<int>(26), -1, 0}, // 26 of 251: more than a tenth
    };
    for (const Case& c : cases) {
        std::vector<int> sectors = c.Sectors;
        if (c.Record < 0)
            for (size_t i = 0; i < sectors.size(); i++)
                sectors[i] = 60 + int(i);
        const Bytes store = SectorData(Changed(lists[size_t(c.Disk)], sectors));
        NearMatch match;
        const bool near = index.Find(store.data(), 128, 720, true, match);
        EXPECT_EQ(near, c.Record >= 0) << c.Disk;
        if (!near)
            continue;
        EXPECT_EQ(match.Record, c.Record);
        EXPECT_EQ(match.Differ, c.K);
        EXPECT_EQ(match.Differing, sectors);
    }
    // Not of the geometry: nothing.
    const Bytes other = SectorData(PatternSectors(1040, 128));
    NearMatch match;
    EXPECT_FALSE(index.Find(other.data(), 128, 1040, false, match));
    // A stream of another shape is refused.
    EXPECT_FALSE(index.Open(stream.data(), stream.size() - 1, raw.size(), nullptr, error));
}
