// DCM archive: passes of blocks, each rebuilding one sector from the previous
// one (0x41 head, 0x44 tail, 0x46 repeat), a run-length code (0x43) or plain
// data (0x47). Unlike ATR and XFD, DD boot sectors are stored full size.
#include "disk/dcm.h"

#include "disk/imageio.h"
#include "file/bytes.h"
#include "file/file.h"
#include "file/memfile.h"
#include "file/prefile.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWindowKb = 20;
constexpr int kEndOfPass = 0x45;

// Every read must deliver all it asks for: what lies past the end of the
// archive is never data.
int Get(CGenFile& in, void* buffer, int count)
{
    int done = 0;
    return in.Read(buffer, count, &done) && done == count;
}

enum DecodeResult { kDecoded, kBroken, kTruncated, kUnknownType };

} // namespace

int CDcm::Load(const char* path, int repair, int automatic)
{
    CFile file;
    if (!file.Open(path)) {
        SetMessage("DCM: Can't open '%s'", path);
        return 0;
    }
    const int ok = LoadFile(file, path, repair, automatic);
    file.Close();
    return ok;
}

bool CDcm::MayLoad(const uint8_t* head, int64_t headLength, int64_t)
{
    return headLength >= 1 && (head[0] == 0xF9 || head[0] == 0xFA);
}

int CDcm::LoadFile(CGenFile& file, const char* path, int, int)
{
    LastPass = 0;
    Formatted = 0;
    CurrentSector = 0;
    // Head, tail and repeat blocks build on what is already there: a load
    // starts from a zeroed sector.
    std::memset(SectorBuffer, 0, sizeof SectorBuffer);
    Path = path;
    // Bytes already in memory are read where they lie; a host file through
    // a window, not a read for every byte or two the blocks take.
    CPreFile window;
    CGenFile* source = &file;
    if (dynamic_cast<CMemFile*>(&file)) {
        file.Seek(0, 0);
    } else if (window.Attach(&file, kWindowKb)) {
        source = &window;
    } else {
        SetMessage("DCM: Can't set up the read window for '%s'!", path);
        return 0;
    }
    CGenFile& in = *source;
    ArchiveLength = in.GetLength();
    int archiveType = 0;
    for (;;) {
        if (in.GetPos() >= ArchiveLength) {
            if (archiveType == 0xF9)
                SetMessage("DCM: Multi-part archive error.\nTo process these files, you must first "
                           "combine the files into a single file.");
            else
                SetMessage("DCM: EOF before pass header.");
            return 0;
        }
        uint8_t header[4];
        if (!Get(in, header, 1)) {
            SetMessage("DCM: EOF before pass header.");
            return 0;
        }
        archiveType = header[0];
        if (archiveType != 0xF9 && archiveType != 0xFA) {
            SetMessage("DCM: %02X is an unknown header block.\n", unsigned(archiveType));
            return 0;
        }
        if (!Get(in, header + 1, 3)) {
            SetMessage("DCM: EOF inside pass header.");
            return 0;
        }
        LastPass = header[1] >> 7;
        const int density = (header[1] >> 5) & 3;
        if (density == 3) {
            SetMessage("DCM: Density type unknown (%02X)\n", unsigned(density));
            return 0;
        }
        PassSectorSize = density == 1 ? 256 : 128;
        if (!Formatted) {
            // Later passes decode into the disk of the first pass, whatever
            // density they declare.
            DiskGeometry geometry{1, 40, density == 2 ? 26 : 18, PassSectorSize};
            if (!Format(geometry))
                return 0;
            Formatted = 1;
        }
        CurrentSector = le16(header + 2);

        for (;;) {
            uint8_t type;
            if (!Get(in, &type, 1)) {
                SetMessage("DCM: EOF before end block.");
                return 0;
            }
            if (type == kEndOfPass)
                break;
            if (in.GetPos() >= ArchiveLength) {
                SetMessage("DCM: EOF before end block.");
                return 0;
            }
            ClearMessage();
            switch (DecodeBlock(in, type)) {
            case kDecoded:
                break;
            case kUnknownType:
                if (type == 0xF9 || type == 0xFA)
                    SetMessage("DCM: Trying to start section but last section never had an end "
                               "section block.");
                else
                    SetMessage("DCM: %02X is an unknown block type. File may be corrupt.",
                               unsigned(type));
                return 0;
            case kBroken:
                SetMessage("DCM: Block %02X decode error!", unsigned(type));
                return 0;
            case kTruncated:
                SetMessage("DCM: EOF before end block.");
                return 0;
            }
            if (!WriteSector(CurrentSector, SectorBuffer))
                return 0;
            if (type & 0x80) {
                CurrentSector = uint16_t(CurrentSector + 1);
            } else {
                uint8_t next[2];
                if (!Get(in, next, 2)) {
                    SetMessage("DCM: EOF before end block.");
                    return 0;
                }
                CurrentSector = le16(next);
            }
        }
        if (LastPass)
            break;
    }
    in.Close();
    return 1;
}

