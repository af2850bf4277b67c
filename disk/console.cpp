// Console questions of the ATR and XFD loaders: keys are read one at a time,
// without echo when standard input is a terminal, and plain when it is not.
#include "disk/console.h"

#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

int ReadConsoleKey()
{
    // The question must be on the screen before the wait.
    std::fflush(stdout);
    termios saved;
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char key = 0;
    ssize_t got;
    do
        got = ::read(STDIN_FILENO, &key, 1);
    while (got < 0 && errno == EINTR);
    if (tty)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got == 1 ? key : -1;
}

int WaitForKey(char first, char last)
{
    for (;;) {
        int key = ReadConsoleKey();
        if (key < 0)
            return -1;
        if (key >= first && key <= last)
            return key;
    }
}

int AskDdRepair(int suggested)
{
    std::printf("Invalid DD ATR file encountered.\n");
    std::printf("Choose repair method:\n");
    std::printf("1) Sector, gap, sector, gap, sector, gap, data\n");
    std::printf("2) Three sectors, three empty sectors, data\n");
    std::printf("3) Data, three empty sectors\n");
    std::printf("4) Don't repair\n");
    if (suggested >= 1 && suggested <= 3)
        std::printf("(Method %d looks best)\n", suggested);
    std::printf("\n");
    int key = WaitForKey('1', '4');
    return key >= '1' && key <= '3' ? key - '0' : 0;
}
