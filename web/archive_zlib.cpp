// Archive members in the browser build, which has zlib but not libarchive:
// zip archives (stored and deflated members), tar archives (web/tar.h),
// plain or in a gzip stream, and lone gzip streams, read as libarchive
// reads them for the program, so that both name the same members in the
// same order with the same trails:
//   - a zip is read through its central directory, members in the order of
//     their local headers; without a central directory the local headers
//     are walked from the front;
//   - directories, links and other non-regular members are passed over,
//     encrypted ones and those of more than 64 MiB are left out with a note;
//   - a member whose data fails its check value is damaged and left out;
//   - a gzip stream may be several members one after another; when what it
//     holds is a tar archive, the tar's members are the stream's.
// Other formats are not archives here: a file that carries the signature of
// one the program reads is listed for the page (web/unread.h).
#include "archive/archive.h"

#include "archive/archivesig.h"
#include "archive/members.h"
#include "archive/zipfields.h"
#include "web/tar.h"
#include "web/unread.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// The bytes of the file: in memory, or read from the host file as needed.
class Source {
public:
    Source(const std::string& hostPath, const uint8_t* data, int64_t length)
        : Data(data), Length(length)
    {
        if (!data) {
            Fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            Length = Fd >= 0 && fstat(Fd, &st) == 0 ? int64_t(st.st_size) : 0;
        }
    }
    ~Source()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    int64_t Size() const { return Length; }
    // Reads up to n bytes at `offset`; how many were read.
    int64_t Read(int64_t offset, void* to, int64_t n) const
    {
        if (offset < 0 || offset >= Length || n <= 0)
            return 0;
        if (n > Length - offset)
            n = Length - offset;
        if (Data) {
            std::memcpy(to, Data + offset, size_t(n));
            return n;
        }
        int64_t got = 0;
        while (got < n) {
            ssize_t r = ::pread(Fd, static_cast<uint8_t*>(to) + got, size_t(n - got), off_t(offset + got));
            if (r <= 0)
                break;
            got += r;
        }
        return got;
    }
    bool ReadAll(int64_t offset, void* to, int64_t n) const { return Read(offset, to, n) == n; }

private:
    const uint8_t* Data;
    int64_t Length;
    int Fd = -1;
};

uint64_t Le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

bool At(const uint8_t* p, size_t n, size_t offset, const char* magic, size_t len)
{
    return n >= offset + len && std::memcmp(p + offset, magic, len) == 0;
}

bool ZipSignature(const uint8_t* p, size_t n)
{
    return At(p, n, 0, "PK\x03\x04", 4) || At(p, n, 0, "PK\x05\x06", 4) ||
           At(p, n, 0, "PK\x07\x08", 4);
}

// A gzip member header: the magic, deflate, and no reserved flag bits.
bool GzipSignature(const uint8_t* p, size_t n)
{
    return n >= 10 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 8 && (p[3] & 0xE0) == 0;
}

constexpr int64_t kChunk = 64 << 10;

struct ZipMember {
    std::string Name;
    uint16_t Flags = 0, Method = 0;
    uint32_t Crc = 0;
    uint64_t Packed = 0, Size = 0, Local = 0;
    bool Regular = true;
    bool Known = false; // sizes known before the data (not a streamed entry)
};

// Zip64 sizes and offset in an extra field replace the fields that hold
// all ones, in this order.
void ApplyZip64(const uint8_t* extra, size_t n, ZipMember& m, bool size32, bool packed32,
                bool local32)
{
    for (size_t i = 0; i + 4 <= n;) {
        uint16_t id = le16(extra + i), len = le16(extra + i + 2);
        const uint8_t* v = extra + i + 4;
        if (i + 4 + len > n)
            return;
        if (id == 1) {
            size_t k = 0;
            auto take = [&](uint64_t& field) {
                if (k + 8 <= len) {
                    field = Le64(v + k);
                    k += 8;
                }
            };
            if (size32)
                take(m.Size);
            if (packed32)
                take(m.Packed);
            if (local32)
                take(m.Local);
            return;
        }
        i += 4 + len;
    }
}

