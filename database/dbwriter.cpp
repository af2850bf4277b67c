// The writer of vorn.dat: entries sorted and merged, texts shared in one
// pool, each block compressed at its fixed level, the MD5 of it all at the end.
#include "database/dbwriter.h"

#include "database/database.h"
#include "database/jobs.h"
#include "digest/md5.h"
#include "file/bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

namespace {

// How each block is compressed. Fixed, so that the same entries always give
// the same file. The digest table is stored: 16 of its 28 bytes a record are
// MD5 output, on which deflate saves next to nothing, and a stored block
// loads at the speed of a copy. The length index and the string pool are
// text-like and shrink well at the fastest level; higher levels gain a few
// percent for several times the time.
constexpr int kIndexLevel = 1;
constexpr int kDigestLevel = Z_NO_COMPRESSION;
constexpr int kPoolLevel = 1;

// Each block is deflated in slices (kDbSlice), all slices of the file at the
// same time: every slice but the last of a block ends on a byte boundary (a
// sync flush) and starts without the history of the one before, so that
// together they form the block's one deflate stream. The size is fixed, so
// the file does not depend on the number of threads.
constexpr size_t kSlice = kDbSlice;

// One slice of a block and where its deflate data goes.
struct Slice {
    const uint8_t* Raw = nullptr;
    size_t Size = 0;
    int Level = 0;
    bool Last = false; // the block's last slice: ends the deflate stream
    uint8_t* Out = nullptr;
    size_t Room = 0;
    size_t Packed = 0;
    uLong Adler = 0;
    bool Ok = false;
};

void Deflate(Slice& s)
{
    z_stream z{};
    if (deflateInit2(&z, s.Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    z.next_in = const_cast<Bytef*>(s.Raw);
    z.avail_in = uInt(s.Size);
    z.next_out = s.Out;
    z.avail_out = uInt(s.Room);
    int rc = deflate(&z, s.Last ? Z_FINISH : Z_SYNC_FLUSH);
    s.Ok = s.Last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    s.Packed = z.total_out;
    deflateEnd(&z);
    s.Adler = adler32(adler32(0, nullptr, 0), s.Raw, uInt(s.Size));
}

// The zlib header for a stream deflated at `level`: 32 KB window, the level
// class, and the check bits that make the pair a multiple of 31.
void PutZlibHeader(std::vector<uint8_t>& out, int level)
{
    unsigned levelClass = level <= 1 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = 0x7800u | levelClass << 6;
    header += 31 - header % 31;
    out.push_back(uint8_t(header >> 8));
    out.push_back(uint8_t(header));
}

// Appends to `out`, for each block, its U and C fields and its zlib stream.
bool PutBlocks(std::vector<uint8_t>& out, const std::vector<uint8_t>* const blocks[],
               const int levels[], int count, std::string& error)
{
    std::vector<Slice> slices;
    size_t first[4] = {};
    if (count < 1 || count > 3)
        return false;
    size_t room = 0;
    for (int b = 0; b < count; b++) {
        const std::vector<uint8_t>& raw = *blocks[b];
        if (raw.size() > UINT32_MAX) {
            error = "a table of the database exceeds 4 GiB";
            return false;
        }
        first[b] = slices.size();
        size_t at = 0;
        do {
            Slice s;
            s.Raw = raw.data() + at;
            s.Size = std::min(kSlice, raw.size() - at);
            s.Level = levels[b];
            at += s.Size;
            s.Last = at == raw.size();
            s.Room = compressBound(uLong(s.Size)) + 16; // room for the sync flush's marker too
            room += s.Room;
            slices.push_back(s);
        } while (at < raw.size());
    }
    first[count] = slices.size();
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[room]);
    if (!packed) {
        error = "not enough memory to compress the database";
        return false;
    }
    uint8_t* to = packed.get();
    for (Slice& s : slices) {
        s.Out = to;
        to += s.Room;
    }
    RunJobs(slices.size(), [&](size_t i) { Deflate(slices[i]); });

    for (int b = 0; b < count; b++) {
        uLong adler = adler32(0, nullptr, 0);
        size_t size = 2 + 4; // zlib header and Adler-32 trailer
        for (size_t i = first[b]; i < first[b + 1]; i++) {
            const Slice& s = slices[i];
            if (!s.Ok) {
                error = "compression failed";
                return false;
            }
            adler = adler32_combine(adler, s.Adler, z_off_t(s.Size));
            size += s.Packed;
        }
        if (size > UINT32_MAX) {
            error = "a compressed table of the database exceeds 4 GiB";
            return false;
        }
        uint8_t sizes[8];
        put32(sizes, uint32_t(blocks[b]->size()));
        put32(sizes + 4, uint32_t(size));
        out.insert(out.end(), sizes, sizes + 8);
        PutZlibHeader(out, levels[b]);
        for (size_t i = first[b]; i < first[b + 1]; i++)
            out.insert(out.end(), slices[i].Out, slices[i].Out + slices[i].Packed);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(adler >> shift));
    }
    return true;
}

// Where an entry goes in the file: by length, then by its digest bytes as
// memcmp orders them (the high and low halves read most significant first),
// then by its place in the input, so that of a duplicate pair the first is kept.
struct SortKey {
    uint64_t High, Low;
    uint32_t Length;
    uint32_t Index;
    uint32_t NameHash, DescriptionHash; // computed in input order, where the texts lie in a row

