// Digests of the files already extracted from one disk. The DOS 2 and MyDOS
// readers list the same files of a disk, and a file met twice is digested
// once: its bytes are compared, not trusted to a weaker hash.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

class DigestMemo {
public:
    bool Find(const uint8_t* data, int64_t length, uint8_t digest[16]) const
    {
        for (const Item& item : Items)
            if (int64_t(item.Bytes.size()) == length &&
                std::memcmp(item.Bytes.data(), data, size_t(length)) == 0) {
                std::memcpy(digest, item.Digest, 16);
                return true;
            }
        return false;
    }

    void Add(const uint8_t* data, int64_t length, const uint8_t digest[16])
    {
        // Bounded by what one disk can hold; past that, files are digested
        // each time they are met.
        if (length <= 0 || Held + length > kLimit || Items.size() >= kMaxItems)
            return;
        Item item;
        item.Bytes.assign(data, data + length);
        std::memcpy(item.Digest, digest, 16);
        Items.push_back(std::move(item));
        Held += length;
    }

private:
    static constexpr int64_t kLimit = 16 << 20;
    static constexpr size_t kMaxItems = 4096;
    struct Item {
        std::vector<uint8_t> Bytes;
        uint8_t Digest[16];
    };
    std::vector<Item> Items;
    int64_t Held = 0;
};
