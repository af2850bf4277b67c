// Disks through the whole program: whole-disk digests, the probe table's
// conditions and masks, names, depths and temporary files.
#include "builder/archives.h"
#include "builder/images.h"
#include "builder/loaders.h"
#include "runner.h"

#include <gtest/gtest.h>

namespace {

// Copies the disk's whole buffer, the form in which the tests enter a whole disk in the database.
Bytes DiskBytes(const CDisk& disk)
{
    return Bytes(disk.Data, disk.Data + size_t(disk.DataSize));
}

// gtest makes a new fixture for each TEST_F, so files and databases do not carry over between
// tests. Within one test, Box.Database can be called again to change what the next Scan looks for.
class DiskWalkTest : public ::testing::Test {
protected:
    VornSandbox Box;

    RunResult Scan(const std::string& name, const Bytes& file, std::vector<std::string> args = {})
    {
        WriteBytes(Box / name, file);
        // The file name goes last, after the options.
        args.push_back(name);
        RunResult r = Box.Run(args);
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        EXPECT_EQ(r.Status, 0);
        EXPECT_TRUE(ListDir(Box.Tmp).empty()) << "temporary files left behind";
        // rfind with position 0 matches only at the start of a name, so this fails on names that
        // begin with "gd". Test files must not be named that way.
        for (const std::string& n : ListDir(Box.Work))
            EXPECT_EQ(n.rfind("gd", 0), std::string::npos) << "nothing is written beside the files";
        return r;
    }
};

TEST_F(DiskWalkTest, WholeDiskDigestInEachFormatAndDensity)
{
    for (int size : {128, 256}) {
        CMemDisk disk(720, size);
        FillDisk(disk, PatternSectors(720, size, uint32_t(size)));
        // Sectors 1 to 3 of a double-density ATR/XFD keep only 128 bytes.
        for (int s = 1; s <= 3 && size == 256; s++)
            std::fill(disk.Slot(s) + 128, disk.Slot(s) + 256, 0);
        Box.Database({EntryFor(DiskBytes(disk), "Disk", kCatGame)});
        RunResult r = Scan("d.atr", AtrFile(disk));
        EXPECT_NE(r.Out.find("Found 'Disk' [game] in d.atr(os/atr)\n"), std::string::npos) << r.Out;
        r = Scan("d.xfd", XfdFile(disk), {"-thorough"}); // a single-density XFD is its sectors
        EXPECT_NE(r.Out.find("Found 'Disk' [game] in d.xfd(os/xfd)\n"), std::string::npos) << r.Out;
    }
}

TEST_F(DiskWalkTest, BootSectorsOnlyWhenTheyDifferFromTheDisk)
{
    CMemDisk disk(720, 128);
    LayBootDisk(disk, 3, 7);
    // The three sectors that LayBootDisk marks as the boot part. Boot and whole disk are both in
    // the database, so the output shows which of them was looked up.
    Bytes boot = SectorRun(disk, 1, 3);
    Box.Database({EntryFor(boot, "Boot", kCatGame), EntryFor(DiskBytes(disk), "Whole", kCatGame)});
    RunResult r = Scan("GAME.ATR", AtrFile(disk));
    EXPECT_NE(r.Out.find("Found 'Whole' [game] in GAME.ATR(os/atr)"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("'Boot'"), std::string::npos) << "a named disk is not looked into";

    // With -thorough the walk goes on into a disk that already has a name, and the boot sectors
    // appear as a file of their own.
    r = Scan("GAME.ATR", AtrFile(disk), {"-thorough", "-v"});
    EXPECT_NE(r.Out.find("(03)GAME.ATR/GAME_boot.xfd (os/atr/boot)\nFound 'Boot' [game] in "
                         "GAME.ATR/GAME_boot.xfd(os/atr/boot)\n"),
              std::string::npos)
        << r.Out;

    // Three sectors whose boot record names all three: no boot file.
    CMemDisk small(3, 128);
    LayBootDisk(small, 3, 7);
    r = Scan("S.ATR", AtrFile(small), {"-v"});
    EXPECT_EQ(r.Out.find("/boot)"), std::string::npos) << r.Out;
}

TEST_F(DiskWalkTest, LoaderPayloadsAreFilesNeverImages)
{
    // A KBoot payload that is a binary load file and, by its length, would
    // also load as an XFD image: it is only digested and taken as a program.
    Bytes program = BinaryLoadFile({{0x2000, Pattern(1018, 3)}});
    ASSERT_EQ(program.size() % 128, 0u);
    CMemDisk kb(720, 128);
    LayKBootDisk(kb, program);
    // The program as it lies in 64K of memory once loaded: zeros, with the code at its load
    // address 0x2000.
    Bytes image(65536, 0);
    Bytes code = Pattern(1018, 3);
    std::copy(code.begin(), code.end(), image.begin() + 0x2000);
    // The same 1024 bytes taken as a disk of 8 sectors. Sectors count from 1, so sector s + 1
    // takes the bytes from s * 128.
    CMemDisk asXfd(int(program.size() / 128), 128);
    for (size_t s = 0; s < program.size() / 128; s++)
        asXfd.Put(int(s + 1), Bytes(program.begin() + long(s * 128), program.begin() + long(s * 128 + 128)));
    Box.Database({EntryFor(program, "Program", 0), EntryFor(image, "Image", 0),
                  EntryFor(DiskBytes(asXfd), "Not a disk", 0)});
    RunResult r = Scan("KB.ATR", AtrFile(kb));
    EXPECT_NE(r.Out.find("Found 'Program' in KB.ATR/KB.axe(os/atr/kboot)"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("'Not a disk'"), std::string::npos) << r.Out;

    // Only the -thorough run is asked for the memory image, one step past the program: the path
    // grows from os/atr/kboot to os/atr/kboot/exe.
    r = Scan("KB.ATR", AtrFile(kb), {"-thorough"});
    EXPECT_NE(r.Out.find("Found 'Image' in KB.ATR/KB.axe(os/atr/kboot/exe)"), std::string::npos) << r.Out;

    Bytes basic = Pattern(500, 9);
    CMemDisk b2b(720, 128);
    LayBas2BootDisk(b2b, basic);
    Box.Database({EntryFor(basic, "Basic", kCatEdu)});
    r = Scan("B.ATR", AtrFile(b2b));
    EXPECT_NE(r.Out.find("Found 'Basic' [edu] in B.ATR/B.bas(os/atr/b2b)"), std::string::npos) << r.Out;
}

TEST_F(DiskWalkTest, MenuEntriesAreDisksOneLevelDeeper)
{
    CMemDisk howf(720, 128);
    std::vector<MenuProgram> programs = {{"ANT", 5, 1}, {"BEE BOX", 9, 2}};
    std::vector<int> starts = LayHowfMenu(howf, programs);
    Bytes ant = SectorRun(howf, starts[0], 5);
    Bytes bee = SectorRun(howf, starts[1], 9);
    // Ant is entered by its bare sectors and Bee by its complete ATR file. So Ant is found one
    // step deeper, at howf/atr, and Bee already at howf.
    Box.Database({EntryFor(ant, "Ant", 0), EntryFor(MenuEntryAtr(bee), "Bee file", 0)});
    RunResult r = Scan("MENU.ATR", AtrFile(howf), {"-v"});
    EXPECT_NE(r.Out.find("(03)MENU.ATR/ANT.atr (os/atr/howf)\nFound 'Ant' in MENU.ATR/ANT.atr(os/atr/howf/atr)\n"),
              std::string::npos)
        << r.Out;
    // The blank of "BEE BOX" does not appear in the file name.
    EXPECT_NE(r.Out.find("Found 'Bee file' in MENU.ATR/BEEBOX.atr(os/atr/howf)"), std::string::npos) << r.Out;

    // The menu has to be recognised with each of these counts, and the second entry must still
    // yield its own 6 sectors.
    for (int bootCount : {40, 41, 47}) {
        CMemDisk jonw(720, 128);
        std::vector<int> js = LayJonwMenu(jonw, {{"ONE", 4, 5}, {"TWO", 6, 6}}, bootCount);
        Box.Database({EntryFor(SectorRun(jonw, js[1], 6), "Two", 0)});
        r = Scan("J.ATR", AtrFile(jonw));
        EXPECT_NE(r.Out.find("Found 'Two' in J.ATR/TWO.atr(os/atr/jonw/atr)"), std::string::npos)
            << bootCount << "\n" << r.Out;
    }
}

TEST_F(DiskWalkTest, LoaderNamesComeFromWhatTheUserSees)
{
    Bytes program = BinaryLoadFile({{0x3000, Pattern(300, 4)}});
    CMemDisk kb(720, 128);
    LayKBootDisk(kb, program);
    Box.Database({EntryFor(program, "Program", 0)});
    // The name GAME.axe must come from GAME.ATR as it stands in the zip, whatever file the disk
    // was unpacked to.
    RunResult r = Scan("set.zip", MakeArchive("zip", {{"games/GAME.ATR", AtrFile(kb)}}));
    EXPECT_NE(r.Out.find("Found 'Program' in set.zip/games/GAME.ATR/GAME.axe(os/zip/atr/kboot)"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Out.find("gd"), std::string::npos) << "no temporary name is ever shown";
}

TEST_F(DiskWalkTest, DamagedLoaderAndMenuDisksEndNormally)
{
    CMemDisk howf(720, 128);
    LayHowfMenu(howf, {{"A", 3, 1}, {"B", 3, 2}});
    // Sector 5000 is far past the 720 of the disk, and the count below claims 200 entries where 2
    // were laid.
    SetHowfStart(howf, 0, 5000);
    SetHowfCount(howf, 200);
    CMemDisk jonw(720, 128);
    LayJonwMenu(jonw, {{"A", 3, 1}, {"B", 3, 2}});
    SetJonwEntry(jonw, 0, 3, 0);
    CMemDisk kb(720, 128);
    LayKBootDisk(kb, BinaryLoadFile({{0x3000, Pattern(300, 4)}}));
    // 16,777,215 bytes are claimed on a disk that holds 720 * 128 = 92,160.
    SetKBootLength(kb, 0xFFFFFF);
    // With an empty database no disk gets a name, so no lookup can end the walk before it reaches
    // the damaged parts.
    Box.Database({});
    for (const CMemDisk* d : {&howf, &jonw, &kb}) {
        RunResult r = Scan("bad.atr", AtrFile(*d), {"-v"});
        // The summary line shows that the run came to its end; Scan has already checked the exit
        // status and the temporary files.
        EXPECT_NE(r.Out.find("Files: 1. Checksums: "), std::string::npos) << r.Out;
    }
}

} // namespace
