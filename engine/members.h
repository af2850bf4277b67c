// What every archive reader shares: the trail tags of archive levels, member
// names of lone streams, the notes of -verbose, and writing a member out to
// the temporary folder within the bounds of engine/archive.h.
#pragma once
#include "engine/archive.h"
#include "engine/engine.h"
#include "engine/tempdir.h"

#include <cstdint>
#include <string>
#include <unistd.h>

// A lone stream is named after its file without the compression suffix.
std::string StreamMemberName(const std::string& displayPath);

// The -verbose line telling why a member was left out.
void NoteSkipped(RunContext& ctx, int depth, const std::string& path, const std::string& trail,
                 const char* why);

// What becomes of one member of the archive at `displayPath`, named `name`
// ("out" when it has none): left out with its note when it is encrypted or
// larger than a member may be; else written to a temporary file by
// `extract(temp, why)`, identified there (or left out, with `why`) and the
// file removed. False when the archive's walk ends here: no temporary name
// could be had, or `total`, what the archive has written, reached its bound.
template <class Extract>
bool IdentifyMember(RunContext& ctx, int mask, const std::string& memberTrail,
                    const std::string& displayPath, std::string name, bool encrypted,
                    bool tooLarge, const int64_t& total, int depth, Extract extract)
{
    if (name.empty())
        name = "out";
    const std::string memberPath = displayPath + "/" + name;
    if (encrypted || tooLarge) {
        NoteSkipped(ctx, depth + 1, memberPath, memberTrail,
                    encrypted ? "encrypted" : "larger than 64 MiB");
        return true;
    }
    std::string temp;
    if (!ctx.Temp.NewName(temp))
        return false;
    const char* why = nullptr;
    if (extract(temp, why))
        Identify(ctx, mask, memberTrail, memberPath, temp, depth + 1);
    else
        NoteSkipped(ctx, depth + 1, memberPath, memberTrail, why);
    unlink(temp.c_str());
    return total < kMaxArchiveBytes;
}

// One member being written to a fresh temporary file. Put returns false
// when the member must be left out, with the reason in Why; `total` counts
// what the whole archive has written.
class MemberOut {
public:
    explicit MemberOut(int64_t& total) : Total(total) {}
    ~MemberOut();
    MemberOut(const MemberOut&) = delete;
    MemberOut& operator=(const MemberOut&) = delete;

    bool Open(const std::string& path);
    bool Put(const void* data, int64_t length);
    // Closes the file; false when it was not written whole.
    bool Close();

    const char* Why = nullptr;

private:
    int64_t& Total;
    int64_t Written = 0;
    int Fd = -1;
};
