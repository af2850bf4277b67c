#include "walk/printer.h"

#include "walk/folder.h"

#include <memory>
#include <vector>

// Takes every finished slot at the front at once and prints them; what was
// printed is written out before the printer waits again.
void PrintInOrder(Handover& handover, LineSink& out, Counters& total)
{
    GatherSink gather(out);
    std::vector<std::unique_ptr<Slot>> batch;
    while (handover.NextBatch(batch, gather)) {
        for (std::unique_ptr<Slot>& slot : batch) {
            for (uint32_t i = 0; i < slot->Separators; i++)
                gather.Emit(ReportSeparator(), false, true);
            slot->Lines.PrintTo(gather);
            for (size_t k = 0; k < slot->Files; k++) {
                if (!slot->OneWorker && slot->Sinks[k])
                    slot->Sinks[k]->PrintTo(gather);
                total += slot->Counts[k];
            }
            slot->Reuse();
        }
    }
}
