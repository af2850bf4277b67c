#include "fs/dosm.h"

// Not implemented yet: recognises no disk.
int CDosM::Mount(ADisk* disk)
{
    StartMount(disk);
    SetMessage("not implemented");
    return 0;
}

int CDosM::Extract(const char*, FsNode*)
{
    SetMessage("not implemented");
    return 0;
}
