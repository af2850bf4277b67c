#include "builder/samples.h"
#include "runner.h"

#include <gtest/gtest.h>

namespace {

// Lays out a tree of folders holding every sample and some unknown files, a
// few hundred entries in all.
void MakeTree(const VornSandbox& box, std::vector<DbEntry>& entries)
{
    SampleSet set = MakeSamples();
    for (const SampleEntry& e : set.Known)
        entries.push_back(EntryFor(e.Data, e.Name, e.Categories, e.Description));
    for (int d = 0; d < 12; d++) {
        std::string folder = box / ("tree/d" + std::to_string(d % 4) + "/s" + std::to_string(d));
        MakeDirs(folder);
        for (const SampleFile& f : set.Files) {
            std::string name = f.Path.substr(f.Path.rfind('/') + 1);
            WriteBytes(folder + "/" + name, f.Data);
        }
        for (int i = 0; i < 20; i++)
            WriteBytes(folder + "/u" + std::to_string(i), Pattern(size_t(100 + 37 * i), uint32_t(d * 100 + i)));
    }
}

TEST(Parallel, OutputIsTheSameWithAnyWorkerCount)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    MakeTree(box, entries);
    box.Database(entries);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tree"}, std::vector<std::string>{"-report", "-crc", "-v", "tree"},
          std::vector<std::string>{"-thorough", "-report", "tree"}}) {
        RunResult one = box.Run(args, {"VORN_JOBS=1"});
        std::string reportOne = box.Report();
        ASSERT_NE(one.Out.find("Found '"), std::string::npos);
        for (const char* jobs : {"VORN_JOBS=2", "VORN_JOBS=7"}) {
            RunResult many = box.Run(args, {jobs});
            EXPECT_EQ(many.Out, one.Out) << jobs;
            EXPECT_EQ(many.Err, one.Err) << jobs;
            EXPECT_EQ(box.Report(), reportOne) << jobs;
        }
    }
}

// Files go to the workers in shares and to the printer in batches: a
// folder of many more files than one share, folders of one file at every
// depth between them, files of every size the read-ahead treats apart, and
// a link back up the path. Every worker count prints what one prints.
TEST(Parallel, SharesAndBatchesKeepTheOrder)
{
    VornSandbox box;
    std::vector<DbEntry> entries;
    SampleSet set = MakeSamples();
    for (const SampleEntry& e : set.Known)
        entries.push_back(EntryFor(e.Data, e.Name, e.Categories, e.Description));
    box.Database(entries);
    MakeDirs(box / "tree/many");
    for (int i = 0; i < 700; i++)
        WriteBytes(box / ("tree/many/f" + std::to_string(i)),
                   i % 97 == 0 ? set.Files[size_t(i) % set.Files.size()].Data
                               : Pattern(size_t(1 + i * 7), uint32_t(i)));
    std::string deep = box / "tree/deep";
    for (int d = 0; d < 10; d++) {
        deep += "/d" + std::to_string(d);
        MakeDirs(deep);
        WriteBytes(deep + "/one", Pattern(size_t(900 + d), uint32_t(d)));
    }
    ASSERT_EQ(symlink("../..", (deep + "/up").c_str()), 0);
    // Larger than a file read ahead, and than a group holds.
    WriteBytes(box / "tree/many/large", Pattern(size_t(3) << 20, 7));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tree"}, std::vector<std::string>{"-report", "-crc", "-v", "tree"}}) {
        RunResult one = box.Run(args, {"VORN_JOBS=1"});
        const std::string reportOne = box.Report();
        ASSERT_NE(one.Out.find("Found '"), std::string::npos);
        for (const char* jobs : {"VORN_JOBS=2", "VORN_JOBS=7", "VORN_JOBS=0"}) {
            RunResult many = box.Run(args, {jobs});
            EXPECT_EQ(many.Out, one.Out) << jobs;
            EXPECT_EQ(many.Err, one.Err) << jobs;
            EXPECT_EQ(box.Report(), reportOne) << jobs;
        }
    }
}

} // namespace
