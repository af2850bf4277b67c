// Files of an archive format that the program reads and the browser build
// does not (7z, rar, bzip2 streams, ...), for the page to say so.
#pragma once
#include <string>

// Those met since the last call, one "PATH<tab>TAG" line each, TAG being
// the trail tag the program gives the format; the list is emptied.
std::string TakeUnreadArchives();
