#include "fs/jonw.h"

// Not implemented yet: recognises no disk.
int CJonw::Mount(ADisk* disk)
{
    StartMount(disk);
    SetMessage("not implemented");
    return 0;
}

int CJonw::Extract(const char*, FsNode*)
{
    SetMessage("not implemented");
    return 0;
}
