// Archives made in code through libarchive's writer, for the archive tests.
#pragma once
#include "builder/builder.h"

#include <string>
#include <vector>

struct Member {
    std::string Name;
    Bytes Data;
};

// format: "zip", "7z", "tar", "tar.gz"; a passphrase encrypts zip members.
Bytes MakeArchive(const std::string& format, const std::vector<Member>& members,
                  const std::string& passphrase = "");

// A lone compressed stream: filter "gz", "bz2" or "xz".
Bytes Compress(const std::string& filter, const Bytes& data);
