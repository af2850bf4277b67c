/*
 * Builds archives in memory, either through libarchive's writer or byte by byte with zlib.
 * MakeArchive and Compress set up a writer with its format and filters, then hand it to Write,
 * which adds the members, closes the writer and frees it. AssembleZip goes its own way: it lays
 * down local headers and data while collecting directory entries aside, then appends the directory
 * and the end record.
 */
#include "builder/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <stdexcept>
#include <zlib.h>

namespace {

// Takes over a writer whose format, filters and options are already set, as libarchive accepts
// those only before the open. The writer is gone when this returns, so callers must not use it
// again.
Bytes Write(archive* a, const std::vector<Member>& members, bool raw)
{
    // libarchive fills this memory and can't grow it, so 64 MiB is the ceiling for an archive; the
    // unused tail is cut off at the end.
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
        // A fixed time keeps the clock out of the member's header.
        archive_entry_set_mtime(e, 1700000000, 0);
        if (archive_write_header(a, e) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a));
        if (!m.Data.empty())
            archive_write_data(a, m.Data.data(), m.Data.size());
        archive_entry_free(e);
        // The raw format has room for one entry only, so further members are ignored.
        if (raw)
            break;
    }
    // Closing writes what is still held back, such as a zip's directory or a compressor's tail, so
    // `used` is final only after it.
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
    // Has to come before Write opens the archive. The option is addressed to the zip writer by its
    // prefix.
    if (!passphrase.empty()) {
        archive_write_set_options(a, "zip:encryption=zipcrypt");
        archive_write_set_passphrase(a, passphrase.c_str());
    }
    return Write(a, members, false);
}

Bytes Compress(const std::string& filter, const Bytes& data)
{
    archive* a = archive_write_new();
    // The raw format adds no container, so the result is the filter's stream alone.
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

namespace {

// Appends the low n bytes of v, lowest first: 0x04034B50 with n = 4 gives 50 4B 03 04. Higher bits
// are dropped.
void Le(Bytes& out, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

Bytes RawDeflate(const Bytes& data)
{
    z_stream z{};
    // Negative window bits leave out zlib's header and checksum, which zip members don't have.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Sized by zlib's upper bound, so one deflate call with Z_FINISH can complete the stream.
    Bytes out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

Bytes AssembleZip(const std::vector<ZipPiece>& pieces, const ZipLayout& layout)
{
    Bytes out = layout.Before, central;
    std::vector<Bytes> entries;
    for (const ZipPiece& p : pieces) {
        const Bytes packed = p.Method == 8 ? RawDeflate(p.Data) : p.Data;
        uint32_t crc = uint32_t(crc32(0, p.Data.data(), uInt(p.Data.size())));
        if (p.BadCrc)
            crc ^= 1;
        const bool after = p.Flags & 8;
        const std::string& localName = p.LocalName.empty() ? p.Name : p.LocalName;
        // Offsets count from the start of `out`, so `Before` is included: with 10 bytes before,
        // the first header is at 10.
        const uint32_t local = uint32_t(out.size());
        Le(out, 0x04034B50, 4);
        Le(out, 20, 2);
        Le(out, p.Flags, 2);
        Le(out, p.Method, 2);
        Le(out, 0x5A4D6E00, 4); // a time and date
        Le(out, after ? 0 : crc, 4);
        Le(out, after ? 0 : uint32_t(packed.size()), 4);
        Le(out, after ? 0 : uint32_t(p.Data.size()), 4);
        Le(out, uint32_t(localName.size()), 2);
        Le(out, uint32_t(p.LocalExtra.size()), 2);
        out.insert(out.end(), localName.begin(), localName.end());
        out.insert(out.end(), p.LocalExtra.begin(), p.LocalExtra.end());
        out.insert(out.end(), packed.begin(), packed.end());
        if (after) {
            if (p.DescriptorSignature)
                Le(out, 0x08074B50, 4);
            Le(out, crc, 4);
            Le(out, uint32_t(packed.size()), 4);
            Le(out, uint32_t(p.Data.size()), 4);
        }
        Bytes e;
        Le(e, 0x02014B50, 4);
        // The high byte names the system, the low byte the version: System 3 gives 0x0314.
        Le(e, uint32_t(p.System) << 8 | 20, 2);
        Le(e, 20, 2);
        Le(e, p.Flags, 2);
        Le(e, p.Method, 2);
        Le(e, 0x5A4D6E00, 4);
        Le(e, crc, 4);
        Le(e, uint32_t(packed.size()), 4);
        Le(e, uint32_t(p.Data.size()), 4);
        Le(e, uint32_t(p.Name.size()), 2);
        Le(e, uint32_t(p.CentralExtra.size()), 2);
        Le(e, 0, 2); // comment
        Le(e, 0, 2); // disk
        Le(e, 0, 2); // internal attributes
        Le(e, p.Attributes, 4);
        Le(e, local, 4);
        e.insert(e.end(), p.Name.begin(), p.Name.end());
        e.insert(e.end(), p.CentralExtra.begin(), p.CentralExtra.end());
        entries.push_back(e);
    }
    // Only the directory's order changes; each entry still carries the offset of its own local
    // header.
    if (layout.CentralReversed)
        std::reverse(entries.begin(), entries.end());
    for (const Bytes& e : entries)
        central.insert(central.end(), e.begin(), e.end());
    const uint32_t dirAt = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Le(out, 0x06054B50, 4);
    Le(out, 0, 2);
    Le(out, 0, 2);
    Le(out, uint32_t(pieces.size()), 2);
    Le(out, uint32_t(pieces.size()), 2);
    Le(out, uint32_t(central.size()), 4);
    Le(out, dirAt, 4);
    Le(out, uint32_t(layout.Comment.size()), 2);
    out.insert(out.end(), layout.Comment.begin(), layout.Comment.end());
    return out;
}
