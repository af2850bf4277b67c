// The other forms a thing is looked up under: a disk as the ATR file of it in
// standard form, a cartridge as its ROM or as the CAR files of its size, and
// the form records that vorn-mkdb --scan makes, read back by --have and
// --miss.
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "builder/loaders.h"
#include "builder/tracks.h"
#include "database/database.h"
#include "digest/md5.h"
#include "engine/car.h"
#include "engine/forms.h"
#include "command.h"
#include "runner.h"
#include "tools/mkdb/mkdb.h"
#include "tools/mkdb/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An ATR file as the preservation sets keep it: no flag in byte 15.
Bytes StandardAtrFile(const SectorList& list)
{
    Bytes file = AtrFile(list);
    file[15] = 0;
    return file;
}

std::string Hex(const uint8_t* p, size_t n)
{
    static const char* const kDigits = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

Bytes CarFile(uint32_t type, const Bytes& rom, uint32_t checksum)
{
    Bytes file(kCarHeaderBytes);
    MakeCarHeader(type, checksum, file.data());
    file.insert(file.end(), rom.begin(), rom.end());
    return file;
}

Bytes CarFile(uint32_t type, const Bytes& rom)
{
    return CarFile(type, rom, CarChecksum(rom.data(), int64_t(rom.size())));
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }


// ---- The standard ATR form --------------------------------------------------

TEST(StandardAtr, HeaderLengthAndBytesForEveryGeometry)
{
    const struct {
        int Count, Size;
        const char* Head; // bytes 0 to 6 of the header
        int64_t Length;
    } cases[] = {
        {720, 128, "96028016800000", 92176},
        {1040, 128, "96028020800000", 133136},
        {720, 256, "9602E82C000100", 183952},
        {3, 256, "96021800000100", 400},   // the boot sectors alone
        {2, 256, "96021000000100", 272},   // fewer than three sectors
        {0, 128, "96020000800000", 16},    // no sectors at all
        {65535, 256, "9602D8FF00010F", 16776592}, // bits 16-23 of the size in byte 6
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Count) + " x " + std::to_string(c.Size));
        SectorList list = c.Count < 1000 || c.Count == 1040 ? PatternSectors(c.Count, c.Size, 9)
                                                             : SectorList{c.Size, {}};
        list.Sectors.resize(size_t(c.Count));
        CMemDisk disk;
        ASSERT_TRUE(FillDisk(disk, list));
        StandardAtr form;
        ASSERT_TRUE(MakeStandardAtr(disk, form));
        EXPECT_EQ(Hex(form.Header, 7), c.Head);
        EXPECT_EQ(Hex(form.Header + 7, 9), "000000000000000000");
        EXPECT_EQ(form.Length, c.Length);
        // The builder's correct layout with no flag, whatever the upper
        // halves of a double-density disk's boot slots hold.
        const Bytes want = StandardAtrFile(list);
        const Bytes bytes = StandardAtrBytes(disk, form);
        ASSERT_EQ(bytes.size(), want.size());
        EXPECT_TRUE(bytes == want);
        uint8_t digest[16];
        DigestStandardAtr(disk, form, digest);
        EXPECT_EQ(DigestHex(digest), Md5Hex(want));
        EXPECT_TRUE(StandardAtrEquals(disk, form, want.data(), int64_t(want.size())));
        Bytes changed = want;
        changed.back() ^= 1;
        EXPECT_FALSE(StandardAtrEquals(disk, form, changed.data(), int64_t(changed.size())));
        Bytes flagged = want;
        flagged[15] = 1;
        EXPECT_FALSE(StandardAtrEquals(disk, form, flagged.data(), int64_t(flagged.size())));
        EXPECT_FALSE(StandardAtrEquals(disk, form, want.data(), int64_t(want.size()) - 1));
    }
    // An ATR file holds 128- and 256-byte sectors only.
    CMemDisk odd(8, 512);
    StandardAtr form;
    EXPECT_FALSE(MakeStandardAtr(odd, form));
}

// ---- The CAR table and header -------------------------------------------------

