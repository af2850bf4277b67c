// Linked sector chains of the DOS 2 family: the last three bytes of each
// sector hold the link (with a file number above it on DOS 2) and the count
// of data bytes; on 128-byte sectors bit 7 of the count marks the last one.
#pragma once
#include "disk/disk.h"
#include "disk/obj.h"
#include "file/genfile.h"

#include <cstdint>
#include <vector>

// The sectors one chain (of data sectors, or of sector maps) has passed. A
// chain ends at the first sector it comes back to, as it ends at a link out
// of the disk: what was read up to there is the file, so that no file taken
// from a disk is longer than the disk.
class ChainVisits {
public:
    explicit ChainVisits(const CDisk& disk) : Seen(size_t(disk.GetSectorCount()) + 1, false) {}
    // Marks `sector` as passed; false when the chain has passed it before.
    // A sector outside the disk is never marked: its read is what fails.
    bool Enter(int sector)
    {
        if (sector < 1 || size_t(sector) >= Seen.size())
            return true;
        if (Seen[size_t(sector)])
            return false;
        Seen[size_t(sector)] = true;
        return true;
    }

private:
    std::vector<bool> Seen;
};

// How a sector's last byte is read: as the count of data bytes (DOS 2; on
// 128-byte sectors bit 7 marks the last sector), or the DOS 1 way, for a file
// whose directory flag lacks bit 1: bit 7 set, bits 6-0 are the count (at
// most 125); bit 7 clear, the sector is full and the bits number it in the
// file.
enum class CountRule { Dos2, Dos1 };

// The data bytes of a sector of `size` bytes whose last byte is `code`.
int SectorDataBytes(uint8_t code, int size, CountRule rule);

// Writes the data of `count` chained sectors from `start` to `out`. The link
// is ((byte S-3 & linkMask) << 8) | byte S-2; `fileNumber` >= 0 is checked
// against bits 7-2 of byte S-3. Failures name `path` under `tag` in the
// owner's message; the bytes written before one stay written. The chain also
// ends (a failure) at a sector it has already passed, and when `out` takes
// no more. `rule` says how each sector's last byte is read.
int ReadLinkedChain(CObj& owner, const char* tag, ADisk& disk, CGenFile& out, const char* path,
                    int start, int count, int linkMask, int fileNumber,
                    CountRule rule = CountRule::Dos2);
