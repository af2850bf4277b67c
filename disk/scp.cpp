#include "disk/scp.h"

// Not implemented yet: no file loads in this format.
int CScp::Load(const char* path, int, int)
{
    Path = path;
    SetMessage("not implemented");
    return 0;
}

int CScp::LoadFile(CGenFile&, const char* path, int, int)
{
    Path = path;
    SetMessage("not implemented");
    return 0;
}

int CScp::Save(const char*, int)
{
    SetMessage("not implemented");
    return 0;
}
