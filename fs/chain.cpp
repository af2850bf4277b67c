#include "fs/chain.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

int SectorDataBytes(uint8_t code, int size, CountRule rule)
{
    if (size != 128)
        return code;
    if (rule == CountRule::Dos1)
        return (code & 0x80) ? std::min(code & 0x7F, 125) : 125;
    return code & 0x7F;
}

int ReadLinkedChain(CObj& owner, const char* tag, ADisk& disk, CGenFile& out, const char* path,
                    int start, int count, int linkMask, int fileNumber, CountRule rule)
{
    const int size = disk.GetSectorSize();
    // The sector read last, straight from the disk's store (a file's sectors
    // are not copied twice); none read yet has no end mark.
    static const uint8_t kNone[256] = {};
    const uint8_t* buffer = kNone;
    ChainVisits visits(disk);
    // What the chain can hold, as its count says (no more than the disk has),
    // is made room for at once, not sector by sector.
    out.Reserve(int64_t(std::min(std::max(count, 0), disk.GetSectorCount())) * (size - 3));
    int sector = start;
    int next = 0;
    // The chain is followed for at most `count` sectors, and never through a
    // sector twice: a chain that loops ends where it comes back.
    for (int remaining = count; remaining > 0; remaining--) {
        if (sector == 0) {
            owner.SetMessage("%s: Corrupted file '%s' (invalid sector %04X)", tag, path, 0u);
            return 0;
        }
        if (size == 128 && (buffer[size - 1] & 0x80)) {
            owner.SetMessage("%s: Corrupted file '%s' (unexpected EOF)", tag, path);
            return 0;
        }
        if (!visits.Enter(sector)) {
            owner.SetMessage("%s: Corrupted file '%s' (sector %04X comes twice in the chain)", tag,
                             path, unsigned(sector));
            return 0;
        }
        buffer = disk.SectorData(sector);
        if (!buffer) {
            uint8_t scratch[256];
            disk.ReadSector(scratch, sector); // fails, and says why
            owner.SetMessage("%s: Corrupted file '%s'\n%s\n", tag, path, disk.Message);
            return 0;
        }
        const uint8_t link = buffer[size - 3];
        next = ((link & linkMask) << 8) | buffer[size - 2];
        if (fileNumber >= 0 && (link >> 2) != fileNumber) {
            owner.SetMessage("%s: Corrupted file '%s' (167: file number mismatch [%04X != %04X])",
                             tag, path, unsigned(fileNumber), unsigned(link >> 2));
            return 0;
        }
        // At most 127 (128-byte sectors) or 255 bytes: never past the buffer.
        const int used = SectorDataBytes(buffer[size - 1], size, rule);
        int written = 0;
        // An output that takes no more (one with a budget) ends the reading.
        if (!out.Write(buffer, used, &written) || written != used) {
            owner.SetMessage("%s: Can't write file '%s'!", tag, path);
            return 0;
        }
        sector = next;
    }
    if (count != 0) {
        const uint8_t code = buffer[size - 1];
        if (!(code & 0x80) && size != 256 && next != 0) {
            owner.SetMessage("%s: Corrupted file '%s' (expected EOF, code %02X, next sector %04X)",
                             tag, path, unsigned(code), unsigned(next));
            return 0;
        }
    }
    return 1;
}
