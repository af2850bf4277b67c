// The browser build compiles no DATs and has no XML reader: the collection
// tools it links only read reports and databases.
#include "tools/mkdb/mkdb.h"

bool ParseLogiqx(const std::string& path, const char*, size_t, const InputOptions&,
                 std::vector<DbEntry>&, InputStats&, std::string& error, const Progress&)
{
    error = path + ": XML DATs are not read in the browser";
    return false;
}
