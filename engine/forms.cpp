/*
 * Lays a loaded disk out as a standard ATR file without copying its sectors, and gathers the
 * alternative digests under which a file can be looked up. MakeStandardAtr has to succeed first:
 * it fills a header and a list of runs into the disk's store, which the digest, CRC, compare and
 * copy functions then walk in the same order. The form holds offsets only, so the disk must stay
 * alive and unchanged while it is used. StandardAtrOfFile and FormsOf both try the image formats
 * in table order, loading a new disk for each.
 */
#include "engine/forms.h"

#include "digest/crc32.h"
#include "digest/md5.h"
#include "engine/car.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "file/bytes.h"
#include "file/memfile.h"

#include <algorithm>
#include <cstring>
#include <memory>

bool MakeStandardAtr(const CDisk& disk, StandardAtr& form)
{
    form = StandardAtr();
    const int64_t size = disk.GetSectorSize(), count = disk.GetSectorCount();
    // An empty disk passes even with no store; its form is then the header alone, 16 bytes long
    // with no runs.
    if ((size != 128 && size != 256) || count < 0 || count > kMaxSectors ||
        (count > 0 && !disk.Data))
        return false;
    const int64_t boot = std::min<int64_t>(count, 3);
    // For 720 sectors of 256 bytes this is 128 * 3 + 256 * 717 = 183936 bytes, or 11496
    // paragraphs. Both sector sizes are multiples of 16, so the division below leaves no
    // remainder.
    const int64_t data = 128 * boot + size * (count - boot);
    const uint32_t paragraphs = uint32_t(data / 16);
    put16(form.Header, 0x0296);
    put16(form.Header + 2, paragraphs & 0xFFFF);
    put16(form.Header + 4, uint32_t(size));
    // The paragraph count is split: its low 16 bits are at offset 2, the next eight here.
    form.Header[6] = uint8_t(paragraphs >> 16);
    form.Length = kAtrHeaderBytes + data;
    if (size == 128) {
        // The slots already lie as the file holds them.
        if (count > 0)
            form.Runs[form.RunCount++] = {0, count * 128};
        return true;
    }
    // The boot sectors are the first halves of their slots.
    for (int64_t k = 0; k < boot; k++)
        form.Runs[form.RunCount++] = {k * 256, 128};
    // With the three boot runs this makes four at most, which is exactly what Runs has room for.
    if (count > 3)
        form.Runs[form.RunCount++] = {3 * 256, (count - 3) * 256};
    return true;
}

void DigestStandardAtr(const CDisk& disk, const StandardAtr& form, uint8_t digest[16])
{
    Md5Context md5;
    Md5Init(md5);
    Md5Update(md5, form.Header, kAtrHeaderBytes);
    for (int i = 0; i < form.RunCount; i++)
        Md5Update(md5, disk.Data + form.Runs[i].Offset, form.Runs[i].Length);
    Md5Final(md5, digest);
}

bool StandardAtrEquals(const CDisk& disk, const StandardAtr& form, const uint8_t* data,
                       int64_t length)
{
    // Comparing lengths first guarantees that `data` has a full header and all the run bytes read
    // below.
    if (length != form.Length || std::memcmp(data, form.Header, kAtrHeaderBytes) != 0)
        return false;
    int64_t at = kAtrHeaderBytes;
    for (int i = 0; i < form.RunCount; i++) {
        const StoreRun& run = form.Runs[i];
        if (std::memcmp(data + at, disk.Data + run.Offset, size_t(run.Length)) != 0)
            return false;
        at += run.Length;
    }
    return true;
}

uint32_t StandardAtrCrc(const CDisk& disk, const StandardAtr& form)
{
    uint32_t crc = Crc32(0, form.Header, kAtrHeaderBytes);
    for (int i = 0; i < form.RunCount; i++)
        crc = Crc32Sparse(crc, disk.Data + form.Runs[i].Offset, size_t(form.Runs[i].Length));
    return crc;
}

void CopyStandardAtr(const CDisk& disk, const StandardAtr& form, uint8_t* out)
{
    std::memcpy(out, form.Header, kAtrHeaderBytes);
    out += kAtrHeaderBytes;
    for (int i = 0; i < form.RunCount; i++) {
        std::memcpy(out, disk.Data + form.Runs[i].Offset, size_t(form.Runs[i].Length));
        out += form.Runs[i].Length;
    }
}

