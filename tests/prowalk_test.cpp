// PRO images through the whole program: the disk digest and the standard
// ATR form of the disk its records make, the files of every filesystem on
// it, PRO images inside DOS files, and the -verbose lines of the disk.
#include "builder/dosfs.h"
#include "builder/otherdos.h"
#include "builder/tracks.h"
#include "runner.h"
#include "scanfixture.h"

#include <gtest/gtest.h>

namespace {

class ProWalkTest : public ScanTest {
protected:
    Bytes Game = Pattern(3000, 61);
};

// A protected disk of both versions: phantoms of the directory sectors,
// a missing sector the files do not use.
ProImage Protected(const CDisk& disk, int version)
{
    ProImage image;
    image.Version = version;
    image.Sectors = ProSectorsOf(SectorsOf(disk));
    image.Sectors[360].Phantoms = {Pattern(128, 1), Pattern(128, 2)};
    image.Sectors[719].Missing = true;
    return image;
}

TEST_F(ProWalkTest, DosFilesOnBothVersionsAndDisks)
{
    for (int version : {2, 3})
        for (int sectors : {720, 1040}) {
            SCOPED_TRACE(std::to_string(version) + " " + std::to_string(sectors));
            CMemDisk disk(sectors, 128);
            Dos2Writer w(disk);
            w.AddFile("GAME.COM", Game);
            w.Finish();
            Box.Database({EntryFor(StoreOf(disk), "Disk"), EntryFor(Game, "Game")});
            const Bytes file = ProFile(Protected(disk, version));
            RunResult r = Scan("d.pro", file, {"-v", "-thorough"});
            EXPECT_TRUE(Has(r, "(00)d.pro (os)\n(01)d.pro (os/pro) phantoms: 2\n")) << r.Out;
            EXPECT_TRUE(Has(r, "Found 'Disk' [game] in d.pro(os/pro)\n")) << r.Out;
            EXPECT_TRUE(Has(r, "(03)d.pro/GAME.COM (os/pro/dos2)\nFound 'Game' [game] in "
                               "d.pro/GAME.COM(os/pro/dos2)\n"))
                << r.Out;
            EXPECT_FALSE(Has(r, "damaged")) << r.Out;
            // Without -verbose the phantoms are not mentioned.
            r = Scan("d.pro", file);
            EXPECT_EQ(r.Out.find("phantoms"), std::string::npos) << r.Out;
        }
}

// The preservation sets list a disk as its ATR: a PRO image of it is named
// by that form.
TEST_F(ProWalkTest, APlainDiskIsNamedByItsStandardAtr)
{
    CMemDisk disk(720, 128);
    Dos4Writer w(disk);
    w.AddFile("GAME.COM", Game);
    w.Finish();
    // As the sets keep it: no flag in the header's byte 15.
    Bytes atr = AtrFile(disk);
    atr[15] = 0;
    Box.Database({EntryFor(atr, "Disk as ATR")});
    ProImage image;
    image.Sectors = ProSectorsOf(SectorsOf(disk));
    image.Sectors[3].Phantoms = {Pattern(128, 3)};
    RunResult r = Scan("p.pro", ProFile(image));
    EXPECT_TRUE(Has(r, "Found 'Disk as ATR' [game] in p.pro(os/pro/atr)\n")) << r.Out;
    // And taken apart when the disk is not known.
    Box.Database({EntryFor(Game, "Game")});
    r = Scan("p.pro", ProFile(image), {"-v"});
    EXPECT_TRUE(Has(r, "(03)p.pro/GAME.COM (os/pro/dos4)\nFound 'Game' [game] in "
                       "p.pro/GAME.COM(os/pro/dos4)\n"))
        << r.Out;
}

TEST_F(ProWalkTest, AProInADosFileIsLoaded)
{
    CMemDisk inner(720, 128);
    Dos2Writer iw(inner);
    iw.AddFile("GAME.COM", Game);
    iw.Finish();
    CMemDisk outer(1040, 128);
    Dos2Writer ow(outer);
    ow.AddFile("INNER.PRO", ProFile(Protected(inner, 3)));
    ow.Finish();
    Box.Database({EntryFor(Game, "Game")});
    RunResult r = Scan("o.atr", AtrFile(outer), {"-v"});
    EXPECT_TRUE(Has(r, "(04)o.atr/INNER.PRO (os/atr/dos2/pro) phantoms: 2\n")) << r.Out;
    EXPECT_TRUE(Has(r, "(06)o.atr/INNER.PRO/GAME.COM (os/atr/dos2/pro/dos2)\n")) << r.Out;
}

TEST_F(ProWalkTest, ADamagedImageSaysSoAndKeepsWhatItRead)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("GAME.COM", Game);
    w.Finish();
    ProImage image = Protected(disk, 3);
    image.Sectors[100].PhantomField = 9;
    Box.Database({EntryFor(Game, "Game")});
    RunResult r = Scan("b.pro", ProFile(image), {"-v"});
    EXPECT_TRUE(Has(r, "(01)b.pro (os/pro) phantoms: 2\n"
                       "(01)b.pro (os/pro) damaged: a sector has more phantoms than the format holds\n"))
        << r.Out;
    EXPECT_TRUE(Has(r, "Found 'Game' [game] in b.pro/GAME.COM(os/pro/dos2)\n")) << r.Out;
    // A count that disagrees with the size: no disk at all.
    Bytes wrong = ProFile(image);
    wrong[1] ^= 1;
    r = Scan("w.pro", wrong, {"-v"});
    EXPECT_FALSE(Has(r, "os/pro")) << r.Out;
}

} // namespace
