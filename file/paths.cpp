/*
 * Classifies host paths through stat and joins or splits them purely as text, so a joined path
 * need not exist.
 */
#include "file/paths.h"

#include <sys/stat.h>

PathKind KindOfMode(mode_t mode)
{
    return S_ISDIR(mode) ? PathKind::Folder : S_ISREG(mode) ? PathKind::File : PathKind::Other;
}

PathKind KindOf(const std::string& hostPath)
{
    struct stat st;
    // Any stat failure counts as Missing, a folder that denies access included.
    return stat(hostPath.c_str(), &st) == 0 ? KindOfMode(st.st_mode) : PathKind::Missing;
}

std::string& AppendEntryPath(std::string& out, const std::string& folder, const char* name)
{
    out.assign(folder);
    if (folder != "/")
        out += '/';
    return out.append(name);
}

std::string LastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // "/a/b" gives "b"; "/a/" gives an empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string EntryPath(const std::string& folder, const std::string& name)
{
    std::string path;
    return AppendEntryPath(path, folder, name.c_str());
}
