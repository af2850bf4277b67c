/*
 * Gives tests disks, folders, files and known bytes to work on. ScratchDir makes its folder on
 * construction and hands it to RemoveTree when it goes. BinaryLoadFile and MemoryImage are two
 * sides of one format: the first writes segments with inclusive end addresses, the second loads
 * them into a flat 64 KB image.
 */
#include "builder/builder.h"

#include "database/dbwriter.h"
#include "digest/crc32.h"
#include "digest/md5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

CMemDisk::CMemDisk(int sectors, int sectorSize, const char* path)
{
    DiskGeometry g;
    MakeGeometry(sectors, sectorSize, g);
    Format(g);
    Path = path;
}

void CMemDisk::Put(int sector, const Bytes& data) { Put(sector, 0, data); }

void CMemDisk::Put(int sector, int offset, const Bytes& data)
{
    uint8_t* slot = Slot(sector);
    // Data may not run past its sector. Shorter data is allowed, and the bytes around it keep what
    // they held.
    if (!slot || offset + data.size() > size_t(GetSectorSize()))
        throw std::runtime_error("CMemDisk::Put outside the disk");
    std::memcpy(slot + offset, data.data(), data.size());
}

ScratchDir::ScratchDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorn-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable copy that ends in a zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    Path = buf.data();
}

ScratchDir::~ScratchDir() { RemoveTree(Path); }

void WriteBytes(const std::string& path, const Bytes& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("can't write " + path);
    if (!data.empty())
        std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

Bytes ReadBytes(const std::string& path)
{
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that can't be opened gives the same empty result as an empty one.
    if (!f)
        return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

bool PathExists(const std::string& path)
{
    struct stat st;
    // lstat doesn't follow links, so a dangling link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path)
{
    // Makes each prefix in turn: "a/b" makes "a", then "a/b". Results are ignored because a prefix
    // may exist already.
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
}

void RemoveTree(const std::string& path)
{
    struct stat st;
    // With lstat a link to a folder is unlinked itself, and the folder it points to is left alone.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // A folder whose permissions were taken away must be opened up before it can be listed and
        // emptied.
        chmod(path.c_str(), 0700);
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
                    continue;
                RemoveTree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no fixed order, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes BinaryLoadFile(const std::vector<Segment>& segments)
{
    Bytes out = {0xFF, 0xFF};
    for (const Segment& s : segments) {
        // The end address is the last byte's own: 3 bytes at 0x2000 end at 0x2002.
        uint16_t end = uint16_t(s.Start + s.Data.size() - 1);
        out.push_back(uint8_t(s.Start));
        out.push_back(uint8_t(s.Start >> 8));
        out.push_back(uint8_t(end));
        out.push_back(uint8_t(end >> 8));
        out.insert(out.end(), s.Data.begin(), s.Data.end());
    }
    return out;
}

Bytes Pattern(size_t length, uint32_t seed)
{
    Bytes out(length);
    // The added constant gives seed 0 a nonzero state; from zero the shifts below would yield only
    // zeros. A shorter run is a prefix of a longer one with the same seed.
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < length; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = uint8_t(x >> 7);
    }
    return out;
}

std::string Md5Hex(const Bytes& data)
{
    uint8_t d[16];
    Md5(data.data(), int64_t(data.size()), d);
    return DigestHex(d);
}

Bytes MemoryImage(const Bytes& file)
{
    // One pass: every segment copied, the run vector cleared.
    Bytes image(65536, 0);
    size_t p = 2;
    while (p + 4 <= file.size()) {
        int start = file[p] | (file[p + 1] << 8);
        int end = file[p + 2] | (file[p + 3] << 8);
        p += 4;
        // `a` is an int, so a segment ending at 0xFFFF still ends the loop. Data cut short stops
        // at the file's end, and later segments overwrite earlier ones.
        for (int a = start; a <= end && p < file.size(); a++)
            image[size_t(a)] = file[p++];
    }
    image[0x2E0] = image[0x2E1] = 0;
    return image;
}

DbEntry EntryFor(const Bytes& data, const std::string& name, uint32_t categories,
                 const std::string& description)
{
    DbEntry e;
    e.Length = int64_t(data.size());
    Md5(data.data(), e.Length, e.Digest);
    e.Crc = Crc32(0, data.data(), data.size());
    e.HasCrc = true;
    e.Name = name;
    e.Description = description;
    e.Categories = categories;
    return e;
}
