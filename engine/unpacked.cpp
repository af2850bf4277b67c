#include "engine/unpacked.h"

#include "archive/archive.h"
#include "engine/contents.h"

#include <cctype>
#include <sys/stat.h>

namespace {

class MemberIdentifier : public MemberVisitor {
public:
    MemberIdentifier(RunContext& ctx, int mask, const std::string& displayPath)
        : Ctx(ctx), Mask(mask), ArchivePath(displayPath)
    {
    }

    TempFolder& Temp() override { return Ctx.Temp; }

    // Identified as it would be from its temporary file: on its own, not as
    // part of the bytes of the file it lies in.
    void Held(const std::string& trail, const std::string& path, const std::vector<uint8_t>& bytes,
              int depth) override
    {
        // The digest made ahead is of the file the archive is, never of a member.
        ScopedValue<const KnownDigest*> known(Ctx.Known, nullptr);
        if (HandsContents(Ctx)) {
            EntryInfo entry = Describe(trail, path);
            HandEntry(Ctx, Mask, entry, bytes.data(), int64_t(bytes.size()));
        }
        IdentifyContent(Ctx, Mask, trail, path, bytes.data(), int64_t(bytes.size()), depth);
    }

    void Unpacked(const std::string& trail, const std::string& path, const std::string& file,
                  int depth) override
    {
        if (HandsContents(Ctx)) {
            EntryInfo entry = Describe(trail, path);
            struct stat st;
            HandEntry(Ctx, Mask, entry, nullptr, stat(file.c_str(), &st) == 0 ? int64_t(st.st_size) : 0,
                      &file);
        }
        Identify(Ctx, Mask, trail, path, file, depth);
    }

    // The -verbose line telling why a member was left out.
    void Skipped(int depth, const std::string& path, const std::string& trail,
                 const char* why) override
    {
        NoteEntry(Ctx, depth, path, trail, "skipped", why);
        if (HandsContents(Ctx)) {
            EntryInfo entry = Describe(trail, path);
            HandSkipped(Ctx, entry, why);
        }
    }

private:
    // The member's entry; the archive's header comes before its first one.
    EntryInfo Describe(const std::string& trail, const std::string& path)
    {
        if (!Said) {
            Said = true;
            const size_t slash = trail.rfind('/');
            std::string tag = slash == std::string::npos ? trail : trail.substr(slash + 1);
            for (char& c : tag)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            HandContainer(Ctx, ArchivePath, tag + " archive");
        }
        EntryInfo entry;
        entry.DisplayPath = path;
        entry.Name = path.compare(0, ArchivePath.size() + 1, ArchivePath + "/") == 0
                         ? path.substr(ArchivePath.size() + 1)
                         : path;
        return entry;
    }

    RunContext& Ctx;
    int Mask;
    const std::string& ArchivePath;
    bool Said = false;
};

} // namespace

int IdentifyArchive(RunContext& ctx, int mask, const std::string& trail,
                    const std::string& displayPath, const std::string& hostPath,
                    const uint8_t* data, int64_t length, int depth)
{
    if (depth + 1 > kMaxDepth)
        return 0;
    MemberIdentifier members(ctx, mask, displayPath);
    return ReadArchive(members, trail, displayPath, hostPath, data, length, depth);
}
