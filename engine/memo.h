// Digests of the files already extracted from one disk. The DOS 2 and MyDOS
// readers list the same files of a disk, and a file met twice is digested
// once, as is the memory image of a binary load file (64 KB a pass, the
// largest digest most programs cost): its bytes are compared, not trusted to
// a weaker hash.
#pragma once
#include "digest/crc32.h"
#include "engine/engine.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

class DigestMemo {
public:
    bool Find(const uint8_t* data, int64_t length, uint8_t digest[16]) const
    {
        const Item* item = Of(data, length);
        if (!item || !item->HasDigest)
            return false;
        std::memcpy(digest, item->Digest, 16);
        return true;
    }

    void Add(const uint8_t* data, int64_t length, const uint8_t digest[16])
    {
        if (Item* item = Make(data, length)) {
            std::memcpy(item->Digest, digest, 16);
            item->HasDigest = true;
        }
    }

    bool FindImage(const uint8_t* data, int64_t length, ImageDigest& image) const
    {
        const Item* item = Of(data, length);
        if (!item || !item->HasImage)
            return false;
        image = item->Image;
        return true;
    }

    void AddImage(const uint8_t* data, int64_t length, const ImageDigest& image)
    {
        if (Item* item = Make(data, length)) {
            item->Image = image;
            item->HasImage = true;
        }
    }

    // The names of the files of this disk's listings digested ahead
    // (engine/mountahead.h), sorted.
    std::vector<std::string> Primed;
    // A listing of names all seen before, digested ahead only at its first
    // file the memo lacks (DigestDeferred); null once done or unmounted.
    class CFs* Deferred = nullptr;
    struct FsNode* DeferredRoot = nullptr;

private:
    static constexpr int64_t kLimit = 16 << 20;
    static constexpr size_t kMaxItems = 4096;
    struct Item {
        std::vector<uint8_t> Bytes;
        bool HasDigest = false, HasImage = false;
        uint8_t Digest[16];
        ImageDigest Image;
    };

    // Compared one by one while they are few (a disk's listing or two);
    // past that, found by their length and CRC: a disk of thousands of files
    // of one length would otherwise compare each with all before it.
    static constexpr size_t kFewItems = 64;
    static uint64_t KeyOf(const uint8_t* data, int64_t length)
    {
        return uint64_t(length) << 32 ^ Crc32(0, data, size_t(length));
    }
    static bool Holds(const Item& item, const uint8_t* data, int64_t length)
    {
        return int64_t(item.Bytes.size()) == length &&
               std::memcmp(item.Bytes.data(), data, size_t(length)) == 0;
    }

    const Item* Of(const uint8_t* data, int64_t length) const
    {
        if (Index.empty()) {
            for (const Item& item : Items)
                if (Holds(item, data, length))
                    return &item;
            return nullptr;
        }
        auto range = Index.equal_range(KeyOf(data, length));
        for (auto it = range.first; it != range.second; ++it)
            if (Holds(Items[it->second], data, length))
                return &Items[it->second];
        return nullptr;
    }

    // The item of these bytes, made when there is none. Bounded by what one
    // disk can hold; past that, files are digested each time they are met.
    Item* Make(const uint8_t* data, int64_t length)
    {
        if (const Item* known = Of(data, length))
            return const_cast<Item*>(known);
        if (length <= 0 || Held + length > kLimit || Items.size() >= kMaxItems)
            return nullptr;
        Items.emplace_back();
        Items.back().Bytes.assign(data, data + length);
        Held += length;
        if (!Index.empty()) {
            Index.emplace(KeyOf(data, length), Items.size() - 1);
        } else if (Items.size() > kFewItems) {
            for (size_t i = 0; i < Items.size(); i++)
                Index.emplace(KeyOf(Items[i].Bytes.data(), int64_t(Items[i].Bytes.size())), i);
        }
        return &Items.back();
    }

    std::vector<Item> Items;
    std::unordered_multimap<uint64_t, size_t> Index;
    int64_t Held = 0;
};
