#include "disk/dcm.h"

// Not implemented yet: no file loads in this format.
int CDcm::Load(const char* path, int, int)
{
    Path = path;
    SetMessage("not implemented");
    return 0;
}

int CDcm::LoadFile(CGenFile&, const char* path, int, int)
{
    Path = path;
    SetMessage("not implemented");
    return 0;
}

int CDcm::Save(const char*, int)
{
    SetMessage("not implemented");
    return 0;
}
