// The tape step of the walk: after the image formats, before the archives.
// What the files on one tape may cost is what files on a disk may: each
// counts against the host file's budget of files and bytes.
#include "engine/tape.h"

#include "disk/cas.h"
#include "engine/contents.h"

namespace {

const char* const kBudgetSpent = "too much is found inside the file";

} // namespace

bool MayBeTape(const uint8_t* head, int64_t headLength) { return CCas::MayLoad(head, headLength); }

int IdentifyTape(RunContext& ctx, int mask, const std::string& trail,
                 const std::string& displayPath, const uint8_t* data, int64_t length, int depth)
{
    // Its files would lie deeper than the walk goes.
    if (!data || depth + 1 > kMaxDepth || !CCas::MayLoad(data, length))
        return 0;
    CCas tape;
    if (!tape.Read(data, length))
        return 0;
    const std::string fileTrail = trail + "/cas";
    if (tape.Skipped)
        NoteEntry(ctx, depth + 1, displayPath, fileTrail, "skipped",
                  "parts of the tape were not read");
    ctx.ExtractFilesLeft -= int32_t(tape.Files.size());
    const bool hands = HandsContents(ctx);
    if (hands)
        HandContainer(ctx, displayPath,
                      "CAS tape, " + std::to_string(tape.Files.size()) +
                          (tape.Files.size() == 1 ? " file" : " files") +
                          (tape.Skipped ? "; parts not read" : ""));
    for (size_t i = 0; i < tape.Files.size(); i++) {
        const CasFile& file = tape.Files[i];
        const std::string path = displayPath + "/" + std::to_string(i + 1);
        const int64_t size = int64_t(file.Bytes.size());
        // Once the budget is spent the rest of the tape is left out with one
        // note; a file that does not fit is left out alone and charged for.
        EntryInfo entry;
        entry.DisplayPath = path;
        entry.Name = std::to_string(i + 1);
        if (ctx.ExtractFilesLeft < 0 || ctx.ExtractBytesLeft <= 0) {
            NoteEntry(ctx, depth + 1, path, fileTrail, "skipped", kBudgetSpent);
            if (hands)
                HandSkipped(ctx, entry, kBudgetSpent);
            break;
        }
        ctx.ExtractBytesLeft -= size;
        if (ctx.ExtractBytesLeft < 0) {
            NoteEntry(ctx, depth + 1, path, fileTrail, "skipped", kBudgetSpent);
            if (hands)
                HandSkipped(ctx, entry, kBudgetSpent);
            continue;
        }
        if (!file.Damage.empty())
            NoteEntry(ctx, depth + 1, path, fileTrail, "damaged", file.Damage);
        if (hands) {
            entry.Damage = file.Damage;
            HandEntry(ctx, mask, entry, file.Bytes.data(), size);
        }
        IdentifyContent(ctx, mask, fileTrail, path, file.Bytes.data(), size, depth + 1);
    }
    return 1;
}
