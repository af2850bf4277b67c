// The files of a disk are digested ahead of the walk, side by side, with the
// memory images of its programs; the DOS 2 and MyDOS listings of one disk
// share them. Whatever is made ahead, each file names what it names when it
// is met alone.
#include "builder/dosfs.h"
#include "builder/images.h"
#include "engine/memo.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The 64 KB image each pass of `segments` builds, end to end; a pass ends
// where a segment leaves an init address in the image, and at the end.
Bytes PassImages(const std::vector<Segment>& segments)
{
    Bytes out, image(65536, 0);
    for (size_t i = 0; i < segments.size(); i++) {
        std::copy(segments[i].Data.begin(), segments[i].Data.end(),
                  image.begin() + segments[i].Start);
        if (image[0x2E2] || image[0x2E3] || i + 1 == segments.size()) {
            image[0x2E0] = image[0x2E1] = 0;
            out.insert(out.end(), image.begin(), image.end());
            std::fill(image.begin(), image.end(), 0);
        }
    }
    return out;
}

// Three workers print what one thread printed (`one`) and, with -report,
// write the report it wrote.
void ExpectTheSameWithWorkers(VornSandbox& box, const std::vector<std::string>& args,
                              const RunResult& one, const std::string& report)
{
    EXPECT_EQ(box.Run(args, {"VORN_JOBS=3"}).Out, one.Out);
    if (std::find(args.begin(), args.end(), "-report") != args.end()) {
        EXPECT_EQ(box.Report(), report);
    }
}

TEST(MountAhead, EveryProgramOfADiskIsNamedUnderEachListing)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    CMemDisk disk(720, 128);
    Dos2Writer w(disk);
    struct File {
        std::string Name, Entry; // the database entry it is named by, if any
    };
    std::vector<File> files;
    // More programs than are digested together, of one pass each.
    for (int i = 0; i < 11; i++) {
        std::vector<Segment> segments = {{0x2000, Pattern(size_t(300 + 97 * i), uint32_t(i))}};
        const std::string name = "P" + std::to_string(i) + ".COM";
        w.AddFile(name, BinaryLoadFile(segments));
        files.push_back({name, "Image " + std::to_string(i)});
        entries.push_back(EntryFor(PassImages(segments), files.back().Entry));
    }
    // A program of more passes than are made ahead.
    std::vector<Segment> passes;
    for (int p = 0; p < 6; p++) {
        passes.push_back({uint16_t(0x3000 + p * 0x100), Pattern(200, uint32_t(50 + p))});
        passes.push_back({0x02E2, {0x00, uint8_t(0x30 + p)}});
    }
    w.AddFile("MANY.COM", BinaryLoadFile(passes));
    files.push_back({"MANY.COM", "Six passes"});
    entries.push_back(EntryFor(PassImages(passes), "Six passes"));
    // A program given up (a segment that ends before it starts), and data
    // named whole.
    w.AddFile("BAD.COM", {0xFF, 0xFF, 0x00, 0x30, 0xFF, 0x2F, 1, 2, 3});
    const Bytes data = Pattern(1500, 99);
    w.AddFile("DATA.DAT", data);
    entries.push_back(EntryFor(data, "Data"));
    w.Finish();
    MakeDirs(box / "d");
    WriteBytes(box / "d/disk.atr", AtrFile(SectorsOf(disk)));
    box.Database(entries);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"d"}, std::vector<std::string>{"-crc", "-report", "d"}}) {
        RunResult one = box.Run(args, {"VORN_JOBS=1"});
        for (const char* reader : {"dos2", "dosm"}) {
            for (const File& f : files)
                EXPECT_EQ(Count(one.Out, "Found '" + f.Entry + "' [game] in d/disk.atr/" + f.Name +
                                             "(os/os/atr/" + reader + "/exe)"),
                          1u)
                    << f.Name << " " << reader << "\n"
                    << one.Out;
            EXPECT_EQ(Count(one.Out, "Found 'Data' [game] in d/disk.atr/DATA.DAT(os/os/atr/" +
                                         std::string(reader) + ")"),
                      1u);
        }
        EXPECT_EQ(Count(one.Out, "BAD.COM"), 0u);
        const std::string report = args.size() > 1 ? box.Report() : "";
        ExpectTheSameWithWorkers(box, args, one, report);
    }
}

