/*
 * Builds archives, compressed streams and hand-laid zip and deflate data in memory, and reads zips
 * and deflate streams back through libarchive and libdeflate for comparison. MakeArchive and
 * Compress set the format and filters on a libarchive writer, then hand it to the shared Write,
 * which opens it and adds the members. AssembleZip does without libarchive: it appends local
 * headers and data to one buffer while collecting directory entries, then adds the directory and
 * its end record. DeflateBits sends its output through Put bit by bit; Dynamic must come before
 * Symbol and Distance, which use the code tables it stores.
 */
#include "builder/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <libdeflate.h>
#include <stdexcept>
#include <zlib.h>

namespace {

// Expects `a` with its format, filters and options set but not yet opened. With `raw`, just the
// first member is written, as the raw format holds a single body.
Bytes Write(archive* a, const std::vector<Member>& members, bool raw)
{
    // The buffer has a fixed size of 64 MiB, which the finished archive has to fit; it is cut to
    // length at the end.
    Bytes out(64 << 20);
    size_t used = 0;
    if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const Member& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.Name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be known before the header goes out, since formats such as tar store it
        // ahead of the data.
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
    // Closing flushes the filters and writes the trailers, so `used` is final only after this.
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
        // Format and filter are set apart: the tar stream is made first and then passes through
        // gzip.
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
    // The name "data" merely satisfies the entry; the raw format writes the body alone.
    return Write(a, {{"data", data}}, true);
}

namespace {

// Appends the low `n` bytes of `v`, lowest first, with `n` at most 4: 0x04034B50 in 4 bytes
// becomes 50 4B 03 04.
void Le(Bytes& out, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

Bytes RawDeflate(const Bytes& data)
{
    z_stream z{};
    // Negative window bits make zlib leave out its header and checksum, as zip members need.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case lets a single deflate call with Z_FINISH complete the stream.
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

// `limit` is the room offered, not the size expected: a longer result is refused. On failure `out`
// is left empty.
bool LibdeflateInflate(const Bytes& stream, Bytes& out, size_t limit)
{
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    out.assign(limit, 0);
    size_t taken = 0, made = 0;
    const bool ok = d &&
                    libdeflate_deflate_decompress_ex(d, stream.data(), stream.size(), out.data(), out.size(),
                                                     &taken, &made) == LIBDEFLATE_SUCCESS &&
                    taken == stream.size();
    libdeflate_free_decompressor(d);
    out.resize(ok ? made : 0);
    return ok;
}

bool LibarchiveZipListing(const Bytes& zip, ZipListing& out)
{
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    bool ok = archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK;
    archive_entry* entry = nullptr;
    int rc = ARCHIVE_OK;
    // A mere warning on a header ends the loop too, and the result is then false because `rc` is
    // not ARCHIVE_EOF.
    while (ok && (rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        Bytes data;
        uint8_t buf[8192];
        la_ssize_t n;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
            data.insert(data.end(), buf, buf + n);
        // Zero is the end of the member's data, a negative count an error, which stops the outer
        // loop.
        ok = n == 0;
        const char* name = archive_entry_pathname(entry);
        out.emplace_back(name ? name : "", data);
    }
    archive_read_free(a);
    return ok && rc == ARCHIVE_EOF;
}

Bytes AssembleZip(const std::vector<ZipPiece>& pieces, const ZipLayout& layout)
{
    Bytes out = layout.Before, central;
    std::vector<Bytes> entries;
    for (const ZipPiece& p : pieces) {
        // Bytes given in Packed win over Method, but the CRC and the unpacked size still come from
        // Data.
        const Bytes packed = !p.Packed.empty() ? p.Packed : p.Method == 8 ? RawDeflate(p.Data) : p.Data;
        uint32_t crc = uint32_t(crc32(0, p.Data.data(), uInt(p.Data.size())));
        // The altered value goes into the directory as well as the local header or descriptor, so
        // they agree with each other and not with the data.
        if (p.BadCrc)
            crc ^= 1;
        const bool after = p.Flags & 8;
        const std::string& localName = p.LocalName.empty() ? p.Name : p.LocalName;
        // Offsets count from the start of the output, Before included: with 10 bytes before, the
        // first member is at 10.
        const uint32_t local = uint32_t(out.size());
        Le(out, 0x04034B50, 4);
        Le(out, 20, 2);
        Le(out, p.Flags, 2);
        Le(out, p.Method, 2);
        Le(out, 0x5A4D6E00, 4); // a time and date
        // With bit 3 set the local header holds zeros, and the true values follow the data; the
        // directory entry has them either way.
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
        // The system goes in the high byte: 3 gives 0x0314.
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
    // Each entry carries its own local offset, so reordering the directory leaves it pointing at
    // the right members.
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

// Used is 0 when a new byte must be started. Put(1, 1) then Put(2, 2) on an empty stream gives the
// bits 1, 0, 1 from the bottom up, the byte 0x05.
void DeflateBits::Put(uint32_t value, int count)
{
    for (int i = 0; i < count; i++) {
        if (Used == 0)
            Out.push_back(0);
        if ((value >> i) & 1)
            Out.back() = uint8_t(Out.back() | (1 << Used));
        Used = (Used + 1) % 8;
    }
}

// Huffman codewords go highest bit first, unlike the numbers Put sends, hence one Put for each
// bit.
void DeflateBits::Code(uint32_t code, int length)
{
    for (int i = length - 1; i >= 0; i--)
        Put((code >> i) & 1, 1);
}

// Sends the codeword alone; the caller writes the block's header bits with Put. Symbol 255 becomes
// 0x1FF in 9 bits, and 256, the end of block, seven zero bits.
void DeflateBits::Fixed(int symbol)
{
    if (symbol < 144)
        Code(0x30 + uint32_t(symbol), 8);
    else if (symbol < 256)
        Code(0x190 + uint32_t(symbol - 144), 9);
    else if (symbol < 280)
        Code(uint32_t(symbol - 256), 7);
    else
        Code(0xC0 + uint32_t(symbol - 280), 8);
}

// Gives codes in order of length, then of symbol; lengths must be below 16. Lengths 2, 1, 3, 3
// give the codes 10, 0, 110, 111. Whether the lengths form a complete code is not checked.
std::vector<uint32_t> DeflateBits::Canonical(const std::vector<uint8_t>& lengths)
{
    uint32_t count[16] = {}, next[16] = {};
    for (uint8_t l : lengths)
        count[l]++;
    // Symbols of length 0 have no code; counting them would shift the first code of every length.
    count[0] = 0;
    for (int len = 1; len < 16; len++)
        next[len] = (next[len - 1] + count[len - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); s++)
        if (lengths[s])
            codes[s] = next[lengths[s]]++;
    return codes;
}

void DeflateBits::Dynamic(bool final, const std::vector<uint8_t>& lengths,
                          const std::vector<uint8_t>& distances)
{
    Put(final ? 1 : 0, 1);
    Put(2, 2);
    Put(uint32_t(lengths.size() - 257), 5);
    Put(uint32_t(distances.size() - 1), 5);
    Put(19 - 4, 4);
    // Code lengths 0-15 four bits each, 16-18 unused: in the order sent,
    // 16, 17, 18, then 0, 8, 7, 9, ...
    for (int i = 0; i < 19; i++)
        Put(i < 3 ? 0 : 4, 3);
    // Sixteen codewords of four bits make the codeword of each length the length itself: 9 goes
    // out as 1001.
    for (uint8_t l : lengths)
        Code(l, 4);
    for (uint8_t l : distances)
        Code(l, 4);
    // Kept for Symbol and Distance until the next Dynamic replaces them.
    LengthSizes = lengths;
    DistanceSizes = distances;
    LengthCodes = Canonical(lengths);
    DistanceCodes = Canonical(distances);
}

// `symbol` must lie within the lengths given to Dynamic; one of length 0 writes nothing.
void DeflateBits::Symbol(int symbol)
{
    Code(LengthCodes[size_t(symbol)], LengthSizes[size_t(symbol)]);
}

void DeflateBits::Distance(int symbol)
{
    Code(DistanceCodes[size_t(symbol)], DistanceSizes[size_t(symbol)]);
}
