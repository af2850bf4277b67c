#include "walk/staging.h"

#include <utility>

// The walker's side: files go into slots one after the other, the
// walk's own lines into the slot of the file after them.
void Stager::Take(WalkItem& item)
{
    if (!Open)
        Open = NewSlot();
    if (item.Type == WalkItem::kLine) {
        const std::string& separator = ReportSeparator();
        const bool isSeparator = item.ToReport && !item.ToStdout && item.Text == separator;
        if (Open->Files > 0) {
            if (isSeparator) {
                Open->Pending++;
                return;
            }
            // A line of the walk's own comes before the next file's
            // lines: it starts the next slot.
            NextSlot();
        }
        if (!Open->HasLines && isSeparator) {
            Open->Separators++;
            return;
        }
        if (!Open->HasLines)
            for (uint32_t i = 0; i < Open->Separators; i++)
                Open->Lines.Emit(separator, false, true);
        Open->Separators = 0;
        Open->HasLines = true;
        if (item.ToError)
            Open->Lines.Act(*Settings.CantRead, item.Text);
        else
            Open->Lines.Emit(item.Text, item.ToStdout, item.ToReport);
        return;
    }
    // Only the walk of one file gives one.
    if (Open->Files > 0)
        NextSlot();
    Open->Whole = true;
    std::swap(Open->Items[Open->Files++], item);
    Stage();
}

void Stager::TakeName(const std::string& trail, const std::string& displayFolder,
                      const std::string& hostFolder, uint64_t folder, const char* name,
                      int depth, PathKind kind)
{
    if (!Open)
        Open = NewSlot();
    if (Open->Files > 0 && (Open->Whole || Open->Folder != folder))
        NextSlot();
    Slot& slot = *Open;
    if (slot.Files == 0) {
        slot.Folder = folder;
        slot.Trail = trail;
        slot.DisplayFolder = displayFolder;
        slot.HostFolder = hostFolder;
        slot.Depth = depth;
        slot.Names.clear();
    } else {
        slot.Before[slot.Files] = slot.Pending;
        slot.Pending = 0;
    }
    slot.NameAt[slot.Files] = slot.Names.size();
    slot.Names += name;
    slot.Names += '\0';
    slot.Kinds[slot.Files] = kind;
    if (++slot.Files == kSlotFiles)
        Stage();
}

void Stager::End()
{
    // The separators after the last file, of entries that were no files,
    // go last on their own.
    if (Open && Open->Files > 0)
        NextSlot();
    if (Open) {
        Open->Done = true;
        Staged.push_back(std::move(Open));
    }
    HandOn(true);
}

std::unique_ptr<Slot> Stager::NewSlot()
{
    if (Spare.empty())
        return std::unique_ptr<Slot>(new Slot(Temp, HeldLines));
    std::unique_ptr<Slot> slot = std::move(Spare.back());
    Spare.pop_back();
    return slot;
}

// The slot being filled goes to the stage; a full stage is handed over.
void Stager::Stage()
{
    Staged.push_back(std::move(Open));
    if (Staged.size() >= (HandedOnce ? kStaged : kFirstStaged))
        HandOn(false);
}

// The slot being filled is staged and another is begun, which starts
// with the separators that came after the last file.
void Stager::NextSlot()
{
    const uint32_t pending = Open->Pending;
    Open->Pending = 0;
    Stage();
    Open = NewSlot();
    Open->Separators = pending;
}

void Stager::HandOn(bool last)
{
    if (Staged.empty())
        return;
    Taker.Hand(Staged, Spare, last, !HandedOnce);
    HandedOnce = true;
}
