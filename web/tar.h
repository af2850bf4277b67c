// Tar archives in the browser build, which has no libarchive: ustar, GNU
// (long names) and pax (path and size records) headers, read from a stream
// as libarchive reads them for the program, so that both name the same
// members in the same order:
//   - a member's name is its pax path, else its GNU long name, else the
//     ustar prefix and name;
//   - regular files (and types unknown to tar, taken as regular) are
//     members; folders, links, devices and GNU sparse files are not;
//   - a block of zeros, a header whose check value fails or a stream that
//     ends early ends the walk.
#pragma once
#include <cstdint>
#include <string>

// Bytes read in order: a file, or what a compressed stream unpacks to.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Up to n bytes; fewer only at the end of the stream or where it is damaged.
    virtual int64_t Read(void* to, int64_t n) = 0;
};

constexpr int kTarBlock = 512;

// Whether a block is a tar header: its check value holds and it is of the
// ustar or GNU kind, or (unless `marked`) of the old kind with a known type.
bool IsTarHeader(const uint8_t* block, bool marked);

struct TarEntry {
    std::string Name;
    bool Regular = false;
    int64_t Size = 0; // bytes of data
};

class TarWalk {
public:
    explicit TarWalk(ByteStream& in) : In(in) {}
    // The next entry, past what is left of the one before; false at the end.
    bool Next(TarEntry& entry);
    // Reads from the data of the entry last given; fewer than asked at its
    // end, or where the stream ends early (Damaged() then says so).
    int64_t ReadData(void* to, int64_t n);
    bool Damaged() const { return Cut; }

private:
    bool Skip(int64_t n);
    bool ReadBlock(uint8_t* block);
    // The whole data of an extension entry (a long name, pax records).
    bool ReadText(int64_t size, std::string& text);
    ByteStream& In;
    int64_t Left = 0;    // data of the current entry not yet read
    int64_t Padding = 0; // bytes after it up to the next block
    bool Cut = false;
};
