// -rebuild against a database compiled from a DAT or a scanned folder: a
// pile of the DAT's disks in other images (DCM, XFD, ATRs of odd headers),
// loose and in archives, becomes exactly the DAT's files, under the DAT's
// names, one file per entry; -link and -dry.
#include "builder/archives.h"
#include "builder/images.h"
#include "builder/samples.h"
#include "command.h"
#include "digest/crc32.h"
#include "digest/md5.h"
#include "digest/sha1.h"
#include "output/rebuild.h"
#include "runner.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace {

// Each case gives a database name and the base and extension expected back. Slashes and control
// characters turn into underscores, as does the leading dot of the ".vorn-" name, while ".hidden"
// keeps its dot.
TEST(RebuildNames, FileNamesOfTheDatabase)
{
    // 300 characters exceed the limit of 255 passed below, so the stem has to come back as 255 - 4
    // - 12 = 239 characters, the 4 being ".atr".
    const std::string longStem(300, 's');
    struct Case {
        std::string FileName;
        std::string Base, Ext;
    } cases[] = {
        {"Alpha (1984).atr", "Alpha (1984)", ".atr"},
        {"Upper.ATR", "Upper", ".ATR"}, // the case the DAT gives
        {"Two.dots.xex", "Two.dots", ".xex"},
        {"README", "README", ""},
        {".hidden", ".hidden", ""},
        {"trailing.", "trailing.", ""},
        {"dir/file.atr", "dir_file", ".atr"},
        {"dir.d/plain", "dir.d_plain", ""},
        {"tab\there.c\x01m", "tab_here", ".c_m"},
        {".vorn-0123456789abcdef.lock", "_vorn-0123456789abcdef", ".lock"},
        {"x." + std::string(40, 'e'), "x." + std::string(40, 'e'), ""},
        // Cut with room for the extension and a copy's number.
        {longStem + ".atr", std::string(255 - 4 - 12, 's'), ".atr"},
    };
    for (const Case& c : cases) {
        std::string base, ext;
        FileNameParts(c.FileName, 255, base, ext);
        EXPECT_EQ(base, c.Base) << c.FileName;
        EXPECT_EQ(ext, c.Ext) << c.FileName;
    }
}

// High nibble first and in lower case, two digits a byte: 0x0A gives "0a".
std::string Hex(const uint8_t* bytes, int n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < n; i++) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

// What a DAT says of a rom's bytes.
struct RomDigests {
    size_t Size = 0;
    std::string Crc, Md5, Sha1;
    bool operator==(const RomDigests& o) const
    {
        return Size == o.Size && Crc == o.Crc && Md5 == o.Md5 && Sha1 == o.Sha1;
    }
};

// Serves both sides of the tests: MakeCollection writes these values into the DAT, and
// ExpectTheDat compares the rebuilt files by them.
RomDigests DigestsOf(const Bytes& b)
{
    RomDigests d;
    d.Size = b.size();
    // Room for eight hex digits and the closing NUL. The %08x keeps leading zeros, so a CRC of
    // 0x1F is written "0000001f".
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", Crc32(0, b.data(), b.size()));
    d.Crc = crc;
    uint8_t md5[16], sha1[20];
    Md5(b.data(), int64_t(b.size()), md5);
    Sha1(b.data(), b.size(), sha1);
    d.Md5 = Hex(md5, 16);
    d.Sha1 = Hex(sha1, 20);
    return d;
}

// gtest prints the values with this operator when a comparison of two digests fails.
std::ostream& operator<<(std::ostream& out, const RomDigests& d)
{
    return out << d.Size << " " << d.Crc << " " << d.Md5 << " " << d.Sha1;
}