// The members listed in the central directory, by local header offset.
bool ReadCentral(const Source& src, std::vector<ZipMember>& members)
{
    const int64_t size = src.Size();
    const int64_t tail = std::min<int64_t>(size, 22 + 65535);
    std::vector<uint8_t> end(static_cast<size_t>(tail > 0 ? tail : 0));
    if (tail < 22 || !src.ReadAll(size - tail, end.data(), tail))
        return false;
    int64_t e = -1;
    for (int64_t i = tail - 22; i >= 0; i--)
        if (le32(&end[size_t(i)]) == kZipEndSignature) {
            e = i;
            break;
        }
    if (e < 0)
        return false;
    const uint8_t* eocd = &end[size_t(e)];
    uint64_t count = le16(eocd + 10), dirSize = le32(eocd + 12), dirOffset = le32(eocd + 16);
    // A zip64 end record, found through its locator just before.
    int64_t eocdAt = size - tail + e;
    if ((count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) && eocdAt >= 20) {
        uint8_t loc[20], rec[56];
        if (src.ReadAll(eocdAt - 20, loc, 20) && le32(loc) == kZip64LocatorSignature &&
            src.ReadAll(int64_t(Le64(loc + 8)), rec, 56) && le32(rec) == 0x06064B50) {
            count = Le64(rec + 32);
            dirSize = Le64(rec + 40);
            dirOffset = Le64(rec + 48);
        }
    }
    if (dirOffset > uint64_t(size) || dirSize > uint64_t(size) - dirOffset ||
        count > uint64_t(kMaxArchiveMembers) * 4)
        return false;
    std::vector<uint8_t> dir(static_cast<size_t>(dirSize));
    if (!src.ReadAll(int64_t(dirOffset), dir.data(), int64_t(dirSize)))
        return false;
    for (size_t i = 0; members.size() < count && i + 46 <= dir.size();) {
        const uint8_t* h = &dir[i];
        const ZipFields f = ZipCentralFields(h);
        if (f.Signature != kZipCentralSignature)
            break;
        size_t nameLen = f.NameLength, extraLen = f.ExtraLength, commentLen = f.CommentLength;
        if (i + 46 + nameLen + extraLen + commentLen > dir.size())
            break;
        ZipMember m;
        m.Flags = f.Flags;
        m.Method = f.Method;
        m.Crc = f.Crc;
        m.Packed = f.Packed;
        m.Size = f.Size;
        m.Local = f.Local;
        m.Known = true;
        ApplyZip64(h + 46 + nameLen, extraLen, m, m.Size == 0xFFFFFFFF, m.Packed == 0xFFFFFFFF,
                   m.Local == 0xFFFFFFFF);
        const uint32_t attributes = f.Attributes;
        const bool unixMade = f.System == 3;
        uint32_t type = unixMade ? (attributes >> 16) & S_IFMT : (attributes & 0x10) ? S_IFDIR : 0;
        std::string name(reinterpret_cast<const char*>(h + 46), nameLen);
        if (!name.empty() && name.back() == '/')
            type = S_IFDIR;
        m.Regular = type == 0 || type == S_IFREG;
        m.Name = name;
        members.push_back(m);
        i += 46 + nameLen + extraLen + commentLen;
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const ZipMember& a, const ZipMember& b) { return a.Local < b.Local; });
    return !members.empty();
}

// The local header at m.Local: where the data begins, and the name it gives.
bool ReadLocal(const Source& src, ZipMember& m, int64_t& dataAt)
{
    uint8_t h[30];
    if (!src.ReadAll(int64_t(m.Local), h, 30))
        return false;
    const ZipFields f = ZipLocalFields(h);
    if (f.Signature != kZipLocalSignature)
        return false;
    size_t nameLen = f.NameLength, extraLen = f.ExtraLength;
    std::string name(nameLen, '\0');
    if (!src.ReadAll(int64_t(m.Local) + 30, &name[0], int64_t(nameLen)))
        return false;
    if (!name.empty())
        m.Name = name;
    dataAt = int64_t(m.Local) + 30 + int64_t(nameLen) + int64_t(extraLen);
    return true;
}

// Inflates (raw deflate, or a gzip member when `gzip`) from `at`, reading
// no further than `limit`, handing out what it makes until the stream ends
// or `out` (given null when only the end is wanted) refuses it; `at` moves
// past what the stream took. True when the stream ended whole.
bool Inflate(const Source& src, int64_t& at, int64_t limit, bool gzip, MemberOut* out,
             uint32_t* crc)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, gzip ? 16 + MAX_WBITS : -MAX_WBITS) != Z_OK)
        return false;
    std::vector<uint8_t> in(static_cast<size_t>(kChunk)), buf(static_cast<size_t>(kChunk));
    uint32_t check = uint32_t(crc32(0, nullptr, 0));
    int rc = Z_OK;
    bool ok = true;
    while (rc != Z_STREAM_END && ok) {
        if (z.avail_in == 0) {
            int64_t n = src.Read(at, in.data(), std::min<int64_t>(kChunk, limit - at));
            if (n <= 0)
                break;
            at += n;
            z.next_in = in.data();
            z.avail_in = uInt(n);
        }
        z.next_out = buf.data();
        z.avail_out = uInt(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const int64_t made = int64_t(buf.size() - z.avail_out);
        check = uint32_t(crc32(check, buf.data(), uInt(made)));
        ok = !out || out->Put(buf.data(), made);
    }
    at -= z.avail_in; // what the stream did not take
    inflateEnd(&z);
    if (crc)
        *crc = check;
    return ok && rc == Z_STREAM_END;
}

bool CopyStored(const Source& src, int64_t at, uint64_t length, MemberOut& out, uint32_t& crc)
{
    std::vector<uint8_t> buf(static_cast<size_t>(kChunk));
    crc = uint32_t(crc32(0, nullptr, 0));
    while (length > 0) {
        int64_t n = src.Read(at, buf.data(), int64_t(std::min<uint64_t>(uint64_t(kChunk), length)));
        if (n <= 0)
            return false;
        crc = uint32_t(crc32(crc, buf.data(), uInt(n)));
        if (!out.Put(buf.data(), n))
            return true; // refused: Why says so
        at += n;
        length -= uint64_t(n);
    }
    return true;
}

// The members of a zip without a usable central directory, from its local
// headers. A streamed deflated member (sizes after its data) is inflated to
// find where it ends.
bool WalkLocal(const Source& src, std::vector<ZipMember>& members)
{
    int64_t at = 0;
    uint8_t h[30];
    if (src.ReadAll(0, h, 4) && le32(h) == kZipDescriptorSignature)
        at = 4;
    while (int(members.size()) <= kMaxArchiveMembers && src.ReadAll(at, h, 30) &&
           le32(h) == kZipLocalSignature) {
        const ZipFields f = ZipLocalFields(h);
        ZipMember m;
        m.Local = uint64_t(at);
        m.Flags = f.Flags;
        m.Method = f.Method;
        m.Crc = f.Crc;
        m.Packed = f.Packed;
        m.Size = f.Size;
        size_t nameLen = f.NameLength, extraLen = f.ExtraLength;
        std::vector<uint8_t> rest(nameLen + extraLen);
        if (!src.ReadAll(at + 30, rest.data(), int64_t(rest.size())))
            break;
        m.Name.assign(reinterpret_cast<const char*>(rest.data()), nameLen);
        ApplyZip64(rest.data() + nameLen, extraLen, m, m.Size == 0xFFFFFFFF,
                   m.Packed == 0xFFFFFFFF, false);
        m.Regular = m.Name.empty() || m.Name.back() != '/';
        int64_t dataAt = at + 30 + int64_t(rest.size());
        if (m.Flags & 8) {
            // Sizes follow the data: only a deflated member shows its end.
            if (m.Method != 8)
                break;
            int64_t end = dataAt;
            if (!Inflate(src, end, src.Size(), false, nullptr, nullptr))
                break;
            m.Packed = uint64_t(end - dataAt);
            uint8_t d[16];
            int64_t next = end;
            if (src.ReadAll(end, d, 4) && le32(d) == kZipDescriptorSignature)
                next += 4;
            if (src.ReadAll(next, d, 12))
                m.Crc = le32(d);
            next += 12; // crc, packed and unpacked sizes
            m.Known = true;
            members.push_back(m);
            at = next;
            continue;
        }
        m.Known = true;
        members.push_back(m);
        at = dataAt + int64_t(m.Packed);
    }
    return !members.empty();
}