TEST(CarTable, HeaderSizesAndExactFiles)
{
    // The worked example: an 8 KB ROM of 00..FF repeated 32 times, type 1.
    Bytes rom;
    for (int i = 0; i < 8192; i++)
        rom.push_back(uint8_t(i));
    EXPECT_EQ(Hex(CarFile(1, rom).data(), 16), "43415254000000010" "00FF00000000000");

    EXPECT_EQ(CarTypesOfSize(2048), std::vector<uint32_t>({57}));
    EXPECT_EQ(CarTypesOfSize(40 * 1024), std::vector<uint32_t>({7, 18, 159}));
    const std::vector<uint32_t> eight = CarTypesOfSize(8192);
    EXPECT_EQ(eight, std::vector<uint32_t>({1, 19, 21, 39, 44, 53, 77, 78, 86, 104}));
    for (int64_t length : {int64_t(0), int64_t(8193), int64_t(8208), int64_t(3) << 30})
        EXPECT_TRUE(CarTypesOfSize(length).empty()) << length;
    EXPECT_EQ(CarRomBytes(62), int64_t(128) << 20);
    EXPECT_EQ(CarRomBytes(85), int64_t(520) * 1024);
    for (uint32_t unknown : {0u, 113u, 158u, 161u, 0x101u, 0x01000001u})
        EXPECT_EQ(CarRomBytes(unknown), 0) << unknown;

    const Bytes car = CarFile(2, Pattern(16384, 4));
    const struct {
        const char* What;
        Bytes File;
        bool Exact;
    } files[] = {
        {"header and ROM of its type", car, true},
        {"wrong checksum", CarFile(2, Pattern(16384, 4), 12345), true},
        {"one byte more", Padded(car, 1), false},
        {"one byte short", Truncated(car, car.size() - 1), false},
        {"the header alone", Truncated(car, 16), false},
        {"magic in another case", [&] { Bytes b = car; b[3] = 't'; return b; }(), false},
        {"type of another size", CarFile(1, Pattern(16384, 4)), false},
        {"unassigned type", CarFile(113, Pattern(16384, 4)), false},
        {"type with a high byte set", CarFile(0x01000002u, Pattern(16384, 4)), false},
    };
    for (const auto& f : files)
        EXPECT_EQ(IsExactCar(f.File.data(), int64_t(f.File.size()), int64_t(f.File.size())), f.Exact)
            << f.What;
    EXPECT_FALSE(IsExactCar(car.data(), 15, int64_t(car.size()))) << "less than a header seen";

    // The sum wraps at 32 bits: 32 MB of 0xFF, summed piece by piece.
    const Bytes ff(65536, 0xFF);
    uint32_t sum = 0;
    for (int i = 0; i < 512; i++)
        sum = CarChecksum(ff.data(), int64_t(ff.size()), sum);
    EXPECT_EQ(sum, 0xFE000000u);
}

// ---- The forms of a file, as the scan records them ------------------------------

std::vector<std::string> FormsText(const Bytes& file)
{
    std::vector<std::string> out;
    for (const FormDigest& f : FormsOf(file.data(), int64_t(file.size()), "/x/file"))
        out.push_back(std::to_string(f.Length) + " " + DigestHex(f.Digest));
    return out;
}

std::string Form(const Bytes& bytes) { return std::to_string(bytes.size()) + " " + Md5Hex(bytes); }