std::vector<uint8_t> StandardAtrBytes(const CDisk& disk, const StandardAtr& form)
{
    std::vector<uint8_t> bytes(size_t(form.Length));
    CopyStandardAtr(disk, form, bytes.data());
    return bytes;
}

bool StandardAtrOfDisk(const void* of, int64_t length, const uint8_t digest[16],
                       std::vector<uint8_t>& out)
{
    const CDisk& disk = *static_cast<const CDisk*>(of);
    StandardAtr form;
    // The length is known from the geometry alone, so a disk of the wrong size is turned down
    // before any sector is digested. `out` is written only once the digest matches too.
    if (!MakeStandardAtr(disk, form) || form.Length != length)
        return false;
    uint8_t made[16];
    DigestStandardAtr(disk, form, made);
    if (std::memcmp(made, digest, 16) != 0)
        return false;
    out = StandardAtrBytes(disk, form);
    return true;
}

bool StandardAtrOfFile(const void* of, int64_t length, const uint8_t digest[16],
                       std::vector<uint8_t>& out)
{
    const FileInMemory& file = *static_cast<const FileInMemory*>(of);
    for (int i = 0; i < kImageFormatCount; i++) {
        const ImageFormat& format = kImageFormats[i];
        if (!format.MayLoad(file.Data, file.Length, file.Length))
            continue;
        std::unique_ptr<ADisk> disk = format.Make();
        CMemFile bytes(file.Data, file.Length);
        // A format that loads the file but yields another length or digest does not end the
        // search; the next one is tried.
        if (disk && disk->LoadFile(bytes, file.Path, format.Repair, format.Automatic) &&
            StandardAtrOfDisk(disk.get(), length, digest, out))
            return true;
    }
    return false;
}

namespace {

struct FormList {
    std::vector<FormDigest> Forms;
    FormDigest Own;

    void Add(int64_t length, const uint8_t digest[16])
    {
        auto same = [&](const FormDigest& f) {
            return f.Length == length && std::memcmp(f.Digest, digest, 16) == 0;
        };
        // A form is a duplicate only if length and digest both agree. Own must therefore be filled
        // in before the first Add.
        if (length <= 0 || same(Own) || std::any_of(Forms.begin(), Forms.end(), same))
            return;
        FormDigest f;
        f.Length = length;
        std::memcpy(f.Digest, digest, 16);
        Forms.push_back(f);
    }
};

} // namespace

std::vector<FormDigest> FormsOf(const uint8_t* data, int64_t length, const std::string& path,
                                const std::function<void(const CDisk&)>& onDisk)
{
    FormList list;
    list.Own.Length = length;
    Md5(data, length, list.Own.Digest);
    uint8_t digest[16];
    for (int i = 0; i < kImageFormatCount; i++) {
        const ImageFormat& format = kImageFormats[i];
        if (!format.MayLoad(data, length, length))
            continue;
        std::unique_ptr<ADisk> disk = format.Make();
        CMemFile bytes(data, length);
        if (!disk || !disk->LoadFile(bytes, path.c_str(), format.Repair, format.Automatic))
            continue;
        // The disk is destroyed at the end of this pass, so the callback must not keep a reference
        // to it.
        if (onDisk)
            onDisk(*disk);
        // The store counts boot sectors as full slots: 720 sectors of 256 bytes give 184320 bytes
        // here, against 183952 for the ATR form with its header.
        const int64_t store = int64_t(disk->GetSectorCount()) * disk->GetSectorSize();
        Md5(disk->Data, store, digest);
        list.Add(store, digest);
        StandardAtr form;
        if (MakeStandardAtr(*disk, form)) {
            DigestStandardAtr(*disk, form, digest);
            list.Add(form.Length, digest);
        }
    }
    if (length >= 2 && data[0] == 0xFF && data[1] == 0xFF) {
        CMemFile bytes(data, length);
        int64_t total = 0;
        if (LoadImageDigest(bytes, total, digest))
            list.Add(total, digest);
    }
    if (IsExactCar(data, length, length)) {
        Md5(data + kCarHeaderBytes, length - kCarHeaderBytes, digest);
        list.Add(length - kCarHeaderBytes, digest);
    }
    return list.Forms;
}
