// CPreFile: a read-only view of another CGenFile through a window held in
// memory, so that a parser reading one byte at a time costs one source read
// per window. Reads that reach the window's last byte, or are at least as
// long as the window, go straight to the source.
#pragma once
#include "file/genfile.h"

#include <cstdint>

class CPreFile : public CGenFile {
public:
    int IsOpen = 0;
    int64_t WindowStart = -1; // source offset of the window's first byte
    int64_t WindowEnd = -1;   // its last byte; -1 when the window must be reloaded
    int64_t SourceLength = 0; // measured when attaching
    uint8_t* Window = nullptr;
    int WindowSize = 0;
    CGenFile* Source = nullptr; // not owned; must outlive the attachment

    CPreFile() {}
    ~CPreFile() override;
    CPreFile(const CPreFile&) = delete;
    CPreFile& operator=(const CPreFile&) = delete;

    // Measures the source and loads the first window of `kilobytes` KB (no
    // more than the source holds). Fails, changing nothing, when already
    // attached or when the window cannot be had.
    int Attach(CGenFile* source, int kilobytes);

    int Read(void* buffer, int count, int* done) override;
    int Write(const void* buffer, int count, int* done) override;
    // Passed on to the source: read at the source's own position; Pos stays.
    void* ReadBlock(int count) override;
    void FreeBlock(void* buffer) override;
    // Moves Pos only. Origin 2 counts from the end, as the host's SEEK_END
    // and every file class do: Seek(-10, 2) lands 10 bytes before it.
    int64_t Seek(int64_t offset, int origin) override;
    // Detaches and releases the window; the source stays as it is.
    int Close() override;
    int64_t GetLength() override { return SourceLength; }

private:
    // Bytes the last refill really loaded: only these are ever served, so a
    // window that reaches past the end of the source never hands out stale
    // or unloaded bytes.
    int64_t WindowFill = 0;

    void Refill();
    int PassThrough(void* buffer, int count, int* done);
};
