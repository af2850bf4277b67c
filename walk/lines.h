// The lines of a parallel run on their way to the printer: those one file
// gave, held (and spilled to the temporary folder when they grow large) until
// the files before it are printed, and those the printer gathers into fewer
// writes.
#pragma once
#include "archive/tempdir.h"
#include "file/descriptors.h"
#include "run/sinks.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// What the workers may hold together of lines not yet printed. Past it, a
// file's lines go on in a file of the private temporary folder and are read
// back when printed: a file whose disks hold thousands of names, with many
// such files finished ahead of a slow one, would otherwise fill the memory.
constexpr size_t kMaxHeldLines = size_t(8) << 20;
constexpr size_t kSpillChunk = size_t(64) << 10;
constexpr size_t kKeptRoom = 512;

// What one worker does for the printer: the lines one file gave, kept until
// the files before it have been printed.
class BufferSink : public LineSink {
public:
    BufferSink(TempFolder& temp, std::atomic<size_t>& held) : Temp(temp), Held(held) {}
    ~BufferSink() { Clear(); }
    BufferSink(const BufferSink&) = delete;
    BufferSink& operator=(const BufferSink&) = delete;

    void Emit(const std::string& text, bool toStdout, bool toReport) override
    {
        if (toReport)
            Keep(Streams[0], text);
        if (toStdout)
            Keep(Streams[1], text);
    }

    // Ordered actions are kept as (action, record length, record), with the
    // lines and spilled with them.
    void Act(OrderedAction& action, const std::string& record) override
    {
        OrderedAction* who = &action;
        const uint32_t size = uint32_t(record.size());
        std::string kept(reinterpret_cast<const char*>(&who), sizeof who);
        kept.append(reinterpret_cast<const char*>(&size), sizeof size);
        kept += record;
        Keep(Streams[2], kept);
    }

    // Writes everything kept: the report's lines, then those of standard
    // output, each in the order given, then runs the actions in theirs.
    void PrintTo(LineSink& out)
    {
        std::string actions;
        for (int i = 0; i < 3; i++) {
            Stream& s = Streams[i];
            auto give = [&](const std::string& text) {
                if (i < 2)
                    out.Emit(text, i == 1, i == 0);
                else
                    Replay(out, actions += text);
            };
            const int fd =
                s.Spilled
                    ? OpenWaiting([&] { return ::open(s.Path.c_str(), O_RDONLY | O_CLOEXEC); })
                    : -1;
            if (fd >= 0) {
                std::string chunk(kSpillChunk, '\0');
                ssize_t n;
                while ((n = ::read(fd, &chunk[0], chunk.size())) > 0)
                    give(chunk.substr(0, size_t(n)));
                ::close(fd);
            }
            if (!s.Text.empty())
                give(s.Text);
        }
        Clear();
    }

    // Forgets everything kept; the room of a few lines stays for the next
    // file, so that a run of small files asks the allocator for nothing.
    void Clear()
    {
        for (Stream& s : Streams) {
            if (s.Spilled) {
                unlink(s.Path.c_str());
                s.Spilled = false;
            }
            // The counter every worker shares is touched only when this
            // stream counted something in it.
            if (s.Counted) {
                Held -= s.Counted;
                s.Counted = 0;
            }
            if (s.Text.capacity() > kKeptRoom)
                std::string().swap(s.Text);
            else
                s.Text.clear();
        }
    }

private:
    struct Stream {
        std::string Text;
        size_t Counted = 0; // of Text, in Held
        // Lines spilled to a file of the private folder. It is opened by its
        // path each time: the walker, the worker and the printer each touch
        // a slot, and a worker's descriptors are its own
        // (Workers::OwnDescriptors).
        bool Spilled = false;
        std::string Path;
    };

    // The room of a few lines is this slot's own; only what a file holds
    // beyond it is counted against kMaxHeldLines, so that the small lines
    // of most files never touch the counter every worker shares.
    void Count(Stream& s)
    {
        const size_t over = s.Text.size() > kKeptRoom ? s.Text.size() - kKeptRoom : 0;
        if (over != s.Counted) {
            Held += over;
            Held -= s.Counted;
            s.Counted = over;
        }
    }

    void Keep(Stream& s, const std::string& text)
    {
        s.Text += text;
        Count(s);
        if (s.Text.size() < kSpillChunk || Held <= kMaxHeldLines)
            return;
        if (!s.Spilled && !Temp.NewName(s.Path))
            return; // no folder: kept in memory
        const int fd = s.Spilled
                           ? ::open(s.Path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                           : ::open(s.Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        s.Spilled = true;
        size_t done = 0;
        while (done < s.Text.size()) {
            ssize_t n = ::write(fd, s.Text.data() + done, s.Text.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::close(fd);
        s.Text.erase(0, done);
        if (s.Text.empty())
            std::string().swap(s.Text);
        Count(s);
    }

    // Hands every whole action record at the start of `kept` to `out` and
    // leaves what is left of a record cut by a chunk's end.
    static void Replay(LineSink& out, std::string& kept)
    {
        const size_t head = sizeof(OrderedAction*) + sizeof(uint32_t);
        size_t at = 0;
        while (kept.size() - at >= head) {
            OrderedAction* who;
            uint32_t size;
            std::memcpy(&who, kept.data() + at, sizeof who);
            std::memcpy(&size, kept.data() + at + sizeof who, sizeof size);
            if (kept.size() - at - head < size)
                break;
            out.Act(*who, kept.substr(at + head, size));
            at += head + size;
        }
        kept.erase(0, at);
    }

    TempFolder& Temp;
    std::atomic<size_t>& Held;
    Stream Streams[3]; // the report's lines, standard output's lines, ordered actions
};

// What the printer writes at once: the lines of many files, gathered and
// handed on in one piece, so that a run of small files costs a write now and
// then instead of one per line. What is held goes out when it grows large,
// when it has waited a moment, and whenever the printer would wait.
class GatherSink : public LineSink {
public:
    explicit GatherSink(LineSink& out) : Out(out) {}
    ~GatherSink() { Flush(); }
    GatherSink(const GatherSink&) = delete;
    GatherSink& operator=(const GatherSink&) = delete;

    void Emit(const std::string& text, bool toStdout, bool toReport) override
    {
        if (Report.empty() && Stdout.empty())
            Since = std::chrono::steady_clock::now();
        if (toReport)
            Report += text;
        if (toStdout)
            Stdout += text;
        if (Report.size() + Stdout.size() >= kGatherBytes ||
            std::chrono::steady_clock::now() - Since >= kGatherTime)
            Flush();
    }

    // An ordered action runs after the lines given before it are written.
    void Act(OrderedAction& action, const std::string& record) override
    {
        Flush();
        Out.Act(action, record);
    }

    void Flush()
    {
        if (!Report.empty())
            Out.Emit(Report, false, true);
        if (!Stdout.empty())
            Out.Emit(Stdout, true, false);
        Report.clear();
        Stdout.clear();
    }

private:
    static constexpr size_t kGatherBytes = 32 << 10;
    static constexpr std::chrono::milliseconds kGatherTime{20};

    LineSink& Out;
    std::string Report, Stdout;
    std::chrono::steady_clock::time_point Since;
};
