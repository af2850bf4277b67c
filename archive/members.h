// What every archive reader shares: the trail tags of archive levels, member
// names of lone streams, and writing a member out, to memory or to the
// temporary folder, within the bounds of archive/archive.h.
#pragma once
#include "archive/archive.h"
#include "archive/tempdir.h"

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

// A lone stream is named after its file without the compression suffix.
std::string StreamMemberName(const std::string& displayPath);

// Members the archive says are no larger than this are unpacked into memory
// and identified there, as a disk's files are: a temporary file for each
// (made, written, opened, read and removed) cost more than its bytes.
// Larger ones, or ones of no stated size, go through a temporary file.
constexpr int64_t kMemberInMemory = int64_t(1) << 20;

// One member being unpacked: into a fresh temporary file, or into memory,
// moving to a temporary file should it grow past kMemberInMemory after all.
// Put returns false when the member must be left out, with the reason in
// Why; `total` counts what the whole archive has written.
class MemberOut {
public:
    explicit MemberOut(int64_t& total) : Total(total) {}
    ~MemberOut();
    MemberOut(const MemberOut&) = delete;
    MemberOut& operator=(const MemberOut&) = delete;

    bool Open(const std::string& path);
    // Into memory, room made for `expected` bytes; `spill` gives the
    // temporary file's name if one is needed.
    void OpenInMemory(TempFolder& spill, int64_t expected);
    bool Put(const void* data, int64_t length);
    // Closes the file; false when it was not written whole.
    bool Close();

    // Where the member is once closed: its bytes in memory, or else the
    // temporary file named by Path ("" when none was made).
    bool InMemory() const { return Spill != nullptr; }
    const std::vector<uint8_t>& Held() const { return Bytes; }
    const std::string& Path() const { return File; }

    const char* Why = nullptr;

private:
    bool Write(const void* data, int64_t length);
    int64_t& Total;
    int64_t Written = 0;
    int Fd = -1;
    TempFolder* Spill = nullptr;
    std::vector<uint8_t> Bytes;
    std::string File;
};

// What becomes of one member of the archive at `displayPath`, named `name`
// ("out" when it has none), of `size` bytes as the archive says (-1 when it
// does not): left out with its note when it is encrypted or larger than a
// member may be; else unpacked by `extract(out)` into `out`, handed to
// `visitor` (or left out, with its Why) and its temporary file, if any,
// removed. False when the archive's walk ends here: no temporary name could
// be had, or `total`, what the archive has written, reached its bound.
template <class Extract>
bool UnpackMember(MemberVisitor& visitor, const std::string& memberTrail,
                  const std::string& displayPath, std::string name, bool encrypted,
                  bool tooLarge, int64_t size, int64_t& total, int depth, Extract extract)
{
    if (name.empty())
        name = "out";
    const std::string memberPath = displayPath + "/" + name;
    if (encrypted || tooLarge) {
        visitor.Skipped(depth + 1, memberPath, memberTrail,
                        encrypted ? "encrypted" : "larger than 64 MiB");
        return true;
    }
    MemberOut out(total);
    if (size >= 0 && size <= kMemberInMemory) {
        out.OpenInMemory(visitor.Temp(), size);
    } else {
        std::string temp;
        if (!visitor.Temp().NewName(temp))
            return false;
        out.Open(temp);
    }
    if (!out.Why)
        extract(out);
    if (!out.Close())
        visitor.Skipped(depth + 1, memberPath, memberTrail, out.Why);
    else if (out.InMemory())
        visitor.Held(memberTrail, memberPath, out.Held(), depth + 1);
    else
        visitor.Unpacked(memberTrail, memberPath, out.Path(), depth + 1);
    if (!out.Path().empty())
        unlink(out.Path().c_str());
    return total < kMaxArchiveBytes;
}