// The memo finds each of many files of one length, past the few it compares
// one by one, and nothing it was not given.
TEST(MountAhead, TheMemoFindsEachOfManyFilesOfOneLength)
{
    DigestMemo memo;
    std::vector<Bytes> files;
    for (int i = 0; i < 300; i++) {
        files.push_back(Bytes(26, 0xAA));
        files.back()[13] = uint8_t(i); // alike but for one byte in the middle
        files.back()[14] = uint8_t(i >> 8);
    }
    auto digestOf = [](int i) {
        std::vector<uint8_t> d(16, uint8_t(i));
        d[1] = uint8_t(i >> 8);
        return d;
    };
    for (int i = 0; i < 300; i++) {
        if (i % 2 == 0) {
            memo.Add(files[size_t(i)].data(), 26, digestOf(i).data());
        } else {
            ImageDigest image;
            image.Looked = true;
            image.Length = 65536 * int64_t(i);
            memo.AddImage(files[size_t(i)].data(), 26, image);
        }
    }
    for (int i = 0; i < 300; i++) {
        SCOPED_TRACE(i);
        uint8_t digest[16];
        ImageDigest image;
        const bool hasDigest = memo.Find(files[size_t(i)].data(), 26, digest);
        const bool hasImage = memo.FindImage(files[size_t(i)].data(), 26, image);
        EXPECT_EQ(hasDigest, i % 2 == 0);
        EXPECT_EQ(hasImage, i % 2 == 1);
        if (hasDigest) {
            EXPECT_TRUE(std::equal(digest, digest + 16, digestOf(i).begin()));
        }
        if (hasImage) {
            EXPECT_EQ(image.Length, 65536 * int64_t(i));
        }
    }
    Bytes other(26, 0xAA);
    other[13] = 0xFF;
    other[14] = 0xFF;
    uint8_t digest[16];
    EXPECT_FALSE(memo.Find(other.data(), 26, digest));
    EXPECT_FALSE(memo.Find(files[0].data(), 25, digest)) << "a shorter run of the same bytes";
}

} // namespace

