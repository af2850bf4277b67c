#include "archive/tempdir.h"

#include "database/printable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TempFolder::~TempFolder() { RemoveAll(); }

bool TempFolder::EnsureLocked()
{
    if (!Dir.empty())
        return true;
    if (Tried)
        return false;
    Tried = true;
    // $TMPDIR when the user set one; else memory-backed /dev/shm where the
    // platform has it, so that archive members never touch a disk; else /tmp.
    const char* base = std::getenv("TMPDIR");
    if (!base || !*base)
        base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/vorn-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        std::fprintf(stderr,
                     "Can't make a private temporary folder in '%s': files inside disks are not "
                     "examined.\n",
                     PrintableName(base).c_str());
        return false;
    }
    Dir = buf.data();
    return true;
}

bool TempFolder::NewName(std::string& path)
{
    // Dir is read under the lock: RemoveAll may clear it at any time (an
    // interrupted run), and no name is handed out after that.
    std::lock_guard<std::mutex> guard(Lock);
    if (!EnsureLocked())
        return false;
    for (int attempt = 0; attempt < 1000; attempt++) {
        unsigned n = Serial.fetch_add(1);
        char name[32];
        std::snprintf(name, sizeof name, "/gd%06X", n & 0xFFFFFF);
        path = Dir + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            return true;
    }
    return false;
}

std::string TempFolder::Folder()
{
    std::lock_guard<std::mutex> guard(Lock);
    return Dir;
}

void TempFolder::RemoveAll()
{
    std::lock_guard<std::mutex> guard(Lock);
    if (Dir.empty())
        return;
    // The folder holds only plain files of ours; a second sweep catches a
    // file made while the first one ran.
    for (int sweep = 0; sweep < 3; sweep++) {
        if (DIR* d = opendir(Dir.c_str())) {
            while (dirent* e = readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                    continue;
                unlink((Dir + "/" + e->d_name).c_str());
            }
            closedir(d);
        }
        if (rmdir(Dir.c_str()) == 0)
            break;
    }
    Dir.clear();
}
