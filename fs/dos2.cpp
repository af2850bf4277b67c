#include "fs/dos2.h"

// Not implemented yet: recognises no disk.
int CDos2::Mount(ADisk* disk)
{
    StartMount(disk);
    SetMessage("not implemented");
    return 0;
}

int CDos2::Extract(const char*, FsNode*)
{
    SetMessage("not implemented");
    return 0;
}
