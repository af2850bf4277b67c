#include "disk/atr.h"

// Not implemented yet: no file loads in this format.
int CAtr::Load(const char* path, int, int)
{
    Path = path;
    SetMessage("not implemented");
    return 0;
}

int CAtr::LoadFile(CGenFile&, const char* path, int, int)
{
    Path = path;
    SetMessage("not implemented");
    return 0;
}

int CAtr::Save(const char*, int)
{
    SetMessage("not implemented");
    return 0;
}
