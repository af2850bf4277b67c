// vorn-samples FOLDER: writes the sample collection into FOLDER.
// vorn-samples --listing: prints the listing of the known samples.
#include "builder/samples.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorn-samples FOLDER | --listing\n");
        return 1;
    }
    SampleSet set = MakeSamples();
    if (!std::strcmp(argv[1], "--listing")) {
        std::fputs(SampleListing(set).c_str(), stdout);
        return 0;
    }
    RemoveTree(argv[1]);
    for (const SampleFile& f : set.Files) {
        std::string path = std::string(argv[1]) + "/" + f.Path;
        MakeDirs(path.substr(0, path.rfind('/')));
        WriteBytes(path, f.Data);
    }
    return 0;
}
