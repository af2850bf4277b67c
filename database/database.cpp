// The loader of vorn.dat. The size fields are read first to find the three
// blocks and the stored digest, then the file is mapped (or read) whole; each
// block inflates straight into its table, and the MD5 runs once over the
// bytes as they lie while the big blocks inflate on helper threads. A block
// whose size field claims more than a small multiple of its compressed bytes
// waits for the digest's verdict: what is kept never runs ahead of what the
// streams of a sound file really give.
#include "database/database.h"

#include "database/dbwriter.h"
#include "database/mapped.h"
#include "database/near.h"
#include "digest/md5.h"
#include "file/bytes.h"
#include "file/file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <pthread.h>
#include <string>
#include <string.h>
#include <unordered_map>
#include <vector>
#include <zlib.h>

// The browser's build has zlib alone.
#if defined(__has_include)
#if __has_include(<libdeflate.h>)
#include <libdeflate.h>
#define VORN_HAVE_LIBDEFLATE 1
#endif
#endif
#ifndef VORN_HAVE_LIBDEFLATE
#define VORN_HAVE_LIBDEFLATE 0
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the database tables are used in place and assume a little-endian host"
#endif

namespace {

constexpr uint64_t kHeaderSize = 12; // magic, version, compile time
// A block below this inflates in a fraction of a millisecond: not worth a
// thread. The names of the bundled database (430 KB) take 2 ms, and every
// run waits for them before its first file.
constexpr uint32_t kThreadMin = 1u << 16;

struct BlockSpan {
    uint32_t U = 0, C = 0; // inflated and compressed sizes, as stored
    uint64_t At = 0;       // file offset of the compressed bytes
};

// Where the blocks lie. Present counts the blocks whose compressed bytes
// are all inside the file; when it is 3, DigestAt is the stored digest's
// offset.
struct Layout {
    BlockSpan Blocks[3];
    int Present = 0;
    uint64_t DigestAt = 0;
};

// `n` bytes from `offset`; bytes past the end of the file read as 0, as they
// do through Read32.
void ReadAt(CFile& file, uint64_t offset, uint8_t* to, int n)
{
    std::memset(to, 0, size_t(n));
    int done = 0;
    if (file.Seek(int64_t(offset), 0) == int64_t(offset))
        file.Read(to, n, &done);
}

Layout FindBlocks(CFile& file, uint64_t length)
{
    Layout layout;
    uint64_t at = kHeaderSize;
    for (BlockSpan& block : layout.Blocks) {
        uint8_t sizes[8];
        ReadAt(file, at, sizes, 8);
        block.U = le32(sizes);
        block.C = le32(sizes + 4);
        at += 8;
        uint64_t left = at < length ? length - at : 0;
        if (block.C > left) {
            // Not in the file: nothing is allocated for what it claims.
            block.U = block.C = 0;
            return layout;
        }
        block.At = at;
        at += block.C;
        layout.Present++;
    }
    layout.DigestAt = at;
    return layout;
}

// Reads `count` bytes from offset 0, in int-sized steps.
bool ReadImage(CFile& file, uint8_t* to, uint64_t count)
{
    if (file.Seek(0, 0) != 0)
        return false;
    while (count > 0) {
        int step = count > (1u << 30) ? 1 << 30 : int(count);
        int done = 0;
        if (!file.Read(to, step, &done) || done <= 0)
            return false;
        to += done;
        count -= uint64_t(done);
    }
    return true;
}

// Deflate cannot expand more than about 1032:1, so a size field beyond that
// is not allocated for: the stream could never fill it.
uint64_t Room(const BlockSpan& block)
{
    uint64_t cap = uint64_t(block.C) * 1032 + 1024;
    return block.U < cap ? block.U : cap;
}

// Storage for `room` inflated bytes, uninitialised (it is written before it is
// read); one element more than needed, so that it is never empty.
template <typename T>
T* NewTable(uint64_t room)
{
    return new (std::nothrow) T[room / sizeof(T) + 1];
}

// A block whose room is within this many times its compressed bytes (the
// bundled blocks inflate to about three times theirs) inflates at once into
// storage of its whole room, beside the digest: the three cost at most a
// small multiple of the file. A block that claims more waits for the
// digest. When it holds, the block's storage grows with what its stream
// really gives; when it fails, the stream is run through a window and its
// bytes passed over, only for the verdict the reason names.
constexpr uint64_t kWholeRatio = 8;
constexpr uint64_t kWholeSlack = uint64_t(1) << 16;
constexpr size_t kPassWindow = size_t(1) << 16;

// The three tables while they load.
struct Tables {
    std::unique_ptr<LengthRecord[]> Lengths;
    std::unique_ptr<DigestRecord[]> Digests;
    std::unique_ptr<char[]> Pool;

