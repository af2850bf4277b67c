// The contents of containers handed to the listing and the extraction: the
// engine describes each container and entry once, from what it read, and
// every output that wants them gets the same description.
#include "engine/contents.h"

#include "database/match.h"
#include "disk/cas.h"
#include "archive/archive.h"
#include "engine/formats.h"
#include "engine/memo.h"
#include "fs/dos3.h"
#include "fs/dos4.h"
#include "fs/litedos.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

std::string Upper(const std::string& tag)
{
    std::string s = tag;
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string LastTag(const std::string& trail)
{
    const size_t slash = trail.rfind('/');
    return slash == std::string::npos ? trail : trail.substr(slash + 1);
}

// The XFD loader takes any file of whole 128-byte sectors; a file is called
// a disk image for it only at the size of a whole standard disk.
bool StandardXfdSize(int64_t length)
{
    return length == 92160 || length == 133120 || length == 184320 || length == 368640;
}

// What a file's bytes are, by what the engine will read them as; `opened`
// tells whether it opens them as a container. A file of a DOS disk is never
// tried as a raw disk (ATR, XFD), nor a loader's payload as any disk: those
// are named and said to stay shut.
std::string Recognise(const uint8_t* data, int64_t length, int mask, bool& opened)
{
    opened = false;
    int segments = 0, run = -1;
    bool whole = true;
    if (DescribeLoadFile(data, length, segments, run, whole)) {
        char text[96];
        std::snprintf(text, sizeof text, "binary load, %d segment%s%s", segments,
                      segments == 1 ? "" : "s", whole ? "" : " (cut short)");
        std::string s = text;
        if (run >= 0) {
            std::snprintf(text, sizeof text, ", run $%04X", unsigned(run));
            s += text;
        }
        return s;
    }
    for (int i = 0; i < kImageFormatCount; i++) {
        const ImageFormat& format = kImageFormats[i];
        if (format.MaskBit == kMaskXfd && !StandardXfdSize(length))
            continue;
        if (format.MayLoad(data, length, length)) {
            opened = !(mask & format.MaskBit);
            return Upper(format.Tag) + " disk image" + (opened ? "" : ", not opened here");
        }
    }
    opened = true;
    if (CCas::MayLoad(data, length))
        return "tape";
    if (MayBeArchive(data, size_t(length)))
        return "archive";
    opened = false;
    return "";
}

// The database's name of the bytes as a whole file, when it has one.
std::string DatabaseName(RunContext& ctx, const uint8_t* data, int64_t length)
{
    if (!data || !HoldsLength(ctx.Db, length))
        return "";
    uint8_t digest[16];
    if (!FindKnown(ctx, data, length, digest) && !(ctx.Memo && ctx.Memo->Find(data, length, digest))) {
        LookupDigest(ctx.Db, ctx.Settings, data, length, digest);
        // The identification that follows finds it made.
        if (ctx.Memo)
            ctx.Memo->Add(data, length, digest);
    }
    const int index = FindRecord(ctx.Db, length, digest);
    return index < 0 ? "" : ctx.Db.String(ctx.Db.DigestTable()[index].Name);
}

// A SpartaDOS date and time as seconds, in the host's local time; false
// when the fields hold no date.
bool SpartaTime(const uint8_t date[3], const uint8_t time[3], int64_t& seconds)
{
    if (date[0] < 1 || date[0] > 31 || date[1] < 1 || date[1] > 12 || date[2] > 99 ||
        time[0] > 23 || time[1] > 59 || time[2] > 59)
        return false;
    struct tm t = {};
    t.tm_mday = date[0];
    t.tm_mon = date[1] - 1;
    // Two digits: the machine's years run from 1980 on.
    t.tm_year = date[2] < 80 ? date[2] + 100 : date[2];
    t.tm_hour = time[0];
    t.tm_min = time[1];
    t.tm_sec = time[2];
    t.tm_isdst = -1;
    const time_t made = mktime(&t);
    if (made == time_t(-1))
        return false;
    seconds = int64_t(made);
    return true;
}

std::string Sectors(unsigned count)
{
    return std::to_string(count) + (count == 1 ? " sector" : " sectors");
}

// The cluster count a DOS 3 or DOS 4 directory entry claims.
std::string Clusters(unsigned count)
{
    return std::to_string(count) + (count == 1 ? " cluster" : " clusters");
}

void Give(RunContext& ctx, const EntryInfo& entry, const MatchBytes& bytes)
{
    if (ctx.Settings.Listing)
        ctx.Settings.Listing->Entry(entry, bytes, ctx.Out);
    if (ctx.Settings.Extraction)
        ctx.Settings.Extraction->Entry(entry, bytes, ctx.Out);
}

} // namespace

