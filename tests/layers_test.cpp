// The rooms of the source tree and what each may include: a room includes
// only rooms below it (ARCHITECTURE.md draws them), so no include runs back
// up and no circle can form between two rooms.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

struct Room {
    const char* Name;
    std::set<std::string> MayUse; // besides itself
};

// Each row spells out every room allowed, because the test looks a used room up in that one row
// and does not follow the rows of the rooms it uses. A new room needs a row of its own, or its
// sources are not read.
const std::vector<Room>& Rooms()
{
    static const std::vector<Room> rooms = {
        {"driver", {"walk", "engine", "output", "archive", "database", "disk", "fs", "file", "digest", "run"}},
        {"walk", {"engine", "output", "archive", "database", "disk", "fs", "file", "digest", "run"}},
        {"engine", {"archive", "database", "disk", "fs", "file", "digest", "run"}},
        {"output", {"database", "file", "digest", "run"}},
        {"archive", {"database", "file", "digest"}},
        {"database", {"file", "digest", "run"}},
        {"fs", {"disk", "file"}},
        {"disk", {"file"}},
        {"digest", {"file"}},
        {"file", {}},
        {"run", {}},
    };
    return rooms;
}

std::vector<std::string> SourcesOf(const std::string& folder)
{
    std::vector<std::string> files;
    // Subfolders are not entered, and a folder that cannot be opened gives an empty list, which
    // the test reports.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            // The last dot decides: "a.test.cpp" counts as ".cpp", while "a.cpp.orig" ends in
            // ".orig" and is left out.
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos &&
                (name.compare(dot, std::string::npos, ".h") == 0 ||
                 name.compare(dot, std::string::npos, ".cpp") == 0))
                files.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    return files;
}

// The rooms a source includes: the folder of each `#include "room/..."`.
std::vector<std::string> RoomsIncluded(const std::string& path)
{
    std::vector<std::string> rooms;
    std::ifstream in(path);
    std::string line;
    const std::string start = "#include \"";
    while (std::getline(in, line)) {
        if (line.compare(0, start.size(), start) != 0)
            continue;
        // In `#include "disk/x.h"` the name starts at 10 and the slash is at 14, so four
        // characters, "disk", are taken. An include without a slash names no room.
        const size_t slash = line.find('/', start.size());
        if (slash != std::string::npos)
            rooms.push_back(line.substr(start.size(), slash - start.size()));
    }
    return rooms;
}

TEST(Layers, EveryRoomIncludesOnlyRoomsBelowIt)
{
    for (const Room& room : Rooms()) {
        const std::vector<std::string> sources =
            SourcesOf(std::string(VORN_SOURCE_DIR) + "/" + room.Name);
        // Without this a misspelt room or a wrong source path would pass with nothing checked.
        EXPECT_FALSE(sources.empty()) << room.Name;
        for (const std::string& source : sources)
            for (const std::string& used : RoomsIncluded(source))
                EXPECT_TRUE(used == room.Name || room.MayUse.count(used))
                    << source << " includes " << used << "/";
    }
}

} // namespace