    void* Get(int k) const
    {
        return k == 0 ? static_cast<void*>(Lengths.get())
                      : k == 1 ? static_cast<void*>(Digests.get()) : static_cast<void*>(Pool.get());
    }
    // Storage of `room` bytes for block k that holds the first `keep` bytes
    // of what it had. False (the old storage kept) when there is no memory.
    bool Make(int k, uint64_t room, uint64_t keep)
    {
        return k == 0 ? Remake(Lengths, room, keep)
                      : k == 1 ? Remake(Digests, room, keep) : Remake(Pool, room, keep);
    }

private:
    template <typename T>
    static bool Remake(std::unique_ptr<T[]>& table, uint64_t room, uint64_t keep)
    {
        std::unique_ptr<T[]> made(NewTable<T>(room));
        if (!made)
            return false;
        if (keep)
            std::memcpy(static_cast<void*>(made.get()), table.get(), size_t(keep));
        table = std::move(made);
        return true;
    }
};

// Sliced loading: a block the compiler deflated in independent slices
// (kDbSlice) inflates on several threads, each slice from the sync flush
// that ends the one before. Where the slices begin is found by the sync
// flush marker; whatever does not fit that shape exactly (a marker that is
// really data, a slice of another size, a check value that differs) leaves
// the block to the one-stream inflate, which then judges it as always.
constexpr int kSliceThreads = 8;

struct SliceJob {
    const uint8_t* From = nullptr;
    size_t FromSize = 0;
    uint8_t* To = nullptr;
    size_t ToSize = 0;
    bool Last = false;
    bool Ok = false;
    uLong Adler = 0;
};

void RunSlice(SliceJob& j)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return;
    z.next_in = const_cast<Bytef*>(j.From);
    z.avail_in = uInt(j.FromSize);
    z.next_out = j.To;
    z.avail_out = uInt(j.ToSize);
    int rc = inflate(&z, Z_FINISH);
    if (j.Last) {
        j.Ok = rc == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
    } else if ((rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_out == 0) {
        // The slice is full; what input is left must be the end of its last
        // block and the empty block of the sync flush, which give nothing.
        uint8_t spare;
        z.next_out = &spare;
        z.avail_out = 1;
        rc = inflate(&z, Z_SYNC_FLUSH);
        j.Ok = (rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_out == 1 && z.avail_in == 0;
    }
    inflateEnd(&z);
    if (j.Ok)
        j.Adler = adler32(adler32(0, nullptr, 0), j.To, uInt(j.ToSize));
}

struct SliceWork {
    std::vector<SliceJob> Jobs;
    std::atomic<size_t> Next{0};
    static void* Thread(void* self)
    {
        SliceWork& w = *static_cast<SliceWork*>(self);
        for (size_t i; (i = w.Next++) < w.Jobs.size();)
            RunSlice(w.Jobs[i]);
        return nullptr;
    }
};

// True when the block inflated whole, `size` bytes into `to`, slice by slice.
bool InflateSlices(const uint8_t* from, size_t fromSize, uint8_t* to, uint64_t size)
{
    const uint64_t slices = (size + kDbSlice - 1) / kDbSlice;
    if (slices < 2 || fromSize < 6 || (from[0] & 0x0F) != 8 || (from[1] & 0x20) ||
        ((unsigned(from[0]) << 8) | from[1]) % 31 != 0)
        return false;
    const uint8_t* data = from + 2;
    const size_t dataSize = fromSize - 6; // the zlib header and check value around it
    static const uint8_t kMarker[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::vector<size_t> starts{0};
    for (size_t at = 0; at + 4 <= dataSize;) {
        const void* hit = memmem(data + at, dataSize - at, kMarker, 4);
        if (!hit)
            break;
        at = size_t(static_cast<const uint8_t*>(hit) - data) + 4;
        starts.push_back(at);
        if (starts.size() > slices)
            return false;
    }
    if (starts.size() != slices)
        return false;
    SliceWork work;
    work.Jobs.resize(size_t(slices));
    for (size_t i = 0; i < slices; i++) {
        SliceJob& j = work.Jobs[i];
        j.Last = i + 1 == slices;
        j.From = data + starts[i];
        j.FromSize = (j.Last ? dataSize : starts[i + 1]) - starts[i];
        j.To = to + i * kDbSlice;
        j.ToSize = j.Last ? size_t(size - i * kDbSlice) : kDbSlice;
    }
    pthread_t threads[kSliceThreads];
    int made = 0;
    const int wanted = int(std::min<uint64_t>(slices, kSliceThreads)) - 1;
    while (made < wanted && pthread_create(&threads[made], nullptr, SliceWork::Thread, &work) == 0)
        made++;
    SliceWork::Thread(&work);
    for (int i = 0; i < made; i++)
        pthread_join(threads[i], nullptr);
    uLong adler = adler32(0, nullptr, 0);
    for (const SliceJob& j : work.Jobs) {
        if (!j.Ok)
            return false;
        adler = adler32_combine(adler, j.Adler, z_off_t(j.ToSize));
    }
    const uint8_t* check = from + fromSize - 4; // big-endian, as zlib stores it
    return adler == ((uLong(check[0]) << 24) | (uLong(check[1]) << 16) | (uLong(check[2]) << 8) | check[3]);
}

// One block's one-shot uncompress, runnable on a helper thread.
struct Inflate {
    const uint8_t* From = nullptr;
    uint32_t FromSize = 0;
    void* To = nullptr;
    uint64_t Room = 0;
    uLongf Produced = 0;
    int Rc = Z_MEM_ERROR;

    // The size the block declares, when its slices are to be tried.
    uint64_t Declared = 0;

    // Whole: into To, Room bytes made ahead. Growing: into table Block of
    // Into, made larger as the stream fills it. Passing: through a window,
    // for the verdict and the length alone. Waiting: not yet run.
    enum class Way { Whole, Growing, Passing, Waiting };
    Way How = Way::Whole;
    Tables* Into = nullptr;
    int Block = 0;
    bool NoMemory = false;
    bool Done = false;

    bool Ready() const { return !Done && !NoMemory && How != Way::Waiting; }

    void Run()
    {
        Done = true;
        if (How == Way::Whole)
            RunWhole();
        else
            RunStream();
    }

    // zlib's one-shot verdict, code for code, with at most Room bytes out,
    // given to the stream a piece at a time.
    void RunStream()
    {
        z_stream z{};
        if (inflateInit(&z) != Z_OK) {
            Rc = Z_MEM_ERROR;
            return;
        }
        std::unique_ptr<uint8_t[]> window;
        if (How == Way::Passing) {
            window.reset(new (std::nothrow) uint8_t[kPassWindow]);
            if (!window) {
                NoMemory = true;
                inflateEnd(&z);
                return;
            }
        }
        z.next_in = const_cast<Bytef*>(From);
        z.avail_in = uInt(FromSize);
        uint64_t given = 0; // bytes of room handed to the stream so far
        const uint64_t start = std::min(Room, uint64_t(FromSize) * kWholeRatio + kWholeSlack);
        int rc;
        do {
            if (z.avail_out == 0 && given < Room) {
                uint64_t step;
                if (How == Way::Growing) {
                    // Doubling: what is copied on the way is less than what the stream gave.
                    const uint64_t grown = std::min(Room, std::max(start, given * 2));
                    if (!Into->Make(Block, grown, given)) {
                        NoMemory = true;
                        inflateEnd(&z);
                        return;
                    }
                    z.next_out = static_cast<Bytef*>(Into->Get(Block)) + given;
                    step = grown - given;
                } else {
                    z.next_out = window.get();
                    step = std::min<uint64_t>(Room - given, kPassWindow);
                }
                z.avail_out = uInt(step);
                given += step;
            }
            rc = inflate(&z, Z_NO_FLUSH);
        } while (rc == Z_OK);
        Produced = uLongf(z.total_out);
        inflateEnd(&z);
        // As uncompress judges: input that ends while room is left is damage.
        Rc = rc == Z_STREAM_END                                  ? Z_OK
             : rc == Z_NEED_DICT                                 ? Z_DATA_ERROR
             : rc == Z_BUF_ERROR && (given < Room || z.avail_out) ? Z_DATA_ERROR
                                                                  : rc;
    }

    void RunWhole()
    {
        if (Declared == Room && InflateSlices(From, FromSize, static_cast<uint8_t*>(To), Room)) {
            Produced = uLongf(Room);
            Rc = Z_OK;
            return;
        }
#if VORN_HAVE_LIBDEFLATE
        // libdeflate inflates a whole block at about twice zlib's pace;
        // anything it refuses goes to zlib, whose verdict (and code) stands.
        if (libdeflate_decompressor* d = libdeflate_alloc_decompressor()) {
            size_t made = 0;
            const bool done = libdeflate_zlib_decompress(d, From, FromSize, To, size_t(Room),
                                                         &made) == LIBDEFLATE_SUCCESS;
            libdeflate_free_decompressor(d);
            if (done) {
                Produced = uLongf(made);
                Rc = Z_OK;
                return;
            }
        }
#endif
        Produced = uLongf(Room);
        Rc = uncompress(static_cast<Bytef*>(To), &Produced, From, uLong(FromSize));
    }
    static void* Thread(void* job)
    {
        static_cast<Inflate*>(job)->Run();
        return nullptr;
    }
};

// Runs the blocks that are ready: big ones on helper threads while this one
// does `meanwhile`, then the rest here. A thread that cannot be started
// leaves its block to this one.
template <typename Meanwhile>
void RunBlocks(Inflate* jobs, int count, Meanwhile meanwhile)
{
    bool helper[3] = {};
    pthread_t threads[3];
    for (int k = 0; k < count; k++)
        if (jobs[k].Ready() && jobs[k].Declared >= kThreadMin)
            helper[k] = pthread_create(&threads[k], nullptr, Inflate::Thread, &jobs[k]) == 0;
    meanwhile();
    for (int k = 0; k < count; k++)
        if (!helper[k] && jobs[k].Ready())
            jobs[k].Run();
    for (int k = 0; k < count; k++)
        if (helper[k])
            pthread_join(threads[k], nullptr);
}

void Md5Word(Md5Context& ctx, uint32_t v)
{
    uint8_t b[4];
    put32(b, v);
    Md5Update(ctx, b, 4);
}

// What the stored digest covers: the header, then for each block the length
// it inflated to, its compressed size and its compressed bytes. When every
// block fills its stored size, that is simply every byte before the digest.
void DigestAsLoaded(const uint8_t* image, const Layout& layout, const Inflate inflated[3],
                    uint8_t result[16])
{
    Md5Context ctx;
    Md5Init(ctx);
    Md5Update(ctx, image, int64_t(kHeaderSize));
    for (int k = 0; k < 3; k++) {
        const BlockSpan& block = layout.Blocks[k];
        Md5Word(ctx, uint32_t(inflated[k].Produced));
        Md5Word(ctx, block.C);
        Md5Update(ctx, image + block.At, int64_t(block.C));
    }
    Md5Final(ctx, result);
}

} // namespace

bool NotADatabase(const char* path, std::string& looks)
{
    looks.clear();
    CFile file;
    if (!file.Open(path))
        return false;
    uint8_t head[4096];
    int got = 0;
    if (!file.Read(head, int(sizeof head), &got) || got < 0)
        return false;
    const size_t n = size_t(got);
    if (n >= 4 && le32(head) == kDbMagic)
        return false;
    const char* text = reinterpret_cast<const char*>(head);
    size_t i = n >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (i < n && std::strchr(" \t\r\n", text[i]) && text[i])
        i++;
    // A DAT file, in either of the forms vorn-mkdb reads: XML, or a word
    // followed by its block in parentheses ("clrmamepro (", "game (").
    size_t word = i;
    while (word < n && ((text[word] >= 'a' && text[word] <= 'z') || text[word] == '_'))
        word++;
    size_t open = word;
    while (open < n && (text[open] == ' ' || text[open] == '\t'))
        open++;
    const bool xml = i < n && text[i] == '<' &&
                     std::string(text + i, n - i).find("datafile") != std::string::npos;
    if (n == 0)
        looks = "it is empty";
    else if (xml || (word > i && open < n && text[open] == '('))
        looks = "it looks like a DAT file, which vorn-mkdb makes into a database";
    else if (n >= 4 && std::memcmp(head, "PK\3\4", 4) == 0)
        looks = "it looks like a zip archive";
    else if (n >= 2 && head[0] == 0x1F && head[1] == 0x8B)
        looks = "it looks like a gzip file";
    return true;
}

int Database::LoadDatabase(const char* path, char* reason, int reasonSize, bool roms)
{
    FreeDatabase();
    reason[0] = 0;
    auto say = [&](const char* text) { std::snprintf(reason, size_t(reasonSize), "%s", text); };
    CFile file;
    if (!file.Open(path)) {
        say("File not found or not readable.");
        return 0;
    }
    uint64_t length = file.GetLength() > 0 ? uint64_t(file.GetLength()) : 0;
    uint8_t header[kHeaderSize];
    ReadAt(file, 0, header, int(kHeaderSize));
    if (le32(header) != kDbMagic) {
        say("Invalid magic.");
        return 0;
    }
    uint32_t version = le32(header + 4);
    if (version != kDbVersion) {
        std::snprintf(reason, size_t(reasonSize), "Invalid version. Expecting %08X. Got %08lX.",
                      kDbVersion, (unsigned long)version);
        return 0;
    }
    Time = le32(header + 8);

    // Everything up to the stored digest (or up to the last whole block of a
    // file that ends early, whose blocks still inflate first), mapped or else
    // read in one go.
    Layout layout = FindBlocks(file, length);
    uint64_t end = kHeaderSize;
    if (layout.Present == 3)
        end = layout.DigestAt + 16;
    else if (layout.Present > 0)
        end = layout.Blocks[layout.Present - 1].At + layout.Blocks[layout.Present - 1].C;
    if (end > length)
        end = length;
    // The blocks after the digest, each its tag, its U and C fields, its
    // compressed bytes and the digest of the file up to there; the rom block
    // is read when it is asked for and lies whole in the file. A block of a
    // tag not known here is passed over.
    BlockSpan tail;
    if (layout.Present == 3 && end == layout.DigestAt + 16) {
        for (uint64_t at = end; length >= at + 12;) {
            uint8_t fields[12];
            ReadAt(file, at, fields, 12);
            const uint32_t tag = le32(fields), c = le32(fields + 8);
            if (length - (at + 12) < uint64_t(c) + 16)
                break;
            // An empty block is passed over, as one of a tag not known is.
            if (c > 0 && tag == kRomBlockTag && roms && !tail.C) {
                tail.U = le32(fields + 4);
                tail.C = c;
                tail.At = at + 12;
                end = tail.At + c + 16;
            } else if (c > 0 && tag == kSectorBlockTag && !SectorC) {
                // Read when a run first needs it.
                SectorU = le32(fields + 4);
                SectorC = c;
                SectorAt = at + 12;
            }
            at += 12 + uint64_t(c) + 16;
        }
    }
    MappedBytes mapped;
    std::unique_ptr<uint8_t[]> copy;
    const uint8_t* image = nullptr;
    if (mapped.Map(file.Handle, end)) {
        image = mapped.Data();
    } else {
        copy.reset(new (std::nothrow) uint8_t[end]);
        if (!copy) {
            say("Not enough memory for the database.");
            return 0;
        }
        if (!ReadImage(file, copy.get(), end)) {
            say("File ends before its data.");
            return 0;
        }
        image = copy.get();
    }
    file.Close();

    // The length index holds a record for each length that the digest table
    // has entries of: it never needs more room than one for each of them.
    uint64_t rooms[3] = {};
    for (int k = 0; k < layout.Present; k++)
        rooms[k] = Room(layout.Blocks[k]);
    if (layout.Present > 1)
        rooms[0] = std::min(rooms[0], rooms[1] / sizeof(DigestRecord) * sizeof(LengthRecord));
    Tables tables;
    Inflate inflated[3];
    for (int k = 0; k < layout.Present; k++) {
        Inflate& job = inflated[k];
        // A block of no bytes may lie past the end of a short file.
        job.From = image + std::min(layout.Blocks[k].At, end);
        job.FromSize = layout.Blocks[k].C;
        job.Room = rooms[k];
        job.Declared = layout.Blocks[k].U;
        job.Into = &tables;
        job.Block = k;
        if (rooms[k] > uint64_t(job.FromSize) * kWholeRatio + kWholeSlack)
            job.How = Inflate::Way::Waiting;
        else if (tables.Make(k, rooms[k], 0))
            job.To = tables.Get(k);
        else
            job.NoMemory = true;
    }
    // The file's digest as it lies, while the big blocks inflate.
    uint8_t computed[16] = {};
    RunBlocks(inflated, layout.Present, [&]() {
        if (layout.Present == 3)
            Md5(image, int64_t(layout.DigestAt), computed);
    });
    const bool sealed = layout.Present == 3 && layout.DigestAt + 16 <= end &&
                        std::memcmp(image + layout.DigestAt, computed, 16) == 0;
    bool waited = false;
    for (int k = 0; k < layout.Present; k++)
        if (inflated[k].How == Inflate::Way::Waiting) {
            inflated[k].How = sealed ? Inflate::Way::Growing : Inflate::Way::Passing;
            waited = true;
        }
    if (waited)
        RunBlocks(inflated, layout.Present, []() {});

    // Why a block did not inflate, said; false when it did.
    auto failed = [&](const Inflate& job) {
        if (job.NoMemory)
            say("Not enough memory for the database.");
        else if (job.Rc != Z_OK)
            std::snprintf(reason, size_t(reasonSize), "Decompression error %d.", job.Rc);
        return job.NoMemory || job.Rc != Z_OK;
    };
    // Failures in the order the file is laid out: a block that does not
    // inflate is reported before a later block that is missing.
    for (int k = 0; k < 3; k++) {
        if (k >= layout.Present) {
            say("File ends before its data.");
            return 0;
        }
        if (failed(inflated[k]))
            return 0;
    }
    bool whole = true;
    for (int k = 0; k < 3; k++)
        whole = whole && inflated[k].Produced == layout.Blocks[k].U;
    if (!whole)
        DigestAsLoaded(image, layout, inflated, computed);
    if (layout.DigestAt + 16 > end || std::memcmp(image + layout.DigestAt, computed, 16)) {
        say("Invalid checksum.");
        return 0;
    }
    // A block passed over belongs to a file whose digest covers the lengths
    // its blocks gave, not their size fields: now it is known to be sound,
    // each such block inflates again into exactly what it gave.
    bool passed = false;
    for (int k = 0; k < 3; k++) {
        Inflate& job = inflated[k];
        if (job.How != Inflate::Way::Passing)
            continue;
        passed = true;
        job.How = Inflate::Way::Whole;
        job.Done = false;
        job.Room = job.Produced;
        if (tables.Make(k, job.Room, 0))
            job.To = tables.Get(k);
        else
            job.NoMemory = true;
    }
    if (passed) {
        RunBlocks(inflated, 3, []() {});
        for (int k = 0; k < 3; k++)
            if (failed(inflated[k]))
                return 0;
    }

    Lengths = std::move(tables.Lengths);
    NumLengths = int(inflated[0].Produced / sizeof(LengthRecord));
    Digests = std::move(tables.Digests);
    NumDigests = int(inflated[1].Produced / sizeof(DigestRecord));
    Pool = std::move(tables.Pool);
    Pool[inflated[2].Produced] = 0; // every offset inside the pool ends in a zero byte
    PoolSize = size_t(inflated[2].Produced) + 1;
    LoadCrcIndex(reinterpret_cast<const uint8_t*>(Pool.get()), size_t(inflated[2].Produced));
    if (tail.C)
        LoadRoms(image, tail.At, tail.U, tail.C);
    if (SectorC) {
        Path = path;
        DigestAt = layout.DigestAt;
        std::memcpy(FileDigest, image + layout.DigestAt, 16);
    }
    return 1;
}

void Database::LoadRoms(const uint8_t* image, uint64_t at, uint32_t inflated, uint32_t size)
{
    // One record per digest record, then their texts ending in a zero byte;
    // its room follows from the records the file already holds.
    const uint64_t records = uint64_t(NumDigests) * sizeof(RomRecord);
    if (inflated <= records || inflated > Room(BlockSpan{inflated, size, at}))
        return;
    uint8_t sum[16];
    Md5(image, int64_t(at + size), sum);
    if (std::memcmp(image + at + size, sum, 16) != 0)
        return;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[inflated]);
    if (!bytes)
        return;
    uLongf produced = inflated;
    if (uncompress(bytes.get(), &produced, image + at, size) != Z_OK || produced != inflated)
        return;
    const size_t textSize = size_t(inflated - records);
    if (bytes[inflated - 1] != 0)
        return;
    std::unique_ptr<RomRecord[]> table(new (std::nothrow) RomRecord[size_t(NumDigests) + 1]);
    std::unique_ptr<char[]> texts(new (std::nothrow) char[textSize]);
    if (!table || !texts)
        return;
    std::memcpy(table.get(), bytes.get(), size_t(records));
    std::memcpy(texts.get(), bytes.get() + records, textSize);
    Roms = std::move(table);
    RomTexts = std::move(texts);
    RomTextSize = textSize;
    LinkForms();
}

void Database::LinkForms()
{
    auto key = [&](int i) {
        const DigestRecord& r = Digests[size_t(i)];
        const RomRecord& rom = Roms[size_t(i)];
        std::string k = String(r.Name);
        k += '\0';
        k += char(r.Categories & ~kCatForm);
        k += RomText(rom.FileName);
        k += '\0';
        k += RomText(rom.Game);
        return k;
    };
    bool forms = false;
    std::unordered_map<std::string, int> files;
    for (int i = 0; i < NumDigests; i++) {
        if (Digests[size_t(i)].Categories & kCatForm)
            forms = true;
        else
            files.emplace(key(i), i);
    }
    if (!forms)
        return;
    std::unique_ptr<int32_t[]> owners(new (std::nothrow) int32_t[size_t(NumDigests)]);
    if (!owners)
        return;
    for (int i = 0; i < NumDigests; i++) {
        owners[size_t(i)] = -1;
        if (Digests[size_t(i)].Categories & kCatForm) {
            auto file = files.find(key(i));
            if (file != files.end())
                owners[size_t(i)] = file->second;
        }
    }
    FileOfForm = std::move(owners);
}

int Database::OwnRecord(int index) const
{
    if (index < 0 || index >= NumDigests)
        return -1;
    if (!(Digests[size_t(index)].Categories & kCatForm))
        return index;
    return FileOfForm ? FileOfForm[size_t(index)] : -1;
}

int64_t Database::RecordLength(int index) const
{
    if (index < 0 || index >= NumDigests)
        return -1;
    // The runs of the length index lie in record order.
    const LengthRecord* begin = Lengths.get();
    const LengthRecord* run = std::upper_bound(
        begin, begin + NumLengths, index, [](int i, const LengthRecord& r) { return i < r.First; });
    if (run == begin)
        return -1;
    run--;
    return index < int64_t(run->First) + run->Count ? run->Length : -1;
}

void Database::LoadCrcIndex(const uint8_t* pool, size_t size)
{
    // The index ends the pool: its bytes, their count, the magic. The texts
    // end in a zero byte, so a pool without one never ends so. It must be
    // whole and in order: a lookup trusts it to rule entries out.
    if (size < 8 || le32(pool + size - 4) != kCrcIndexMagic)
        return;
    const uint32_t u = le32(pool + size - 8);
    if (u < 8 || u > size - 8)
        return;
    const uint8_t* bytes = pool + size - 8 - u;
    const uint32_t records = le32(bytes), open = le32(bytes + 4);
    if (uint64_t(records) * sizeof(CrcRecord) + uint64_t(open) * 4 + 8 != u ||
        records > uint32_t(INT32_MAX) || open > uint32_t(INT32_MAX))
        return;
    std::unique_ptr<CrcRecord[]> crcs(new (std::nothrow) CrcRecord[records + 1]);
    std::unique_ptr<int32_t[]> lengths(new (std::nothrow) int32_t[open + 1]);
    if (!crcs || !lengths)
        return;
    std::memcpy(crcs.get(), bytes + 8, size_t(records) * sizeof(CrcRecord));
    std::memcpy(lengths.get(), bytes + 8 + size_t(records) * sizeof(CrcRecord),
                size_t(open) * 4);
    for (uint32_t i = 1; i < records; i++)
        if (!CrcRecordBefore(crcs[i - 1], crcs[i]))
            return;
    for (uint32_t i = 1; i < open; i++)
        if (lengths[i - 1] >= lengths[i])
            return;
    Crcs = std::move(crcs);
    Open = std::move(lengths);
    NumCrcs = int(records);
    NumOpen = int(open);
}

void Database::FreeDatabase()
{
    Lengths.reset();
    Digests.reset();
    Pool.reset();
    NumLengths = NumDigests = 0;
    PoolSize = 0;
    Crcs.reset();
    Open.reset();
    Roms.reset();
    FileOfForm.reset();
    RomTexts.reset();
    RomTextSize = 0;
    NumCrcs = NumOpen = 0;
    Path.clear();
    SectorAt = DigestAt = 0;
    SectorU = SectorC = 0;
    NearTable.reset();
    NearTried = false;
}

std::shared_ptr<const uint8_t> Database::SectorImage(std::string& problem) const
{
    CFile file;
    if (!file.Open(Path.c_str())) {
        problem = "the database can no longer be read";
        return nullptr;
    }
    const uint64_t end = SectorAt + SectorC + 16;
    if (file.GetLength() < 0 || uint64_t(file.GetLength()) < end) {
        problem = "the database is no longer the one loaded";
        return nullptr;
    }
    std::shared_ptr<const uint8_t> image;
    auto mapped = std::make_shared<MappedBytes>();
    if (mapped->Map(file.Handle, end, true)) {
        image = std::shared_ptr<const uint8_t>(mapped, mapped->Data());
    } else {
        std::shared_ptr<uint8_t> copy(new (std::nothrow) uint8_t[end], std::default_delete<uint8_t[]>());
        if (!copy || !ReadImage(file, copy.get(), end)) {
            problem = "not enough memory for the sector block";
            return nullptr;
        }
        image = copy;
    }
    if (std::memcmp(image.get() + DigestAt, FileDigest, 16) != 0) {
        problem = "the database is no longer the one loaded";
        return nullptr;
    }
    return image;
}

const NearIndex* Database::Near() const
{
    if (NearTried.load(std::memory_order_acquire))
        return NearTable.get();
    std::lock_guard<std::mutex> hold(NearLock);
    if (!NearTried.load(std::memory_order_relaxed)) {
        std::string problem;
        if (SectorC) {
            // Used where it lies: a run touches only what its lookups need,
            // and the digest that follows it is checked by vorn-mkdb --verify.
            std::shared_ptr<const uint8_t> image = SectorImage(problem);
            auto index = std::make_shared<NearIndex>();
            if (image && index->Open(image.get() + SectorAt, SectorC, SectorU, image, problem))
                NearTable = index;
        }
        NearTried.store(true, std::memory_order_release);
    }
    return NearTable.get();
}

bool Database::CheckSectorBlock(std::string& problem) const
{
    std::shared_ptr<const uint8_t> image = SectorImage(problem);
    if (!image)
        return false;
    uint8_t sum[16];
    Md5(image.get(), int64_t(SectorAt + SectorC), sum);
    if (std::memcmp(image.get() + SectorAt + SectorC, sum, 16) != 0) {
        problem = "the digest after the sector block does not hold";
        return false;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        problem = "not enough memory to inflate the sector block";
        return false;
    }
    std::unique_ptr<uint8_t[]> window(new uint8_t[kPassWindow]);
    z.next_in = const_cast<Bytef*>(image.get() + SectorAt);
    z.avail_in = SectorC;
    int rc;
    do {
        z.next_out = window.get();
        z.avail_out = uInt(kPassWindow);
        rc = inflate(&z, Z_NO_FLUSH);
    } while (rc == Z_OK);
    const uint64_t made = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || made != SectorU || z.avail_in != 0) {
        problem = "the sector block does not inflate to its size";
        return false;
    }
    NearIndex index;
    return index.Open(image.get() + SectorAt, SectorC, SectorU, nullptr, problem);
}

