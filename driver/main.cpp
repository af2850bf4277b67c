/*
 * Settles the standard files and the file size limit first, then lets RunMain do the run and give
 * the exit status.
 */
#include "driver/driver.h"
#include "file/standard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Before anything else is opened.
    if (!OpenClosedStandardFiles()) {
        std::fprintf(stderr, "Can't open /dev/null in place of a closed standard file: %s\n",
                     std::strerror(errno));
        return 2;
    }
    FailWritesPastTheSizeLimit();
    return RunMain(argc, argv);
}