// Unpacks member `m` into `out`, which says why when it is left out.
void ExtractZipMember(const Source& src, ZipMember& m, MemberOut& out)
{
    int64_t dataAt = 0;
    uint32_t crc = 0;
    bool read = ReadLocal(src, m, dataAt);
    if (read && m.Method == 0) {
        read = CopyStored(src, dataAt, m.Packed, out, crc);
    } else if (read && m.Method == 8) {
        int64_t at = dataAt;
        read = Inflate(src, at, dataAt + int64_t(m.Packed), false, &out, &crc) || out.Why;
    } else {
        read = false;
    }
    if (!out.Why && (!read || crc != m.Crc))
        out.Why = "damaged data";
}

// The file's bytes in order.
class SourceStream : public ByteStream {
public:
    explicit SourceStream(const Source& src) : Src(src) {}
    int64_t Read(void* to, int64_t n) override
    {
        const int64_t got = Src.Read(At, to, n);
        At += got;
        return got;
    }

private:
    const Source& Src;
    int64_t At = 0;
};

// What a gzip stream unpacks to, member after member; it ends early where
// the stream is damaged or cut short.
class GzipStream : public ByteStream {
public:
    explicit GzipStream(const Source& src) : Src(src), In(size_t(kChunk))
    {
        std::memset(&Z, 0, sizeof Z);
        Ended = inflateInit2(&Z, 16 + MAX_WBITS) != Z_OK;
        Ready = !Ended;
    }
    ~GzipStream() override
    {
        if (Ready)
            inflateEnd(&Z);
    }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    int64_t Read(void* to, int64_t n) override
    {
        int64_t got = 0;
        while (got < n && !Ended) {
            if (Z.avail_in == 0) {
                const int64_t r = Src.Read(At, In.data(), kChunk);
                if (r <= 0) {
                    Ended = true;
                    break;
                }
                At += r;
                Z.next_in = In.data();
                Z.avail_in = uInt(r);
            }
            Z.next_out = static_cast<Bytef*>(to) + got;
            Z.avail_out = uInt(std::min<int64_t>(n - got, kChunk));
            const uInt before = Z.avail_out;
            const int rc = inflate(&Z, Z_NO_FLUSH);
            got += int64_t(before - Z.avail_out);
            if (rc == Z_STREAM_END) {
                // Another member may follow, from where this one ended.
                At -= Z.avail_in;
                Z.avail_in = 0;
                uint8_t next[10];
                const int64_t m = Src.Read(At, next, sizeof next);
                Ended = !GzipSignature(next, size_t(m)) || inflateReset(&Z) != Z_OK;
            } else if (rc != Z_OK) {
                Ended = true;
            }
        }
        return got;
    }

private:
    const Source& Src;
    std::vector<uint8_t> In;
    z_stream Z;
    int64_t At = 0;
    bool Ended = false, Ready = false;
};

// The members of the tar archive `in` holds, with the trail tag `tag`.
void ReadTar(MemberVisitor& visitor, const std::string& trail, const std::string& tag,
             const std::string& displayPath, ByteStream& in, int depth)
{
    TarWalk walk(in);
    TarEntry e;
    int64_t total = 0;
    int count = 0;
    const std::string memberTrail = trail + "/" + tag;
    while (walk.Next(e)) {
        if (++count > kMaxArchiveMembers)
            break;
        if (!e.Regular)
            continue;
        const bool tooLarge = e.Size > kMaxMemberSize;
        if (!UnpackMember(visitor, memberTrail, displayPath, e.Name, false, tooLarge, e.Size,
                          total, depth, [&](MemberOut& out) {
                                std::vector<uint8_t> buf(static_cast<size_t>(kChunk));
                                for (;;) {
                                    const int64_t n = walk.ReadData(buf.data(), kChunk);
                                    if (n <= 0 || !out.Put(buf.data(), n))
                                        break;
                                }
                                if (walk.Damaged() && !out.Why)
                                    out.Why = "damaged data";
                            }))
            break;
    }
}

// Whether the gzip stream holds a tar archive: its first block is a header.
bool GzipHoldsTar(const Source& src)
{
    GzipStream gz(src);
    uint8_t block[kTarBlock];
    return gz.Read(block, kTarBlock) == kTarBlock && IsTarHeader(block, false);
}

