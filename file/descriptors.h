// Opening files when the process is short of descriptors: an open that fails
// for lack of them (EMFILE, ENFILE) waits for other threads to close theirs
// and is made again, so that a file is not passed over because its turn came
// at a busy moment.
#pragma once
#include <cerrno>

// Whether an open that failed with `error` is worth making again, after a
// wait: true for a lack of descriptors while waiting still helps. `waits`
// counts the waits of one open (start it at 0). While every wait of an open
// has gone unanswered and no open has succeeded since, the next open that
// fails does not wait: a limit nothing fits under does not stop the run.
bool DescriptorsMayComeBack(int error, int& waits);
// Tells the waiting that an open succeeded.
void DescriptorOpened();

// Makes `open` (a call giving a descriptor, or -1 with errno set) until it
// gives one, or fails for another reason than an interruption or a lack of
// descriptors that waiting can mend.
template <class Open> int OpenWaiting(Open open)
{
    int waits = 0;
    for (;;) {
        const int fd = open();
        if (fd >= 0) {
            DescriptorOpened();
            return fd;
        }
        if (!DescriptorsMayComeBack(errno, waits))
            return -1;
    }
}