int CDcm::DecodeBlock(CGenFile& in, int type)
{
    const int size = PassSectorSize;
    uint8_t* b = SectorBuffer;
    switch (type & 0x7F) {
    case 0x41: { // the first e + 1 bytes, stored backwards
        uint8_t e, bytes[256];
        if (!Get(in, &e, 1) || !Get(in, bytes, e + 1))
            return kTruncated;
        for (int i = 0; i <= e; i++)
            b[e - i] = bytes[i];
        return kDecoded;
    }
    case 0x42:
        return kBroken;
    case 0x43:
        return DecodeRle(in);
    case 0x44: { // everything from offset e on
        uint8_t e;
        if (!Get(in, &e, 1))
            return kTruncated;
        const int from = e ? e : 256;
        if (from > size)
            return kBroken;
        return Get(in, b + from, size - from) ? kDecoded : kTruncated;
    }
    case 0x46:
        return kDecoded;
    case 0x47:
        return Get(in, b, size) ? kDecoded : kTruncated;
    default:
        return kUnknownType;
    }
}

int CDcm::DecodeRle(CGenFile& in)
{
    // Copy and fill runs alternate, each given by the offset where it ends;
    // only the very first end offset reads 0 as 0, every later one as 256.
    const int size = PassSectorSize;
    uint8_t* b = SectorBuffer;
    int p = 0;
    bool first = true;
    for (;;) {
        uint8_t code;
        if (!Get(in, &code, 1))
            return kTruncated;
        const int x = code || first ? code : 256;
        first = false;
        if (x < p)
            return kBroken;
        if (!Get(in, b + p, x - p))
            return kTruncated;
        p = x;
        if (p >= size)
            return kDecoded;
        uint8_t fill[2];
        if (!Get(in, fill, 2))
            return kTruncated;
        const int y = fill[0] ? fill[0] : 256;
        if (y < p)
            return kBroken;
        std::memset(b + p, fill[1], size_t(y - p));
        p = y;
        if (p >= size)
            return kDecoded;
    }
}

namespace {

// Run-length code of one sector: literal stretches and runs of equal bytes.
// A run pays for itself from 4 bytes (3 when it ends the sector). Returns the
// code's length, or -1 when the first literal stretch ends beyond 255, which
// the first end offset cannot say.
int EncodeRle(const uint8_t* d, int size, uint8_t* out)
{
    auto runAt = [&](int q) {
        int r = 1;
        while (q + r < size && d[q + r] == d[q])
            r++;
        return r;
    };
    int n = 0, p = 0;
    bool first = true;
    while (p < size) {
        int q = p;
        while (q < size) {
            const int r = runAt(q);
            if (r >= 4 || (r >= 3 && q + r == size))
                break;
            q++;
        }
        if (first && q > 255)
            return -1;
        first = false;
        out[n++] = uint8_t(q);
        std::memcpy(out + n, d + p, size_t(q - p));
        n += q - p;
        p = q;
        if (p >= size)
            break;
        const int y = q + runAt(q);
        out[n++] = uint8_t(y);
        out[n++] = d[q];
        p = y;
    }
    return n;
}

} // namespace

