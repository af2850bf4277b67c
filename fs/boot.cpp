#include "fs/boot.h"

// Not implemented yet: recognises no disk.
int CBoot::Mount(ADisk* disk)
{
    StartMount(disk);
    SetMessage("not implemented");
    return 0;
}

int CBoot::Extract(const char*, FsNode*)
{
    SetMessage("not implemented");
    return 0;
}
