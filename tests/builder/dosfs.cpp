// DOS 2, MyDOS and SpartaDOS writers for test disks: DOS 2 and MyDOS files
// are linked sector chains (the link bytes end each sector), SpartaDOS files
// are listed by chains of sector maps.
#include "builder/dosfs.h"

#include "file/bytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// Splits at the last dot, pads both parts with spaces and cuts what is too long; the case is kept.
// "GAME.COM" becomes GAME, four spaces, COM.
void AtariName11(const std::string& name, uint8_t out[11])
{
    std::memset(out, ' ', 11);
    size_t dot = name.rfind('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (size_t i = 0; i < base.size() && i < 8; i++)
        out[i] = uint8_t(base[i]);
    for (size_t i = 0; i < ext.size() && i < 3; i++)
        out[8 + i] = uint8_t(ext[i]);
}

// The buffer needs 256 bytes whatever the sector size, because all of them are cleared first.
void ReadWhole(ADisk& disk, int sector, uint8_t* buffer)
{
    std::memset(buffer, 0, 256);
    if (!disk.ReadSector(buffer, sector))
        throw std::runtime_error("builder: no sector " + std::to_string(sector));
}

void WriteWhole(ADisk& disk, int sector, const uint8_t* buffer)
{
    if (!disk.WriteSector(sector, buffer))
        throw std::runtime_error("builder: no sector " + std::to_string(sector));
}

namespace {

void CheckDisk(ADisk& disk)
{
    if (disk.GetSectorSize() != 128 && disk.GetSectorSize() != 256)
        throw std::runtime_error("builder: sectors must have 128 or 256 bytes");
}

} // namespace

// ---------------------------------------------------------------- DOS 2 / MyDOS

LinkedDosWriter::LinkedDosWriter(ADisk& disk, bool myDos) : Disk(disk), MyDos(myDos)
{
    CheckDisk(disk);
    if (disk.GetSectorCount() < 368)
        throw std::runtime_error("builder: a DOS 2 disk needs its directory sectors");
    int count = disk.GetSectorCount();
    // Links have 10 bits, which reach sector 1023, or 13 bits on MyDOS disks of more than 943
    // sectors. A disk of 1040 sectors is thus used up to 1023 by DOS 2 and up to 1040 by MyDOS.
    MaxSector = std::min(count, MyDos && count > 943 ? 8191 : 1023);
    // Sectors are numbered from 1; index 0 is there only so that a sector number can be the index.
    Used.assign(size_t(count) + 1, false);
}

bool LinkedDosWriter::Reserved(int sector) const
{
    // The three boot sectors, the sector map at 360 and the main directory at 361 to 368 are kept
    // from files.
    return sector <= 3 || (sector >= 360 && sector <= 368);
}

int LinkedDosWriter::Allocate() { return AllocateRun(1); }

// Finds the first n adjacent sectors that are neither reserved nor used, and marks them. Throws
// when there is no such run up to MaxSector.
int LinkedDosWriter::AllocateRun(int n)
{
    for (int first = NextFree; first + n - 1 <= MaxSector; first++) {
        bool free = true;
        for (int s = first; s < first + n && free; s++)
            free = !Reserved(s) && !Used[size_t(s)];
        if (!free)
            continue;
        for (int s = first; s < first + n; s++)
            Used[size_t(s)] = true;
        // A longer run may have jumped over a gap, so only single sectors move the starting point.
        // With NextFree at 358, a run of 8 lands on 369, and 358 and 359 remain for later files.
        if (n == 1)
            NextFree = first + 1;
        return first;
    }
    throw std::runtime_error("builder: the disk is full");
}

int LinkedDosWriter::NextSlot(int dir)
{
    int& slot = Slots[dir];
    // Eight sectors of eight entries make 64 slots. They are handed out in order and not reused,
    // not even those of deleted files.
    if (slot >= 64)
        throw std::runtime_error("builder: the directory is full");
    return slot++;
}

// The upper link byte has two layouts. Large MyDOS disks keep the top 5 bits of the next sector
// and no file number; otherwise the file number sits above the top 2 bits. File 5 with next sector
// 700 (0x2BC) gives 0x16, and the low byte 0xBC is stored by the caller.
uint8_t LinkedDosWriter::LinkHigh(int fileNumber, int next) const
{
    if (MyDos && Disk.GetSectorCount() > 943)
        return uint8_t((next >> 8) & 0x1F);
    return uint8_t((fileNumber << 2) | ((next >> 8) & 0x03));
}

// Rewrites one 16-byte entry and keeps its neighbours, as the sector is read first. Slot 10 lies
// in the directory's second sector at offset 32. A null name leaves the stored name as it is.
void LinkedDosWriter::WriteEntry(int dir, int slot, uint8_t flag, const std::string* name,
                                 int count, int start)
{
    uint8_t sector[256];
    int s = dir + slot / 8;
    ReadWhole(Disk, s, sector);
    uint8_t* e = sector + 16 * (slot % 8);
    e[0] = flag;
    put16(e + 1, uint32_t(count));
    put16(e + 3, uint32_t(start));
    if (name)
        AtariName11(*name, e + 5);
    WriteWhole(Disk, s, sector);
}

LinkedDosWriter::Entry LinkedDosWriter::WriteFile(uint8_t flag, const std::string& name,
                                                  const Bytes& data, int dir, bool dos1)
{
    if (!MyDos && dir != kMainDir)
        throw std::runtime_error("builder: DOS 2 has only the main directory");
    const int size = Disk.GetSectorSize();
    const size_t perSector = size_t(size - 3);
    Entry entry;
    entry.Dir = dir;
    entry.Slot = NextSlot(dir);
    // An empty file still takes one sector, since the entry needs a start. With 125 data bytes a
    // sector, 3000 bytes take 24.
    size_t sectors = std::max<size_t>(1, (data.size() + perSector - 1) / perSector);
    // All sectors are allocated before one is written, because each holds the number of the next.
    // Reserved sectors may lie between them.
    for (size_t i = 0; i < sectors; i++)
        entry.Sectors.push_back(Allocate());
    for (size_t i = 0; i < sectors; i++) {
        uint8_t buffer[256] = {};
        size_t offset = i * perSector;
        // The inner min keeps the unsigned subtraction from wrapping. For an empty file n is 0 and
        // the copy is skipped.
        size_t n = std::min(perSector, data.size() - std::min(data.size(), offset));
        if (n)
            std::memcpy(buffer, data.data() + offset, n);
        bool lastSector = i + 1 == sectors;
        int next = lastSector ? 0 : entry.Sectors[i + 1];
        buffer[size - 3] = LinkHigh(entry.Slot, next);
        buffer[size - 2] = uint8_t(next);
        // 128-byte sectors mark the file's last sector in bit 7 of the count;
        // DOS 1 numbers the full sectors before it there instead.
        buffer[size - 1] = uint8_t(n | (lastSector && size == 128 ? 0x80 : 0));
        if (dos1 && size == 128 && !lastSector)
            buffer[size - 1] = uint8_t(i & 0x7F);
        WriteWhole(Disk, entry.Sectors[i], buffer);
    }
    entry.Start = entry.Sectors[0];
    entry.Count = int(sectors);
    WriteEntry(dir, entry.Slot, flag, &name, entry.Count, entry.Start);
    return entry;
}

LinkedDosWriter::Entry LinkedDosWriter::AddFile(const std::string& name, const Bytes& data, int dir)
{
    // 0x42: in use, written by DOS 2 (0x40) and of the DOS 2 format (0x02).
    return WriteFile(0x42, name, data, dir);
}

LinkedDosWriter::Entry LinkedDosWriter::AddDos1File(const std::string& name, const Bytes& data,
                                                   int dir)
{
    // The flag lacks the 0x02 of the DOS 2 format, matching the numbered sectors that the last
    // argument asks for.
    return WriteFile(0x40, name, data, dir, true);
}

LinkedDosWriter::Entry LinkedDosWriter::AddDeleted(const std::string& name, const Bytes& data,
                                                   int dir)
{
    // Only the flag differs from a live file: the chain is written in full and its sectors stay
    // marked as used.
    return WriteFile(0x80, name, data, dir);
}

// Writes an entry alone, with no sectors allocated and nothing checked, so several entries can
// name one chain. The returned entry has no sector list, and LoopChain refuses it.
LinkedDosWriter::Entry LinkedDosWriter::AddEntry(uint8_t flag, const std::string& name, int count,
                                                 int start, int dir)
{
    Entry entry;
    entry.Dir = dir;
    entry.Slot = NextSlot(dir);
    entry.Start = start;
    entry.Count = count;
    WriteEntry(dir, entry.Slot, flag, &name, count, start);
    return entry;
}

int LinkedDosWriter::MakeDir(const std::string& name, int parent)
{
    // The eight sectors must be adjacent because WriteEntry finds a slot's sector by adding to the
    // first. That first sector is also the number by which callers name the directory.
    int first = AllocateRun(8);
    AddEntry(0x10, name, 8, first, parent);
    return first;
}

// Writes the boot record and the sector map from what is allocated so far, so it belongs after the
// last file and directory. The setters below change only sectors that exist and may follow it.
void LinkedDosWriter::Finish()
{
    const int size = Disk.GetSectorSize();
    uint8_t buffer[256];

    // Boot record: three boot sectors loaded at 0x0700, DOS started at 0x1540.
    ReadWhole(Disk, 1, buffer);
    const uint8_t boot[6] = {0x00, 0x03, 0x00, 0x07, 0x40, 0x15};
    std::memcpy(buffer, boot, sizeof boot);
    WriteWhole(Disk, 1, buffer);

    std::memset(buffer, 0, sizeof buffer);
    int total = 0, freeCount = 0;
    for (int s = 1; s <= MaxSector; s++) {
        if (Reserved(s))
            continue;
        // Counts what files could use at all: a disk of 720 sectors has 708, without the 12
        // reserved ones.
        total++;
        if (!Used[size_t(s)])
            freeCount++;
    }
    buffer[0] = 2;
    put16(buffer + 1, uint32_t(total));
    put16(buffer + 3, uint32_t(freeCount));
    // One bit a sector from byte 10 on, highest bit first, set when free: sector 10 is bit 0x20 of
    // byte 11. With 128-byte sectors the map ends at sector 943, as 118 bytes hold 944 bits.
    for (int s = 0; s < (size - 10) * 8 && s <= MaxSector; s++)
        if (s > 0 && !Reserved(s) && !Used[size_t(s)])
            buffer[10 + s / 8] |= uint8_t(0x80 >> (s % 8));
    WriteWhole(Disk, 360, buffer);
}

void LinkedDosWriter::SetNext(int sector, int next)
{
    uint8_t buffer[256];
    ReadWhole(Disk, sector, buffer);
    const int size = Disk.GetSectorSize();
    // The masks must split the byte as LinkHigh does, so that only the sector number changes and
    // the file number stays. The target isn't checked, which lets a chain loop or leave the disk.
    if (MyDos && Disk.GetSectorCount() > 943)
        buffer[size - 3] = uint8_t((buffer[size - 3] & 0xE0) | ((next >> 8) & 0x1F));
    else
        buffer[size - 3] = uint8_t((buffer[size - 3] & 0xFC) | ((next >> 8) & 0x03));
    buffer[size - 2] = uint8_t(next);
    WriteWhole(Disk, sector, buffer);
}

// Stores both link bytes raw, for values that SetNext would not produce. The count byte is left
// alone.
void LinkedDosWriter::SetLinkBytes(int sector, uint8_t high, uint8_t low)
{
    uint8_t buffer[256];
    ReadWhole(Disk, sector, buffer);
    const int size = Disk.GetSectorSize();
    buffer[size - 3] = high;
    buffer[size - 2] = low;
    WriteWhole(Disk, sector, buffer);
}

void LinkedDosWriter::SetCountByte(int sector, uint8_t count)
{
    uint8_t buffer[256];
    ReadWhole(Disk, sector, buffer);
    buffer[Disk.GetSectorSize() - 1] = count;
    WriteWhole(Disk, sector, buffer);
}

void LinkedDosWriter::SetFileNumber(int sector, int number)
{
    uint8_t buffer[256];
    ReadWhole(Disk, sector, buffer);
    const int size = Disk.GetSectorSize();
    // Keeps the 2 link bits below the file number. This fits the 10-bit layout only; in the 13-bit
    // one the upper bits belong to the next sector's number.
    buffer[size - 3] = uint8_t((buffer[size - 3] & 0x03) | (number << 2));
    WriteWhole(Disk, sector, buffer);
}

void LinkedDosWriter::SetEntry(const Entry& entry, uint8_t flag, int count, int start)
{
    // The null name makes WriteEntry keep the name already on the disk.
    WriteEntry(entry.Dir, entry.Slot, flag, nullptr, count, start);
}

// Links the file's last sector back to the one at index backTo, 0 being the first, and gives its
// entry the wanted count.
void LinkedDosWriter::LoopChain(const Entry& entry, size_t backTo, int count)
{
    if (backTo >= entry.Sectors.size())
        throw std::runtime_error("builder: the chain has no such sector");
    const int last = entry.Sectors.back();
    uint8_t buffer[256];
    ReadWhole(Disk, last, buffer);
    const int size = Disk.GetSectorSize();
    // Bit 7 marks the last sector of a file here and would end the chain, so it is cleared while
    // the byte count stays.
    if (size == 128)
        SetCountByte(last, buffer[size - 1] & 0x7F);
    SetNext(last, entry.Sectors[backTo]);
    SetEntry(entry, 0x42, count, entry.Start);
}

// ---------------------------------------------------------------- SpartaDOS

SpartaWriter::SpartaWriter(ADisk& disk, int fsSectorSize) : Disk(disk)
{
    CheckDisk(disk);
    // Zero takes the disk's sector size. Filesystem sectors may be smaller than the disk's, but
    // not larger.
    FsSize = fsSectorSize ? fsSectorSize : disk.GetSectorSize();
    if (FsSize != 128 && FsSize != 256)
        throw std::runtime_error("builder: SpartaDOS sectors have 128 or 256 bytes");
    if (FsSize > disk.GetSectorSize())
        throw std::runtime_error("builder: filesystem sectors larger than the disk's");
    // Only the map sector is taken now. Directories live in memory until Finish, since their
    // content grows with each entry.
    MainMap = Allocate();
    Directory& main = Dirs[MainMap];
    main.Parent = 0;
    main.Name = "MAIN";
}

int SpartaWriter::Allocate()
{
    if (NextFree > Disk.GetSectorCount())
        throw std::runtime_error("builder: the disk is full");
    UsedCount++;
    return NextFree++;
}

// A directory is known by the number of its first map sector, with kMainDir standing for the main
// one. Numbers that MkDir didn't return are refused.
int SpartaWriter::Resolve(int dir) const
{
    int map = dir == kMainDir ? MainMap : dir;
    if (!Dirs.count(map))
        throw std::runtime_error("builder: no such SpartaDOS directory");
    return map;
}

void SpartaWriter::ReadSlot(int sector, uint8_t* buffer) { ReadWhole(Disk, sector, buffer); }

void SpartaWriter::WriteSlot(int sector, const uint8_t* buffer)
{
    WriteWhole(Disk, sector, buffer);
}

// Writes data sectors and the maps that list them. The first map comes from the caller, so a
// directory's number can be fixed long before its content is known.
void SpartaWriter::WriteData(File& file, const Bytes& data, int firstMap)
{
    const size_t pieces = (data.size() + size_t(FsSize) - 1) / size_t(FsSize);
    file.Length = uint32_t(data.size());
    file.Map = firstMap;
    file.Maps.assign(1, firstMap);
    file.Data.clear();
    for (size_t i = 0; i < pieces; i++) {
        int s = Allocate();
        file.Data.push_back(s);
        uint8_t buffer[256] = {};
        size_t n = std::min(size_t(FsSize), data.size() - i * size_t(FsSize));
        std::memcpy(buffer, data.data() + i * size_t(FsSize), n);
        WriteSlot(s, buffer);
    }
    const size_t perMap = size_t(PerMap());
    // One map is there from the start, so an empty file has a map with no sectors. More are
    // allocated until every data sector has its place.
    while (file.Maps.size() * perMap < pieces)
        file.Maps.push_back(Allocate());
    // Maps are written once all their numbers are known: each starts with the next and the
    // previous map, 0 where there is none, and the sector list follows at byte 4.
    for (size_t m = 0; m < file.Maps.size(); m++) {
        uint8_t buffer[256] = {};
        put16(buffer, m + 1 < file.Maps.size() ? uint32_t(file.Maps[m + 1]) : 0);
        put16(buffer + 2, m > 0 ? uint32_t(file.Maps[m - 1]) : 0);
        for (size_t j = 0; j < perMap && m * perMap + j < pieces; j++)
            put16(buffer + 4 + 2 * j, uint32_t(file.Data[m * perMap + j]));
        WriteSlot(file.Maps[m], buffer);
    }
}

SpartaWriter::File SpartaWriter::AddFile(const std::string& name, const Bytes& data, int dir,
                                         uint8_t status)
{
    int parent = Resolve(dir);
    if (data.size() > 0xFFFFFF)
        throw std::runtime_error("builder: SpartaDOS lengths have 24 bits");
    File file;
    WriteData(file, data, Allocate());
    // The data is on the disk now, but the entry waits in memory for Finish. The -1 says that it
    // is no subdirectory and its length stands as given.
    Dirs[parent].Entries.push_back({status, name, file.Map, file.Length, -1});
    return file;
}

int SpartaWriter::MkDir(const std::string& name, int parent)
{
    int p = Resolve(parent);
    int map = Allocate();
    Directory& d = Dirs[map];
    d.Parent = p;
    d.Name = name;
    // The length is 0 for now: the last field names the subdirectory, from which Finish works out
    // the real one.
    Dirs[p].Entries.push_back({0x28, name, map, 0, map});
    return map;
}

// Adds an entry with map and length unchecked, so several names can share one file or directory.
// The length is written as given, even for a directory status.
void SpartaWriter::AddEntry(int dir, uint8_t status, const std::string& name, int map,
                            uint32_t length)
{
    Dirs[Resolve(dir)].Entries.push_back({status, name, map, length, -1});
}

// Builds maps over sector numbers from the caller without writing those sectors, so numbers may
// repeat or be unusable. The length counts whole sectors, 384 for three of 128 bytes. No directory
// entry is made; AddEntry can add one.
SpartaWriter::File SpartaWriter::AddMaps(const std::vector<int>& data)
{
    File file;
    const size_t perMap = size_t(PerMap());
    file.Data = data;
    file.Length = uint32_t(data.size() * size_t(FsSize));
    do
        file.Maps.push_back(Allocate());
    while (file.Maps.size() * perMap < data.size());
    file.Map = file.Maps[0];
    for (size_t m = 0; m < file.Maps.size(); m++) {
        uint8_t buffer[256] = {};
        put16(buffer, m + 1 < file.Maps.size() ? uint32_t(file.Maps[m + 1]) : 0);
        put16(buffer + 2, m > 0 ? uint32_t(file.Maps[m - 1]) : 0);
        for (size_t j = 0; j < perMap && m * perMap + j < data.size(); j++)
            put16(buffer + 4 + 2 * j, uint32_t(data[m * perMap + j]));
        WriteSlot(file.Maps[m], buffer);
    }
    return file;
}

void SpartaWriter::Finish()
{
    // A directory is a file of 23-byte records, a header and then its entries, so two entries make
    // 69 bytes.
    auto dirLength = [](const Directory& d) { return uint32_t(23 * (d.Entries.size() + 1)); };
    for (auto& item : Dirs) {
        Directory& d = item.second;
        Bytes data(dirLength(d), 0);
        put16(data.data() + 1, uint32_t(d.Parent));
        put24(data.data() + 3, dirLength(d));
        AtariName11(d.Name, data.data() + 6);
        for (size_t i = 0; i < d.Entries.size(); i++) {
            const DirEntry& e = d.Entries[i];
            uint8_t* p = data.data() + 23 * (i + 1);
            p[0] = e.Status;
            put16(p + 1, uint32_t(e.Map));
            // Counted from the subdirectory's entries rather than its written data, so the order
            // in which directories are laid out doesn't matter.
            uint32_t length = e.SubDir >= 0 ? dirLength(Dirs.at(e.SubDir)) : e.Length;
            put24(p + 3, length);
            AtariName11(e.Name, p + 6);
            const uint8_t stamp[6] = {1, 1, 88, 12, 0, 0}; // 1 Jan 1988, 12:00:00
            std::memcpy(p + 17, stamp, sizeof stamp);
        }
        // Uses the map sector reserved when the directory was made, which its parent's entry
        // already names. This allocates more sectors, so the free count in the boot sector has to
        // be taken after the loop.
        WriteData(d.Layout, data, item.first);
    }

    uint8_t boot[256];
    ReadSlot(1, boot);
    std::memset(boot, 0, 128);
    boot[1] = 3;    // boot sectors
    boot[7] = 0x80; // SpartaDOS filesystem mark
    put16(boot + 9, uint32_t(MainMap));
    put16(boot + 11, uint32_t(Disk.GetSectorCount()));
    put16(boot + 13, uint32_t(Disk.GetSectorCount() - UsedCount));
    AtariName11("VORNTEST", boot + 22);
    // The low byte of the sector size, so 256 is stored as 0.
    boot[31] = FsSize == 128 ? 0x80 : 0x00;
    WriteSlot(1, boot);
}

// The layout is filled in by Finish, so this is of use only after it.
const SpartaWriter::File& SpartaWriter::Dir(int dir) const { return Dirs.at(Resolve(dir)).Layout; }

void SpartaWriter::SetNextMap(int map, int next)
{
    uint8_t buffer[256];
    ReadSlot(map, buffer);
    // Changes the forward link alone; the target's link back is not adjusted, so the two may
    // disagree.
    put16(buffer, uint32_t(next));
    WriteSlot(map, buffer);
}

void SpartaWriter::SetMapEntry(int map, int index, int sector)
{
    if (index < 0 || index >= PerMap())
        throw std::runtime_error("builder: no such map entry");
    uint8_t buffer[256];
    ReadSlot(map, buffer);
    put16(buffer + 4 + 2 * index, uint32_t(sector));
    WriteSlot(map, buffer);
}

void SpartaWriter::SetBootByte(int offset, uint8_t value)
{
    if (offset < 0 || offset >= 128)
        throw std::runtime_error("builder: the boot sector has 128 bytes");
    // Use it after Finish, which clears and rewrites these 128 bytes.
    uint8_t buffer[256];
    ReadSlot(1, buffer);
    buffer[offset] = value;
    WriteSlot(1, buffer);
}

// ---------------------------------------------------------------- trees

std::string DescribeTree(const FsNode* list)
{
    // Siblings are parted by spaces, children stand in brackets and a childless directory ends in
    // a slash: a file A, a directory D holding B and an empty directory E give "A D[B] E/".
    std::string out;
    for (const FsNode* n = list; n; n = n->Next) {
        if (!out.empty())
            out += ' ';
        out += n->Name;
        if (n->Child)
            out += '[' + DescribeTree(n->Child) + ']';
        else if (n->Flags & FSN_DIR)
            out += '/';
    }
    return out;
}

int CountNodes(const FsNode* list)
{
    // Counts files and directories alike, at all levels. Like the other two walks it ends only if
    // the tree has no loops.
    int n = 0;
    for (const FsNode* p = list; p; p = p->Next)
        n += 1 + CountNodes(p->Child);
    return n;
}

int TreeDepth(const FsNode* list)
{
    int depth = 0;
    for (const FsNode* p = list; p; p = p->Next)
        depth = std::max(depth, TreeDepth(p->Child));
    // An empty list has depth 0 and a flat one depth 1; an empty directory adds no level.
    return list ? depth + 1 : 0;
}
