// MD5 throughput of the project's own code against OpenSSL's, same data,
// same run.
#include "builder/builder.h"
#include "digest/md5.h"

#include <benchmark/benchmark.h>
#include <openssl/md5.h>

namespace {

const Bytes& Data()
{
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

} // namespace
