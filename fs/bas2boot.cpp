#include "fs/bas2boot.h"

// Not implemented yet: recognises no disk.
int CBas2Boot::Mount(ADisk* disk)
{
    StartMount(disk);
    SetMessage("not implemented");
    return 0;
}

int CBas2Boot::Extract(const char*, FsNode*)
{
    SetMessage("not implemented");
    return 0;
}
