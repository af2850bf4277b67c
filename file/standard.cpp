/*
 * Fills the closed ones among descriptors 0 to 2, lowest first, and has the process ignore
 * SIGXFSZ.
 */
#include "file/standard.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

bool OpenClosedStandardFiles()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor: this one, as those below it are open.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return false;
        // When open returned fd itself, it stays open as the replacement.
        if (opened != fd) {
            const int moved = dup2(opened, fd);
            // close may change errno, so the error of dup2 is kept for the caller.
            const int error = errno;
            close(opened);
            if (moved != fd) {
                errno = error;
                return false;
            }
        }
    }
    return true;
}

void FailWritesPastTheSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }
