// Names as they are printed. A name comes from a host folder, an archive or a
// disk and may hold any byte; printed as it is, a line end or an escape
// sequence in it would forge lines of the output and of the report. Every
// name printed (display paths in every kind of line, on standard output,
// standard error and in the report) passes through PrintableName.
#pragma once
#include <string>

// `name` with each control character (0x00-0x1F and 0x7F) written as \xNN,
// two upper-case hex digits; every other byte as it is, so that a name
// without control characters prints unchanged.
std::string PrintableName(const std::string& name);

// The name a printed one stands for: each \xNN that PrintableName writes
// (upper-case hex of a control character) becomes that byte again; all else
// stays as it is. A name that itself holds such four characters reads back
// as the control character: the printed form cannot tell the two apart.
std::string NameFromPrintable(const std::string& printed);
