// fs/: the filesystem readers, one file pair per reader and one row each in
// the engine's probe table. It may use disk/ and file/.
//
// Filesystem framework: a reader recognises a disk in a sector store and
// builds a tree of FsNode entries; the engine walks the tree and has the
// reader write each file to a host file.
#pragma once
#include "disk/disk.h"
#include "disk/obj.h"
#include "file/file.h"

#include <cstdint>
#include <new>
#include <string>

constexpr uint32_t FSN_SKIP = 1; // not a live file: discarded while building
constexpr uint32_t FSN_DIR = 2;  // a subdirectory

struct FsNode {
    std::string Name; // host file name; the engine joins it to the display path
    uint32_t Flags = 0;
    // Why the entry could not be read whole (a table or chain that ends in
    // damage), set by the reader while mounting or extracting; empty when it
    // could. The engine names it with -verbose.
    std::string Damage;
    FsNode* Child = nullptr;
    FsNode* Next = nullptr;
    FsNode* Prev = nullptr;
    virtual ~FsNode() {}
};

struct LoaderNode : FsNode {
    int32_t Size = 0; // boot sectors (CBoot) or file length in bytes
};

struct Dos2Node : FsNode {
    uint16_t FileNumber = 0;
    uint8_t Status = 0;
    uint16_t SectorCount = 0;
    uint16_t StartSector = 0;
};

struct DosMNode : FsNode {
    uint8_t Status = 0;
    uint16_t SectorCount = 0;
    uint16_t StartSector = 0;
};

struct DosSNode : FsNode {
    uint32_t Length = 0;
    uint32_t MapSector = 0;
    uint8_t Status = 0;          // bit 0: protected, bit 5: a directory
    uint8_t Date[3] = {0, 0, 0}; // day, month, year (two digits)
    uint8_t Time[3] = {0, 0, 0}; // hours, minutes, seconds
};

struct MenuNode : FsNode {
    uint32_t StartSector = 0;
    uint32_t SectorCount = 0;
};

// A damaged disk can describe a tree without end (directories that all point
// at one shared child); a mount stops growing it at these bounds.
constexpr int kMaxTreeNodes = 100000;
constexpr int kMaxTreeDepth = 64;

class CFs : public CObj {
public:
    FsNode* Root = nullptr;
    ADisk* Disk = nullptr;
    // The name the loaders and the boot reader derive their file names from:
    // what the user sees of the disk (the engine sets the last component of
    // its display path). Empty means the disk's own image path.
    std::string SourceName;
    // The free sectors the filesystem counts (its VTOC, its boot sector), -1
    // when it keeps no count; set by the mount.
    int32_t FreeSectors = -1;

    explicit CFs(const char* tag) : Tag(tag) {}
    ~CFs() override;
    CFs(const CFs&) = delete;
    CFs& operator=(const CFs&) = delete;

    virtual int Mount(ADisk* disk) = 0;
    virtual int Unmount();
    // Writes the file of `node` to a new host file at `path`.
    virtual int Extract(const char* path, FsNode* node);
    // Writes it to an open file (the engine extracts into memory); `path`
    // names the file in messages.
    virtual int ExtractTo(CGenFile& out, FsNode* node, const char* path) = 0;

    FsNode* GetRoot() const { return Root; }
    const char* GetTag() const { return Tag; }

    static void FreeTree(FsNode* list);

protected:
    const char* Tag; // "DOS2", "DOSM", ... as used in the messages

    // The common start of every Mount.
    void StartMount(ADisk* disk);

    // Allocates a node of type T, or returns null (with a message once) when
    // memory or the tree's node budget runs out.
    template <class T> T* NewNode();

    // Links `node` at the end of the list whose head and last node are given.
    static void Append(FsNode*& head, FsNode*& last, FsNode* node);

    // The image path the loaders name their one file after.
    const char* NameSource() const;

    // Takes FreeSectors from the VTOC of DOS 2 and its kin (sector 360,
    // bytes 3-4), when that sector can be read.
    void ReadVtocFree();

    // Creates the host file of a stream reader's Extract (owner read/write).
    int CreateHostFile(CFile& file, const char* path);

    // Writes `count` bytes of a file being extracted to `out`; false (with a
    // message naming `path`) when `out` takes no more, as one with a budget
    // does: the reader stops there.
    bool WriteOut(CGenFile& out, const void* data, int count, const char* path);

    // Gives `node` its damage text (printf-style) unless it has one: the
    // first fault found is the one named.
    static void MarkDamaged(FsNode& node, const char* format, ...) __attribute__((format(printf, 2, 3)));

    int NodeCount = 0;
    bool BudgetReported = false;
};

template <class T> T* CFs::NewNode()
{
    if (NodeCount >= kMaxTreeNodes) {
        if (!BudgetReported)
            SetMessage("%s: Too many directory entries, the tree stops at %d!", Tag, kMaxTreeNodes);
        BudgetReported = true;
        return nullptr;
    }
    T* node = new (std::nothrow) T();
    if (node)
        NodeCount++;
    return node;
}

// Name helpers.
void SanitizeName(char* dst, const char* src);
void AtariNameToHost(FsNode& node, const uint8_t entry[11]);
void NameFromPath(FsNode& node, const char* path, const char* extension, const char* suffix = nullptr);
void NameFromText(FsNode& node, const char* text, const char* extension);
