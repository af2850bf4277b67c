// DOS disks through the whole program: every file of every filesystem found
// and identified with its display path, trail and depth.
#include "builder/dosfs.h"
#include "builder/images.h"
#include "builder/otherdos.h"
#include "runner.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Fixture for running the whole program on one image at a time. A test builds a disk in memory,
// tells Box.Database which contents have names, and passes the image to Scan, then searches the
// output for exact lines. Game and Tool differ in length and seed, so a name in the output shows
// which file was read.
class DosWalkTest : public ::testing::Test {
protected:
    VornSandbox Box;
    Bytes Game = Pattern(3000, 21);
    Bytes Tool = Pattern(700, 22);

    // Puts the image in the sandbox, runs the program with the options first and the file name
    // last, and returns what it printed. The exit status, leftover temporary files and changes to
    // the image are checked on each run, so tests need not repeat them. Scanning under a name used
    // before replaces the earlier image.
    RunResult Scan(const std::string& name, const Bytes& file, std::vector<std::string> args = {})
    {
        WriteBytes(Box / name, file);
        Bytes before = ReadBytes(Box / name);
        args.push_back(name);
        RunResult r = Box.Run(args);
        EXPECT_EQ(r.Status, 0);
        EXPECT_TRUE(ListDir(Box.Tmp).empty()) << "temporary files left behind";
        EXPECT_EQ(ReadBytes(Box / name), before) << "the scanned file is never changed";
        return r;
    }
};

