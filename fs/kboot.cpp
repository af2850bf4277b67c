#include "fs/kboot.h"

// Not implemented yet: recognises no disk.
int CKBoot::Mount(ADisk* disk)
{
    StartMount(disk);
    SetMessage("not implemented");
    return 0;
}

int CKBoot::Extract(const char*, FsNode*)
{
    SetMessage("not implemented");
    return 0;
}
