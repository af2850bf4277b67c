// SpartaDOS: the boot area (sectors 1-3) names the main directory's sector map
// and the filesystem's sector size; files and directories are listed by
// chains of sector maps, and a directory is a file of 23-byte entries whose
// first entry holds the directory's own length.
#include "fs/doss.h"
#include "fs/chain.h"

#include "file/bytes.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kEntrySize = 23;

} // namespace

int CDosS::ReadSector256(uint8_t* buffer, int sector)
{
    std::memset(buffer, 0, 256);
    return Disk->ReadSector(buffer, sector);
}

int CDosS::Mount(ADisk* disk)
{
    Unmount(); // a reader never keeps an old tree across mounts
    StartMount(disk);
    Ancestors.clear();
    DirBytes = 0;
    DirBudgetReported = false;
    if (!Disk)
        return 0;
    // Sectors are read into 256-byte buffers; the disk model holds no other sizes.
    if (Disk->GetSectorSize() != 128 && Disk->GetSectorSize() != 256) {
        SetMessage("DOSS: Can't process sectors of %d bytes!", Disk->GetSectorSize());
        return 0;
    }
    if (Disk->GetBootSectorCount() != 3) {
        SetMessage("DOSS: Strange boot sector!");
        return 0;
    }
    uint8_t* boot = static_cast<uint8_t*>(std::malloc(size_t(Disk->GetBootAreaSize())));
    if (!boot) {
        SetMessage("DOSS: Not enough memory to allocate boot sector!");
        return 0;
    }
    if (!Disk->ReadBootArea(boot)) {
        SetMessage("DOSS: Can't read boot sector because\n%s", Disk->Message);
        std::free(boot);
        return 0;
    }
    if (boot[7] != 0x80) {
        SetMessage("DOSS: Mismatched boot.");
        std::free(boot);
        return 0;
    }
    DirMap = le16(boot + 9);
    FreeSectors = le16(boot + 13);
    if (boot[31] == 0x00) {
        FsSectorSize = 256;
    } else if (boot[31] == 0x80) {
        FsSectorSize = 128;
    } else {
        SetMessage("DOSS: Unknown sector size %02X!", unsigned(boot[31]));
        std::free(boot);
        return 0;
    }
    std::free(boot);
    return ReadDir(DirMap, Root, 1);
}

uint32_t CDosS::MapSectors(int map, uint32_t count, uint16_t* sectors)
{
    const uint32_t perMap = FsSectorSize == 128 ? 62 : 126;
    uint8_t buffer[256];
    uint32_t filled = 0;
    ChainVisits visits(*Disk);
    // The chain ends at a map it has passed before, as at one outside the
    // disk: the sectors listed up to there are the file's.
    while (filled < count) {
        if (!visits.Enter(map)) {
            SetMessage("DOSS: Map sector %04X comes twice in the chain!", unsigned(map));
            break;
        }
        if (!ReadSector256(buffer, map)) {
            SetMessage("DOSS: Can't read link sector because\n%s", Disk->Message);
            break;
        }
        for (uint32_t j = 0; j < perMap && filled < count; j++)
            sectors[filled++] = le16(buffer + 4 + 2 * j);
        map = le16(buffer);
    }
    return filled;
}

uint8_t* CDosS::ReadFile(int map, uint32_t length, uint32_t& got)
{
    got = 0;
    // A length is 24 bits; one the disk could not hold is not believed.
    int64_t capacity = int64_t(Disk->GetSectorCount()) * Disk->GetSectorSize();
    if (int64_t(length) > capacity) {
        SetMessage("DOSS: Length %u is more than the disk holds!", unsigned(length));
        return nullptr;
    }
    uint8_t* data = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (!data)
        return nullptr;
    const uint32_t count = (length + FsSectorSize - 1) / FsSectorSize;
    uint16_t* sectors = static_cast<uint16_t*>(std::malloc(count ? count * sizeof(uint16_t) : 1));
    if (!sectors) {
        std::free(data);
        return nullptr;
    }
    const uint32_t listed = MapSectors(map, count, sectors);
    // A chain that ends early makes a shorter file.
    const uint32_t want = listed < count ? listed * FsSectorSize : length;
    uint8_t buffer[256];
    uint32_t done = 0;
    for (uint32_t i = 0; i < listed; i++) {
        uint32_t n = want - done < FsSectorSize ? want - done : FsSectorSize;
        if (!ReadSector256(buffer, sectors[i])) {
            SetMessage("DOSS: Can't read file sector because\n%s", Disk->Message);
            std::free(sectors);
            std::free(data);
            return nullptr;
        }
        std::memcpy(data + done, buffer, n);
        done += n;
    }
    std::free(sectors);
    got = done;
    return data;
}

