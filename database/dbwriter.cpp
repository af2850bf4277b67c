#include "database/dbwriter.h"

#include "database/database.h"
#include "digest/md5.h"
#include "file/bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unistd.h>
#include <zlib.h>

namespace {

void PutWord(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    put32(b, v);
    out.insert(out.end(), b, b + 4);
}

bool PutBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& raw, std::string& error)
{
    uLongf bound = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(bound);
    if (compress2(packed.data(), &bound, raw.data(), uLong(raw.size()), 9) != Z_OK) {
        error = "compression failed";
        return false;
    }
    PutWord(out, uint32_t(raw.size()));
    PutWord(out, uint32_t(bound));
    out.insert(out.end(), packed.begin(), packed.begin() + long(bound));
    return true;
}

const char* const kCategoryWords[] = {"game", "edu", "demo", "mag", "rom", "user"};

} // namespace

bool BuildDatabase(std::vector<DbEntry> entries, uint32_t compileTime, std::vector<uint8_t>& out,
                   std::string& error, DbWriteStats* stats)
{
    for (const DbEntry& e : entries) {
        if (e.Length < 0 || e.Length > INT32_MAX) {
            error = "length " + std::to_string(e.Length) + " of '" + e.Name +
                    "' does not fit the database's signed 32-bit field";
            return false;
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const DbEntry& a, const DbEntry& b) {
        if (a.Length != b.Length)
            return a.Length < b.Length;
        return std::memcmp(a.Digest, b.Digest, 16) < 0;
    });

    std::vector<uint8_t> lengths, digests, pool;
    std::unordered_map<std::string, uint32_t> shared;
    auto intern = [&](const std::string& text) {
        auto it = shared.find(text);
        if (it != shared.end())
            return it->second;
        uint32_t offset = uint32_t(pool.size());
        pool.insert(pool.end(), text.begin(), text.end());
        pool.push_back(0);
        shared.emplace(text, offset);
        return offset;
    };
    intern(""); // offset 0: the empty description

    size_t written = 0, duplicates = 0, runs = 0;
    size_t kept = 0; // index of the entry the current (length, digest) keeps
    int32_t runLength = 0, runFirst = 0, runCount = 0;
    auto closeRun = [&]() {
        if (runCount) {
            runs++;
            PutWord(lengths, uint32_t(runLength));
            PutWord(lengths, uint32_t(runFirst));
            PutWord(lengths, uint32_t(runCount));
        }
    };
    for (size_t i = 0; i < entries.size(); i++) {
        const DbEntry& e = entries[i];
        if (i > 0 && e.Length == entries[i - 1].Length &&
            std::memcmp(e.Digest, entries[i - 1].Digest, 16) == 0) {
            duplicates++;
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
        kept = i;
        if (runCount == 0 || e.Length != runLength) {
            closeRun();
            runLength = int32_t(e.Length);
            runFirst = int32_t(written);
            runCount = 0;
        }
        runCount++;
        digests.insert(digests.end(), e.Digest, e.Digest + 16);
        PutWord(digests, e.Categories);
        PutWord(digests, intern(e.Name));
        PutWord(digests, intern(e.Description));
        written++;
    }
    closeRun();

    out.clear();
    PutWord(out, kDbMagic);
    PutWord(out, kDbVersion);
    PutWord(out, compileTime);
    if (!PutBlock(out, lengths, error) || !PutBlock(out, digests, error) ||
        !PutBlock(out, pool, error))
        return false;
    uint8_t sum[16];
    Md5(out.data(), int64_t(out.size()), sum);
    out.insert(out.end(), sum, sum + 16);
    if (stats) {
        stats->Written = written;
        stats->Duplicates = duplicates;
        stats->Lengths = runs;
    }
    return true;
}

bool WriteDatabase(const char* path, std::vector<DbEntry> entries, uint32_t compileTime,
                   std::string& error, DbWriteStats* stats)
{
    std::vector<uint8_t> image;
    if (!BuildDatabase(std::move(entries), compileTime, image, error, stats))
        return false;
    std::string temp = std::string(path) + ".tmp" + std::to_string(getpid());
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        error = "can't create '" + temp + "': " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path) != 0) {
        error = "can't write '" + std::string(path) + "': " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool ParseCategories(const std::string& words, uint32_t& bits)
{
    bits = 0;
    size_t start = 0;
    while (start <= words.size()) {
        size_t end = words.find_first_of(", ", start);
        if (end == std::string::npos)
            end = words.size();
        std::string word = words.substr(start, end - start);
        if (!word.empty()) {
            bool known = false;
            for (int i = 0; i < 6; i++)
                if (word == kCategoryWords[i]) {
                    bits |= 1u << i;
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
    return text;
}

bool ParseDigest(const std::string& hex, uint8_t digest[16])
{
    if (hex.size() != 32)
        return false;
    for (int i = 0; i < 32; i++) {
        char c = hex[size_t(i)];
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0)
            return false;
        if (i % 2 == 0)
            digest[i / 2] = uint8_t(v << 4);
        else
            digest[i / 2] |= uint8_t(v);
    }
    return true;
}

std::string DigestHex(const uint8_t digest[16], bool upper)
{
    static const char lower[] = "0123456789abcdef", upperDigits[] = "0123456789ABCDEF";
    const char* d = upper ? upperDigits : lower;
    std::string s;
    for (int i = 0; i < 16; i++) {
        s += d[digest[i] >> 4];
        s += d[digest[i] & 15];
    }
    return s;
}
