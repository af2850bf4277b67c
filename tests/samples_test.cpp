/*
 * Checks the generated sample set from two sides: its listing is compared with the checked-in
 * table, and the program is run over the written files. Each test builds its own set with
 * MakeSamples.
 */
#include "builder/samples.h"
#include "runner.h"

#include <gtest/gtest.h>

namespace {

// The listing the bundled database is built from must name exactly what the
// generator writes.
TEST(Samples, CheckedInListingMatchesTheGenerator)
{
    Bytes listing = ReadBytes(std::string(VORN_SOURCE_DIR) + "/tools/samples.tsv");
    EXPECT_EQ(std::string(listing.begin(), listing.end()), SampleListing(MakeSamples()));
}

TEST(Samples, EveryKnownSampleIsFound)
{
    VornSandbox box;
    SampleSet set = MakeSamples();
    std::vector<DbEntry> entries;
    for (const SampleEntry& e : set.Known)
        entries.push_back(EntryFor(e.Data, e.Name, e.Categories, e.Description));
    box.Database(entries);
    for (const SampleFile& f : set.Files) {
        // The "samples/" prefix ensures rfind finds a slash, and any folders within f.Path are
        // made before the write.
        std::string path = box / ("samples/" + f.Path);
        MakeDirs(path.substr(0, path.rfind('/')));
        WriteBytes(path, f.Data);
    }
    RunResult r = box.Run({"samples"});
    for (const SampleEntry& e : set.Known)
        EXPECT_NE(r.Out.find("Found '" + e.Name + "'"), std::string::npos) << e.Name << "\n" << r.Out;
}

} // namespace
