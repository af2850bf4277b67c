#include "engine/unpacked.h"

#include "archive/archive.h"

namespace {

class MemberIdentifier : public MemberVisitor {
public:
    MemberIdentifier(RunContext& ctx, int mask) : Ctx(ctx), Mask(mask) {}

    TempFolder& Temp() override { return Ctx.Temp; }

    // Identified as it would be from its temporary file: on its own, not as
    // part of the bytes of the file it lies in.
    void Held(const std::string& trail, const std::string& path, const std::vector<uint8_t>& bytes,
              int depth) override
    {
        // The digest made ahead is of the file the archive is, never of a member.
        ScopedValue<const KnownDigest*> known(Ctx.Known, nullptr);
        IdentifyContent(Ctx, Mask, trail, path, bytes.data(), int64_t(bytes.size()), depth);
    }

    void Unpacked(const std::string& trail, const std::string& path, const std::string& file,
                  int depth) override
    {
        Identify(Ctx, Mask, trail, path, file, depth);
    }

    // The -verbose line telling why a member was left out.
    void Skipped(int depth, const std::string& path, const std::string& trail,
                 const char* why) override
    {
        NoteEntry(Ctx, depth, path, trail, "skipped", why);
    }

private:
    RunContext& Ctx;
    int Mask;
};

} // namespace

int IdentifyArchive(RunContext& ctx, int mask, const std::string& trail,
                    const std::string& displayPath, const std::string& hostPath,
                    const uint8_t* data, int64_t length, int depth)
{
    if (depth + 1 > kMaxDepth)
        return 0;
    MemberIdentifier members(ctx, mask);
    return ReadArchive(members, trail, displayPath, hostPath, data, length, depth);
}
