// Archive members through libarchive. A file is an archive only when one of
// the listed formats recognises it, or when a compression filter wraps it
// (a lone .gz, .bz2 or .xz stream); plain data is never taken for one.
#include "engine/archive.h"

#include "engine/members.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Null stands for a filter not listed here, plain data among them: CompressionTag passes over it,
// and a raw stream without a listed one is refused.
const char* FilterTag(int code)
{
    switch (code) {
    case ARCHIVE_FILTER_GZIP: return "gz";
    case ARCHIVE_FILTER_BZIP2: return "bz2";
    case ARCHIVE_FILTER_XZ: return "xz";
    case ARCHIVE_FILTER_LZMA: return "lzma";
    case ARCHIVE_FILTER_ZSTD: return "zst";
    case ARCHIVE_FILTER_LZIP: return "lz";
    case ARCHIVE_FILTER_COMPRESS: return "Z";
    default: return nullptr;
    }
}

const char* FormatTag(int format)
{
    // The mask drops the variant bits, so ustar, pax and GNU archives all come out as "tar"; the
    // newer RAR has a base code of its own.
    switch (format & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP: return "zip";
    case ARCHIVE_FORMAT_7ZIP: return "7z";
    case ARCHIVE_FORMAT_TAR: return "tar";
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5: return "rar";
    case ARCHIVE_FORMAT_CAB: return "cab";
    case ARCHIVE_FORMAT_LHA: return "lha";
    case ARCHIVE_FORMAT_CPIO: return "cpio";
    case ARCHIVE_FORMAT_ISO9660: return "iso";
    default: return "arc";
    }
}

// The outermost compression filter, if any.
const char* CompressionTag(archive* a)
{
    int n = archive_filter_count(a);
    // libarchive numbers the filters from the format outwards, so the walk runs down from the
    // last. A lone .gz counts two: index 1 is the plain file and has no tag, index 0 gives "gz".
    for (int i = n - 1; i >= 0; i--)
        if (const char* tag = FilterTag(archive_filter_code(a, i)))
            return tag;
    return nullptr;
}

// Owns the libarchive handle, so each early return in IdentifyArchive frees it.
struct Reader {
    archive* A = nullptr;
    ~Reader()
    {
        if (A)
            archive_read_free(A);
    }
};

// The raw format accepts any bytes, so it is enabled alone and the caller must check for a
// compression filter itself. Bytes in `data` are read in place and must outlive the reader; with
// null the host file is read in 64 KB blocks. After a failure the handle stays in `r`, which frees
// it.
bool Open(Reader& r, bool raw, const std::string& hostPath, const uint8_t* data, int64_t length)
{
    r.A = archive_read_new();
    if (!r.A)
        return false;
    archive_read_support_filter_all(r.A);
    if (raw) {
        archive_read_support_format_raw(r.A);
    } else {
        archive_read_support_format_zip(r.A);
        archive_read_support_format_7zip(r.A);
        archive_read_support_format_tar(r.A);
        archive_read_support_format_gnutar(r.A);
        archive_read_support_format_rar(r.A);
        archive_read_support_format_rar5(r.A);
        archive_read_support_format_cab(r.A);
        archive_read_support_format_lha(r.A);
        archive_read_support_format_cpio(r.A);
        archive_read_support_format_iso9660(r.A);
    }
    int rc = data ? archive_read_open_memory(r.A, data, size_t(length))
                  : archive_read_open_filename(r.A, hostPath.c_str(), 65536);
    return rc == ARCHIVE_OK;
}

// The signatures of the formats and filters read. Only a file that carries
// one is handed to the archive reader, which is far slower to say no.
bool HasSignature(const uint8_t* p, size_t n)
{
    // The length is tested first, so a short file fails a far signature instead of being read past
    // its end.
    auto at = [&](size_t offset, const char* magic, size_t len) {
        return n >= offset + len && std::memcmp(p + offset, magic, len) == 0;
    };
    return at(0, "PK\x03\x04", 4) || at(0, "PK\x05\x06", 4) || at(0, "PK\x07\x08", 4) ||
           at(0, "7z\xBC\xAF\x27\x1C", 6) || at(257, "ustar", 5) || at(0, "Rar!\x1A\x07", 6) ||
           at(0, "MSCF", 4) || at(2, "-lh", 3) || at(2, "-lz", 3) || at(0, "07070", 5) ||
           at(0, "\xC7\x71", 2) || at(0, "\x71\xC7", 2) || at(32769, "CD001", 5) ||
           at(0, "\x1F\x8B", 2) || at(0, "BZh", 3) || at(0, "\xFD" "7zXZ\x00", 6) ||
           at(0, "\x5D\x00\x00", 3) || at(0, "\x28\xB5\x2F\xFD", 4) || at(0, "LZIP", 4) ||
           at(0, "\x1F\x9D", 2);
}

} // namespace