TEST_F(DosWalkTest, Dos2FilesInAtrAndXfd)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("GAME.COM", Game);
    w.AddFile("TOOL.EXE", Tool);
    w.Finish();
    // The bare sectors, without the header an ATR file puts before them. The database knows this
    // content and not the ATR file, so 'Disk' can be found only by unpacking the image.
    Bytes sectors(disk.Data, disk.Data + disk.DataSize);
    Box.Database({EntryFor(Game, "Game", kCatGame), EntryFor(Tool, "Tool", kCatUser),
                  EntryFor(sectors, "Disk", kCatGame)});

    // Since the disk itself has a name in the database, -thorough is needed to get at its files;
    // the scan without it below shows the difference. The depths expected in these tests add the
    // steps of the path below the image to the steps of the trail after os: a.atr/GAME.COM with
    // os/atr/dos2 is 1 + 2 = 3.
    RunResult r = Scan("a.atr", AtrFile(disk), {"-thorough", "-v"});
    EXPECT_NE(r.Out.find("Found 'Disk' [game] in a.atr(os/atr)\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("(03)a.atr/GAME.COM (os/atr/dos2)\nFound 'Game' [game] in a.atr/GAME.COM(os/atr/dos2)\n"),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("Found 'Tool' [user] in a.atr/TOOL.EXE(os/atr/dos2)\n"), std::string::npos);
    EXPECT_NE(r.Out.find("Found 'Tool' [user] in a.atr/TOOL.EXE(os/atr/dosm)\n"), std::string::npos)
        << "the lenient MyDOS reader lists the same files";

    r = Scan("a.atr", AtrFile(disk));
    // Game is in the database, so if the disk had been opened its name would appear in a Found
    // line even without -v.
    EXPECT_EQ(r.Out.find("GAME.COM"), std::string::npos) << "a named disk is not looked into";

    MakeDirs(Box / "set");
    r = Scan("set/b.xfd", XfdFile(disk), {"-thorough"});
    EXPECT_NE(r.Out.find("Found 'Game' [game] in set/b.xfd/GAME.COM(os/xfd/dos2)"), std::string::npos) << r.Out;
}

TEST_F(DosWalkTest, ImagesInsideDosFilesAreNotTriedAsRawDisks)
{
    // An ATR image stored as a file on a DOS 2 disk: its sectors are known,
    // but ATR and XFD are not tried below a DOS file.
    CMemDisk inner(720, 128);
    Dos2Writer iw(inner);
    iw.AddFile("GAME.COM", Game);
    iw.Finish();
    Bytes innerAtr = AtrFile(inner);
    // The inner image is 720 * 128 + 16 = 92,176 bytes. A DOS 2 sector of 128 bytes holds 125
    // bytes of a file, so it needs 738 sectors, more than a 720-sector disk has.
    CMemDisk outer(1040, 128);
    Dos2Writer ow(outer);
    ow.AddFile("INNER.ATR", innerAtr);
    ow.Finish();
    Box.Database({EntryFor(Bytes(inner.Data, inner.Data + inner.DataSize), "Inner disk", 0),
                  EntryFor(Game, "Game", 0), EntryFor(innerAtr, "Inner file", 0)});
    RunResult r = Scan("outer.atr", AtrFile(outer));
    EXPECT_NE(r.Out.find("Found 'Inner file' in outer.atr/INNER.ATR(os/atr/dos2)"), std::string::npos) << r.Out;
    // Run again with -thorough, so that the inner disk and its file are not missing merely because
    // INNER.ATR was already named by the first lookup.
    r = Scan("outer.atr", AtrFile(outer), {"-thorough"});
    EXPECT_EQ(r.Out.find("'Inner disk'"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("'Game'"), std::string::npos) << r.Out;
}

TEST_F(DosWalkTest, DcmAndScpImagesGiveTheSameDiskAndFiles)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("GAME.COM", Game);
    w.Finish();
    Box.Database({EntryFor(Bytes(disk.Data, disk.Data + disk.DataSize), "Disk", 0), EntryFor(Game, "Game", 0)});
    // Taken after Finish, so the list holds the completed disk. Both image formats are made from
    // it and must lead back to the same sectors, which is why one 'Disk' entry serves for both.
    SectorList list = SectorsOf(disk);
    struct Case {
        const char* Name;
        Bytes File;
        const char* Tag;
    };
    // 40 tracks of 18 sectors make up the 720 sectors of the disk.
    const Case cases[] = {{"d.dcm", DcmFile(list), "dcm"}, {"d.scp", ScpFile(list, 40, 18), "scp"}};
    for (const Case& c : cases) {
        RunResult r = Scan(c.Name, c.File, {"-thorough"});
        EXPECT_NE(r.Out.find(std::string("Found 'Disk' in ") + c.Name + "(os/" + c.Tag + ")\n"), std::string::npos)
            << r.Out;
        EXPECT_NE(r.Out.find(std::string("Found 'Game' in ") + c.Name + "/GAME.COM(os/" + c.Tag + "/dos2)"),
                  std::string::npos)
            << r.Out;
    }

    // A DCM archive stored as a DOS file is still tried: only raw disks are not.
    CMemDisk outer(1040, 128);
    Dos2Writer ow(outer);
    ow.AddFile("INNER.DCM", DcmFile(list));
    ow.Finish();
    RunResult r = Scan("o.atr", AtrFile(outer), {"-v", "-thorough"});
    EXPECT_NE(r.Out.find("Found 'Disk' in o.atr/INNER.DCM(os/atr/dos2/dcm)"), std::string::npos) << r.Out;
    // Depth 6 is two steps of path, INNER.DCM and GAME.COM, plus four of trail: atr, dos2, dcm and
    // dos2.
    EXPECT_NE(r.Out.find("(06)o.atr/INNER.DCM/GAME.COM (os/atr/dos2/dcm/dos2)"), std::string::npos) << r.Out;
}

TEST_F(DosWalkTest, MyDosSubdirectoriesOnEverySize)
{
    // The first allocation sector of a MyDOS disk has 118 bytes of bitmap after its 10-byte
    // header, enough for sectors 0 to 943. So 943 and 944 lie on either side of the point where a
    // second one is needed.
    for (int sectors : {720, 943, 944, 2000}) {
        CMemDisk disk(sectors, 128);
        MyDosWriter w(disk);
        // MkDir returns the number by which later calls name the directory as their parent.
        // Without a parent, files and directories go into the main directory.
        int sub = w.MkDir("SUBDIR");
        int deeper = w.MkDir("DEEPER", sub);
        w.AddFile("TOP.COM", Tool);
        w.AddFile("FILE.EXT", Game, sub);
        w.AddFile("LOW.BIN", Tool, deeper);
        w.Finish();
        Box.Database({EntryFor(Game, "Game", 0), EntryFor(Tool, "Tool", 0)});
        RunResult r = Scan("d.atr", AtrFile(disk), {"-v"});
        // Each directory adds one to the depth: TOP.COM is at 3, a file in SUBDIR at 4 and one in
        // DEEPER at 5.
        EXPECT_NE(r.Out.find("(04)d.atr/SUBDIR/FILE.EXT (os/atr/dosm)\nFound 'Game' in d.atr/SUBDIR/FILE.EXT(os/atr/dosm)\n"),
                  std::string::npos)
            << sectors << "\n" << r.Out;
        EXPECT_NE(r.Out.find("(05)d.atr/SUBDIR/DEEPER/LOW.BIN (os/atr/dosm)\n"), std::string::npos) << sectors;
        EXPECT_NE(r.Out.find("(03)d.atr/TOP.COM (os/atr/dosm)\n"), std::string::npos) << sectors;
    }
}

TEST_F(DosWalkTest, SpartaDosBothSectorSizes)
{
    for (int size : {128, 256}) {
        CMemDisk disk(size == 128 ? 720 : 1440, size);
        SpartaWriter w(disk);
        int sub = w.MkDir("GAMES");
        w.AddFile("README", Tool);
        w.AddFile("GAME.XEX", Game, sub);
        w.Finish();
        // The disk itself is not entered in the database, so its files are looked at without
        // -thorough.
        Box.Database({EntryFor(Game, "Game", 0), EntryFor(Tool, "Tool", 0)});
        RunResult r = Scan("s.atr", AtrFile(disk), {"-v"});
        EXPECT_NE(r.Out.find("(04)s.atr/GAMES/GAME.XEX (os/atr/doss)\nFound 'Game' in s.atr/GAMES/GAME.XEX(os/atr/doss)\n"),
                  std::string::npos)
            << size << "\n" << r.Out;
        EXPECT_NE(r.Out.find("Found 'Tool' in s.atr/README(os/atr/doss)"), std::string::npos) << size;
    }
}

TEST_F(DosWalkTest, DamagedDosDisksEndNormallyAndGoodFilesAreStillFound)
{
    CMemDisk loop(720, 128);
    Dos2Writer a(loop);
    LinkedDosWriter::Entry looped = a.AddFile("LOOP.DAT", Pattern(1000, 1));
    a.AddFile("GAME.COM", Game);
    a.Finish();
    // The fourth sector of the file leads back to its first, so a reader that follows links until
    // the chain ends would never finish.
    a.SetNext(looped.Sectors[3], looped.Sectors[0]);

    CMemDisk bad(720, 128);
    Dos2Writer b(bad);
    LinkedDosWriter::Entry linked = b.AddFile("BAD.DAT", Pattern(1000, 2));
    b.AddFile("GAME.COM", Game);
    b.Finish();
    // Sector 1000 does not exist on a disk of 720. The entry added next starts outside the disk as
    // well, at 9999, so both a link and a starting sector are out of range.
    b.SetNext(linked.Sectors[1], 1000);
    b.AddEntry(0x42, "START.BAD", 3, 9999);

    CMemDisk self(720, 128);
    MyDosWriter c(self);
    int sub = c.MkDir("SELF");
    c.AddFile("GAME.COM", Game, sub);
    // An entry inside SELF that starts at SELF's own first sector, so the directory contains
    // itself. The walk must notice this, or it would go down through AGAIN without end. GAME.COM
    // is in the same directory and still has to be found.
    c.AddEntry(0x10, "AGAIN", 8, sub, sub);
    c.Finish();

    CMemDisk maps(720, 128);
    SpartaWriter d(maps);
    SpartaWriter::File f = d.AddFile("BIG.DAT", Pattern(20000, 3));
    d.AddFile("GAME.COM", Game);
    d.Finish();
    // The second sector map leads back to the first, which is the same kind of loop one level up,
    // among maps instead of data sectors.
    d.SetNextMap(f.Maps[1], f.Maps[0]);

    Box.Database({EntryFor(Game, "Game", 0)});
    for (CMemDisk* disk : {&loop, &bad, &self, &maps}) {
        RunResult r = Scan("x.atr", AtrFile(*disk));
        EXPECT_NE(r.Out.find("Found 'Game' in x.atr/"), std::string::npos) << r.Out;
        // Cut to 50,000 bytes, a 720-sector image ends a little over half way through. Which files
        // survive depends on where they lie, so only the summary line is checked: the program must
        // reach its end and count the one file.
        r = Scan("x.atr", Truncated(AtrFile(*disk), 50000));
        EXPECT_NE(r.Out.find("Files: 1."), std::string::npos) << r.Out;
    }
}

// A disk whose first file's chain loops (its entry claims 65,535 sectors; the
// chain runs to its end and back to its second sector) before intact files:
// the looping file is what its chain holds up to the sector it comes back
// to, and every file after it is still found, with no note of a budget.
TEST_F(DosWalkTest, AFileWhoseChainLoopsHidesNothingAfterIt)
{
    const Bytes looped = Pattern(800, 23);
    struct Case {
        const char* What;
        int Sectors, SectorSize;
        const char* Reader;
        std::function<void(CMemDisk&)> Lay;
    };
    // The same files at either density: the looping one first.
    const auto layDos2 = [&](CMemDisk& d) {
        Dos2Writer w(d);
        auto e = w.AddFile("LOOP.DAT", looped);
        w.AddFile("GAME.COM", Game);
        w.AddFile("TOOL.EXE", Tool);
        w.Finish();
        w.LoopChain(e, 1);
    };
    // Here the looping file shares a subdirectory with GAME.COM, while TOOL.EXE is in the main
    // directory. The loop must hide neither the rest of its own directory nor what is outside it.
    const auto layMyDos = [&](CMemDisk& d) {
        MyDosWriter w(d);
        int sub = w.MkDir("SUB");
        auto e = w.AddFile("LOOP.DAT", looped, sub);
        w.AddFile("GAME.COM", Game, sub);
        w.AddFile("TOOL.EXE", Tool);
        w.Finish();
        w.LoopChain(e, 1);
    };
    const Case cases[] = {
        {"DOS 2, single density", 720, 128, "dos2", layDos2},
        {"DOS 2, double density", 720, 256, "dos2", layDos2},
        {"MyDOS, single density", 1040, 128, "dosm", layMyDos},
        {"MyDOS, double density", 1440, 256, "dosm", layMyDos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CMemDisk disk(c.Sectors, c.SectorSize);
        c.Lay(disk);
        Box.Database({EntryFor(Game, "Game", 0), EntryFor(Tool, "Tool", 0), EntryFor(looped, "Loop", 0)});
        RunResult r = Scan("d.atr", AtrFile(disk), {"-v"});
        // The newline is part of the text looked for, so the line must end right after the trail.
        const std::string in = std::string("(os/atr/") + c.Reader + ")\n";
        // Only the MyDOS layout puts files in SUB, so the reader's tag also decides the path to
        // expect.
        const bool sub = c.Reader == std::string("dosm");
        EXPECT_NE(r.Out.find(std::string("Found 'Loop' in d.atr/") + (sub ? "SUB/" : "") + "LOOP.DAT" + in),
                  std::string::npos)
            << r.Out;
        EXPECT_NE(r.Out.find(std::string("Found 'Game' in d.atr/") + (sub ? "SUB/" : "") + "GAME.COM" + in),
                  std::string::npos);
        EXPECT_NE(r.Out.find("Found 'Tool' in d.atr/TOOL.EXE" + in), std::string::npos);
        EXPECT_EQ(r.Out.find("skipped:"), std::string::npos) << r.Out;
    }
}

// The same on SpartaDOS: an entry that claims the whole disk and whose map
// chain loops is the data its maps list up to the map the chain comes back
// to; the files after it are found.
TEST_F(DosWalkTest, AMapChainThatLoopsHidesNothingAfterIt)
{
    for (int size : {128, 256}) {
        SCOPED_TRACE(size);
        CMemDisk disk(size == 128 ? 720 : 1440, size);
        SpartaWriter w(disk);
        // Full maps mean whole sectors, with no unused places in the second map. What the two maps
        // list is then exactly these bytes, so LONG.DAT can be recognized by content although its
        // length is false.
        const Bytes shared = Pattern(size_t(2 * w.PerMap()) * size_t(size), 24); // two full maps
        SpartaWriter::File file = w.AddFile("SHARED.DAT", shared);
        // LONG.DAT shares the maps of SHARED.DAT but claims the whole disk, 720 * 128 = 92,160
        // bytes at the smaller size. Its length therefore cannot end the reading; only noticing
        // the repeated map can.
        w.AddEntry(SpartaWriter::kMainDir, 0x08, "LONG.DAT", file.Map,
                   uint32_t(disk.GetSectorCount()) * uint32_t(size));
        w.AddFile("GAME.COM", Game);
        int sub = w.MkDir("SUB");
        w.AddFile("TOOL.EXE", Tool, sub);
        w.Finish();
        // Guards the use of Maps[1] on the next line and confirms that the data did fill two maps.
        ASSERT_EQ(file.Maps.size(), 2u);
        w.SetNextMap(file.Maps[1], file.Maps[0]);

        Box.Database({EntryFor(Game, "Game", 0), EntryFor(Tool, "Tool", 0), EntryFor(shared, "Shared", 0)});
        RunResult r = Scan("s.atr", AtrFile(disk), {"-v"});
        EXPECT_NE(r.Out.find("Found 'Shared' in s.atr/LONG.DAT(os/atr/doss)\n"), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find("Found 'Game' in s.atr/GAME.COM(os/atr/doss)\n"), std::string::npos);
        EXPECT_NE(r.Out.find("Found 'Tool' in s.atr/SUB/TOOL.EXE(os/atr/doss)\n"), std::string::npos);
        EXPECT_EQ(r.Out.find("skipped:"), std::string::npos) << r.Out;
    }
}

TEST_F(DosWalkTest, Dos3DosXeAndLiteDosFilesWithTheirTrailsAndDepths)
{
    CMemDisk d3(1040, 128);
    Dos3Writer a(d3);
    a.AddFile("GAME.COM", Game);
    a.Finish();

    CMemDisk xe(720, 256);
    DosXeWriter b(xe);
    b.AddFile("TOOL.EXE", Tool);
    int sub = b.MkDir("SUB");
    // The inner MkDir runs first and puts DEEPER in SUB, so GAME.COM lies two directories down:
    // depth 3 + 2 = 5.
    b.AddFile("GAME.COM", Game, b.MkDir("DEEPER", sub));
    b.Finish();

    CMemDisk lite(720, 128);
    LiteDosWriter c(lite, 8);
    c.AddFile("GAME.COM", Game);
    // A DOS 1 file beside a native one on the same disk; the lite reader must give both with their
    // right contents.
    c.AddDos1File("TOOL.EXE", Tool);
    c.Finish();

    Box.Database({EntryFor(Game, "Game", kCatGame), EntryFor(Tool, "Tool", kCatUser)});
    RunResult r = Scan("a.atr", AtrFile(d3), {"-v"});
    EXPECT_NE(r.Out.find("(03)a.atr/GAME.COM (os/atr/dos3)\nFound 'Game' [game] in a.atr/GAME.COM(os/atr/dos3)\n"),
              std::string::npos)
        << r.Out;
    r = Scan("b.atr", AtrFile(xe), {"-v"});
    EXPECT_NE(r.Out.find("Found 'Tool' [user] in b.atr/TOOL.EXE(os/atr/dosxe)\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("(05)b.atr/SUB/DEEPER/GAME.COM (os/atr/dosxe)\n"
                         "Found 'Game' [game] in b.atr/SUB/DEEPER/GAME.COM(os/atr/dosxe)\n"),
              std::string::npos)
        << r.Out;
    r = Scan("c.xfd", XfdFile(lite));
    EXPECT_NE(r.Out.find("Found 'Game' [game] in c.xfd/GAME.COM(os/xfd/lite)\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Found 'Tool' [user] in c.xfd/TOOL.EXE(os/xfd/lite)\n"), std::string::npos) << r.Out;
}

TEST_F(DosWalkTest, Dos4FilesOnEveryDiskItFormats)
{
    for (auto shape : {std::make_pair(720, 128), std::make_pair(1040, 128), std::make_pair(720, 256),
                       std::make_pair(1440, 256)}) {
        // Packs both numbers of the shape into one for the failure message: 720 x 128 shows as
        // 720128.
        SCOPED_TRACE(shape.first * 1000 + shape.second);
        CMemDisk disk(shape.first, shape.second);
        Dos4Writer w(disk);
        w.AddFile("TOOL.EXE", Tool);
        // Far enough into the disk to lie past cluster 0x80 where there is one.
        w.AddFile("FILL.DAT", Pattern(size_t(w.ClusterBytes()) * (w.Usable().size() - 8), 23));
        // Status 0x60 marks the file locked, which must not keep it from being listed. TOOL.EXE
        // takes one cluster and GAME.COM at most four, so with FILL.DAT all three fit within the
        // usable clusters.
        w.AddFile("GAME.COM", Game, 0x60);
        w.Finish();
        Box.Database({EntryFor(Game, "Game", kCatGame), EntryFor(Tool, "Tool", kCatUser)});
        RunResult r = Scan("a.atr", AtrFile(disk), {"-v"});
        EXPECT_NE(r.Out.find("(03)a.atr/GAME.COM (os/atr/dos4)\nFound 'Game' [game] in a.atr/GAME.COM(os/atr/dos4)\n"),
                  std::string::npos)
            << r.Out;
        EXPECT_NE(r.Out.find("Found 'Tool' [user] in a.atr/TOOL.EXE(os/atr/dos4)\n"), std::string::npos) << r.Out;
        // Damage notes are printed with -v, which this scan uses, so their absence means that the
        // reader found nothing wrong.
        EXPECT_EQ(r.Out.find("damaged"), std::string::npos) << r.Out;
    }
    // A chain that loops is named with -verbose, and what it held is looked up.
    CMemDisk disk(720, 128);
    Dos4Writer w(disk);
    Dos4Writer::File game = w.AddFile("GAME.COM", Game);
    w.Finish();
    // GAME.COM fills 4 clusters of 768 bytes, and its last link should give the sectors used
    // there. Replaced by a link to cluster 8, it no longer tells where the file ends, so only the
    // damage line is expected and not a match with Game.
    w.SetLink(game.Chain.back(), uint8_t(game.Chain[0]));
    RunResult r = Scan("l.atr", AtrFile(disk), {"-v"});
    EXPECT_NE(r.Out.find("(03)l.atr/GAME.COM (os/atr/dos4) damaged: its chain comes back to cluster 8\n"),
              std::string::npos)
        << r.Out;
}

TEST_F(DosWalkTest, Dos1FilesOnADos2DiskAreFoundBesideDos2Files)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddDos1File("GAME.COM", Game);
    w.AddFile("TOOL.EXE", Tool);
    w.Finish();
    Box.Database({EntryFor(Game, "Game", kCatGame), EntryFor(Tool, "Tool", kCatUser)});
    // Both the dos2 and the dosm reader accept this disk, so Game is expected once under each
    // trail. Neither needs -thorough, as the disk has no name of its own.
    RunResult r = Scan("a.atr", AtrFile(disk));
    EXPECT_NE(r.Out.find("Found 'Game' [game] in a.atr/GAME.COM(os/atr/dos2)\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Found 'Tool' [user] in a.atr/TOOL.EXE(os/atr/dos2)\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Found 'Game' [game] in a.atr/GAME.COM(os/atr/dosm)\n"), std::string::npos) << r.Out;
}

// With -verbose a damaged entry gets a line of its own before what could
// be read of it is identified; without, nothing more is said.
TEST_F(DosWalkTest, DamagedEntriesAreNamedWithVerbose)
{
    CMemDisk d3(720, 128);
    Dos3Writer a(d3);
    Dos3Writer::File broken = a.AddFile("BROKEN.DAT", Pattern(3000, 5));
    a.AddFile("GAME.COM", Game);
    a.Finish();
    // The first cluster of BROKEN.DAT now leads to cluster 100, which this disk does not have. The
    // entry is expected twice in the output, first with the reason and then as an ordinary file
    // line.
    a.SetLink(broken.Chain[0], 100);

    // A directory whose chain is damaged is named once, before its files.
    CMemDisk xe(720, 128);
    DosXeWriter b(xe);
    int sub = b.MkDir("SUB");
    // Five small files go in first so that the entry of LOST.COM falls beyond the directory's
    // first cluster.
    for (int i = 0; i < 5; i++)
        b.AddFile("F" + std::to_string(i), Pattern(10, uint32_t(i)), sub);
    b.AddFile("LOST.COM", Game, sub);
    b.Finish();
    // Breaks the directory after its first cluster. F0 is still listed, while LOST.COM cannot be
    // reached, although its own data is untouched.
    b.SetDirLink(b.DirClusters(sub)[0], 2);

    Box.Database({EntryFor(Game, "Game", kCatGame)});
    RunResult r = Scan("a.atr", AtrFile(d3), {"-v"});
    EXPECT_NE(r.Out.find("(03)a.atr/BROKEN.DAT (os/atr/dos3) damaged: cluster 0 links to cluster 100, past "
                         "the disk's last\n(03)a.atr/BROKEN.DAT (os/atr/dos3)\n"),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("Found 'Game' [game] in a.atr/GAME.COM(os/atr/dos3)\n"), std::string::npos) << r.Out;
    // Uses -thorough rather than -v, to show that damage notes depend on -v alone and that
    // GAME.COM is found either way.
    r = Scan("a.atr", AtrFile(d3), {"-thorough"});
    EXPECT_EQ(r.Out.find("damaged"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Found 'Game' [game] in a.atr/GAME.COM(os/atr/dos3)\n"), std::string::npos) << r.Out;
    r = Scan("b.atr", AtrFile(xe), {"-v"});
    EXPECT_NE(r.Out.find("(03)b.atr/SUB (os/atr/dosxe) damaged: its directory links to cluster 2, outside the "
                         "disk\n(04)b.atr/SUB/F0 (os/atr/dosxe)\n"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Out.find("LOST.COM"), std::string::npos) << r.Out;
}

} // namespace
