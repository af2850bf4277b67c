#include "disk/xfd.h"

// Not implemented yet: no file loads in this format.
int CXfd::Load(const char* path, int, int)
{
    Path = path;
    SetMessage("not implemented");
    return 0;
}

int CXfd::LoadFile(CGenFile&, const char* path, int, int)
{
    Path = path;
    SetMessage("not implemented");
    return 0;
}

int CXfd::Save(const char*, int)
{
    SetMessage("not implemented");
    return 0;
}
