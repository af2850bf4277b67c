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

    // Whether failures are told at all. A run of vorn shows none of these
    // texts (what it notes of a damaged thing is said otherwise), and the
    // readers refuse many chains and sectors of disks that are not theirs:
    // formatting each text took a twentieth of a run.
    static inline bool TellsFailures = true;
};
