// Database load as vorn does it at start-up, against the bare work any
// loader must do (reading, MD5, inflating), and the build of the file, for
// databases of 10,000 and 1,000,000 entries made here with BuildDatabase.
#include "bench/barework.h"
#include "database/database.h"
#include "database/dbwriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The shape of a big collection: lengths spread over typical image sizes,
// pseudo-random digests, one name each, a description on every third.
std::vector<DbEntry> Entries(size_t count)
{
    static const uint32_t kCategories[] = {kCatGame, kCatEdu, kCatDemo, kCatMag,
                                           kCatRom,  kCatUser, kCatGame | kCatDemo};
    std::vector<DbEntry> entries(count);
    uint64_t x = 88172645463325252ull;
    auto next = [&]() { // xorshift64
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (size_t i = 0; i < count; i++) {
        DbEntry& e = entries[i];
        e.Length = int64_t(128 * (next() % 8192) + next() % 3);
        for (int b = 0; b < 16; b += 8) {
            uint64_t v = next();
            std::memcpy(e.Digest + b, &v, 8);
        }
        e.Categories = kCategories[i % 7];
        e.Name = "Entry " + std::to_string(i + 1) + " (19" + std::to_string(10 + i % 90) +
                 ")(Maker " + std::to_string(i % 997) + ")";
        if (i % 3 == 0)
            e.Description = i % 2 ? "Side A" : "Side B";
    }
    return entries;
}

// One database file per size, written once for the whole run and removed
// at its end.
class Files {
public:
    ~Files()
    {
        for (auto& f : Paths)
            std::remove(f.second.c_str());
    }
    const std::string& For(size_t count)
    {
        std::string& path = Paths[count];
        if (path.empty()) {
            const char* dir = std::getenv("TMPDIR");
            std::string name = std::string(dir && *dir ? dir : "/tmp") + "/vorn-db-bench-XXXXXX";
            int fd = mkstemp(&name[0]);
            if (fd >= 0)
                close(fd);
            std::string error;
            if (fd < 0 || !WriteDatabase(name.c_str(), Entries(count), 1791331200, error))
                std::fprintf(stderr, "db_bench: can't write %s: %s\n", name.c_str(), error.c_str());
            path = name;
        }
        return path;
    }

private:
    std::map<size_t, std::string> Paths;
};

Files& Databases()
{
    static Files files;
    return files;
}

void BM_Load(benchmark::State& state)
{
    const std::string& path = Databases().For(size_t(state.range(0)));
    for (auto _ : state) {
        Database db;
        char reason[1024];
        if (!db.LoadDatabase(path.c_str(), reason, sizeof reason)) {
            state.SkipWithError(reason);
            break;
        }
        benchmark::DoNotOptimize(db.DigestTable());
    }
}
BENCHMARK(BM_Load)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareWork(benchmark::State& state)
{
    const std::string& path = Databases().For(size_t(state.range(0)));
    for (auto _ : state)
        if (BareWork(path.c_str()) < 0) {
            state.SkipWithError("the database does not load");
            break;
        }
}
BENCHMARK(BM_BareWork)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Build(benchmark::State& state)
{
    const std::vector<DbEntry> entries = Entries(size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<DbEntry> copy = entries;
        state.ResumeTiming();
        std::vector<uint8_t> file;
        std::string error;
        if (!BuildDatabase(std::move(copy), 0, file, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(file.data());
    }
}
BENCHMARK(BM_Build)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
