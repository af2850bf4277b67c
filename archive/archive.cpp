// Archive members through libarchive. A file is an archive only when one of
// the listed formats recognises it, or when a compression filter wraps it
// (a lone .gz, .bz2 or .xz stream); plain data is never taken for one.
#include "archive/archive.h"

#include "archive/archivesig.h"
#include "archive/members.h"
#include "archive/plainzip.h"
#include "file/file.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <locale.h>
#include <memory>
#include <unistd.h>

namespace {

// libarchive and the dozen libraries it brings cost every run about 2 ms
// to load, near what the database costs; most runs meet no archive. It is loaded
// the first time a file carries an archive's signature, and stays loaded.
// Without it no file is taken for an archive.
#define VORN_ARCHIVE_CALLS(X)                                                                      \
    X(archive_entry_filetype)                                                                      \
    X(archive_entry_is_encrypted)                                                                  \
    X(archive_entry_pathname)                                                                      \
    X(archive_entry_size)                                                                          \
    X(archive_entry_size_is_set)                                                                   \
    X(archive_filter_code)                                                                         \
    X(archive_filter_count)                                                                        \
    X(archive_format)                                                                              \
    X(archive_read_data)                                                                           \
    X(archive_read_free)                                                                           \
    X(archive_read_new)                                                                            \
    X(archive_read_next_header)                                                                    \
    X(archive_read_open_fd)                                                                        \
    X(archive_read_open_memory)                                                                    \
    X(archive_read_support_filter_all)                                                             \
    X(archive_read_support_format_7zip)                                                            \
    X(archive_read_support_format_cab)                                                             \
    X(archive_read_support_format_cpio)                                                            \
    X(archive_read_support_format_gnutar)                                                          \
    X(archive_read_support_format_iso9660)                                                         \
    X(archive_read_support_format_lha)                                                             \
    X(archive_read_support_format_rar)                                                             \
    X(archive_read_support_format_rar5)                                                            \
    X(archive_read_support_format_raw)                                                             \
    X(archive_read_support_format_tar)                                                             \
    X(archive_read_support_format_zip)

struct ArchiveCalls {
#define VORN_ARCHIVE_MEMBER(name) decltype(&::name) name = nullptr;
    VORN_ARCHIVE_CALLS(VORN_ARCHIVE_MEMBER)
#undef VORN_ARCHIVE_MEMBER
    bool Loaded = false;
};

ArchiveCalls LoadArchiveCalls()
{
    ArchiveCalls calls;
    void* library = dlopen(VORN_LIBARCHIVE, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return calls;
#define VORN_ARCHIVE_FIND(name)                                                                    \
    calls.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                       \
    if (!calls.name)                                                                               \
        return ArchiveCalls();
    VORN_ARCHIVE_CALLS(VORN_ARCHIVE_FIND)
#undef VORN_ARCHIVE_FIND
    calls.Loaded = true;
    return calls;
}

const ArchiveCalls& Calls()
{
    static const ArchiveCalls calls = LoadArchiveCalls();
    return calls;
}
#undef VORN_ARCHIVE_CALLS

const char* FilterTag(int code)
{
    switch (code) {
    case ARCHIVE_FILTER_GZIP:
        return "gz";
    case ARCHIVE_FILTER_BZIP2:
        return "bz2";
    case ARCHIVE_FILTER_XZ:
        return "xz";
    case ARCHIVE_FILTER_LZMA:
        return "lzma";
    case ARCHIVE_FILTER_ZSTD:
        return "zst";
    case ARCHIVE_FILTER_LZIP:
        return "lz";
    case ARCHIVE_FILTER_COMPRESS:
        return "Z";
    default:
        return nullptr;
    }
}

const char* FormatTag(int format)
{
    switch (format & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
        return "zip";
    case ARCHIVE_FORMAT_7ZIP:
        return "7z";
    case ARCHIVE_FORMAT_TAR:
        return "tar";
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
        return "rar";
    case ARCHIVE_FORMAT_CAB:
        return "cab";
    case ARCHIVE_FORMAT_LHA:
        return "lha";
    case ARCHIVE_FORMAT_CPIO:
        return "cpio";
    case ARCHIVE_FORMAT_ISO9660:
        return "iso";
    default:
        return "arc";
    }
}

// The outermost compression filter, if any.
const char* CompressionTag(archive* a)
{
    int n = Calls().archive_filter_count(a);
    for (int i = n - 1; i >= 0; i--)
        if (const char* tag = FilterTag(Calls().archive_filter_code(a, i)))
            return tag;
    return nullptr;
}

// A host file is opened as every host file is (CFile): without waiting,
// and kept only while it is still a regular file. It may have become a FIFO
// since it was identified, and an open that waits for a writer never ends.
struct Reader {
    archive* A = nullptr;
    // The host file A reads, when it reads one; closed after A, and handed
    // over with it.
    std::unique_ptr<CFile> File;
    ~Reader()
    {
        if (A)
            Calls().archive_read_free(A);
    }
};

bool Open(Reader& r, bool raw, const std::string& hostPath, const uint8_t* data, int64_t length)
{
    if (!Calls().Loaded)
        return false;
    r.A = Calls().archive_read_new();
    if (!r.A)
        return false;
    Calls().archive_read_support_filter_all(r.A);
    if (raw) {
        Calls().archive_read_support_format_raw(r.A);
    } else {
        Calls().archive_read_support_format_zip(r.A);
        Calls().archive_read_support_format_7zip(r.A);
        Calls().archive_read_support_format_tar(r.A);
        Calls().archive_read_support_format_gnutar(r.A);
        Calls().archive_read_support_format_rar(r.A);
        Calls().archive_read_support_format_rar5(r.A);
        Calls().archive_read_support_format_cab(r.A);
        Calls().archive_read_support_format_lha(r.A);
        Calls().archive_read_support_format_cpio(r.A);
        Calls().archive_read_support_format_iso9660(r.A);
    }
    if (data)
        return Calls().archive_read_open_memory(r.A, data, size_t(length)) == ARCHIVE_OK;
    r.File.reset(new CFile);
    return r.File->Open(hostPath.c_str()) &&
           Calls().archive_read_open_fd(r.A, r.File->Handle, 65536) == ARCHIVE_OK;
}

bool HasSignature(const uint8_t* p, size_t n) { return ArchiveSignature(p, n) != nullptr; }

} // namespace

bool MayBeArchive(const uint8_t* head, size_t length) { return HasSignature(head, length); }

namespace {

bool LooksLikeArchive(const std::string& hostPath, const uint8_t* data, int64_t length)
{
    if (data)
        return HasSignature(data, size_t(length));
    uint8_t head[32774];
    CFile file;
    if (!file.Open(hostPath.c_str()))
        return false;
    const ssize_t n = ::pread(file.Handle, head, sizeof head, 0);
    return n > 0 && HasSignature(head, size_t(n));
}

// Unpacks the current member into `out`, which says why when it must be
// left out (too large, unreadable).
void ExtractMember(archive* a, MemberOut& out)
{
    char buf[65536];
    for (;;) {
        la_ssize_t n = Calls().archive_read_data(a, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            out.Why = "damaged data";
            break;
        }
        if (!out.Put(buf, n))
            break;
    }
}

// libarchive gives a member's name in the character set of the thread's
// locale and refuses one it cannot convert to it: in the "C" locale a
// program runs in, a zip member's UTF-8 name (or a 7z's UTF-16 one) that is
// not plain ASCII ended the walk of the archive at that member, without a
// word. Its calls run under a UTF-8 locale of the calling thread's own,
// which leaves a name of any other bytes as it is; where the system has
// none, as before.
class Utf8Names {
public:
    Utf8Names()
    {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (utf8)
            Was = uselocale(utf8);
    }
    ~Utf8Names()
    {
        if (Was)
            uselocale(Was);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t Was = locale_t(0);
};

} // namespace

int ReadArchive(MemberVisitor& visitor, const std::string& trail, const std::string& displayPath,
                const std::string& hostPath, const uint8_t* data, int64_t length, int depth)
{
    if (ArchiveDepthReached(trail) || !LooksLikeArchive(hostPath, data, length))
        return 0;
    if (ReadPlainZip(visitor, trail, displayPath, data, length, depth))
        return 1;
    const Utf8Names names;
    Reader r;
    bool stream = false;
    archive_entry* entry = nullptr;
    if (!Open(r, false, hostPath, data, length) ||
        Calls().archive_read_next_header(r.A, &entry) != ARCHIVE_OK) {
        Reader raw;
        if (!Open(raw, true, hostPath, data, length) || !CompressionTag(raw.A))
            return 0;
        std::swap(r.A, raw.A);
        std::swap(r.File, raw.File);
        if (Calls().archive_read_next_header(r.A, &entry) != ARCHIVE_OK)
            return 0;
        stream = true;
    }
    const char* compression = CompressionTag(r.A);
    const std::string tag = compression ? compression : FormatTag(Calls().archive_format(r.A));
    const std::string memberTrail = trail + "/" + tag;
    int64_t total = 0;
    int members = 0;
    do {
        if (++members > kMaxArchiveMembers)
            break;
        if (!stream && Calls().archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const char* entryName = Calls().archive_entry_pathname(entry);
        const int64_t size = Calls().archive_entry_size_is_set(entry)
                                 ? int64_t(Calls().archive_entry_size(entry))
                                 : -1;
        if (!UnpackMember(visitor, memberTrail, displayPath,
                          stream ? StreamMemberName(displayPath) : (entryName ? entryName : ""),
                          Calls().archive_entry_is_encrypted(entry), size > kMaxMemberSize, size,
                          total, depth, [&](MemberOut& out) { ExtractMember(r.A, out); }))
            break;
    } while (Calls().archive_read_next_header(r.A, &entry) == ARCHIVE_OK);
    return 1;
}
