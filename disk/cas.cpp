// CAS tape image: 8-byte chunk headers (four-letter type, 16-bit length,
// aux word), the first one "FUJI". A "data" chunk holds one record as the
// serial port saw it: 55 55, a control byte, 128 data bytes, a checksum.
// Records that are not standard (damaged, or another system's framing) and
// the turbo and raw-signal chunks are passed over; the file they fall into is
// marked damaged. Turbo blocks are never decoded: a block may look like a
// standard record by chance.
#include "disk/cas.h"

#include "file/bytes.h"

#include <cstring>

namespace {

constexpr int kChunkHeader = 8;
constexpr int kRecordLength = 132;
constexpr int kRecordData = 128;
constexpr int kFullRecord = 0xFC;
constexpr int kPartialRecord = 0xFA;
constexpr int kEndRecord = 0xFE;

const char* const kBadChecksum = "a record has a wrong checksum";
const char* const kNotStandard = "a record is not a standard record";
const char* const kNotRead = "a part of the tape inside it was not read";
const char* const kNotReadBefore = "a part of the tape before it was not read";
const char* const kCutShort = "the tape ends inside a chunk";

bool IsType(const uint8_t* chunk, const char* type) { return std::memcmp(chunk, type, 4) == 0; }

// The handler's sum: 8-bit adds with the carry added back in.
int Checksum(const uint8_t* p, int n)
{
    int sum = 0;
    for (int i = 0; i < n; i++) {
        sum += p[i];
        if (sum > 255)
            sum -= 255;
    }
    return sum;
}

// The control byte of a standard record, or 0 (with the reason) for
// anything else.
int StandardRecord(const uint8_t* p, int64_t length, const char*& why)
{
    why = kNotStandard;
    if (length != kRecordLength || p[0] != 0x55 || p[1] != 0x55)
        return 0;
    const int control = p[2];
    if (control != kFullRecord && control != kPartialRecord && control != kEndRecord)
        return 0;
    if (Checksum(p, kRecordLength - 1) != p[kRecordLength - 1]) {
        why = kBadChecksum;
        return 0;
    }
    if (control == kPartialRecord && (p[3 + 127] == 0 || p[3 + 127] > 127))
        return 0;
    return control;
}

// The bytes one record gives its file.
struct Piece {
    int64_t At;
    int Count;
};

// A file as a run of pieces; its damage is said once, with the number of
// pieces the file had when it was first damaged.
struct Cut {
    size_t First = 0, End = 0;
    std::string Damage;
    size_t DamagedAt = 0;
};

} // namespace

bool CCas::MayLoad(const uint8_t* head, int64_t headLength)
{
    return headLength >= kChunkHeader && IsType(head, "FUJI");
}

bool CCas::Read(const uint8_t* data, int64_t length)
{
    Files.clear();
    Skipped = false;
    if (!MayLoad(data, length))
        return false;
    std::vector<Piece> pieces;
    std::vector<Cut> cuts;
    Cut open;
    bool isOpen = false, standard = false;
    // Damage seen between files goes to the next one, unless an end of
    // file comes first.
    std::string pending;
    auto mark = [&](const char* why) {
        if (!isOpen) {
            if (pending.empty())
                pending = why;
        } else if (open.Damage.empty()) {
            open.Damage = why;
            open.DamagedAt = pieces.size() - open.First;
        }
    };
    // Every chunk moves on by at least its header: the walk ends.
    for (int64_t at = 0; at + kChunkHeader <= length;) {
        const uint8_t* chunk = data + at;
        const int64_t size = le16(chunk + 4);
        if (size > length - at - kChunkHeader) {
            if (isOpen)
                mark(kCutShort);
            break;
        }
        const uint8_t* body = chunk + kChunkHeader;
        if (IsType(chunk, "data")) {
            const char* why = nullptr;
            const int control = StandardRecord(body, size, why);
            if (!control) {
                mark(why);
            } else if (control == kEndRecord) {
                standard = true;
                if (isOpen) {
                    open.End = pieces.size();
                    cuts.push_back(open);
                    isOpen = false;
                }
                pending.clear();
            } else {
                standard = true;
                if (!isOpen) {
                    open = Cut();
                    open.First = pieces.size();
                    open.Damage = pending;
                    isOpen = true;
                    pending.clear();
                }
                const int count = control == kFullRecord ? kRecordData : body[3 + 127];
                pieces.push_back({at + kChunkHeader + 3, count});
            }
        } else if (IsType(chunk, "fsk ")) {
            Skipped = true;
            mark(isOpen ? kNotRead : kNotReadBefore);
        } else if (IsType(chunk, "pwms") || IsType(chunk, "pwmc") || IsType(chunk, "pwmd") ||
                   IsType(chunk, "pwml")) {
            // Turbo blocks after a standard loader are the usual thing:
            // only a file they interrupt lost something.
            Skipped = true;
            if (isOpen)
                mark(kNotRead);
        }
        at += kChunkHeader + size;
    }
    if (isOpen) {
        open.End = pieces.size();
        cuts.push_back(open);
    }
    if (!standard)
        return false;

    // A boot file: a full first record whose byte 1 counts the records the
    // computer loads at power-on; the records after them up to the end of
    // file are a file of their own (what the boot program reads itself).
    // The tools that write boot files leave byte 0 at 0, and the records
    // must fit below the top of memory from the load address in bytes 2-3:
    // a listed program ('1' '0' ...) or a binary load file (FF FF ...) of
    // many records is never cut.
    if (!cuts.empty()) {
        Cut& first = cuts[0];
        const Piece& lead = pieces[first.First];
        const uint8_t* header = data + lead.At;
        const size_t boot = header[1];
        const uint32_t load = le16(header + 2);
        if (lead.Count == kRecordData && header[0] == 0 && boot >= 1 &&
            load + boot * kRecordData <= 0x10000 && first.End - first.First >= boot) {
            Cut rest;
            rest.First = first.First + boot;
            rest.End = first.End;
            first.End = rest.First;
            if (!first.Damage.empty() && first.DamagedAt >= boot && rest.End > rest.First) {
                rest.Damage = first.Damage;
                first.Damage.clear();
            }
            if (rest.End > rest.First)
                cuts.insert(cuts.begin() + 1, rest);
        }
    }

    Files.resize(cuts.size());
    for (size_t i = 0; i < cuts.size(); i++) {
        size_t bytes = 0;
        for (size_t k = cuts[i].First; k < cuts[i].End; k++)
            bytes += size_t(pieces[k].Count);
        CasFile& file = Files[i];
        file.Bytes.reserve(bytes);
        for (size_t k = cuts[i].First; k < cuts[i].End; k++)
            file.Bytes.insert(file.Bytes.end(), data + pieces[k].At,
                              data + pieces[k].At + pieces[k].Count);
        file.Damage = cuts[i].Damage;
    }
    return true;
}
