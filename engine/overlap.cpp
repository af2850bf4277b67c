/*
 * Computes MD5 over large files, either with a reader thread running ahead of the digest or by
 * taking several files a stretch at a time on the calling thread. In the first way both threads go
 * round the buffers in the same order, and a buffer's Filled entry says whose turn it is. Lock
 * guards Filled and Stop, while reading and digesting run outside it.
 */
#include "engine/overlap.h"

#include "engine/engine.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace {

// Three buffers go round: one being read, one being digested, one ready.
constexpr int kBuffers = 3;

struct Pipeline {
    CGenFile& File;
    int64_t Length;
    int Chunk;
    uint8_t* Data[kBuffers] = {};
    // Bytes in each buffer: -1 free, 0 the end of the file (or a failed
    // read), else ready to be digested.
    int Filled[kBuffers];
    bool Stop = false; // the digest side gave up
    std::mutex Lock;
    std::condition_variable Changed;

    Pipeline(CGenFile& file, int64_t length, int chunk) : File(file), Length(length), Chunk(chunk)
    {
        for (int& f : Filled)
            f = -1;
    }

    void Read()
    {
        int64_t read = 0;
        for (int i = 0;; i = (i + 1) % kBuffers) {
            {
                std::unique_lock<std::mutex> guard(Lock);
                Changed.wait(guard, [&] { return Filled[i] < 0 || Stop; });
                if (Stop)
                    return;
            }
            int done = 0;
            // For 2,500,000 bytes in chunks of 1,048,576 there are two full reads, one of 402,848,
            // then a want of 0 that marks the end.
            const int want = Length - read < Chunk ? int(Length - read) : Chunk;
            if (want <= 0 || !File.Read(Data[i], want, &done) || done < 0)
                done = 0;
            read += done;
            std::lock_guard<std::mutex> guard(Lock);
            // Publishing the count passes the buffer to the digest side; until the entry is -1
            // again, this thread must not write there.
            Filled[i] = done;
            Changed.notify_all();
            if (done == 0)
                return;
        }
    }

    static void* ReaderMain(void* self)
    {
        static_cast<Pipeline*>(self)->Read();
        return nullptr;
    }
};

} // namespace

bool DigestReadAhead(CGenFile& file, int64_t length, int chunk, Md5Context& md5,
                     int64_t& digested)
{
    Pipeline p(file, length, chunk);
    // Runs before p is destroyed. Buffers not yet allocated are null, which free accepts.
    struct Free {
        Pipeline& P;
        ~Free()
        {
            for (uint8_t* d : P.Data)
                std::free(d);
        }
    } free{p};
    for (uint8_t*& d : p.Data)
        if (!(d = static_cast<uint8_t*>(std::malloc(size_t(chunk)))))
            return false;
    pthread_t reader;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 << 10);
    const bool made = pthread_create(&reader, &attr, &Pipeline::ReaderMain, &p) == 0;
    pthread_attr_destroy(&attr);
    if (!made)
        return false;
    digested = 0;
    for (int i = 0;; i = (i + 1) % kBuffers) {
        int got;
        {
            std::unique_lock<std::mutex> guard(p.Lock);
            // The reader publishes a 0 before it ends on its own, so a failed read also ends this
            // wait.
            p.Changed.wait(guard, [&] { return p.Filled[i] >= 0; });
            got = p.Filled[i];
        }
        if (got == 0)
            break;
        Md5Update(md5, p.Data[i], got);
        digested += got;
        std::lock_guard<std::mutex> guard(p.Lock);
        p.Filled[i] = -1;
        p.Changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(p.Lock);
        p.Stop = true;
        p.Changed.notify_all();
    }
    // The reader uses p and its buffers, so it must have ended before either goes away.
    pthread_join(reader, nullptr);
    return true;
}

void DigestSideBySide(CFile* const files[], const int64_t lengths[], int count,
                      uint8_t (*digests)[16], bool made[])
{
    // A stretch of each file per round, a whole number of blocks; the room
    // for them is the thread's, kept from one group to the next.
    constexpr int64_t kStretch = 256 << 10;
    static thread_local std::vector<uint8_t> room;
    room.resize(size_t(count) * size_t(kStretch));
    std::vector<Md5Context> contexts(static_cast<size_t>(count));
    std::vector<int64_t> done(static_cast<size_t>(count), 0);
    std::vector<int> active;
    for (int k = 0; k < count; k++) {
        made[k] = false;
        Md5Init(contexts[size_t(k)]);
        // Empty files and failed seeks never become active, so their made stays false.
        if (lengths[k] > 0 && files[k]->Seek(0, 0) == 0)
            active.push_back(k);
    }
    std::vector<Md5Context*> side;
    std::vector<const uint8_t*> data;
    while (!active.empty()) {
        side.clear();
        data.clear();
        std::vector<int> next;
        for (int k : active) {
            uint8_t* buffer = room.data() + size_t(k) * size_t(kStretch);
            const int64_t want = std::min(kStretch, lengths[k] - done[size_t(k)]);
            if (ReadUpTo(*files[k], buffer, 0, want) != want)
                continue; // it shrank: digested in its turn
            done[size_t(k)] += want;
            // The lanes are given equal lengths: a file of 600 KiB sends them two stretches of 256
            // KiB, and its last 88 KiB are digested alone.
            if (want == kStretch) {
                side.push_back(&contexts[size_t(k)]);
                data.push_back(buffer);
            } else {
                Md5Update(contexts[size_t(k)], buffer, want);
            }
            if (done[size_t(k)] < lengths[k])
                next.push_back(k);
        }
        // This must come before Md5Final: a file of exactly 512 KiB still has its last stretch
        // queued here.
        Md5UpdateSideBySide(side.data(), data.data(), int(side.size()), kStretch);
        // Goes over active, since finished files are not in next. A file whose read fell short has
        // done below its length and gets no digest.
        for (int k : active)
            if (done[size_t(k)] == lengths[k] && !made[k]) {
                Md5Final(contexts[size_t(k)], digests[k]);
                made[k] = true;
            }
        active.swap(next);
    }
}
