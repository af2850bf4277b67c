// Files of a folder are read and digested ahead of their turn, several at
// once, by the walk and by the workers. Whatever is made ahead, each file
// must name exactly what it names when vorn is given it alone.
#include "builder/images.h"
#include "engine/formats.h"
#include "file/memfile.h"
#include "runner.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Every sector at its slot size, end to end: the bytes of the disk digest.
// The image files hold 128 bytes of each boot sector, so the rest of their
// slots is zero.
Bytes Store(const SectorList& list)
{
    Bytes out;
    for (int k = 1; k <= list.Count(); k++) {
        Bytes s = list.Full(k);
        if (k <= 3)
            std::fill(s.begin() + 128, s.end(), 0);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The lines a lookup writes: Found lines and checksum lines. A file met in
// a folder lies an "os" deeper for each folder than one named on the
// command line: the host part of each trail is one "os" here.
std::vector<std::string> Lookups(const std::string& text)
{
    std::vector<std::string> out;
    for (std::string line : Lines(text)) {
        const bool checksum = line.size() == 41 && line[8] == '|';
        if (line.rfind("Found '", 0) != 0 && !checksum)
            continue;
        const size_t at = line.rfind("(os");
        if (at != std::string::npos)
            while (line.compare(at + 3, 3, "/os") == 0)
                line.erase(at + 3, 3);
        out.push_back(line);
    }
    return out;
}

TEST(Ahead, AFolderNamesWhatEachOfItsFilesNamesAlone)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    std::vector<std::pair<std::string, Bytes>> files;
    auto add = [&](const std::string& name, const Bytes& data) { files.push_back({name, data}); };

    const SectorList sd = PatternSectors(720, 128, 1);
    add("sd.atr", AtrFile(sd));
    entries.push_back(EntryFor(Store(sd), "SD disk"));
    // Known whole as well as its disk: the disk is looked up only with -thorough.
    const SectorList both = PatternSectors(720, 128, 2);
    add("both.atr", AtrFile(both));
    entries.push_back(EntryFor(AtrFile(both), "Both file"));
    entries.push_back(EntryFor(Store(both), "Both disk"));
    // A length the loader repairs: the disk is not the bytes after the header.
    const SectorList padded = PatternSectors(720, 128, 3);
    const Bytes paddedFile = Padded(AtrFile(padded), 16, 0xEE);
    add("padded.atr", paddedFile);
    entries.push_back(EntryFor(Store(padded), "Padded disk"));
    entries.push_back(EntryFor(Bytes(paddedFile.begin() + 16, paddedFile.end()), "Padded tail"));
    const SectorList dd = PatternSectors(720, 256, 4);
    add("dd.atr", AtrFile(dd));
    entries.push_back(EntryFor(Store(dd), "DD disk"));
    const SectorList xfd = PatternSectors(720, 128, 5);
    add("disk.xfd", XfdFile(xfd));
    entries.push_back(EntryFor(Store(xfd), "XFD disk"));
    const SectorList dcm = PatternSectors(720, 128, 6);
    add("disk.dcm", DcmFile(dcm));
    entries.push_back(EntryFor(Store(dcm), "DCM disk"));
    // Larger than what is read before deciding to hold a file: one that only
    // its digest can name, and a program.
    Bytes big = Pattern(200000, 7);
    big[0] = 0x12;
    add("big.bin", big);
    entries.push_back(EntryFor(big, "Big file"));
    // Too large to read ahead: digested as it is read.
    Bytes huge = Pattern(1500000, 11);
    huge[0] = 0x12;
    add("huge.bin", huge);
    entries.push_back(EntryFor(huge, "Huge file"));
    // Segments overlap (a later one wins), so that the file outgrows the
    // 64 KB image it builds.
    const std::vector<std::pair<int, Bytes>> segments = {
        {0x0800, Pattern(30000, 8)}, {0x8000, Pattern(30000, 9)}, {0x1000, Pattern(10000, 10)}};
    Bytes program = BinaryLoadFile({{0x0800, segments[0].second}, {0x8000, segments[1].second},
                                    {0x1000, segments[2].second}});
    add("big.xex", program);
    Bytes image(65536, 0);
    for (const auto& seg : segments)
        std::copy(seg.second.begin(), seg.second.end(), image.begin() + seg.first);
    entries.push_back(EntryFor(image, "Big program image"));
    // Short files, enough to fill more than one group; one of each length
    // the database holds, but unknown.
    for (int i = 0; i < 11; i++)
        add("u" + std::to_string(i), Pattern(size_t(92176 - i % 3), uint32_t(40 + i)));
    // Images a loader refuses, ahead and in turn alike.
    add("broken.dcm", Truncated(DcmFile(dcm), 40));
    Bytes badHeader = AtrFile(sd);
    badHeader[4] = 0x77; // no such sector size
    add("badsize.atr", badHeader);
    add("empty", {});
    add("notes.txt", AtrFile(sd));

    // Large files only their digests can name, a folder of them: digested
    // side by side, whatever their lengths (above the limit of what is held
    // ahead, a whole number of stretches, neither); beside them one whose
    // head shows a program, which is not.
    std::vector<std::pair<std::string, Bytes>> large;
    for (size_t length : {size_t(1048577), size_t(1310720), size_t(2000001), size_t(1100000)}) {
        Bytes data = Pattern(length, uint32_t(length % 251));
        data[0] = 0x12;
        large.push_back({"large/l" + std::to_string(length), data});
    }
    entries.push_back(EntryFor(large[0].second, "Large first"));
    entries.push_back(EntryFor(large[2].second, "Large third"));
    large.push_back({"large/program.xex", BinaryLoadFile({{0x2000, Pattern(1200000, 12)}})});
    entries.push_back(EntryFor(large.back().second, "Large program"));
    MakeDirs(box / "d/sub");
    MakeDirs(box / "d/large");
    for (const auto& f : large)
        files.push_back(f);
    for (const auto& f : files)
        WriteBytes(box / ("d/" + f.first), f.second);
    WriteBytes(box / "d/sub/inner.atr", AtrFile(sd));
    box.Database(entries);

    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"-thorough"}, {"-report", "-crc"}, {"-thorough", "-report", "-crc"}}) {
        const bool report = mode.size() > 1 && mode.back() == "-crc";
        for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=3"}) {
            std::vector<std::string> args = mode;
            args.push_back("d");
            RunResult folder = box.Run(args, {jobs});
            ASSERT_EQ(folder.Status, 0);
            const std::string folderReport = report ? box.Report() : "";
            std::string alone, aloneReport;
            for (const std::string& line : Lines(folder.Out)) {
                if (line.rfind("Scanning ", 0) != 0)
                    continue;
                std::vector<std::string> one = mode;
                one.push_back(line.substr(9));
                alone += box.Run(one, {jobs}).Out;
                if (report)
                    aloneReport += box.Report();
            }
            EXPECT_EQ(Lookups(folder.Out), Lookups(alone)) << jobs;
            if (report) {
                EXPECT_EQ(Lookups(folderReport), Lookups(aloneReport)) << jobs;
            }
        }
    }
    // The cases above are what the comparison is about.
    RunResult r = box.Run({"-thorough", "d"});
    for (const char* name : {"SD disk", "Both file", "Both disk", "Padded disk", "DD disk",
                             "XFD disk", "DCM disk", "Big file", "Huge file", "Big program image",
                             "Large first", "Large third", "Large program"})
        EXPECT_NE(r.Out.find(std::string("Found '") + name + "'"), std::string::npos) << name << "\n" << r.Out;
}

