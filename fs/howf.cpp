#include "fs/howf.h"

// Not implemented yet: recognises no disk.
int CHowf::Mount(ADisk* disk)
{
    StartMount(disk);
    SetMessage("not implemented");
    return 0;
}

int CHowf::Extract(const char*, FsNode*)
{
    SetMessage("not implemented");
    return 0;
}