// The first listing of a disk need not be its own: the DOS 2 reader makes
// files of a SpartaDOS disk's sectors, and of a large MyDOS disk it reads
// the names right but the files past its reach wrong. The disk's own
// listing still names every program, as it does when met alone.
TEST(MountAhead, TheDisksOwnListingNamesItsProgramsAfterAnother)
{
    struct Case {
        const char* Name;
        int Sectors;
        const char* Reader;
    };
    const Case cases[] = {{"sparta", 720, "doss"}, {"mydos", 1040, "dosm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        VornSandbox box;
        std::vector<DbEntry> entries;
        CMemDisk disk(c.Sectors, 128);
        std::unique_ptr<SpartaWriter> sparta;
        std::unique_ptr<MyDosWriter> mydos;
        if (c.Sectors == 720)
            sparta.reset(new SpartaWriter(disk));
        else
            mydos.reset(new MyDosWriter(disk));
        const int programs = 8;
        for (int i = 0; i < programs; i++) {
            // Large enough that the later ones lie past sector 720.
            std::vector<Segment> segments = {
                {0x2000, Pattern(size_t(9000 + 311 * i), uint32_t(i))}};
            const std::string name = "P" + std::to_string(i) + ".COM";
            if (sparta)
                sparta->AddFile(name, BinaryLoadFile(segments));
            else
                mydos->AddFile(name, BinaryLoadFile(segments));
            entries.push_back(EntryFor(PassImages(segments), "Image " + std::to_string(i)));
        }
        if (sparta)
            sparta->Finish();
        else
            mydos->Finish();
        MakeDirs(box / "d");
        WriteBytes(box / "d/disk.atr", AtrFile(SectorsOf(disk)));
        box.Database(entries);
        RunResult one = box.Run({"d"}, {"VORN_JOBS=1"});
        for (int i = 0; i < programs; i++)
            EXPECT_EQ(Count(one.Out, "Found 'Image " + std::to_string(i) +
                                         "' [game] in d/disk.atr/P" + std::to_string(i) +
                                         ".COM(os/os/atr/" + c.Reader + "/exe)"),
                      1u)
                << i << "\n"
                << one.Out;
        ExpectTheSameWithWorkers(box, {"d"}, one, "");
    }
}

// Programs met as files of a folder have their images digested with the
// files read ahead beside them, up to a few passes a group; each still
// names what it names alone, as do those left to their turn.
TEST(MountAhead, ProgramsOfAFolderAreNamedAsAlone)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    MakeDirs(box / "p");
    struct Program {
        int Passes;
        bool Known;
    };
    // Together more passes than one group takes ahead; one program of more
    // than the group holds at all, one unknown between known ones.
    const Program programs[] = {{1, true}, {2, true}, {1, false}, {4, true}, {9, true},
                                {3, true}, {1, true}, {2, true},  {1, true}, {5, true}};
    int n = 0;
    for (const Program& p : programs) {
        std::vector<Segment> segments;
        for (int k = 0; k < p.Passes; k++) {
            segments.push_back({uint16_t(0x2000 + k * 0x400),
                                Pattern(size_t(700 + 13 * n + k), uint32_t(n * 16 + k))});
            if (k + 1 < p.Passes)
                segments.push_back({0x02E2, {0x00, uint8_t(0x20 + k)}});
        }
        const std::string name = "p/P" + std::to_string(n) + ".XEX";
        WriteBytes(box / name, BinaryLoadFile(segments));
        if (p.Known)
            entries.push_back(EntryFor(PassImages(segments), "Program " + std::to_string(n)));
        n++;
    }
    WriteBytes(box / "p/BAD.XEX", {0xFF, 0xFF, 0x00, 0x30, 0xFF, 0x2F, 1, 2, 3});
    box.Database(entries);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"p"}, std::vector<std::string>{"-crc", "-report", "p"}}) {
        RunResult one = box.Run(args, {"VORN_JOBS=1"});
        const std::string report = args.size() > 1 ? box.Report() : "";
        for (int i = 0; i < n; i++) {
            const std::string found = "Found 'Program " + std::to_string(i) + "' [game] in p/P" +
                                      std::to_string(i) + ".XEX(os/os/exe)";
            EXPECT_EQ(Count(one.Out, found), programs[i].Known ? 1u : 0u) << i << "\n" << one.Out;
        }
        // Each file alone, read in its turn.
        for (int i = 0; i < n; i++) {
            RunResult alone = box.Run({"p/P" + std::to_string(i) + ".XEX"}, {"VORN_JOBS=1"});
            EXPECT_EQ(Count(alone.Out, "Found 'Program " + std::to_string(i) + "'"),
                      programs[i].Known ? 1u : 0u)
                << alone.Out;
        }
        ExpectTheSameWithWorkers(box, args, one, report);
    }
}

