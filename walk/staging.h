// The walker's side of a parallel run: what the walk meets goes into slots
// one after the other (a slot holds files of one folder, by name), the walk's
// own lines into the slot of the file after them, and a full stage of slots
// is handed on in one piece to a StageTaker.
#pragma once
#include "walk/folder.h"
#include "walk/slot.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Takes a stage of slots off the walker's hands; `spare` gets slots printed
// since, for the walker to fill again. `last`: the walk is over; `first`:
// no file was handed on before.
class StageTaker {
public:
    virtual ~StageTaker() {}
    virtual void Hand(std::vector<std::unique_ptr<Slot>>& staged,
                      std::vector<std::unique_ptr<Slot>>& spare, bool last, bool first) = 0;
};

class Stager : public WalkVisitor {
public:
    Stager(const RunSettings& settings, TempFolder& temp, std::atomic<size_t>& heldLines,
           StageTaker& taker)
        : Settings(settings), Temp(temp), HeldLines(heldLines), Taker(taker)
    {
    }

    void Take(WalkItem& item) override;
    void TakeName(const std::string& trail, const std::string& displayFolder,
                  const std::string& hostFolder, uint64_t folder, const char* name, int depth,
                  PathKind kind) override;
    // The walk is over: what is left is staged and handed on.
    void End();

private:
    std::unique_ptr<Slot> NewSlot();
    void Stage();
    void NextSlot();
    // The staged slots go to the taker, unless there are none.
    void HandOn(bool last);

    const RunSettings& Settings;
    TempFolder& Temp;
    std::atomic<size_t>& HeldLines;
    StageTaker& Taker;
    bool HandedOnce = false;                   // files were handed over
    std::unique_ptr<Slot> Open;                // being filled
    std::vector<std::unique_ptr<Slot>> Staged; // not yet handed over
    std::vector<std::unique_ptr<Slot>> Spare;  // printed, to be used again
};
