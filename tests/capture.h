// A line sink that keeps what a run writes, for tests of the engine pieces.
#pragma once
#include "run/sinks.h"

#include <string>

class CaptureSink : public LineSink {
public:
    std::string Out, Report;
    void Emit(const std::string& text, bool toStdout, bool toReport) override
    {
        if (toReport)
            Report += text;
        if (toStdout)
            Out += text;
    }
};
