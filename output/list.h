// -list: a directory listing of every container a run opens, written where
// the container's -verbose line would be: a header line for the container,
// then one line per entry (size, attributes, name, what it was recognised
// as, the database's name, the damage). The lines go to standard output, and
// into the report under -report, as every other line does.
#pragma once
#include "run/entries.h"

#include <string>

class Listing : public EntryWriter {
public:
    explicit Listing(bool toReport) : ToReport(toReport) {}

    void Container(const ContainerInfo& container, LineSink& out) override;
    void Entry(const EntryInfo& entry, const MatchBytes& bytes, LineSink& out) override;

    // The lines, as they are written (also for the tests).
    static std::string HeaderLine(const ContainerInfo& container);
    static std::string EntryLine(const EntryInfo& entry);

private:
    bool ToReport;
};