bool Database::CrcDecides(int32_t length) const
{
    return HasCrcIndex() && !std::binary_search(Open.get(), Open.get() + NumOpen, length);
}

bool Database::HoldsCrc(int32_t length, uint32_t crc) const
{
    if (!CrcDecides(length))
        return true;
    const CrcRecord sought{length, crc};
    return std::binary_search(Crcs.get(), Crcs.get() + NumCrcs, sought, CrcRecordBefore);
}

int Database::FindLength(int32_t length, int32_t& first, int32_t& count) const
{
    size_t low = 0, high = size_t(NumLengths);
    while (low < high) {
        size_t middle = (low + high) / 2;
        const LengthRecord& r = Lengths[middle];
        if (length > r.Length)
            low = middle + 1;
        else if (length < r.Length)
            high = middle;
        else {
            first = r.First;
            count = r.Count;
            return 1;
        }
    }
    return 0;
}

int Database::FindDigest(int32_t first, int32_t count, const uint8_t digest[16]) const
{
    // The index is trusted only as far as the table reaches.
    int64_t n = NumDigests;
    if (first < 0 || count <= 0 || first >= n)
        return -1;
    int64_t low = first, high = int64_t(first) + count;
    if (high > n)
        high = n;
    while (low < high) {
        int64_t middle = (low + high) / 2;
        int c = std::memcmp(digest, Digests[size_t(middle)].Digest, 16);
        if (c > 0)
            low = middle + 1;
        else if (c < 0)
            high = middle;
        else
            return int(middle);
    }
    return -1;
}

const char* Database::String(uint32_t offset) const
{
    if (offset >= PoolSize)
        return "";
    return Pool.get() + offset;
}
