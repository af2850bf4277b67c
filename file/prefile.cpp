// CPreFile: a window of a source file held in memory. Short reads inside the
// window are copies; the source is positioned explicitly before every access,
// so other users of the source's position do not disturb the view.
#include "file/prefile.h"

#include <climits>
#include <cstdlib>
#include <cstring>

CPreFile::~CPreFile() { Close(); }

int CPreFile::Attach(CGenFile* source, int kilobytes)
{
    if (IsOpen || !source || kilobytes < 0)
        return 0;
    source->Seek(0, 2);
    const int64_t length = source->GetPos();
    if (length < 0)
        return 0;
    int64_t size = int64_t(kilobytes) * 1024;
    if (size > length)
        size = length;
    if (size > INT_MAX)
        return 0; // no window of that size can be had
    uint8_t* window = static_cast<uint8_t*>(std::malloc(size > 0 ? size_t(size) : 1));
    if (!window)
        return 0;
    Source = source;
    SourceLength = length;
    Length = length;
    WindowSize = int(size);
    Window = window;
    Source->Seek(0, 0);
    Pos = 0;
    IsOpen = 1;
    Refill();
    return 1;
}

void CPreFile::Refill()
{
    Source->Seek(Pos, 0);
    WindowStart = Pos;
    WindowEnd = Pos + WindowSize - 1;
    int got = 0;
    if (!Source->Read(Window, WindowSize, &got) || got < 0)
        got = 0;
    if (got > WindowSize)
        got = WindowSize;
    // A source that grew since it was measured still ends where it was.
    if (got > SourceLength - Pos)
        got = int(SourceLength - Pos);
    WindowFill = got;
}

int CPreFile::PassThrough(void* buffer, int count, int* done)
{
    Source->Seek(Pos, 0);
    int got = 0;
    const int ok = Source->Read(buffer, count, &got);
    if (done)
        *done = got;
    if (!ok)
        return 0;
    Pos = Source->GetPos();
    WindowEnd = -1;
    return 1;
}

int CPreFile::Read(void* buffer, int count, int* done)
{
    if (!IsOpen || Pos < 0 || Pos > SourceLength || count < 0)
        return 0;
    if (count == 0) {
        if (done)
            *done = 0;
        return 1;
    }
    if (count >= WindowSize)
        return PassThrough(buffer, count, done);
    if (Pos < WindowStart || Pos > WindowEnd)
        Refill();
    // Served from the window only when the request ends before its last byte
    // and inside what was really loaded.
    if (Pos + count - 1 < WindowEnd && Pos + count <= WindowStart + WindowFill) {
        std::memcpy(buffer, Window + (Pos - WindowStart), size_t(count));
        Pos += count;
        if (done)
            *done = count;
        return 1;
    }
    return PassThrough(buffer, count, done);
}

int CPreFile::Write(const void*, int, int*) { return 0; }

void* CPreFile::ReadBlock(int count) { return IsOpen ? Source->ReadBlock(count) : nullptr; }

void CPreFile::FreeBlock(void* buffer)
{
    if (Source)
        Source->FreeBlock(buffer);
}

int64_t CPreFile::Seek(int64_t offset, int origin)
{
    int64_t moved = Pos;
    bool overflow = false;
    if (origin == 0)
        moved = offset;
    else if (origin == 1)
        overflow = __builtin_add_overflow(Pos, offset, &moved);
    else if (origin == 2)
        overflow = __builtin_add_overflow(SourceLength, offset, &moved);
    Pos = overflow ? -1 : moved; // a position no Read accepts
    return Pos;
}

int CPreFile::Close()
{
    IsOpen = 0;
    std::free(Window);
    Window = nullptr;
    WindowStart = -1;
    WindowEnd = -1;
    WindowFill = 0;
    Pos = 0;
    return 1;
}
