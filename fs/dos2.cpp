// DOS 2: a flat directory of 64 entries in sectors 361-368; each file is a
// chain of sectors whose last three bytes hold the directory slot (file
// number), a 10-bit next-sector link and the count of data bytes.
#include "fs/dos2.h"

#include "file/bytes.h"

#include <cstring>

namespace {

constexpr int kDirSector = 361;
constexpr int kDirEntries = 64;
constexpr int kEntrySize = 16;

} // namespace

int CDos2::Mount(ADisk* disk)
{
    Unmount(); // a reader never keeps an old tree across mounts
    StartMount(disk);
    if (!Disk)
        return 0;
    // Sectors are read into 256-byte buffers; the disk model holds no other sizes.
    if (Disk->GetSectorSize() != 128 && Disk->GetSectorSize() != 256) {
        SetMessage("DOS2: Can't process sectors of %d bytes!", Disk->GetSectorSize());
        return 0;
    }

    FsNode* last = nullptr;
    uint8_t sector[256];
    for (int k = 0; k < kDirEntries; k++) {
        // Eight entries share a sector: read it when its first entry comes up.
        if (k % 8 == 0 && !Disk->ReadSector(sector, kDirSector + k / 8)) {
            SetMessage("DOS2: Can't read directory entry %04X because\n%s", unsigned(k),
                       Disk->Message);
            return 0;
        }
        const uint8_t* entry = sector + kEntrySize * (k % 8);
        uint8_t flag = entry[0];
        if (flag == 0x00)
            return 1; // end of the directory
        if (flag == 0x80)
            continue; // deleted: never part of the tree
        Dos2Node* node = NewNode<Dos2Node>();
        if (!node) {
            if (NodeCount < kMaxTreeNodes)
                SetMessage("DOS2: Can't allocate memory for directory!");
            continue;
        }
        node->FileNumber = uint16_t(k);
        node->Status = flag;
        node->SectorCount = le16(entry + 1);
        node->StartSector = le16(entry + 3);
        AtariNameToHost(*node, entry + 5);
        Append(Root, last, node);
    }
    return 1;
}

int CDos2::ExtractTo(CGenFile& out, FsNode* fsnode, const char* path)
{
    Dos2Node* node = dynamic_cast<Dos2Node*>(fsnode);
    if (!node || !Disk) {
        SetMessage("DOS2: Can't extract '%s', it is not a file of this disk!", path);
        return 0;
    }
    const int size = Disk->GetSectorSize();
    if (size != 128 && size != 256) {
        SetMessage("DOS2: Can't process sectors of %d bytes!", size);
        return 0;
    }

    uint8_t buffer[256];
    std::memset(buffer, 0, sizeof buffer); // no end mark before the first read
    int sector = node->StartSector;
    int next = 0;
    // The chain is followed for exactly SectorCount sectors, so a chain that
    // loops back on itself still ends.
    for (int remaining = node->SectorCount; remaining > 0; remaining--) {
        if (sector == 0) {
            SetMessage("DOS2: Corrupted file '%s' (invalid sector %04X)", path, 0u);
            return 0;
        }
        if (size == 128 && (buffer[size - 1] & 0x80)) {
            SetMessage("DOS2: Corrupted file '%s' (unexpected EOF)", path);
            return 0;
        }
        if (!Disk->ReadSector(buffer, sector)) {
            SetMessage("DOS2: Corrupted file '%s'\n%s\n", path, Disk->Message);
            return 0;
        }
        uint8_t link = buffer[size - 3];
        next = ((link & 0x03) << 8) | buffer[size - 2];
        unsigned fileNumber = link >> 2;
        if (fileNumber != node->FileNumber) {
            SetMessage("DOS2: Corrupted file '%s' (167: file number mismatch [%04X != %04X])", path,
                       unsigned(node->FileNumber), fileNumber);
            return 0;
        }
        // At most 127 (128-byte sectors) or 255 bytes: never past the buffer.
        int count = size == 128 ? (buffer[size - 1] & 0x7F) : buffer[size - 1];
        out.Write(buffer, count, nullptr);
        sector = next;
    }
    if (node->SectorCount != 0) {
        uint8_t code = buffer[size - 1];
        if (!(code & 0x80) && size != 256 && next != 0) {
            SetMessage("DOS2: Corrupted file '%s' (expected EOF, code %02X, next sector %04X)",
                       path, unsigned(code), unsigned(next));
            return 0;
        }
    }
    return 1;
}
