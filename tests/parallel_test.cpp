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

} // namespace
