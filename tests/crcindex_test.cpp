// The CRC index of the database: a lookup whose CRC no entry of its length
// has is ruled out before its MD5 is made. Whatever it rules out, the run
// prints and reports exactly what it does without the index.
#include "builder/archives.h"
#include "builder/dosfs.h"
#include "builder/images.h"
#include "runner.h"

#include <gtest/gtest.h>

namespace {

// An ATR file as the preservation sets keep it: no flag in byte 15.
Bytes StandardAtr(const CDisk& disk)
{
    Bytes file = AtrFile(disk);
    file[15] = 0;
    return file;
}

// A program of one pass, its bytes drawn from `seed`.
Bytes Program(uint32_t seed)
{
    return BinaryLoadFile({{0x3000, Pattern(700, seed)}, {0x8000, Pattern(90, seed + 1)},
                           {0x02E0, {0x00, 0x30}}});
}

// A program of `passes` passes, each an init segment after its data, and
// the images they build one after the other: more passes than are made
// ahead, so that the walk makes them in its turn.
Bytes ManyPasses(int passes, Bytes& images)
{
    std::vector<Segment> segments;
    images.assign(size_t(passes) * 65536, 0);
    for (int i = 0; i < passes; i++) {
        const Bytes data = Pattern(50, uint32_t(60 + i));
        segments.push_back({0x3000, data});
        segments.push_back({0x02E2, {0x00, 0x30}});
        uint8_t* image = images.data() + size_t(i) * 65536;
        std::copy(data.begin(), data.end(), image + 0x3000);
        image[0x2E2] = 0x00;
        image[0x2E3] = 0x30;
    }
    return BinaryLoadFile(segments);
}

// Every form a lookup takes: a host file, a file on a disk, a memory image
// of a host program and of one on a disk, a disk's sectors (its XFD form),
// the standard ATR form of a DCM disk; named or not, and beside entries of
// the same lengths that name other bytes, so that each length is decided
// by its CRCs.
void MakeCollection(const VornSandbox& box, std::vector<DbEntry>& entries)
{
    MakeDirs(box / "tree/disks");
    MakeDirs(box / "tree/programs");
    const Bytes hostProgram = Program(10), diskProgram = Program(20), other = Program(30);
    WriteBytes(box / "tree/programs/HOST.XEX", hostProgram);
    WriteBytes(box / "tree/programs/OTHER.XEX", other);
    WriteBytes(box / "tree/programs/NOTES.BIN", Pattern(333, 40));
    Bytes images;
    WriteBytes(box / "tree/programs/LOADER.XEX", ManyPasses(9, images));

    CMemDisk dos2(720, 128, "GAMES.ATR");
    {
        Dos2Writer w(dos2);
        w.AddFile("GAME.XEX", diskProgram);
        w.AddFile("DATA.BIN", Pattern(900, 50));
        w.AddFile("MORE.BIN", Pattern(901, 51));
        w.Finish();
    }
    WriteBytes(box / "tree/disks/GAMES.ATR", AtrFile(dos2));
    CMemDisk sparta(720, 128, "ARCADE.DCM");
    {
        SpartaWriter w(sparta);
        w.AddFile("OTHER.XEX", other, w.MkDir("DEMOS"));
        w.Finish();
    }
    WriteBytes(box / "tree/disks/ARCADE.DCM", DcmFile(SectorsOf(sparta)));
    // In an archive, a disk is not read ahead: its lookups take the walk's
    // own way.
    WriteBytes(box / "tree/disks/BOTH.ZIP",
               MakeArchive("zip", {{"ARCADE.DCM", DcmFile(SectorsOf(sparta))}, {"GAMES.ATR", AtrFile(dos2)}}));
    CMemDisk blank(720, 128, "BLANK.ATR");
    WriteBytes(box / "tree/disks/BLANK.ATR", AtrFile(blank));

    entries = {
        EntryFor(Pattern(333, 40), "Notes"),
        EntryFor(MemoryImage(hostProgram), "Host image"),
        EntryFor(MemoryImage(diskProgram), "Disk image"),
        EntryFor(Pattern(900, 50), "Data"),
        EntryFor(images, "Loader images"),
        EntryFor(XfdFile(dos2), "Games sectors"),
        EntryFor(StandardAtr(sparta), "Arcade standard"),
        // Decoys of the same lengths.
        EntryFor(Pattern(333, 41), "Decoy notes"),
        EntryFor(Pattern(65536, 42), "Decoy image"),
        EntryFor(Pattern(9 * 65536, 46), "Decoy images"),
        EntryFor(Pattern(901, 43), "Decoy data"),
        EntryFor(Pattern(92160, 44), "Decoy sectors"),
        EntryFor(Pattern(92176, 45), "Decoy standard"),
    };
}

TEST(CrcIndex, RunsPrintAndReportWhatTheyDoWithoutIt)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    MakeCollection(box, entries);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-report", "tree"}, std::vector<std::string>{"-report", "-thorough", "tree"},
          std::vector<std::string>{"-report", "-crc", "-v", "-thorough", "tree"}}) {
        SCOPED_TRACE(args[args.size() - 2]);
        box.Database(entries, 1700000000, false);
        const RunResult plain = box.Run(args, {"VORN_JOBS=1"});
        const std::string plainReport = box.Report();
        // A disk named whole is not looked into without -thorough.
        const bool thorough = args[args.size() - 2] == "-thorough";
        for (const char* name : {"Notes", "Host image", "Loader images", "Disk image", "Data",
                                 "Games sectors", "Arcade standard"})
            EXPECT_EQ(plain.Out.find("Found '" + std::string(name) + "'") != std::string::npos,
                      thorough || (std::string(name) != "Disk image" && std::string(name) != "Data"))
                << name << "\n" << plain.Out;
        EXPECT_EQ(plain.Out.find("Decoy"), std::string::npos) << plain.Out;
        box.Database(entries, 1700000000, true);
        for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=3"}) {
            const RunResult indexed = box.Run(args, {jobs});
            EXPECT_EQ(indexed.Out, plain.Out) << jobs;
            EXPECT_EQ(box.Report(), plainReport) << jobs;
        }
    }
}

// The index is only as good as the CRCs it was given: an entry whose CRC is
// not that of its bytes is not found where it is used, and is found where
// the lookup is not ruled out by it (no index; a checksum line asked for).
TEST(CrcIndex, AWrongCrcRulesItsEntryOut)
{
    VornSandbox box;
    WriteBytes(box / "file.bin", Pattern(500, 1));
    DbEntry wrong = EntryFor(Pattern(500, 1), "Wrong");
    wrong.Crc ^= 1;
    box.Database({wrong}, 1700000000, true);
    EXPECT_EQ(box.Run({"file.bin"}).Out.find("Found '"), std::string::npos);
    EXPECT_NE(box.Run({"-report", "-crc", "file.bin"}).Out.find("Found 'Wrong'"), std::string::npos);
    box.Database({wrong}, 1700000000, false);
    EXPECT_NE(box.Run({"file.bin"}).Out.find("Found 'Wrong'"), std::string::npos);
    // An entry without a CRC leaves its length open.
    wrong.HasCrc = false;
    box.Database({wrong, EntryFor(Pattern(500, 2), "Other")}, 1700000000, true);
    EXPECT_NE(box.Run({"file.bin"}).Out.find("Found 'Wrong'"), std::string::npos);
}

} // namespace