// The disks the image formats load from a file, as the walk loads them: one
// entry per format that takes it, under "<name> <tag>".
std::vector<std::pair<std::string, Bytes>> DisksOf(const Bytes& file)
{
    std::vector<std::pair<std::string, Bytes>> disks;
    for (int k = 0; k < kImageFormatCount; k++) {
        const ImageFormat& format = kImageFormats[k];
        std::unique_ptr<ADisk> disk = format.Make();
        CMemFile bytes(file.data(), int64_t(file.size()));
        if (!disk || !disk->LoadFile(bytes, "x", format.Repair, format.Automatic))
            continue;
        const size_t length = size_t(disk->GetSectorCount()) * size_t(disk->GetSectorSize());
        disks.push_back({format.Tag, Bytes(disk->Data, disk->Data + length)});
    }
    return disks;
}

TEST(Ahead, FilesThatSeveralFormatsLoad)
{
    const SectorList sd = PatternSectors(720, 128, 21), other = PatternSectors(720, 128, 22);
    const struct Case {
        const char* Name;
        Bytes File;
    } cases[] = {
        // Disks of equal length: the second one's digest must never be
        // taken from (or compared with) the first one, freed by then. The
        // larger pair lies above the allocator's mapping threshold.
        {"equal.atr", TwoEqualDisks(184320)},
        {"mapped.atr", TwoEqualDisks(1048576)},
        // An ATR file one sector longer than its header says, and a DCM
        // file of whole 128-byte sectors: an XFD disk too.
        {"long.atr", Padded(AtrFile(sd), 112, 0x5A)},
        {"sectors.dcm", Padded(DcmFile(other), 128 - DcmFile(other).size() % 128, 0)},
    };
    VornSandbox box;
    std::vector<DbEntry> entries;
    // Each line, and whether only -thorough gets to it.
    std::vector<std::pair<std::string, bool>> expected;
    MakeDirs(box / "d");
    for (const Case& c : cases) {
        const auto disks = DisksOf(c.File);
        ASSERT_GE(disks.size(), 2u) << c.Name << ": fewer than two formats load it";
        // A disk that is the file's bytes as they are is named whole, and
        // the other disks are then looked at with -thorough only.
        bool whole = false;
        for (const auto& disk : disks)
            whole = whole || disk.second == c.File;
        for (const auto& disk : disks) {
            const std::string name = std::string(c.Name) + " " + disk.first;
            entries.push_back(EntryFor(disk.second, name));
            const bool isWhole = disk.second == c.File;
            const std::string trail = isWhole ? "os/os" : "os/os/" + disk.first;
            expected.push_back({"Found '" + name + "' [game] in d/" + c.Name + "(" + trail + ")\n",
                                whole && !isWhole});
        }
        WriteBytes(box / (std::string("d/") + c.Name), c.File);
    }
    box.Database(entries);
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"-report", "-crc"}, {"-thorough"}}) {
        for (const char* jobs : {"VORN_JOBS=1", "VORN_JOBS=4"}) {
            SCOPED_TRACE(std::string(jobs) + " " + (mode.empty() ? "" : mode[0]));
            std::vector<std::string> args = mode;
            args.push_back("d");
            RunResult r = box.Run(args, {jobs});
            ASSERT_EQ(r.Status, 0) << r.Err;
            const bool thorough = !mode.empty() && mode[0] == "-thorough";
            for (const auto& line : expected)
                EXPECT_EQ(r.Out.find(line.first) != std::string::npos, thorough || !line.second)
                    << line.first << r.Out;
        }
    }
}

} // namespace
