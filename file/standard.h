// The process's standard files, made safe before a program opens anything:
// what either program writes to them must never reach a file it opened.
#pragma once

// Opens /dev/null on each of standard input, output and error that is
// closed. A file opened later would otherwise take that descriptor and get
// what is written there: Found lines in a rebuilt image, standard output in
// the report. False, with errno set, when /dev/null cannot be opened.
bool OpenClosedStandardFiles();

// A write past the file size limit (ulimit -f) fails with EFBIG, and is
// said as any failed write is, instead of ending the process by SIGXFSZ.
void FailWritesPastTheSizeLimit();
