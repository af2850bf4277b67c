/*
 * Holds what the disk readers share: the life of the entry tree, failure texts, host file output
 * and the making of host names. StartMount drops the previous tree and remembers the disk; a
 * reader then builds its nodes under Root, which this class owns and deletes on Unmount or
 * destruction. Extract creates the host file, hands it to the reader's ExtractTo and closes it
 * whatever the result.
 */
#include "fs/fs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

CFs::~CFs() { FreeTree(Root); }

int CFs::Unmount()
{
    FreeTree(Root);
    Root = nullptr;
    // Gives the next mount the full node budget and lets it report running out once more.
    NodeCount = 0;
    BudgetReported = false;
    return 1;
}

void CFs::FreeTree(FsNode* list)
{
    // Iterative, so that a deep tree cannot exhaust the stack.
    std::vector<FsNode*> pending;
    if (list)
        pending.push_back(list);
    while (!pending.empty()) {
        FsNode* node = pending.back();
        pending.pop_back();
        while (node) {
            if (node->Child)
                pending.push_back(node->Child);
            // Child and Next live in the node, so both are taken before the delete.
            FsNode* next = node->Next;
            delete node;
            node = next;
        }
    }
}

void CFs::StartMount(ADisk* disk)
{
    Unmount(); // a tree left by an earlier mount is freed, not lost
    Disk = disk;
    // Otherwise a reader that keeps no count would show the previous disk's.
    FreeSectors = -1;
}

void CFs::ReadVtocFree()
{
    uint8_t vtoc[256] = {};
    // Low byte first: 0x10, 0x02 gives 528. If the sector can't be read, FreeSectors stays as it
    // was.
    if (Disk && Disk->GetSectorCount() >= 360 && Disk->ReadSector(vtoc, 360))
        FreeSectors = vtoc[3] | (vtoc[4] << 8);
}

void CFs::Append(FsNode*& head, FsNode*& last, FsNode* node)
{
    // `last` must be null for an empty list, as it becomes the first node's Prev.
    node->Next = nullptr;
    node->Prev = last;
    if (!head)
        head = node;
    else
        last->Next = node;
    last = node;
}

const char* CFs::NameSource() const
{
    if (!SourceName.empty())
        return SourceName.c_str();
    return Disk ? Disk->GetPath() : "";
}

int CFs::Extract(const char* path, FsNode* node)
{
    CFile out;
    if (!CreateHostFile(out, path))
        return 0;
    int ok = ExtractTo(out, node, path);
    out.Close();
    return ok;
}

int CFs::CreateHostFile(CFile& file, const char* path)
{
    if (!file.Create(path)) {
        SetMessage("%s: Unable to create file '%s'!", Tag, path);
        return 0;
    }
    return 1;
}

bool CFs::WriteOut(CGenFile& out, const void* data, int count, const char* path)
{
    int written = 0;
    // A short write counts as a failure even when Write reports success.
    if (out.Write(data, count, &written) && written == count)
        return true;
    SetMessage("%s: Can't write file '%s'!", Tag, path);
    return false;
}

void CFs::MarkDamaged(FsNode& node, const char* format, ...)
{
    if (!node.Damage.empty())
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    node.Damage = text;
}

void SanitizeName(char* dst, const char* src)
{
    size_t n = std::strlen(src);
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        // `dst` may be `src`, since `o` never passes `i`. Bit 7 goes first, so 0xA0 is dropped as
        // a space and 0x80 becomes '_'.
        int c = static_cast<unsigned char>(src[i]) & 0x7F;
        if (c == ' ')
            continue;
        if (c < 0x20 || c == 0x7F || std::strchr("\"*,./:?\\|", c))
            c = '_';
        dst[o++] = char(c);
    }
    dst[o] = 0;
}

void AtariNameToHost(FsNode& node, const uint8_t entry[11])
{
    char name[9], ext[4];
    int i;
    for (i = 0; i < 8 && entry[i]; i++)
        name[i] = char(entry[i]);
    name[i] = 0;
    for (i = 0; i < 3 && entry[8 + i]; i++)
        ext[i] = char(entry[8 + i]);
    ext[i] = 0;
    SanitizeName(name, name);
    SanitizeName(ext, ext);
    node.Name = name[0] ? name : "out";
    if (ext[0]) {
        node.Name += '.';
        node.Name += ext;
    }
}

void NameFromPath(FsNode& node, const char* path, const char* extension, const char* suffix)
{
    // The base name is found lexically ("." and ".." resolved, "\" taken as
    // "/"), without asking the host, so that names do not depend on where the
    // run was started.
    std::vector<std::string> parts;
    std::string part;
    // The closing zero counts as a separator, so the last part is stored too: "a/b/../c.atr"
    // leaves "a" and "c.atr".
    for (const char* p = path;; p++) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
            if (*p == 0)
                break;
        } else {
            part += *p;
        }
    }
    std::string base = parts.empty() ? std::string() : parts.back();
    // Only the last extension goes: "disk.v2.atr" becomes "disk.v2", while ".atr" leaves nothing
    // and becomes "out".
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.erase(dot);
    if (base.empty())
        base = "out";
    node.Name = base;
    if (suffix)
        node.Name += suffix;
    node.Name += '.';
    node.Name += extension;
}

void NameFromText(FsNode& node, const char* text, const char* extension)
{
    std::vector<char> clean(std::strlen(text) + 1);
    // Cleaning turns dots and slashes into '_', so NameFromPath sees one part without extension:
    // "GAME 1.2" with "atr" gives "GAME1_2.atr".
    SanitizeName(clean.data(), text);
    NameFromPath(node, clean.data(), extension, nullptr);
}