int CDosS::ReadDir(int map, FsNode*& head, int level)
{
    uint16_t first = 0; // a chain that lists nothing: the read of sector 0 fails
    MapSectors(map, 1, &first);
    uint8_t buffer[256];
    if (!ReadSector256(buffer, first)) {
        SetMessage("DOSS: Can't read dir because\n%s", Disk->Message);
        return 0;
    }
    const uint32_t length = le24(buffer + 3); // the header entry's length field
    const int64_t capacity = int64_t(Disk->GetSectorCount()) * Disk->GetSectorSize();
    // (A length the disk cannot hold is ReadFile's failure, not the budget's.)
    if (DirBytes + length > kMaxDirBytes && int64_t(length) <= capacity) {
        if (!DirBudgetReported)
            SetMessage("DOSS: Too much directory data, the tree stops at %lld bytes!",
                       static_cast<long long>(kMaxDirBytes));
        DirBudgetReported = true;
        return 1; // kept, without children
    }
    uint32_t got = 0;
    uint8_t* data = ReadFile(map, length, got);
    if (!data)
        return 0;
    DirBytes += got;

    Ancestors.push_back(map);
    FsNode* last = nullptr;
    const uint32_t entries = got / kEntrySize; // a map chain that ends early: the entries it lists
    for (uint32_t i = 1; i < entries; i++) {
        const uint8_t* entry = data + kEntrySize * i;
        uint8_t status = entry[0];
        if (status == 0x00 || status == 0x10)
            continue; // unused or deleted: never part of the tree
        DosSNode* node = NewNode<DosSNode>();
        if (!node) {
            if (NodeCount >= kMaxTreeNodes)
                break; // the tree is full: stop reading, keep what was built
            SetMessage("DOSS: Can't allocate memory for directory!");
            continue;
        }
        node->MapSector = le16(entry + 1);
        node->Length = le24(entry + 3);
        node->Status = status;
        std::memcpy(node->Date, entry + 17, 3);
        std::memcpy(node->Time, entry + 20, 3);
        AtariNameToHost(*node, entry + 6);
        if (status & 0x20) {
            node->Flags |= FSN_DIR;
            bool loops = false;
            for (int a : Ancestors)
                loops = loops || a == int(node->MapSector);
            // A directory that contains one of its ancestors, or one nested too
            // deep, is kept without children (and so becomes a leaf).
            if (!loops && level < kMaxTreeDepth &&
                !ReadDir(int(node->MapSector), node->Child, level + 1)) {
                FreeTree(node->Child);
                delete node;
                continue; // unreadable subdirectory: left out, the parent reads on
            }
        }
        Append(head, last, node);
    }
    Ancestors.pop_back();
    std::free(data);
    return 1;
}

int CDosS::ExtractTo(CGenFile& out, FsNode* fsnode, const char* path)
{
    DosSNode* node = dynamic_cast<DosSNode*>(fsnode);
    if (!node || !Disk || (FsSectorSize != 128 && FsSectorSize != 256)) {
        SetMessage("DOSS: Can't extract '%s', it is not a file of this disk!", path);
        return 0;
    }
    uint32_t got = 0;
    uint8_t* data = ReadFile(int(node->MapSector), node->Length, got);
    if (!data)
        return 0;
    out.Write(data, int(got), nullptr);
    std::free(data);
    return got == node->Length; // short: the map chain ended early (the message says why)
}
