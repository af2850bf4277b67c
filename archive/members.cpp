#include "archive/members.h"

#include "archive/archive.h"
#include "file/paths.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kArchiveTags[] = {"zip", "7z", "tar", "rar", "cab", "lha", "cpio", "iso",
                                    "gz", "bz2", "xz", "lzma", "zst", "lz", "Z", "arc"};

bool IsArchiveTag(const char* tag, size_t length)
{
    for (const char* t : kArchiveTags)
        if (std::strlen(t) == length && std::memcmp(t, tag, length) == 0)
            return true;
    return false;
}

} // namespace

bool ArchiveDepthReached(const std::string& trail)
{
    int levels = 0;
    size_t start = 0;
    while (start <= trail.size()) {
        size_t end = trail.find('/', start);
        if (end == std::string::npos)
            end = trail.size();
        if (IsArchiveTag(trail.data() + start, end - start))
            levels++;
        start = end + 1;
    }
    return levels >= kMaxArchiveLevels;
}

std::string StreamMemberName(const std::string& displayPath)
{
    std::string name = LastComponent(displayPath);
    static const char* const suffixes[] = {".gz", ".bz2", ".xz", ".lzma", ".zst", ".lz", ".Z"};
    for (const char* s : suffixes) {
        size_t n = std::char_traits<char>::length(s);
        if (name.size() > n && name.compare(name.size() - n, n, s) == 0)
            return name.substr(0, name.size() - n);
    }
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tgz") == 0)
        return name.substr(0, name.size() - 4) + ".tar";
    return name;
}

MemberOut::~MemberOut()
{
    if (Fd >= 0)
        ::close(Fd);
}

bool MemberOut::Open(const std::string& path)
{
    File = path;
    Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd < 0)
        Why = "can't create a temporary file";
    return Fd >= 0;
}

void MemberOut::OpenInMemory(TempFolder& spill, int64_t expected)
{
    Spill = &spill;
    Bytes.reserve(size_t(expected));
}

bool MemberOut::Write(const void* data, int64_t length)
{
    if (::write(Fd, data, size_t(length)) != length) {
        Why = "can't write a temporary file";
        return false;
    }
    return true;
}

bool MemberOut::Put(const void* data, int64_t length)
{
    if (Written + length > kMaxMemberSize) {
        Why = "larger than 64 MiB";
        return false;
    }
    if (Total + length > kMaxArchiveBytes) {
        Why = "the archive unpacks to more than 1 GiB";
        return false;
    }
    if (Spill && Written + length > kMemberInMemory) {
        // Larger than the archive said: on to a temporary file after all.
        std::string path;
        if (!Spill->NewName(path)) {
            Why = "can't create a temporary file";
            return false;
        }
        Spill = nullptr;
        if (!Open(path) || !Write(Bytes.data(), int64_t(Bytes.size())))
            return false;
        std::vector<uint8_t>().swap(Bytes);
    }
    if (Spill) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        Bytes.insert(Bytes.end(), p, p + length);
    } else if (!Write(data, length)) {
        return false;
    }
    Written += length;
    Total += length;
    return true;
}

bool MemberOut::Close()
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
    return !Why;
}