bool MayBeArchive(const uint8_t* head, size_t length) { return HasSignature(head, length); }

namespace {

bool LooksLikeArchive(const std::string& hostPath, const uint8_t* data, int64_t length)
{
    if (data)
        return HasSignature(data, size_t(length));
    // Just long enough for the farthest signature: "CD001" at 32769 ends at 32769 + 5 = 32774.
    uint8_t head[32774];
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shorter file gives a smaller count, which bounds each comparison; an error or an empty
    // file is no archive.
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return n > 0 && HasSignature(head, size_t(n));
}

// Writes the current member to `path`. Returns false when it must be left
// out (too large, unreadable); `total` counts what the archive has written.
bool ExtractMember(archive* a, const std::string& path, int64_t& total, const char*& why)
{
    MemberOut out(total);
    if (out.Open(path)) {
        char buf[65536];
        for (;;) {
            la_ssize_t n = archive_read_data(a, buf, sizeof buf);
            if (n == 0)
                break;
            // Bytes already written don't save the member: a read error halfway marks it as
            // damaged.
            if (n < 0) {
                out.Why = "damaged data";
                break;
            }
            if (!out.Put(buf, n))
                break;
        }
    }
    // Reached also when the output never opened or the copy broke off; the result of Close
    // decides, and the reason is taken after it.
    bool ok = out.Close();
    why = out.Why;
    return ok;
}

} // namespace

// Returns 0 when the file is no archive and 1 once a first header was read, whatever becomes of
// the members.
int IdentifyArchive(RunContext& ctx, int mask, const std::string& trail,
                    const std::string& displayPath, const std::string& hostPath,
                    const uint8_t* data, int64_t length, int depth)
{
    // Members lie one level deeper, hence depth + 1. The signature test comes last, as it may have
    // to open the host file.
    if (ArchiveDepthReached(trail) || depth + 1 > kMaxDepth ||
        !LooksLikeArchive(hostPath, data, length))
        return 0;
    Reader r;
    bool stream = false;
    archive_entry* entry = nullptr;
    if (!Open(r, false, hostPath, data, length) ||
        archive_read_next_header(r.A, &entry) != ARCHIVE_OK) {
        // The second try needs a fresh handle, as formats are settled when a handle is opened and
        // read. Its filters are known once it is open, so plain data is turned away before any
        // header is read.
        Reader raw;
        if (!Open(raw, true, hostPath, data, length) || !CompressionTag(raw.A))
            return 0;
        // The raw handle moves into `r`, which lives to the end of the function; the failed one is
        // freed with `raw` at the end of this block.
        std::swap(r.A, raw.A);
        if (archive_read_next_header(r.A, &entry) != ARCHIVE_OK)
            return 0;
        stream = true;
    }
    // Compression wins over the format: a tar inside gzip adds "/gz" to the trail, a zip adds
    // "/zip". The format is known only now, after the first header.
    const char* compression = CompressionTag(r.A);
    const std::string tag = compression ? compression : FormatTag(archive_format(r.A));
    const std::string memberTrail = trail + "/" + tag;
    // One sum for the whole archive, passed by reference through each member, so many small
    // members count together.
    int64_t total = 0;
    int members = 0;
    do {
        // Counted before the type test, so folders and links use up the limit too.
        if (++members > kMaxArchiveMembers)
            break;
        // In a do loop `continue` goes to the condition, which reads the next header. A stream's
        // entry is taken whatever its type.
        if (!stream && archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const char* entryName = archive_entry_pathname(entry);
        // A header may leave the size out; such a member passes here, and its length shows only as
        // its bytes are written.
        const bool tooLarge =
            archive_entry_size_is_set(entry) && archive_entry_size(entry) > kMaxMemberSize;
        if (!IdentifyMember(ctx, mask, memberTrail, displayPath,
                            stream ? StreamMemberName(displayPath) : (entryName ? entryName : ""),
                            archive_entry_is_encrypted(entry), tooLarge, total, depth,
                            [&](const std::string& temp, const char*& why) {
                                // Reads from the handle's current entry, so it has to run before
                                // the loop asks for the next header.
                                return ExtractMember(r.A, temp, total, why);
                            }))
            break;
    } while (archive_read_next_header(r.A, &entry) == ARCHIVE_OK);
    return 1;
}
