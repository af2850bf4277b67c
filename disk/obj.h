// CObj: root of the disk and filesystem classes. Each object keeps the text of
// its last failure; success leaves the text alone.
#pragma once

class CObj {
public:
    char Message[4096];

    CObj() { Message[0] = 0; }
    virtual ~CObj() {}

    // printf-style; the text is cut at the buffer's end, never overrun. The
    // arguments may point into this object's own Message.
    void SetMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void ClearMessage() { Message[0] = 0; }
};