// The archive signature of the file whose first bytes are `head`: one at
// the front, or else the volume descriptor of an ISO image, read only for
// a file that is large enough to hold one.
const char* SignatureOf(const Source& src, const uint8_t* head, size_t got)
{
    if (const char* tag = ArchiveSignature(head, got))
        return tag;
    constexpr int64_t kIsoAt = 32769;
    uint8_t far[kIsoAt + 5];
    if (src.Size() < int64_t(sizeof far) || !src.ReadAll(kIsoAt, far + kIsoAt, 5))
        return nullptr;
    std::memcpy(far, head, std::min(got, sizeof far));
    return ArchiveSignature(far, sizeof far);
}

std::string gUnread;

} // namespace

// What the program takes for an archive, so that those not read here are
// listed.
bool MayBeArchive(const uint8_t* head, size_t length)
{
    return ArchiveSignature(head, length) != nullptr;
}

std::string TakeUnreadArchives()
{
    std::string taken;
    taken.swap(gUnread);
    return taken;
}

int ReadArchive(MemberVisitor& visitor, const std::string& trail, const std::string& displayPath,
                const std::string& hostPath, const uint8_t* data, int64_t length, int depth)
{
    if (ArchiveDepthReached(trail))
        return 0;
    Source src(hostPath, data, length);
    uint8_t head[kTarBlock];
    const int64_t got = src.Read(0, head, sizeof head);
    const bool zip = ZipSignature(head, size_t(got));
    const char* signature = SignatureOf(src, head, size_t(got));
    if (!zip && signature && std::strcmp(signature, "tar") == 0) {
        if (got < kTarBlock || !IsTarHeader(head, true))
            return 0;
        SourceStream in(src);
        ReadTar(visitor, trail, "tar", displayPath, in, depth);
        return 1;
    }
    if (!zip && !GzipSignature(head, size_t(got))) {
        if (signature)
            gUnread += displayPath + "\t" + signature + "\n";
        return 0;
    }
    if (!zip && GzipHoldsTar(src)) {
        GzipStream in(src);
        ReadTar(visitor, trail, "gz", displayPath, in, depth);
        return 1;
    }
    int64_t total = 0;
    if (!zip) {
        const std::string name = StreamMemberName(displayPath);
        const std::string memberTrail = trail + "/gz";
        const std::string memberPath = displayPath + "/" + (name.empty() ? "out" : name);
        std::string temp;
        if (!visitor.Temp().NewName(temp))
            return 1;
        MemberOut out(total);
        if (out.Open(temp)) {
            // Members one after another, up to what is not another member.
            int64_t at = 0;
            for (bool first = true;; first = false) {
                uint8_t next[10];
                int64_t n = src.Read(at, next, sizeof next);
                if (!first && !GzipSignature(next, size_t(n)))
                    break;
                // zlib takes the member's trailer and checks it.
                if (!Inflate(src, at, src.Size(), true, &out, nullptr)) {
                    if (!out.Why)
                        out.Why = "damaged data";
                    break;
                }
            }
        }
        const bool ok = out.Close();
        const char* why = out.Why;
        if (ok)
            visitor.Unpacked(memberTrail, memberPath, temp, depth + 1);
        else
            visitor.Skipped(depth + 1, memberPath, memberTrail, why);
        unlink(temp.c_str());
        return 1;
    }

    std::vector<ZipMember> members;
    if (!ReadCentral(src, members) && !WalkLocal(src, members))
        return 0;
    const std::string memberTrail = trail + "/zip";
    int count = 0;
    for (ZipMember& m : members) {
        if (++count > kMaxArchiveMembers)
            break;
        if (!m.Regular)
            continue;
        if (!UnpackMember(visitor, memberTrail, displayPath, m.Name, (m.Flags & 0x41) != 0,
                          m.Size > uint64_t(kMaxMemberSize),
                          m.Size > uint64_t(kMaxMemberSize) ? -1 : int64_t(m.Size), total, depth,
                          [&](MemberOut& out) { ExtractZipMember(src, m, out); }))
            break;
    }
    return 1;
}