int CDcm::Save(const char* path, int overwrite)
{
    const int size = GetSectorSize(), count = GetSectorCount();
    int density;
    if (count == 720 && size == 128)
        density = 0;
    else if (count == 720 && size == 256)
        density = 1;
    else if (count == 1040 && size == 128)
        density = 2;
    else {
        SetMessage("DCM: Can't save a disk of %d sectors of %d bytes!", count, size);
        return 0;
    }
    // Worst case: a type byte, a whole sector and a sector number per block.
    const size_t capacity = 5 + size_t(count) * size_t(size + 3);
    uint8_t* out = static_cast<uint8_t*>(std::malloc(capacity));
    if (!out) {
        SetMessage("DCM: Not enough memory!");
        return 0;
    }
    // One last pass. Empty sectors are left out: the loader's store starts
    // zeroed. The first block is self-contained (run-length or plain); later
    // ones may build on the sector before.
    size_t n = 4;
    out[0] = 0xFA;
    out[1] = uint8_t(0x80 | (density << 5) | 1);
    put16(out + 2, 1);
    const uint8_t* prev = nullptr;
    int previous = 0; // number of the last sector written
    size_t patch = 0; // where the last block's type byte sits
    for (int k = 1; k <= count; k++) {
        const uint8_t* d = SectorData(k);
        if (IsBlank(d, size))
            continue;
        if (!prev) {
            put16(out + 2, uint32_t(k));
        } else if (k != previous + 1) {
            // The block before names this sector instead of the following one.
            out[patch] &= 0x7F;
            put16(out + n, uint32_t(k));
            n += 2;
        }
        uint8_t best[260];
        int bestType = 0x47, bestLength = size;
        std::memcpy(best, d, size_t(size));
        uint8_t rle[2 * 256 + 8];
        const int rleLength = EncodeRle(d, size, rle);
        if (rleLength >= 0 && rleLength < bestLength) {
            bestType = 0x43;
            bestLength = rleLength;
            std::memcpy(best, rle, size_t(rleLength));
        }
        if (prev) {
            int firstDiff = 0, lastDiff = size - 1;
            while (firstDiff < size && d[firstDiff] == prev[firstDiff])
                firstDiff++;
            while (lastDiff >= 0 && d[lastDiff] == prev[lastDiff])
                lastDiff--;
            if (firstDiff == size) {
                bestType = 0x46;
                bestLength = 0;
            } else {
                if (lastDiff + 2 < bestLength) {
                    bestType = 0x41;
                    bestLength = lastDiff + 2;
                    best[0] = uint8_t(lastDiff);
                    for (int i = 0; i <= lastDiff; i++)
                        best[1 + i] = d[lastDiff - i];
                }
                // An offset of 0 would read as 256, so the tail block needs
                // at least one unchanged byte in front.
                if (firstDiff >= 1 && 1 + size - firstDiff < bestLength) {
                    bestType = 0x44;
                    bestLength = 1 + size - firstDiff;
                    best[0] = uint8_t(firstDiff);
                    std::memcpy(best + 1, d + firstDiff, size_t(size - firstDiff));
                }
            }
        }
        patch = n;
        out[n++] = uint8_t(bestType | 0x80);
        std::memcpy(out + n, best, size_t(bestLength));
        n += size_t(bestLength);
        prev = d;
        previous = k;
    }
    out[n++] = kEndOfPass;

    CFile file;
    int ok = 0;
    switch (CreateImageFile(file, path, overwrite)) {
    case CreateResult::Exists:
        SetMessage("DCM: File already exists! '%s'", path);
        break;
    case CreateResult::Failed:
        SetMessage("DCM: Can't create '%s'", path);
        break;
    case CreateResult::Created:
        if (WriteAll(file, out, int(n))) {
            file.Close();
            ok = 1;
        } else {
            SetMessage("DCM: Can't write!");
            DiscardImageFile(file, path);
        }
        break;
    }
    std::free(out);
    return ok;
}
