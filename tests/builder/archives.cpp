#include "builder/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdexcept>

namespace {

Bytes Write(archive* a, const std::vector<Member>& members, bool raw)
{
    Bytes out(64 << 20);
    size_t used = 0;
    if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.Name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, la_int64_t(m.Data.size()));
        archive_entry_set_mtime(e, 1700000000, 0);
        if (archive_write_header(a, e) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a));
        if (!m.Data.empty())
            archive_write_data(a, m.Data.data(), m.Data.size());
        archive_entry_free(e);
        if (raw)
            break;
    }
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

} // namespace

Bytes MakeArchive(const std::string& format, const std::vector<Member>& members,
                  const std::string& passphrase)
{
    archive* a = archive_write_new();
    if (format == "zip")
        archive_write_set_format_zip(a);
    else if (format == "7z")
        archive_write_set_format_7zip(a);
    else if (format == "tar")
        archive_write_set_format_pax_restricted(a);
    else if (format == "tar.gz") {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    } else
        throw std::runtime_error("unknown archive format " + format);
    if (!passphrase.empty()) {
        archive_write_set_options(a, "zip:encryption=zipcrypt");
        archive_write_set_passphrase(a, passphrase.c_str());
    }
    return Write(a, members, false);
}

Bytes Compress(const std::string& filter, const Bytes& data)
{
    archive* a = archive_write_new();
    archive_write_set_format_raw(a);
    if (filter == "gz")
        archive_write_add_filter_gzip(a);
    else if (filter == "bz2")
        archive_write_add_filter_bzip2(a);
    else if (filter == "xz")
        archive_write_add_filter_xz(a);
    else
        throw std::runtime_error("unknown filter " + filter);
    return Write(a, {{"data", data}}, true);
}
