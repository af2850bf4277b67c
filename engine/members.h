// What every archive reader shares: the trail tags of archive levels, member
// names of lone streams, the notes of -verbose, and writing a member out to
// the temporary folder within the bounds of engine/archive.h.
#pragma once
#include "engine/engine.h"

#include <cstdint>
#include <string>

// A lone stream is named after its file without the compression suffix.
std::string StreamMemberName(const std::string& displayPath);

// The -verbose line telling why a member was left out.
void NoteSkipped(RunContext& ctx, int depth, const std::string& path, const std::string& trail,
                 const char* why);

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
