#include "engine/overlap.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <pthread.h>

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
            const int want = Length - read < Chunk ? int(Length - read) : Chunk;
            if (want <= 0 || !File.Read(Data[i], want, &done) || done < 0)
                done = 0;
            read += done;
            std::lock_guard<std::mutex> guard(Lock);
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
    pthread_join(reader, nullptr);
    return true;
}
