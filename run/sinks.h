// Where a run's lines go: standard output, the report file, or both, in the
// order of the single-thread run (the parallel run's printer keeps it).
#pragma once
#include <string>

// Something that must happen in print order, described by a record of
// plain bytes (so that a sink may keep it wherever it keeps its lines).
class OrderedAction {
public:
    virtual ~OrderedAction() {}
    virtual void Run(const std::string& record) = 0;
};

// A line meant for both goes to the report first, then to standard output.
class LineSink {
public:
    virtual ~LineSink() {}
    virtual void Emit(const std::string& text, bool toStdout, bool toReport) = 0;
    // Runs `action` on `record` when the lines given so far are printed: a
    // sink that prints at once runs it at once.
    virtual void Act(OrderedAction& action, const std::string& record) { action.Run(record); }
};
