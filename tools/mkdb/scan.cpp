// A collector's sorted folder as an input: every file under it is digested
// whole, as vorn digests a host file, and named after its file name; then,
// unless asked not to, every other form under which vorn looks the file up
// (engine/forms.h) gets a record of the same name, marked as a form. Names
// are visited sorted so that the same folder always compiles the same way.
#include "tools/mkdb/mkdb.h"

#include "digest/crc32.h"
#include "digest/md5.h"
#include "digest/sha1.h"
#include "engine/car.h"
#include "engine/engine.h"
#include "engine/forms.h"
#include "file/file.h"

#include <memory>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Deeper folders than this are left alone: a sorted collection is nowhere
// near it, and it bounds the walk on a strange file tree.
const int kMaxDepth = 64;

std::string Resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return std::string();
    return buffer;
}

struct Walk {
    const InputOptions& Options;
    std::vector<DbEntry>& Out;
    InputStats& Stats;
    std::string& Error;
    std::string Skip;
    const Progress& Report;
    uint64_t Files = 0;

    bool Folder(const std::string& dir, int depth)
    {
        if (depth > kMaxDepth)
            return true;
        DIR* d = opendir(dir.c_str());
        if (!d) {
            Error = dir + ": can't list the folder: " + std::strerror(errno);
            return false;
        }
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            names.emplace_back(e->d_name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            if (!Item(dir + "/" + name, name, depth))
                return false;
        return true;
    }

    bool Item(const std::string& path, const std::string& name, int depth)
    {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            Error = path + ": can't read: " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode))
            return Folder(path, depth + 1);
        if (S_ISLNK(st.st_mode)) {
            // A link to a file counts as the file; a link to a folder could
            // lead back up the tree, so it is not followed.
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return true;
        }
        if (!S_ISREG(st.st_mode))
            return true;
        if (!Skip.empty() && Resolved(path) == Skip)
            return true;
        uint8_t digest[16];
        int64_t length = 0;
        std::vector<uint8_t> bytes;
        std::vector<FormDigest> forms;
        std::vector<std::shared_ptr<const SectorPrint>> prints;
        errno = 0;
        if ((Options.ScanForms || Options.ScanSectors) && st.st_size > 0 &&
            st.st_size <= kWholeFileLimit) {
            // Held whole, as vorn holds a file it examines.
            if (!ReadWhole(path, bytes))
                return CantRead(path);
            length = int64_t(bytes.size());
            Md5(bytes.data(), length, digest);
            auto print = [&](const CDisk& disk) {
                auto p = std::make_shared<SectorPrint>();
                MakeSectorPrint(disk.Data, disk.GetSectorSize(), disk.GetSectorCount(), *p);
                if (!p->Keys.empty())
                    prints.push_back(std::move(p));
            };
            forms = FormsOf(bytes.data(), length, path,
                            Options.ScanSectors ? std::function<void(const CDisk&)>(print) : nullptr);
            if (!Options.ScanForms)
                forms.clear();
        } else if (!DigestFile(path.c_str(), digest, &length)) {
            return CantRead(path);
        } else if (Options.ScanForms && !LargeCarRom(path, length, forms)) {
            return CantRead(path);
        }
        Files++;
        if (Report && (Files & 255) == 0)
            Report(Files, 0);
        if (length > INT32_MAX) {
            Stats.TooLong++;
            return true;
        }
        const std::string stem = StripExtension(name);
        AddEntry(Out, Stats, length, digest, Options.Categories, stem, "");
        DbEntry& entry = Out.back();
        entry.Prints = std::move(prints);
        // The file is its own game, under its own file name.
        SetRomFields(entry, name, SharedText(CleanText(stem)), "");
        if (!bytes.empty() || length == 0) {
            // Held whole: its CRC and SHA-1 are of the very bytes digested.
            entry.Crc = Crc32(0, bytes.data(), bytes.size());
            entry.HasCrc = true;
            Sha1(bytes.data(), bytes.size(), entry.Sha1);
            entry.HasSha1 = true;
        } else if (!OtherDigests(path, length, entry)) {
            return CantRead(path);
        }
        // A form names the file's entry: it carries the file's names, but
        // not the CRC or SHA-1 of the file's bytes.
        const DbEntry file = entry;
        for (const FormDigest& form : forms)
            if (form.Length <= INT32_MAX) {
                DbEntry& record = Out.emplace_back();
                FillEntry(record, form.Length, form.Digest, Options.Categories | kCatForm, stem,
                          "");
                record.FileName = file.FileName;
                record.Game = file.Game;
                Stats.Forms++;
            }
        return true;
    }

    bool CantRead(const std::string& path)
    {
        Error = path + ": can't read: " + std::strerror(errno ? errno : EIO);
        return false;
    }

    // The CRC and SHA-1 of a file too large to hold whole, read once more in
    // stretches; a file that changed length since its MD5 was made fails.
    static bool OtherDigests(const std::string& path, int64_t length, DbEntry& e)
    {
        CFile file;
        if (!file.Open(path.c_str()))
            return false;
        std::vector<uint8_t> buffer(size_t(1) << 20);
        uint32_t crc = 0;
        Sha1Context sha;
        Sha1Init(sha);
        int64_t done = 0;
        while (done < length) {
            const int64_t want = std::min<int64_t>(length - done, int64_t(buffer.size()));
            const int64_t got = ReadUpTo(file, buffer.data(), 0, want);
            if (got != want)
                return false;
            crc = Crc32(crc, buffer.data(), size_t(got));
            Sha1Update(sha, buffer.data(), size_t(got));
            done += got;
        }
        e.Crc = crc;
        e.HasCrc = true;
        Sha1Final(sha, e.Sha1);
        e.HasSha1 = true;
        return true;
    }

    static bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes)
    {
        CFile file;
        if (!file.Open(path.c_str()))
            return false;
        const int64_t length = file.GetLength();
        if (length < 0 || length > kWholeFileLimit)
            return false;
        bytes.resize(size_t(length));
        // A file that shrank since it was listed is taken as it is now.
        bytes.resize(size_t(ReadUpTo(file, bytes.data(), 0, length)));
        return true;
    }

    // The ROM of a CAR file too large to hold whole: what follows its header.
    static bool LargeCarRom(const std::string& path, int64_t length,
                            std::vector<FormDigest>& forms)
    {
        CFile file;
        uint8_t head[kCarHeaderBytes];
        int got = 0;
        if (!file.Open(path.c_str()) || !file.Read(head, kCarHeaderBytes, &got))
            return false;
        if (!IsExactCar(head, got, length))
            return true;
        FormDigest rom;
        if (!DigestFile(path.c_str(), rom.Digest, &rom.Length, kCarHeaderBytes))
            return false;
        forms.push_back(rom);
        return true;
    }
};

} // namespace

bool ScanFolder(const std::string& dir, const InputOptions& options, std::vector<DbEntry>& out,
                InputStats& stats, std::string& error, const std::string& skip,
                const Progress& progress)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        error = dir + ": can't open: " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = dir + ": not a folder";
        return false;
    }
    Walk walk{options, out, stats, error, skip.empty() ? std::string() : Resolved(skip), progress};
    std::string root = dir;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (!walk.Folder(root, 0))
        return false;
    if (progress)
        progress(walk.Files, 0);
    return true;
}