// A thread alone mounts the disks of the files it reads ahead and digests
// their programs side by side across disks, up to a room for the group:
// disks of one group and the next, disks past that room, a disk named whole
// (not mounted but with -thorough) and a program met on two disks all name
// what they name when each disk is met alone, as the workers name them.
TEST(MountAhead, TheProgramsOfAFoldersDisksAreNamedAsAlone)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    MakeDirs(box / "d");
    const int disks = 20; // more than one group; double density past the room
    auto nameOf = [](int d) {
        return "d/D" + std::string(d < 10 ? "0" : "") + std::to_string(d) + ".ATR";
    };
    const std::vector<Segment> shared = {{0x2400, Pattern(5000, 7777)}};
    entries.push_back(EntryFor(PassImages(shared), "Shared"));
    for (int d = 0; d < disks; d++) {
        CMemDisk disk(720, d % 2 ? 256 : 128);
        Dos2Writer w(disk);
        for (int p = 0; p < 3; p++) {
            std::vector<Segment> segments = {
                {uint16_t(0x2000 + 0x100 * p),
                 Pattern(size_t(3000 + 577 * p + 31 * d), uint32_t(d * 8 + p))}};
            w.AddFile("P" + std::to_string(p) + ".COM", BinaryLoadFile(segments));
            if (p != 1 || d % 5 != 0) // some unknown between known ones
                entries.push_back(
                    EntryFor(PassImages(segments),
                             "Disk " + std::to_string(d) + " program " + std::to_string(p)));
        }
        if (d == 3 || d == 11)
            w.AddFile("SHARED.COM", BinaryLoadFile(shared));
        w.Finish();
        WriteBytes(box / nameOf(d), AtrFile(SectorsOf(disk)));
        if (d == 6)
            entries.push_back(EntryFor(SectorData(SectorsOf(disk)), "Whole disk"));
    }
    box.Database(entries);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"d"}, std::vector<std::string>{"-crc", "-report", "d"},
          std::vector<std::string>{"-thorough", "d"}}) {
        SCOPED_TRACE(args.front());
        RunResult one = box.Run(args, {"VORN_JOBS=1"});
        const std::string report = args.size() > 2 ? box.Report() : "";
        // The Found lines of one disk, in order; a disk met alone lies one
        // level nearer the top of its trail.
        auto foundIn = [](const std::string& out, const std::string& name, bool alone) {
            std::string lines;
            for (size_t at = out.find("Found '"); at != std::string::npos;
                 at = out.find("Found '", at + 1)) {
                std::string line = out.substr(at, out.find('\n', at) + 1 - at);
                if (line.find(" in " + name) == std::string::npos)
                    continue;
                if (alone)
                    line.replace(line.find("(os/"), 4, "(os/os/");
                lines += line;
            }
            return lines;
        };
        for (int d = 0; d < disks; d++) {
            const std::string name = nameOf(d);
            std::vector<std::string> single(args.begin(), args.end() - 1);
            single.push_back(name);
            const std::string alone = box.Run(single, {"VORN_JOBS=1"}).Out;
            EXPECT_EQ(foundIn(one.Out, name, false), foundIn(alone, name, true));
        }
        EXPECT_EQ(Count(one.Out, "Found 'Shared'"), 4u); // two disks, each under dos2 and dosm
        const bool thorough = args.front() == "-thorough";
        EXPECT_EQ(Count(one.Out, "Found 'Whole disk'"), 1u);
        EXPECT_EQ(Count(one.Out, "in d/D06.ATR/"), thorough ? 3u * 2 : 0u) << one.Out;
        EXPECT_EQ(Count(one.Out, "Found 'Disk 19 program 2'"), 2u);
        ExpectTheSameWithWorkers(box, args, one, report);
    }
}

// A disk whose directories list thousands of entries (64 that all name one
// directory of 64 programs) is left to the walk by the thread that reads
// ahead; it names what it names with every worker count, and so does the
// disk read ahead beside it.
TEST(MountAhead, AListingOfThousandsOfEntriesIsLeftToTheWalk)
{
    VornSandbox box;
    MakeDirs(box / "d");
    std::vector<DbEntry> entries;
    CMemDisk fan(720, 128);
    MyDosWriter w(fan);
    const int shared = w.AllocateRun(8);
    const std::vector<Segment> program = {{0x2000, Pattern(700, 5)}};
    const int file = w.AddFile("P0.COM", BinaryLoadFile(program), shared).Start;
    for (int i = 1; i < 64; i++)
        w.AddEntry(0x42, "P" + std::to_string(i) + ".COM", 6, file, shared);
    for (int i = 0; i < 64; i++)
        w.AddEntry(0x10, "D" + std::to_string(i), 8, shared);
    w.Finish();
    WriteBytes(box / "d/FAN.ATR", AtrFile(SectorsOf(fan)));
    entries.push_back(EntryFor(PassImages(program), "Fanned"));
    CMemDisk plain(720, 128);
    Dos2Writer p(plain);
    const std::vector<Segment> other = {{0x3000, Pattern(900, 6)}};
    p.AddFile("OTHER.COM", BinaryLoadFile(other));
    p.Finish();
    WriteBytes(box / "d/PLAIN.ATR", AtrFile(SectorsOf(plain)));
    entries.push_back(EntryFor(PassImages(other), "Other"));
    box.Database(entries);
    const RunResult one = box.Run({"d"}, {"VORN_JOBS=1"});
    // As many as the disk's room holds, as when it is met alone.
    const size_t fanned = Count(box.Run({"d/FAN.ATR"}, {"VORN_JOBS=1"}).Out, "Found 'Fanned'");
    EXPECT_GT(fanned, 1000u);
    EXPECT_EQ(Count(one.Out, "Found 'Fanned'"), fanned);
    EXPECT_EQ(Count(one.Out, "Found 'Other'"), 2u);
    ExpectTheSameWithWorkers(box, {"d"}, one, "");
}