bool DescribeLoadFile(const uint8_t* data, int64_t length, int& segments, int& runAddress,
                      bool& whole)
{
    segments = 0;
    runAddress = -1;
    whole = true;
    if (!data || length < 2 || data[0] != 0xFF || data[1] != 0xFF)
        return false;
    int64_t at = 2;
    while (at < length) {
        if (at + 4 > length) {
            whole = false;
            break;
        }
        int start = data[at] | (data[at + 1] << 8);
        // A segment may begin with the file's mark again.
        if (start == 0xFFFF) {
            at += 2;
            if (at + 4 > length) {
                whole = false;
                break;
            }
            start = data[at] | (data[at + 1] << 8);
        }
        const int end = data[at + 2] | (data[at + 3] << 8);
        at += 4;
        if (end < start) {
            whole = false;
            break;
        }
        const int64_t n = int64_t(end) - start + 1;
        if (at + n > length) {
            whole = false;
            segments++;
            break;
        }
        // The run address: the last bytes loaded at $02E0-$02E1.
        for (int64_t k = 0; k < n; k++) {
            const int address = start + int(k);
            if (address == 0x2E0 && k + 1 < n)
                runAddress = data[at + k] | (data[at + k + 1] << 8);
        }
        segments++;
        at += n;
    }
    return true;
}

void HandContainer(RunContext& ctx, const std::string& displayPath, const std::string& what)
{
    const ContainerInfo container{displayPath, what};
    if (ctx.Settings.Listing)
        ctx.Settings.Listing->Container(container, ctx.Out);
    if (ctx.Settings.Extraction)
        ctx.Settings.Extraction->Container(container, ctx.Out);
}

void HandMount(RunContext& ctx, const std::string& displayPath, const std::string& diskTrail,
               const ADisk& disk, const CFs& fs)
{
    std::string what = Upper(LastTag(diskTrail)) + " image, " +
                       std::to_string(disk.GetSectorCount()) + " sectors of " +
                       std::to_string(disk.GetSectorSize()) + " bytes; " + fs.GetTag();
    if (fs.FreeSectors >= 0)
        what += ", " + Sectors(unsigned(fs.FreeSectors)) + " free";
    HandContainer(ctx, displayPath, what);
}

void DescribeNode(const FsNode& node, EntryInfo& entry)
{
    entry.Name = node.Name;
    std::string& a = entry.Attributes;
    if (const Dos2Node* n = dynamic_cast<const Dos2Node*>(&node)) {
        a = std::string(n->Status & 0x20 ? "locked, " : "") + Sectors(n->SectorCount);
    } else if (const DosMNode* m = dynamic_cast<const DosMNode*>(&node)) {
        a = std::string(m->Status & 0x20 ? "locked, " : "") + Sectors(m->SectorCount);
    } else if (const DosSNode* s = dynamic_cast<const DosSNode*>(&node)) {
        char when[32];
        std::snprintf(when, sizeof when, "%02u-%02u-%02u %02u:%02u:%02u", s->Date[0], s->Date[1],
                      s->Date[2], s->Time[0], s->Time[1], s->Time[2]);
        a = std::string(s->Status & 0x01 ? "locked, " : "") + when;
        entry.HasTime = SpartaTime(s->Date, s->Time, entry.Time);
    } else if (const LiteDosNode* l = dynamic_cast<const LiteDosNode*>(&node)) {
        a = std::string(l->Status & 0x20 ? "locked, " : "") + Sectors(l->SectorCount);
    } else if (const Dos3Node* d3 = dynamic_cast<const Dos3Node*>(&node)) {
        a = Clusters(d3->Clusters);
    } else if (const Dos4Node* d4 = dynamic_cast<const Dos4Node*>(&node)) {
        a = Clusters(d4->Clusters);
    } else if (const MenuNode* menu = dynamic_cast<const MenuNode*>(&node)) {
        a = Sectors(menu->SectorCount) + " from " + std::to_string(menu->StartSector);
    }
}

void HandEntry(RunContext& ctx, int mask, EntryInfo& entry, const uint8_t* data, int64_t length,
               const std::string* hostFile)
{
    entry.Size = length;
    if (data) {
        const std::string recognised = Recognise(data, length, mask, entry.Container);
        if (ctx.Settings.Listing) {
            entry.Recognised = recognised;
            entry.DbName = DatabaseName(ctx, data, length);
        }
    }
    MatchBytes bytes = hostFile ? MatchBytes(*hostFile) : MatchBytes(MatchForm::OwnFile, data, length);
    Give(ctx, entry, bytes);
}

void HandSkipped(RunContext& ctx, EntryInfo& entry, const char* why)
{
    entry.Skipped = true;
    entry.Damage = why;
    Give(ctx, entry, MatchBytes());
}