// The ATR file of a disk in standard form: every header byte but the magic,
// the size and the sector size 0.
Bytes StandardAtr(const SectorList& list)
{
    const Bytes data = SectorData(list);
    // The header is given the length of the sector data alone, without the header's own bytes.
    Bytes file = AtrHeader(uint32_t(data.size()), list.SectorSize, 0);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// The DAT's files, and a pile holding them in other shapes.
struct Collection {
    std::map<std::string, Bytes> Roms; // file name -> bytes
    std::string Dat;                   // Logiqx XML of them
};

// Makes the expected files first, then the DAT from their digests, then the pile in the sandbox.
// Three tests start from it, so another file in Roms also changes the count of 4 in their summary
// lines.
Collection MakeCollection(VornSandbox& box)
{
    Collection c;
    // The last argument differs for each item, here and in the Pattern calls, to keep their
    // contents apart: two equal items would be one find for two DAT entries.
    const SectorList alpha = PatternSectors(720, 128, 31);
    const SectorList beta = PatternSectors(720, 256, 32);
    const SectorList gamma = PatternSectors(1040, 128, 33);
    Bytes delta = Pattern(4100, 34);
    delta[0] = 0x12; // no binary load file: only its own bytes name it
    c.Roms["Alpha (1984)(Maker).atr"] = StandardAtr(alpha);
    c.Roms["Beta.atr"] = StandardAtr(beta);
    c.Roms["Gamma (Disk 1 of 2).atr"] = StandardAtr(gamma);
    c.Roms["Delta.xex"] = delta;

    c.Dat = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Pile</name>\n"
            "\t\t<description>Pile DAT</description>\n\t</header>\n";
    for (const auto& rom : c.Roms) {
        const RomDigests d = DigestsOf(rom.second);
        // Cuts at the last dot, so "Gamma (Disk 1 of 2).atr" gives the game "Gamma (Disk 1 of 2)".
        const std::string game = rom.first.substr(0, rom.first.rfind('.'));
        // Names go into the XML as they are, so those in Roms must hold no ampersand, angle
        // bracket or double quote.
        c.Dat += "\t<game name=\"" + game + "\">\n\t\t<description>" + game +
                 "</description>\n\t\t<rom name=\"" + rom.first + "\" size=\"" +
                 std::to_string(d.Size) + "\" crc=\"" + d.Crc + "\" md5=\"" + d.Md5 +
                 "\" sha1=\"" + d.Sha1 + "\"/>\n\t</game>\n";
    }
    c.Dat += "</datafile>\n";

    // Loose first (the walk goes in name order), then archives.
    const std::string pile = box / "pile";
    MakeDirs(pile + "/a-loose");
    MakeDirs(pile + "/b-arc");
    // One disk in three formats gives several finds for a single DAT entry, of which only one may
    // be written.
    WriteBytes(pile + "/a-loose/ALPHA.DCM", DcmFile(alpha));
    WriteBytes(pile + "/a-loose/ALPHA.XFD", XfdFile(alpha));
    WriteBytes(pile + "/a-loose/ALPHA.ATR", AtrFile(alpha)); // a flag in byte 15
    WriteBytes(pile + "/a-loose/BETA.ATR", AtrFile(beta, BootSlots::Gaps));
    WriteBytes(pile + "/a-loose/DELTA.COM", delta);
    // Matches no DAT entry. It must leave no file behind, and the count of "named but not written"
    // still has to be 0.
    WriteBytes(pile + "/a-loose/UNKNOWN.BIN", Pattern(999, 35));
    // Gamma lies only in the archives, so its file must come out of the zip or the gz. The other
    // three repeat loose files.
    WriteBytes(pile + "/b-arc/SET.ZIP",
               MakeArchive("zip", {{"ALPHA.XFD", XfdFile(alpha)},
                                   {"disks/BETA.DCM", DcmFile(beta)},
                                   {"GAMMA.XFD", XfdFile(gamma)},
                                   {"DELTA.XEX", delta}}));
    WriteBytes(pile + "/b-arc/GAMMA.ATR.gz", Compress("gz", AtrFile(gamma)));
    return c;
}

void WriteText(const std::string& path, const std::string& text)
{
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

std::map<std::string, Bytes> FilesIn(const std::string& dir)
{
    std::map<std::string, Bytes> files;
    for (const std::string& name : ListDir(dir))
        files[name] = ReadBytes(dir + "/" + name);
    return files;
}

std::string LastLine(const std::string& err)
{
    const size_t end = err.size() && err.back() == '\n' ? err.size() - 1 : err.size();
    const size_t start = err.rfind('\n', end ? end - 1 : 0);
    // For "a\nbc\n" end is 4 and start is 1, which gives "bc". With a single line rfind returns
    // npos, and npos + 1 wraps to 0, so the length is still end.
    return err.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// The folder holds exactly the DAT's files: its names, its bytes.
void ExpectTheDat(const Collection& c, const std::string& dir)
{
    const std::map<std::string, Bytes> files = FilesIn(dir);
    std::vector<std::string> names, wanted;
    for (const auto& f : files)
        names.push_back(f.first);
    for (const auto& r : c.Roms)
        wanted.push_back(r.first);
    // Both lists come from sorted maps, so equality means that no file is missing and none is
    // extra, such as a second copy under a numbered name.
    EXPECT_EQ(names, wanted);
    for (const auto& r : c.Roms) {
        auto f = files.find(r.first);
        // A missing file has already failed the comparison of names; the check keeps end() from
        // being read.
        if (f != files.end()) {
            // Comparing digests instead of bytes keeps a failure to a short line rather than a
            // dump of a disk image.
            EXPECT_EQ(DigestsOf(f->second), DigestsOf(r.second)) << r.first;
        }
    }
}

// An ASSERT in here leaves only this helper, not the calling test, so both callers make it their
// last step.
void ExpectRebuildsTheDat(VornSandbox& box, const Collection& c, const std::string& what)
{
    // The baseline, without -rebuild and with one job. The runs below must print the same Found
    // lines, also with six jobs, so their order may not depend on the number of jobs.
    const RunResult plain = box.Run({"pile"}, {"VORN_JOBS=1"});
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=6"}) {
        SCOPED_TRACE(what + " " + jobs);
        // A folder for each job count, as in "out-VORN_JOBS=1", so that the second round does not
        // meet the files of the first.
        const std::string out = std::string("out-") + jobs;
        const RunResult first = box.Run({"-rebuild", out, "pile"}, {jobs});
        ASSERT_EQ(first.Status, 0) << first.Err;
        EXPECT_EQ(first.Out, plain.Out); // every Found line stays as it was
        ExpectTheDat(c, box / out);
        // A find whose file has been written before counts as already there: 12 Found lines would
        // make 4 written and 8 already there.
        EXPECT_EQ(LastLine(first.Err), "Rebuilt into " + out + ": 4 written, " +
                                           std::to_string(Count(first.Out, "Found '") - 4) +
                                           " already there, 0 named but not written.");
        // A second run writes nothing.
        const RunResult again = box.Run({"-rebuild", out, "pile"}, {jobs});
        ASSERT_EQ(again.Status, 0) << again.Err;
        // The folder is full now, so the whole number of finds is already there, not that number
        // less 4.
        EXPECT_EQ(LastLine(again.Err), "Rebuilt into " + out + ": 0 written, " +
                                           std::to_string(Count(first.Out, "Found '")) +
                                           " already there, 0 named but not written.");
        ExpectTheDat(c, box / out);
    }
}

TEST(DatRebuild, PileBecomesTheFilesOfTheDat)
{
    VornSandbox box;
    const Collection c = MakeCollection(box);
    WriteText(box / "pile.xml", c.Dat);
    // The runs that follow are given no path to the database; it only has to lie in Bin as
    // vorn.dat.
    ASSERT_EQ(Mkdb(box.Dir, {"--quiet", "-o", box.Bin + "/vorn.dat", box / "pile.xml"}).Status, 0);
    ExpectRebuildsTheDat(box, c, "from the DAT");
}

TEST(DatRebuild, PileBecomesTheFilesOfAScannedFolder)
{
    VornSandbox box;
    const Collection c = MakeCollection(box);
    // The folder to scan holds the DAT's files under their final names, beside the pile and not in
    // it, so that scanning the pile does not meet them.
    MakeDirs(box.Dir / "set");
    for (const auto& r : c.Roms)
        WriteBytes(box.Dir / ("set/" + r.first), r.second);
    const RunResult made =
        Mkdb(box.Dir, {"--quiet", "--scan", box.Dir / "set", "-o", box.Bin + "/vorn.dat"});
    ASSERT_EQ(made.Status, 0) << made.Err;
    // The disks' sector forms name the DCMs and XFDs first.
    const RunResult plain = box.Run({"pile"}, {"VORN_JOBS=1"});
    const size_t dcm = plain.Out.find("in pile/a-loose/ALPHA.DCM(");
    ASSERT_NE(dcm, std::string::npos) << plain.Out;
    // The rest of the DCM's Found line up to its newline, which ends in the chain of formats that
    // led to the match.
    const std::string line = plain.Out.substr(dcm, plain.Out.find('\n', dcm) - dcm);
    EXPECT_EQ(line.substr(line.size() - 5), "/dcm)") << line; // not .../dcm/atr
    ExpectRebuildsTheDat(box, c, "from a scan");
}

TEST(DatRebuild, LinkAndDry)
{
    // The runs below share the folder "out" and rely on their order: a dry run while it is absent,
    // -link to fill it, and a dry run once it is full.
    VornSandbox box;
    const Collection c = MakeCollection(box);
    WriteText(box / "pile.xml", c.Dat);
    ASSERT_EQ(Mkdb(box.Dir, {"--quiet", "-o", box.Bin + "/vorn.dat", box / "pile.xml"}).Status, 0);
    const RunResult plain = box.Run({"pile"}, {"VORN_JOBS=1"});
    const int found = int(Count(plain.Out, "Found '"));

    // -dry: nothing made, each file said with its name.
    const RunResult dry = box.Run({"-rebuild", "out", "-dry", "pile"}, {"VORN_JOBS=1"});
    ASSERT_EQ(dry.Status, 0) << dry.Err;
    EXPECT_EQ(dry.Out, plain.Out);
    struct stat st;
    EXPECT_NE(stat((box / "out").c_str(), &st), 0) << "the folder is not made";
    // One line for each name although the pile holds several sources of it, so a dry run has to
    // keep track of the names it would have written.
    for (const auto& r : c.Roms)
        EXPECT_EQ(Count(dry.Err, "Would write 'out/" + r.first + "' from 'pile/"), 1u) << dry.Err;
    EXPECT_EQ(Count(dry.Err, "Would write"), 4u);
    EXPECT_EQ(LastLine(dry.Err), "Dry rebuild into out: 4 would be written, " +
                                     std::to_string(found - 4) +
                                     " already there, 0 named but not written.");

    // -link: the host file written unchanged is linked, the rest copied.
    const RunResult linked = box.Run({"-rebuild", "out", "-link", "pile"}, {"VORN_JOBS=6"});
    ASSERT_EQ(linked.Status, 0) << linked.Err;
    ExpectTheDat(c, box / "out");
    // Of the pile's files only DELTA.COM is byte for byte a DAT file. The loose ATRs are not in
    // standard form and Gamma lies in archives, so 1 of the 4 is linked.
    EXPECT_EQ(LastLine(linked.Err), "Rebuilt into out: 4 written (1 linked), " +
                                        std::to_string(found - 4) +
                                        " already there, 0 named but not written.");
    struct stat host, copy;
    ASSERT_EQ(stat((box / "pile/a-loose/DELTA.COM").c_str(), &host), 0);
    ASSERT_EQ(stat((box / "out/Delta.xex").c_str(), &copy), 0);
    // The same inode number means that both names are hard links to one file.
    EXPECT_EQ(copy.st_ino, host.st_ino);
    ASSERT_EQ(stat((box / "out/Beta.atr").c_str(), &copy), 0);
    // A link count of 1 shows that Beta.atr is a file of its own.
    EXPECT_EQ(copy.st_nlink, 1u);

    // -dry over a full folder: nothing would be written.
    const RunResult full = box.Run({"-rebuild", "out", "-dry", "pile"}, {"VORN_JOBS=6"});
    EXPECT_EQ(full.Err.find("Would write"), std::string::npos) << full.Err;
    EXPECT_EQ(LastLine(full.Err), "Dry rebuild into out: 0 would be written, " +
                                      std::to_string(found) +
                                      " already there, 0 named but not written.");

    // Neither goes without -rebuild.
    for (const char* alone : {"-link", "-dry"}) {
        const RunResult r = box.Run({alone, "pile"});
        EXPECT_EQ(r.Status, 1);
        // The refusal is expected in Out, while the summary lines above are read from Err.
        EXPECT_EQ(r.Out, std::string(alone) + " goes with -rebuild\n");
    }
}

// With -v, a find named but not written says why.
TEST(DatRebuild, VerboseSaysWhatIsNotWritten)
{
    VornSandbox box;
    SampleSet samples = MakeSamples();
    std::vector<DbEntry> entries;
    for (const SampleEntry& e : samples.Known) {
        DbEntry d;
        d.Length = int64_t(e.Data.size());
        // An entry knows its item by length and MD5, so both are taken from the same data.
        Md5(e.Data.data(), d.Length, d.Digest);
        d.Name = e.Name;
        entries.push_back(d);
    }
    box.Database(entries);
    for (const SampleFile& f : samples.Files) {
        // The part before the last slash is the folder, which has to exist before the file is
        // written.
        MakeDirs(box / ("samples/" + f.Path.substr(0, f.Path.rfind('/'))));
        WriteBytes(box / ("samples/" + f.Path), f.Data);
    }
    const RunResult quiet = box.Run({"-rebuild", "out", "samples"});
    EXPECT_EQ(quiet.Err.find("Not written"), std::string::npos);
    // Another folder than in the quiet run, so that no file is already there from before.
    const RunResult v = box.Run({"-v", "-rebuild", "out2", "samples"});
    ASSERT_EQ(v.Status, 0) << v.Err;
    EXPECT_EQ(Count(v.Err, "' by its memory image, which is no file.\n"), 2u) << v.Err;
    // Together with the two lines counted above, a total of 2 means that the memory image is the
    // only reason given.
    EXPECT_EQ(Count(v.Err, "Not written: 'samples/"), 2u) << v.Err;
}

} // namespace
