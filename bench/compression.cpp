// Compressed JSON text: compressing and reading back generated patcher text
// of 64 KB to 16 MB, full form, beside zlib's own one-call inflate into a
// buffer already of the right size (the floor for reading). Reading grows
// its output by doubling, so its time stays within a small factor of the
// floor at every size (growing in fixed 32 KB steps made it quadratic).
// Bytes processed are the JSON bytes.
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "kiv.h"

namespace {

std::string patcher_text(size_t bytes)
{
    std::string s = "{\"patcher\":{\"boxes\":[";
    for (int i = 0; s.size() < bytes; ++i)
        s += "{\"box\":{\"id\":\"obj-" + std::to_string(i) + "\",\"kivclass\":\"newobj\","
             "\"patching_rect\":[" + std::to_string(i % 997) + ".0," + std::to_string(i % 613) +
             ".0,53.0,22.0],\"text\":\"metro " + std::to_string(i % 500) + "\"}},";
    s += "{}],\"lines\":[]}}";
    return s;
}

void BM_compress(benchmark::State &state)
{
    const std::string json = patcher_text(static_cast<size_t>(state.range(0)));
    kiv_handle h = sysmem_newhandle(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(compression_compressjson(json.data(), static_cast<long>(json.size()), h));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
    sysmem_freehandle(h);
}

void BM_decompress(benchmark::State &state)
{
    const std::string json = patcher_text(static_cast<size_t>(state.range(0)));
    kiv_handle h = sysmem_newhandle(0);
    compression_compressjson(json.data(), static_cast<long>(json.size()), h);
    const std::string text(*h);
    // One handle throughout: a new one each time mostly measures the
    // allocator giving memory back to the system and taking it again.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            compression_decompressjson(text.data(), static_cast<long>(text.size()), h));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
    sysmem_freehandle(h);
}

void BM_zlib_floor(benchmark::State &state)
{
    const std::string json = patcher_text(static_cast<size_t>(state.range(0)));
    std::vector<Bytef> packed(compressBound(json.size()));
    uLongf packed_size = packed.size();
    compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef *>(json.data()), json.size(), 9);
    std::unique_ptr<Bytef[]> out(new Bytef[json.size()]);
    for (auto _ : state) {
        uLongf n = json.size();
        benchmark::DoNotOptimize(uncompress(out.get(), &n, packed.data(), packed_size));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}

BENCHMARK(BM_compress)->RangeMultiplier(16)->Range(64 << 10, 16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decompress)->RangeMultiplier(16)->Range(64 << 10, 16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_floor)->RangeMultiplier(16)->Range(64 << 10, 16 << 20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    kivbench::start_kernel();
    return kivbench::run(argc, argv);
}