    bool operator<(const SortKey& o) const
    {
        if (Length != o.Length)
            return Length < o.Length;
        if (High != o.High)
            return High < o.High;
        if (Low != o.Low)
            return Low < o.Low;
        return Index < o.Index;
    }
    bool SamePair(const SortKey& o) const
    {
        return Length == o.Length && High == o.High && Low == o.Low;
    }
};

// Keys are made and sorted in stretches of this many entries, one job each.
constexpr size_t kStretch = 65536;

size_t Stretches(size_t count) { return (count + kStretch - 1) / kStretch; }

// Sorts slices of the keys on the workers, then merges neighbouring runs
// pairwise, round by round. The order is total (the input place decides
// between equal pairs), so the result is that of one sort.
bool SortKeys(std::vector<SortKey>& keys)
{
    size_t slices = 1;
    while (slices < Workers() && keys.size() / (slices * 2) >= kStretch)
        slices *= 2;
    std::vector<size_t> bounds(slices + 1);
    for (size_t i = 0; i <= slices; i++)
        bounds[i] = keys.size() * i / slices;
    RunJobs(slices, [&](size_t i) {
        std::sort(keys.begin() + long(bounds[i]), keys.begin() + long(bounds[i + 1]));
    });
    if (slices == 1)
        return true;
    std::unique_ptr<SortKey[]> scratch(new (std::nothrow) SortKey[keys.size()]);
    if (!scratch)
        return false;
    SortKey* from = keys.data();
    SortKey* to = scratch.get();
    for (size_t width = 1; width < slices; width *= 2) {
        RunJobs(slices / (2 * width), [&](size_t pair) {
            size_t begin = bounds[2 * width * pair], middle = bounds[2 * width * pair + width],
                   end = bounds[2 * width * (pair + 1)];
            std::merge(from + begin, from + middle, from + middle, from + end, to + begin);
        });
        std::swap(from, to);
    }
    if (from != keys.data())
        std::copy(from, from + keys.size(), keys.data());
    return true;
}

uint64_t BigEndian64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++)
        v = (v << 8) | p[i];
    return v;
}

// The string pool, each distinct text stored once. The lookup table holds
// only offsets into the pool (with the text's length and hash), so a text is
// never copied into a key; open addressing keeps it one flat array.
class StringPool {
public:
    StringPool(size_t expected, size_t bytes)
    {
        Bytes.reserve(bytes);
        size_t slots = 16;
        while (slots < expected + expected / 2)
            slots *= 2;
        Slots.assign(slots, Slot{});
    }

    static uint32_t Hash(std::string_view text)
    {
        return uint32_t(std::hash<std::string_view>()(text));
    }
    // Asks the memory for the slot a text of this hash looks at first.
    void Prefetch(uint32_t hash) const { __builtin_prefetch(&Slots[hash & (Slots.size() - 1)]); }

    // The offset of `text` (whose Hash() is `hash`), added at the end of the
    // pool when it is new. False when the pool would outgrow its 32-bit offsets.
    bool Intern(std::string_view text, uint32_t hash, uint32_t& offset)
    {
        // A long text is known by where it lies too: the entries that share
        // one (a game's description) cost one comparison, not one each.
        const bool isLong = text.size() >= kLongText;
        if (isLong) {
            auto known = LongTexts.find(text.data());
            if (known != LongTexts.end() && known->second.first == text.size()) {
                offset = known->second.second;
                return true;
            }
        }
        if (!Find(text, hash, offset))
            return false;
        if (isLong)
            LongTexts[text.data()] = {text.size(), offset};
        return true;
    }

