// ATX images through the whole program: the disk digest of the store the
// loader builds, the files of every filesystem on it, ATX images inside DOS
// files, and the -verbose line of a damaged image.
#include "builder/dosfs.h"
#include "builder/tracks.h"
#include "digest/md5.h"
#include "runner.h"
#include "scanfixture.h"

#include <gtest/gtest.h>

namespace {

class AtxWalkTest : public ScanTest {
protected:
    Bytes Game = Pattern(3000, 41);
};

TEST_F(AtxWalkTest, DosFilesOnEveryDensity)
{
    for (auto shape :
         {std::make_pair(720, 128), std::make_pair(1040, 128), std::make_pair(720, 256)}) {
        SCOPED_TRACE(shape.first * 1000 + shape.second);
        CMemDisk disk(shape.first, shape.second);
        Dos2Writer w(disk);
        w.AddFile("GAME.COM", Game);
        w.Finish();
        Box.Database({EntryFor(StoreOf(disk), "Disk"), EntryFor(Game, "Game")});
        RunResult r = Scan("d.atx", AtxFile(SectorsOf(disk)), {"-v", "-thorough"});
        EXPECT_TRUE(Has(r, "Found 'Disk' [game] in d.atx(os/atx)\n")) << r.Out;
        EXPECT_TRUE(Has(r, "(03)d.atx/GAME.COM (os/atx/dos2)\nFound 'Game' [game] in "
                           "d.atx/GAME.COM(os/atx/dos2)\n"))
            << r.Out;
        // Named by its digest, the disk is not looked into.
        r = Scan("d.atx", AtxFile(SectorsOf(disk)));
        EXPECT_TRUE(Has(r, "Found 'Disk' [game] in d.atx(os/atx)\n")) << r.Out;
        EXPECT_FALSE(Has(r, "GAME.COM"));
    }
}

// A protected disk: phantom copies of directory sectors with CRC errors
// ahead of the real ones, a track of missing sectors, weak bytes, tracks
// out of order. The disk digest is that of the store a sector read sees.
TEST_F(AtxWalkTest, AProtectedDiskIsNamedByTheStoreItLoadsAs)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("GAME.COM", Game);
    w.Finish();
    std::vector<AtxTrack> tracks = AtxTracksOf(SectorsOf(disk));
    // Track 20 holds sectors 361-378: the VTOC and the directory.
    std::vector<AtxSector>& dir = tracks[20].Sectors;
    for (int s : {1, 2, 3}) {
        AtxSector phantom;
        phantom.Number = s;
        phantom.Status = kAtxCrc;
        phantom.Data = Pattern(128, uint32_t(s));
        dir.insert(dir.begin(), phantom);
    }
    // Sectors 701-720 are empty on the disk: their track lists nothing.
    for (AtxSector& s : tracks[39].Sectors) {
        s.Status = kAtxNoData;
        s.Data.clear();
    }
    tracks[38].Sectors[5].Status = kAtxWeak;
    tracks[38].Extra = {AtxWeakChunk(5, 100)};
    std::reverse(tracks.begin(), tracks.end());
    Box.Database({EntryFor(StoreOf(disk), "Disk"), EntryFor(Game, "Game")});
    RunResult r = Scan("p.atx", AtxFile(0, tracks), {"-thorough"});
    EXPECT_TRUE(Has(r, "Found 'Disk' [game] in p.atx(os/atx)\n")) << r.Out;
    EXPECT_TRUE(Has(r, "Found 'Game' [game] in p.atx/GAME.COM(os/atx/dos2)\n")) << r.Out;
}

TEST_F(AtxWalkTest, AnAtxInADosFileIsLoaded)
{
    CMemDisk inner(720, 128);
    Dos2Writer iw(inner);
    iw.AddFile("GAME.COM", Game);
    iw.Finish();
    const Bytes atx = AtxFile(SectorsOf(inner));
    CMemDisk outer(1040, 128);
    Dos2Writer ow(outer);
    ow.AddFile("INNER.ATX", atx);
    ow.Finish();
    Box.Database({EntryFor(StoreOf(inner), "Inner disk"), EntryFor(Game, "Game")});
    RunResult r = Scan("o.atr", AtrFile(outer), {"-v"});
    EXPECT_TRUE(Has(r, "Found 'Inner disk' [game] in o.atr/INNER.ATX(os/atr/dos2/atx)\n")) << r.Out;
    r = Scan("o.atr", AtrFile(outer), {"-v", "-thorough"});
    EXPECT_TRUE(Has(r, "(06)o.atr/INNER.ATX/GAME.COM (os/atr/dos2/atx/dos2)\n")) << r.Out;
}

TEST_F(AtxWalkTest, ADamagedImageSaysSoAndKeepsWhatItRead)
{
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    w.AddFile("GAME.COM", Game);
    w.Finish();
    std::vector<AtxTrack> tracks = AtxTracksOf(SectorsOf(disk));
    tracks[30].Sectors[0].Offset = 8; // into the track header
    Bytes file = AtxFile(0, tracks);
    Box.Database({EntryFor(Game, "Game")});
    RunResult r = Scan("b.atx", file, {"-v"});
    EXPECT_TRUE(
        Has(r, "(01)b.atx (os/atx) damaged: a sector's bytes lie outside its track record\n"))
        << r.Out;
    EXPECT_TRUE(Has(r, "Found 'Game' [game] in b.atx/GAME.COM(os/atx/dos2)\n")) << r.Out;
    // Without -verbose, nothing is said.
    r = Scan("b.atx", file);
    EXPECT_FALSE(Has(r, "damaged")) << r.Out;
    // A length that would loop: the walk ends with a message.
    Bytes looping = Truncated(file, 48 + 2504 * 5);
    looping.insert(looping.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    looping[48 + 2504 * 5] = 4;
    r = Scan("l.atx", looping, {"-v"});
    EXPECT_TRUE(Has(r, "(01)l.atx (os/atx) damaged: a record is shorter than its header\n"))
        << r.Out;
}

} // namespace