TEST(FileForms, EachKindInOrderWithoutRepeats)
{
    const SectorList list = PatternSectors(720, 128, 5);
    const Bytes standard = StandardAtrFile(list), sectors = XfdFile(list);
    const Bytes program = BinaryLoadFile({{0x2000, Pattern(700, 3)}, {0x02E0, {0x00, 0x20}}});
    ASSERT_NE(program.size() % 128, 0u);
    Bytes image(65536, 0);
    std::copy_n(Pattern(700, 3).begin(), 700, image.begin() + 0x2000);
    const Bytes rom = Pattern(8192, 6);

    const struct {
        const char* What;
        Bytes File;
        std::vector<std::string> Forms;
    } cases[] = {
        {"flagged ATR: disk, then standard form", AtrFile(list), {Form(sectors), Form(standard)}},
        {"standard ATR: the disk only", standard, {Form(sectors)}},
        {"XFD: the standard form only", sectors, {Form(standard)}},
        {"binary load file: its memory image", program, {Form(image)}},
        {"padded binary load file: the same image", Padded(program, 5), {Form(image)}},
        {"load file of no segments: no form", {0xFF, 0xFF}, {}},
        {"CAR file: its ROM", CarFile(1, rom), {Form(rom)}},
        {"CAR file one byte long: nothing", Padded(CarFile(1, rom), 1), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormsText(c.File), c.Forms) << c.What;
}

// ---- Through the whole program -------------------------------------------------

class FormsTest : public ::testing::Test {
protected:
    VornSandbox Box;

    RunResult Scan(const std::string& name, const Bytes& file, std::vector<std::string> args = {})
    {
        WriteBytes(Box / name, file);
        args.push_back(name);
        RunResult r = Box.Run(args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        return r;
    }

    std::string Report() const { return Text(ReadBytes(Box / "report.rep")); }
};

TEST_F(FormsTest, ADiskInEveryFormIsNamedByItsStandardAtr)
{
    // A DOS 2 disk whose one file the database also knows.
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    const Bytes inner = Pattern(3000, 8);
    w.AddFile("GAME.COM", inner);
    w.Finish();
    const SectorList list = SectorsOf(disk);
    const Bytes standard = StandardAtrFile(list), dcm = DcmFile(list);
    Bytes spare = standard;
    spare[9] = 0x42;
    CMemDisk host(720, 256);
    Dos2Writer hw(host);
    hw.AddFile("GAME.DCM", dcm);
    hw.Finish();

    const SectorList dd = PatternSectors(720, 256, 3);
    Box.Database({EntryFor(standard, "Disk"), EntryFor(StandardAtrFile(dd), "Double"),
                  EntryFor(inner, "Inner")});

    const struct {
        const char* Name;
        Bytes File;
        std::string Found;
    } cases[] = {
        {"d.xfd", XfdFile(list), "'Disk' [game] in d.xfd(os/xfd/atr)\n"},
        {"d.dcm", dcm, "'Disk' [game] in d.dcm(os/dcm/atr)\n"},
        {"d.scp", ScpFile(list, 40, 18), "'Disk' [game] in d.scp(os/scp/atr)\n"},
        {"d.atx", AtxFile(list), "'Disk' [game] in d.atx(os/atx/atr)\n"},
        {"flag.atr", AtrFile(list), "'Disk' [game] in flag.atr(os/atr/atr)\n"},
        {"spare.atr", spare, "'Disk' [game] in spare.atr(os/atr/atr)\n"},
        {"pad.atr", Padded(standard, 7), "'Disk' [game] in pad.atr(os/atr/atr)\n"},
        {"full.atr", AtrFile(dd, BootSlots::Gaps), "'Double' [game] in full.atr(os/atr/atr)\n"},
        {"d.dcm.gz", Compress("gz", dcm), "(os/gz/dcm/atr)\n"},
        {"d.zip", MakeArchive("zip", {{"d.xfd", XfdFile(list)}}), "in d.zip/d.xfd(os/zip/xfd/atr)\n"},
        {"host.atr", AtrFile(host), "in host.atr/GAME.DCM(os/atr/dos2/dcm/atr)\n"},
    };
    for (const auto& c : cases) {
        RunResult r = Scan(c.Name, c.File);
        EXPECT_NE(r.Out.find(c.Found), std::string::npos) << c.Name << "\n" << r.Out;
        // Named: what the disk holds is not looked at.
        EXPECT_EQ(r.Out.find("'Inner'"), std::string::npos) << c.Name << "\n" << r.Out;
    }
    // The standard ATR itself is named once, by its own digest.
    RunResult r = Scan("d.atr", standard);
    EXPECT_EQ(Count(r.Out, "Found "), 1u) << r.Out;
    EXPECT_NE(r.Out.find("Found 'Disk' [game] in d.atr(os)\n"), std::string::npos) << r.Out;
    // -thorough goes on: the disk's file too.
    r = Scan("d.xfd", XfdFile(list), {"-thorough"});
    EXPECT_NE(r.Out.find("'Disk' [game] in d.xfd(os/xfd/atr)\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("'Inner' [game] in d.xfd/GAME.COM(os/xfd/dos2)\n"), std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("Found: 3."), std::string::npos) << r.Out; // dos2 and dosm list it
}

TEST_F(FormsTest, ChecksumLinesOfTheStandardFormOnlyWhenItIsLookedUp)
{
    const SectorList list = PatternSectors(720, 128, 12);
    const Bytes standard = StandardAtrFile(list);
    auto line = [](const char* length, const Bytes& bytes) {
        std::string hex = Md5Hex(bytes);
        std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
        return length + hex + "\n";
    };
    const std::string file = line("00016810|", standard), sectors = line("00016800|", XfdFile(list));
    const std::string formLine = "00016810|";
    Box.Database({EntryFor(standard, "Disk")});

    // A DCM: its own line, the disk's, then the form's, right before its Found line.
    const Bytes dcm = DcmFile(list);
    char own[16];
    std::snprintf(own, sizeof own, "%08X|", unsigned(dcm.size()));
    Scan("d.dcm", dcm, {"-crc", "-report"});
    std::string rep = Report();
    const size_t a = rep.find(own), b = rep.find(sectors), c = rep.find(file);
    ASSERT_NE(a, std::string::npos) << rep;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(rep.compare(c + file.size(), 6, "Found "), 0) << rep;

    // A standard ATR not named: its own line and the disk's; the form is the
    // file, not looked up again.
    Box.Database({EntryFor(StandardAtrFile(PatternSectors(720, 128, 13)), "Another")});
    Scan("d.atr", standard, {"-crc", "-report"});
    rep = Report();
    EXPECT_EQ(Count(rep, formLine), 1u) << rep;
    EXPECT_NE(rep.find(sectors), std::string::npos) << rep;

    // A database without the form's length: no lookup, no line.
    Box.Database({EntryFor(Pattern(100, 1), "Other")});
    Scan("d.dcm", dcm, {"-crc", "-report"});
    rep = Report();
    EXPECT_EQ(Count(rep, formLine), 0u) << rep;
    EXPECT_NE(rep.find(sectors), std::string::npos) << rep;
}

TEST_F(FormsTest, CartridgesByTheirRomAndRomsByTheirCarFiles)
{
    const Bytes rom16 = Pattern(16384, 21), rom8 = Pattern(8192, 22);
    const Bytes car16 = CarFile(2, rom16), phoenix = CarFile(39, rom8);
    // An 8 KB dump also loads as an XFD disk, whose standard ATR has the
    // length of a CAR file of 8 KB.
    Bytes asDisk = AtrHeader(8192, 128, 0);
    asDisk.insert(asDisk.end(), rom8.begin(), rom8.end());
    Box.Database({EntryFor(rom16, "Raw"), EntryFor(phoenix, "Phoenix"), EntryFor(asDisk, "AsDisk")});

    RunResult r = Scan("g.car", car16);
    EXPECT_NE(r.Out.find("Found 'Raw' [game] in g.car(os/rom)\n"), std::string::npos) << r.Out;
    r = Scan("bad-sum.car", CarFile(2, rom16, 7));
    EXPECT_NE(r.Out.find("Found 'Raw' [game] in bad-sum.car(os/rom)\n"), std::string::npos) << r.Out;
    for (const Bytes& notExact : {Padded(car16, 1), CarFile(1, rom16)}) {
        r = Scan("x.car", notExact);
        EXPECT_EQ(Count(r.Out, "Found "), 0u) << r.Out;
    }

    // Every type of the size in ascending order, up to the one that names it;
    // nothing after a hit without -thorough.
    r = Scan("p.bin", rom8, {"-crc", "-report"});
    EXPECT_NE(r.Out.find("Found 'Phoenix' [game] in p.bin(os/car)\n"), std::string::npos) << r.Out;
    EXPECT_EQ(Count(r.Out, "Found "), 1u) << r.Out;
    const std::vector<uint32_t> types = CarTypesOfSize(8192);
    const size_t upTo39 = size_t(std::find(types.begin(), types.end(), 39u) - types.begin()) + 1;
    EXPECT_EQ(Count(Report(), "00002010|"), upTo39) << Report();
    r = Scan("p.bin", rom8, {"-thorough"});
    EXPECT_NE(r.Out.find("Found 'Phoenix' [game] in p.bin(os/car)\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Found 'AsDisk' [game] in p.bin(os/xfd/atr)\n"), std::string::npos) << r.Out;

    // A dump nothing names: every type and the disk's form are looked up.
    r = Scan("q.bin", Pattern(8192, 23), {"-crc", "-report"});
    EXPECT_EQ(Count(r.Out, "Found "), 0u) << r.Out;
    EXPECT_EQ(Count(Report(), "00002010|"), types.size() + 1) << Report();
}

TEST_F(FormsTest, ARebuildWritesTheBytesThatMatched)
{
    const SectorList dd = PatternSectors(720, 256, 41);
    const Bytes standard = StandardAtrFile(dd), rom16 = Pattern(16384, 42), rom8 = Pattern(8192, 43);
    const Bytes phoenix = CarFile(39, rom8);
    Box.Database({EntryFor(standard, "Disk"), EntryFor(rom16, "Raw"), EntryFor(phoenix, "Phoenix")});
    MakeDirs(Box / "in");
    WriteBytes(Box / "in/d.atr", AtrFile(dd, BootSlots::Gaps));
    WriteBytes(Box / "in/g.car", CarFile(2, rom16));
    WriteBytes(Box / "in/p.bin", rom8);
    RunResult r = Box.Run({"-rebuild", "out", "in"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Count(r.Out, "Found "), 3u) << r.Out;
    EXPECT_TRUE(ReadBytes(Box / "out/Disk.atr") == standard);
    EXPECT_TRUE(ReadBytes(Box / "out/Raw.bin") == rom16);
    EXPECT_TRUE(ReadBytes(Box / "out/Phoenix.car") == phoenix);
}

TEST_F(FormsTest, ACartridgeTooLargeToHoldIsStreamed)
{
    // 32 MB, the size of types 65 and 102: beyond what a file may be held
    // whole, so both forms are digested from the file as it is read.
    const Bytes rom = Pattern(size_t(CarRomBytes(65)), 65);
    ASSERT_EQ(CarTypesOfSize(int64_t(rom.size())), std::vector<uint32_t>({65, 102}));
    Box.Database({EntryFor(rom, "Big")});
    RunResult r = Scan("big.car", CarFile(65, rom));
    EXPECT_NE(r.Out.find("Found 'Big' [game] in big.car(os/rom)\n"), std::string::npos) << r.Out;
    std::remove((Box / "big.car").c_str());
    Box.Database({EntryFor(CarFile(102, rom), "BigCar")});
    r = Scan("big.bin", rom, {"-crc", "-report"});
    EXPECT_NE(r.Out.find("Found 'BigCar' [game] in big.bin(os/car)\n"), std::string::npos) << r.Out;
    EXPECT_EQ(Count(Report(), "02000010|"), 2u) << Report();
}

// ---- Scanned databases and their reports -----------------------------------------

TEST(ScanForms, AScannedFolderNamesOtherFormsAndTheReportsCountFiles)
{
    ScratchDir dir;
    const std::string set = dir / "set", mine = dir / "mine";
    MakeDirs(set);
    MakeDirs(mine);
    const SectorList list = PatternSectors(720, 128, 31);
    const Bytes program = BinaryLoadFile({{0x3000, Pattern(900, 4)}});
    ASSERT_NE(program.size() % 128, 0u);
    const Bytes rom = Pattern(8192, 32);
    WriteBytes(set + "/Disk.atr", AtrFile(list)); // flagged: a disk and a standard form
    WriteBytes(set + "/Prog.xex", program);
    WriteBytes(set + "/Cart.car", CarFile(1, rom));
    WriteBytes(set + "/Other.xex", BinaryLoadFile({{0x4000, Pattern(50, 5)}}));

    const std::string db = dir / "set.dat";
    RunResult m = Mkdb(dir, {"-o", db, "--scan", set});
    ASSERT_EQ(m.Status, 0) << m.Err;
    EXPECT_NE(m.Err.find(set + ": 4 files, 5 form records\n"), std::string::npos) << m.Err;
    m = Mkdb(dir, {"--dump", db});
    EXPECT_EQ(Count(m.Out, "\tgame,form\t"), 5u) << m.Out;
    EXPECT_EQ(Count(m.Out, "\tgame\t"), 4u) << m.Out;
    // The dump compiles back to the same file: the mark survives a listing
    // (which holds no sector prints).
    WriteBytes(dir / "dump.tsv", Bytes(m.Out.begin(), m.Out.end()));
    ASSERT_EQ(Mkdb(dir, {"--time", "1", "-o", dir / "a.dat", "--scan-sectors", "no", "--scan", set}).Status, 0);
    ASSERT_EQ(Mkdb(dir, {"--time", "1", "-o", dir / "b.dat", dir / "dump.tsv"}).Status, 0);
    EXPECT_TRUE(ReadBytes(dir / "a.dat") == ReadBytes(dir / "b.dat"));

    // Without forms, as before.
    m = Mkdb(dir, {"-o", dir / "plain.dat", "--scan-forms", "no", "--scan", set});
    ASSERT_EQ(m.Status, 0) << m.Err;
    EXPECT_NE(m.Err.find(set + ": 4 entries\n"), std::string::npos) << m.Err;
    EXPECT_NE(Mkdb(dir, {"-o", dir / "x.dat", "--scan-forms", "maybe", "--scan", set}).Status, 0);
    EXPECT_NE(Mkdb(dir, {"-o", dir / "x.dat", "--category", "form", "--scan", set}).Status, 0);

    // The collection: the disk as DCM and XFD, the program padded, the bare ROM.
    WriteBytes(mine + "/disk.dcm", DcmFile(list));
    WriteBytes(mine + "/disk.xfd", XfdFile(list));
    WriteBytes(mine + "/prog.xex", Padded(program, 40));
    WriteBytes(mine + "/cart.bin", rom);
    VornSandbox box;
    WriteBytes(box.Bin + "/vorn.dat", ReadBytes(db));
    RunResult r = box.Run({"-report", "-crc", mine});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const std::string& found :
         {"Found 'Disk' [game] in " + mine + "/disk.dcm(os/os/dcm)\n",
          "Found 'Disk' [game] in " + mine + "/disk.xfd(os/os)\n",
          "Found 'Prog' [game] in " + mine + "/prog.xex(os/os/exe)\n",
          "Found 'Cart' [game] in " + mine + "/cart.bin(os/os)\n"})
        EXPECT_NE(r.Out.find(found), std::string::npos) << found << r.Out;

    const std::string report = box.Work + "/report.rep";
    m = Mkdb(dir, {"--miss", report, "--db", db, "--miss-format", "tsv", "-o", dir / "fix.tsv"});
    ASSERT_EQ(m.Status, 0) << m.Err;
    const std::string fix = Text(ReadBytes(dir / "fix.tsv"));
    EXPECT_NE(fix.find("\tgame\tOther\t"), std::string::npos) << fix;
    EXPECT_EQ(Count(fix, "\n"), 2u) << "the header and the one file missing:\n" << fix;
    EXPECT_NE(m.Err.find("3 of the 4 entries of " + db + " found"), std::string::npos) << m.Err;
    m = Mkdb(dir, {"--miss", report, "--db", db, "-o", dir / "fix.xml"});
    ASSERT_EQ(m.Status, 0) << m.Err;
    EXPECT_EQ(Count(Text(ReadBytes(dir / "fix.xml")), "<game "), 1u);

    m = Mkdb(dir, {"--have", report, "--db", db, "-o", dir / "have.csv"});
    ASSERT_EQ(m.Status, 0) << m.Err;
    const std::string have = Text(ReadBytes(dir / "have.csv"));
    // A form found counts for its file's entry: the row gives the file's own
    // name, length and digests, and where the form was found.
    EXPECT_NE(have.find("Disk,,game,Disk.atr,92176,"), std::string::npos) << have;
    EXPECT_NE(have.find(mine + "/disk.dcm(os/os/dcm)"), std::string::npos) << have;
    EXPECT_NE(have.find("Cart,,game,Cart.car,8208,"), std::string::npos) << have;
    EXPECT_NE(have.find("," + mine + "/cart.bin,os/os,"), std::string::npos) << have;
}

TEST(ScanForms, AFormCountsForItsOwnFileAlone)
{
    // Two files of one name in different categories, and a pair of files of
    // one name without forms (an ATR and a XEX of one title).
    const Bytes a = Pattern(100, 1), aForm = Pattern(200, 2), b = Pattern(300, 3);
    const Bytes t1 = Pattern(400, 4), t2 = Pattern(500, 5);
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(WriteDatabase((dir / "f.dat").c_str(),
                              {EntryFor(a, "Title", kCatGame), EntryFor(aForm, "Title", kCatGame | kCatForm),
                               EntryFor(b, "Title", kCatUser), EntryFor(t1, "Pair"), EntryFor(t2, "Pair")},
                              1, error))
        << error;
    Database db;
    char reason[256];
    ASSERT_TRUE(db.LoadDatabase((dir / "f.dat").c_str(), reason, sizeof reason)) << reason;
    auto index = [&](const Bytes& data) {
        uint8_t digest[16];
        Md5(data.data(), int64_t(data.size()), digest);
        int32_t first = 0, count = 0;
        EXPECT_TRUE(db.FindLength(int32_t(data.size()), first, count));
        return db.FindDigest(first, count, digest);
    };
    std::vector<bool> found(size_t(db.DigestCount()), false);
    found[size_t(index(aForm))] = true;
    found[size_t(index(t1))] = true;
    CountFormsAsTheirFiles(db, found);
    EXPECT_TRUE(found[size_t(index(a))]);
    EXPECT_FALSE(found[size_t(index(b))]) << "another category is another file";
    EXPECT_FALSE(found[size_t(index(t2))]) << "records without the mark stay apart";
}

} // namespace