    // The same, the hash made only when the text is not known by where it
    // lies.
    bool Intern(std::string_view text, uint32_t& offset)
    {
        if (text.size() >= kLongText) {
            auto known = LongTexts.find(text.data());
            if (known != LongTexts.end() && known->second.first == text.size()) {
                offset = known->second.second;
                return true;
            }
        }
        return Intern(text, Hash(text), offset);
    }

    std::vector<uint8_t> Bytes;

private:
    static constexpr size_t kLongText = 256;

    bool Find(std::string_view text, uint32_t hash, uint32_t& offset)
    {
        size_t mask = Slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = Slots[i];
            if (slot.Offset == kFree)
                break;
            if (slot.Hash == hash && slot.Length == text.size() &&
                std::memcmp(Bytes.data() + slot.Offset, text.data(), text.size()) == 0) {
                offset = slot.Offset;
                return true;
            }
        }
        if (Bytes.size() + text.size() + 1 > kFree)
            return false;
        offset = uint32_t(Bytes.size());
        Bytes.insert(Bytes.end(), text.begin(), text.end());
        Bytes.push_back(0);
        if (++Used * 4 > Slots.size() * 3)
            Grow();
        Place(Slot{offset, uint32_t(text.size()), hash});
        return true;
    }

    std::unordered_map<const char*, std::pair<size_t, uint32_t>> LongTexts;
    static constexpr uint32_t kFree = UINT32_MAX;
    struct Slot {
        uint32_t Offset = kFree, Length = 0, Hash = 0;
    };

    void Place(const Slot& s)
    {
        size_t mask = Slots.size() - 1;
        size_t i = s.Hash & mask;
        while (Slots[i].Offset != kFree)
            i = (i + 1) & mask;
        Slots[i] = s;
    }
    void Grow()
    {
        std::vector<Slot> old(Slots.size() * 2);
        old.swap(Slots);
        for (const Slot& s : old)
            if (s.Offset != kFree)
                Place(s);
    }

    std::vector<Slot> Slots;
    size_t Used = 0;
};

const char* const kCategoryWords[] = {"game", "edu", "demo", "mag", "rom", "user"};
// The form mark of a scanned file's other records, so that a listing keeps it.
const char* const kFormWord = "form";

} // namespace

namespace {

// The CRC index of the entries (database/database.h), every entry counted,
// also one merged into an earlier one of the same (length, digest): should
// their CRCs differ, either may be the right one.
std::vector<uint8_t> CrcIndexOf(const std::vector<DbEntry>& entries)
{
    std::vector<CrcRecord> records;
    std::vector<int32_t> open;
    for (const DbEntry& e : entries) {
        if (e.HasCrc)
            records.push_back({int32_t(e.Length), e.Crc});
        else
            open.push_back(int32_t(e.Length));
    }
    std::sort(open.begin(), open.end());
    open.erase(std::unique(open.begin(), open.end()), open.end());
    std::sort(records.begin(), records.end(), CrcRecordBefore);
    // An open length is not decided by its CRCs: they need no room.
    records.erase(std::unique(records.begin(), records.end(),
                              [](const CrcRecord& a, const CrcRecord& b) {
                                  return a.Length == b.Length && a.Crc == b.Crc;
                              }),
                  records.end());
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const CrcRecord& r) {
                                     return std::binary_search(open.begin(), open.end(), r.Length);
                                 }),
                  records.end());
    std::vector<uint8_t> bytes(8 + records.size() * sizeof(CrcRecord) + open.size() * 4);
    put32(bytes.data(), uint32_t(records.size()));
    put32(bytes.data() + 4, uint32_t(open.size()));
    uint8_t* at = bytes.data() + 8;
    for (const CrcRecord& r : records) {
        put32(at, uint32_t(r.Length));
        put32(at + 4, r.Crc);
        at += 8;
    }
    for (int32_t length : open) {
        put32(at, uint32_t(length));
        at += 4;
    }
    return bytes;
}

} // namespace

