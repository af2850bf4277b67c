#include "fs/doss.h"

// Not implemented yet: recognises no disk.
int CDosS::Mount(ADisk* disk)
{
    StartMount(disk);
    SetMessage("not implemented");
    return 0;
}

int CDosS::Extract(const char*, FsNode*)
{
    SetMessage("not implemented");
    return 0;
}
