// MD5 throughput of the project's own code against OpenSSL's, same data,
// same run.
#include "builder/builder.h"
#include "digest/md5.h"

#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <vector>

namespace {

const Bytes& Data()
{
    // One 1 MiB buffer serves all the benchmarks here, and each fetches it before its loop, so
    // making it is not timed.
    static Bytes data = Pattern(1 << 20, 7);
    return data;
}

void BM_Md5Vorn(benchmark::State& state)
{
    const Bytes& data = Data();
    uint8_t digest[16];
    for (auto _ : state) {
        Md5(data.data(), int64_t(data.size()), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Md5Vorn);

void BM_Md5OpenSsl(benchmark::State& state)
{
    const Bytes& data = Data();
    unsigned char digest[16];
    for (auto _ : state) {
        MD5(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Md5OpenSsl);

// N disk-sized runs digested together, as a disk's digests are: the
// throughput counts every run's bytes.
void BM_Md5Many(benchmark::State& state)
{
    const Bytes& data = Data();
    const int runs = int(state.range(0));
    // The size of 720 sectors of 128 bytes.
    const int64_t each = 92160;
    std::vector<Md5Job> jobs(static_cast<size_t>(runs));
    for (auto _ : state) {
        // Refilled on each pass, which also clears the previous results. Runs start 4,096 bytes
        // apart and overlap; with 64 of them the last ends at 63 * 4096 + 92160 = 350,208, well
        // inside the buffer. An argument above 234 would read past its end.
        for (int i = 0; i < runs; i++)
            jobs[size_t(i)] = {data.data() + 4096 * i, each, {}};
        Md5Many(jobs.data(), runs);
        benchmark::DoNotOptimize(jobs.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * runs * each);
}
BENCHMARK(BM_Md5Many)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

} // namespace