bool BuildDatabase(std::vector<DbEntry> entries, uint32_t compileTime, std::vector<uint8_t>& out,
                   std::string& error, DbWriteStats* stats, bool crcIndex)
{
    if (entries.size() > size_t(INT32_MAX)) {
        error = "more than 2147483647 entries";
        return false;
    }
    size_t textBytes = 1;
    const char* lastDescription = nullptr;
    for (const DbEntry& e : entries) {
        if (e.Length < 0 || e.Length > INT32_MAX) {
            error = "length " + std::to_string(e.Length) + " of '" + e.Name +
                    "' does not fit the database's signed 32-bit field";
            return false;
        }
        textBytes += e.Name.size() + 1;
        // A description shared by the entries that follow counts once.
        if (e.Description.data() != lastDescription) {
            textBytes += e.Description.size() + 1;
            lastDescription = e.Description.data();
        }
    }
    // Entries from a DAT or a scan carry rom records; a listing's alone do
    // not, and its file stays as it was before they were kept.
    bool romTable = false;
    for (const DbEntry& e : entries)
        if (!e.FileName.empty() || !e.Game.empty() || e.HasSha1) {
            romTable = true;
            break;
        }
    // Room for short names; a game's name is shared by its roms, so their
    // sizes do not add up to what the texts take.
    const size_t romText = romTable ? entries.size() * 48 : 1;
    std::vector<uint8_t> roms;
    StringPool romPool(romTable ? entries.size() + 1 : 1, romText);
    uint32_t romNone = 0;
    romPool.Intern("", StringPool::Hash(""), romNone);
    // Sorting small keys moves 32 bytes an entry instead of whole entries.
    std::vector<SortKey> order(entries.size());
    RunJobs(Stretches(entries.size()), [&](size_t job) {
        // A description shared by the entries in a row is hashed once.
        const char* hashed = nullptr;
        uint32_t descriptionHash = 0;
        for (size_t i = job * kStretch; i < std::min(entries.size(), (job + 1) * kStretch); i++) {
            const DbEntry& e = entries[i];
            if (e.Description.data() != hashed) {
                hashed = e.Description.data();
                descriptionHash = StringPool::Hash(e.Description.str());
            }
            order[i] = {BigEndian64(e.Digest), BigEndian64(e.Digest + 8), uint32_t(e.Length),
                        uint32_t(i),         StringPool::Hash(e.Name),   descriptionHash};
        }
    });
    if (!SortKeys(order)) {
        error = "not enough memory to sort the entries";
        return false;
    }

    std::vector<uint8_t> lengths, digests;
    digests.reserve(entries.size() * sizeof(DigestRecord));
    StringPool pool(entries.size() + 1, textBytes);
    uint32_t none = 0;
    pool.Intern("", StringPool::Hash(""), none); // offset 0: the empty description

    // The record each entry's (length, digest) pair is written as, for the
    // Near lines of its prints.
    bool printed = false;
    for (const DbEntry& e : entries)
        printed = printed || !e.Prints.empty();
    std::vector<uint32_t> recordOf(printed ? entries.size() : 0);
    size_t written = 0, duplicates = 0, runs = 0;
    size_t kept = 0; // index of the entry the current (length, digest) keeps
    uint32_t runLength = 0, runFirst = 0, runCount = 0;
    auto putWord = [](std::vector<uint8_t>& to, uint32_t v) {
        uint8_t b[4];
        put32(b, v);
        to.insert(to.end(), b, b + 4);
    };
    auto closeRun = [&]() {
        if (runCount) {
            runs++;
            putWord(lengths, runLength);
            putWord(lengths, runFirst);
            putWord(lengths, runCount);
        }
    };
    // The entries are visited in file order, all over memory: each one, its
    // name and the slots of its texts are asked for some steps ahead.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < order.size(); i++) {
        if (i + kAhead < order.size())
            __builtin_prefetch(&entries[order[i + kAhead].Index]);
        if (i + kAhead / 2 < order.size()) {
            const SortKey& soon = order[i + kAhead / 2];
            __builtin_prefetch(entries[soon.Index].Name.data());
            pool.Prefetch(soon.NameHash);
            pool.Prefetch(soon.DescriptionHash);
        }
        const DbEntry& e = entries[order[i].Index];
        if (i > 0 && order[i].SamePair(order[i - 1])) {
            duplicates++;
            if (printed)
                recordOf[order[i].Index] = uint32_t(written - 1);
            if (stats && stats->Merged) {
                DbMerge m;
                m.Length = e.Length;
                std::memcpy(m.Digest, e.Digest, 16);
                m.Kept = entries[kept].Name;
                m.Dropped = e.Name;
                stats->Merged->push_back(std::move(m));
            }
            continue;
        }
        kept = order[i].Index;
        if (printed)
            recordOf[kept] = uint32_t(written);
        if (runCount == 0 || order[i].Length != runLength) {
            closeRun();
            runLength = order[i].Length;
            runFirst = uint32_t(written);
            runCount = 0;
        }
        runCount++;
        uint32_t name = 0, description = 0;
        if (!pool.Intern(e.Name, order[i].NameHash, name) ||
            !pool.Intern(e.Description.str(), order[i].DescriptionHash, description)) {
            error = "the names and descriptions exceed the string pool's 4 GiB";
            return false;
        }
        uint8_t record[sizeof(DigestRecord)];
        std::memcpy(record, e.Digest, 16);
        put32(record + 16, e.Categories);
        put32(record + 20, name);
        put32(record + 24, description);
        digests.insert(digests.end(), record, record + sizeof record);
        if (romTable) {
            uint32_t fileName = 0, game = 0;
            if (!romPool.Intern(e.FileName, fileName) || !romPool.Intern(e.Game.str(), game)) {
                error = "the rom file names exceed the rom table's 4 GiB";
                return false;
            }
            uint8_t rom[sizeof(RomRecord)] = {};
            put32(rom, fileName);
            put32(rom + 4, game);
            put32(rom + 8, e.HasCrc ? e.Crc : 0);
            put32(rom + 12, (e.HasCrc ? uint32_t(kRomHasCrc) : 0u) |
                                (e.HasSha1 ? uint32_t(kRomHasSha1) : 0u));
            std::memcpy(rom + 16, e.Sha1, 20);
            roms.insert(roms.end(), rom, rom + sizeof rom);
        }
        written++;
    }
    closeRun();
    if (crcIndex) {
        // After the last text, where no offset points.
        const std::vector<uint8_t> index = CrcIndexOf(entries);
        pool.Bytes.insert(pool.Bytes.end(), index.begin(), index.end());
        putWord(pool.Bytes, uint32_t(index.size()));
        putWord(pool.Bytes, kCrcIndexMagic);
    }
    // The prints, in the order of the input.
    std::vector<uint8_t> sectors;
    if (printed) {
        std::vector<PrintedDisk> disks;
        for (size_t i = 0; i < entries.size(); i++)
            for (const auto& print : entries[i].Prints)
                disks.push_back({recordOf[i], print.get()});
        if (!BuildSectorBlock(disks, sectors, error))
            return false;
    }
    // Each entry's texts now live in the pool.
    std::vector<DbEntry>().swap(entries);
    std::vector<SortKey>().swap(order);

    out.clear();
    out.reserve(12 + 3 * 8 + compressBound(uLong(lengths.size())) +
                compressBound(uLong(digests.size())) + compressBound(uLong(pool.Bytes.size())) +
                16);
    putWord(out, kDbMagic);
    putWord(out, kDbVersion);
    putWord(out, compileTime);
    const std::vector<uint8_t>* blocks[3] = {&lengths, &digests, &pool.Bytes};
    const int levels[3] = {kIndexLevel, kDigestLevel, kPoolLevel};
    if (!PutBlocks(out, blocks, levels, 3, error))
        return false;
    uint8_t sum[16];
    Md5(out.data(), int64_t(out.size()), sum);
    out.insert(out.end(), sum, sum + 16);
    if (!roms.empty()) {
        // After the file's digest, which ends what an older reader reads: its
        // tag, its own block, then the digest of the whole file up to there.
        roms.insert(roms.end(), romPool.Bytes.begin(), romPool.Bytes.end());
        putWord(out, kRomBlockTag);
        const std::vector<uint8_t>* tail[1] = {&roms};
        const int level[1] = {kPoolLevel};
        if (!PutBlocks(out, tail, level, 1, error))
            return false;
        Md5(out.data(), int64_t(out.size()), sum);
        out.insert(out.end(), sum, sum + 16);
    }
    if (!sectors.empty()) {
        // Stored, so that a run reads it where it lies (database/near.h).
        putWord(out, kSectorBlockTag);
        const size_t fields = out.size();
        putWord(out, uint32_t(sectors.size()));
        putWord(out, 0);
        PutStoredStream(out, sectors);
        put32(out.data() + fields + 4, uint32_t(out.size() - fields - 8));
        std::vector<uint8_t>().swap(sectors);
        Md5(out.data(), int64_t(out.size()), sum);
        out.insert(out.end(), sum, sum + 16);
    }
    if (stats) {
        stats->Written = written;
        stats->Duplicates = duplicates;
        stats->Lengths = runs;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error)
{
    // A name of our own that did not exist: a link or a file already there
    // under it is never written through.
    std::string temp;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; attempt++) {
        temp = path + ".tmp" + std::to_string(getpid()) + (attempt ? "-" + std::to_string(attempt) : "");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "can't create '" + temp + "': " + std::strerror(errno);
        return false;
    }
    int failure = 0;
    const uint8_t* at = static_cast<const uint8_t*>(data);
    for (size_t left = size; left > 0 && !failure;) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        at += n;
        left -= size_t(n);
    }
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (!failure && std::rename(temp.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure) {
        error = "can't write '" + path + "': " + std::strerror(failure);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool WriteDatabase(const char* path, std::vector<DbEntry> entries, uint32_t compileTime,
                   std::string& error, DbWriteStats* stats, bool crcIndex)
{
    std::vector<uint8_t> image;
    if (!BuildDatabase(std::move(entries), compileTime, image, error, stats, crcIndex))
        return false;
    return WriteFileAtomically(path, image.data(), image.size(), error);
}

const std::string& SharedText::Empty()
{
    static const std::string empty;
    return empty;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

bool ParseCategories(std::string_view words, uint32_t& bits)
{
    bits = 0;
    size_t start = 0;
    while (start <= words.size()) {
        size_t end = words.find_first_of(", ", start);
        if (end == std::string_view::npos)
            end = words.size();
        std::string_view word = words.substr(start, end - start);
        if (!word.empty()) {
            bool known = false;
            for (int i = 0; i < 6; i++)
                if (word == kCategoryWords[i]) {
                    bits |= 1u << i;
                    known = true;
                }
            if (word == kFormWord) {
                bits |= kCatForm;
                known = true;
            }
            if (!known)
                return false;
        }
        start = end + 1;
    }
    return true;
}

std::string CategoryWords(uint32_t bits, const char* separator)
{
    std::string text;
    for (int i = 0; i < 6; i++)
        if (bits & (1u << i)) {
            if (!text.empty())
                text += separator;
            text += kCategoryWords[i];
        }
    if (bits & kCatForm) {
        if (!text.empty())
            text += separator;
        text += kFormWord;
    }
    return text;
}

namespace {

// Digit values by character, 0xFF for a character that is no hexadecimal
// digit: a big listing parses 32 digits a line, and a table lookup does not
// mispredict on random digits the way comparisons do.
struct HexTable {
    uint8_t Value[256];
    constexpr HexTable() : Value()
    {
        for (int c = 0; c < 256; c++)
            Value[c] = (c >= '0' && c <= '9')   ? uint8_t(c - '0')
                       : (c >= 'a' && c <= 'f') ? uint8_t(c - 'a' + 10)
                       : (c >= 'A' && c <= 'F') ? uint8_t(c - 'A' + 10)
                                                : 0xFF;
    }
};
constexpr HexTable kHex;

} // namespace

bool ParseHexBytes(std::string_view hex, uint8_t* bytes, size_t count)
{
    if (hex.size() != 2 * count)
        return false;
    uint8_t seen = 0; // any high bit set: a character that is no digit
    for (size_t i = 0; i < count; i++) {
        uint8_t high = kHex.Value[uint8_t(hex[2 * i])];
        uint8_t low = kHex.Value[uint8_t(hex[2 * i + 1])];
        seen |= high | low;
        bytes[i] = uint8_t(high << 4 | (low & 15));
    }
    return (seen & 0xF0) == 0;
}

std::string HexBytes(const uint8_t* bytes, size_t count, bool upper)
{
    static const char lower[] = "0123456789abcdef", upperDigits[] = "0123456789ABCDEF";
    const char* d = upper ? upperDigits : lower;
    std::string s;
    for (size_t i = 0; i < count; i++) {
        s += d[bytes[i] >> 4];
        s += d[bytes[i] & 15];
    }
    return s;
}

bool ParseDigest(std::string_view hex, uint8_t digest[16]) { return ParseHexBytes(hex, digest, 16); }

std::string DigestHex(const uint8_t digest[16], bool upper) { return HexBytes(digest, 16, upper); }
