// Asynchronous file I/O: a 64 MB file read in 64 KB requests through the
// request ring (callbacks, no waiting) against a pread loop over the same
// file in the same run (target: at most 1.5 times the pread loop).
#include <benchmark/benchmark.h>

#include "app_start.h"
#include "bench_main.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "kiv.h"

namespace {

// Writes one scratch file before the benchmarks run, then times two ways of filling the same
// static buffer from it. The plain benchmark reads block after block on its own thread; the other
// submits all requests of a pass at once and sleeps until the callback has counted them down.
// s_left and s_done carry that completion back to the benchmark thread. start must come first,
// since both benchmarks find the file through s_root.
constexpr int64_t kFileBytes = 64 << 20;
constexpr int64_t kRequestBytes = 64 << 10;
// 64 MB / 64 KB = 1024, with no remainder, so the requests cover the file exactly.
constexpr int kRequests = int(kFileBytes / kRequestBytes);

std::string s_root;
// Holds the whole file, so that each request has a slice of its own and reads in flight together
// never overlap.
std::vector<char> s_buffer(kFileBytes);

std::mutex s_mutex;
std::condition_variable s_done;
int s_left = 0;

void on_read(t_asyncfile_params *)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (--s_left == 0)
        s_done.notify_all();
}

void start()
{
    kivbench::start_application();
    s_root = kivbench::scratch_folder();
    const int fd = ::open((s_root + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(kRequestBytes, 'k');
    for (int i = 0; i < kRequests; ++i)
        if (fd < 0 || ::write(fd, block.data(), block.size()) != ssize_t(block.size()))
            std::abort();
    ::close(fd);
}

void BM_ReadPlainPread(benchmark::State &state)
{
    const int fd = ::open((s_root + "/big.bin").c_str(), O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        // Block i starts at i * 65536 in both file and buffer: block 3 at 196608.
        for (int i = 0; i < kRequests; ++i)
            if (::pread(fd, s_buffer.data() + i * kRequestBytes, kRequestBytes,
                        off_t(i) * kRequestBytes) != kRequestBytes)
                state.SkipWithError("short read");
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_ReadPlainPread)->Unit(benchmark::kMillisecond);

void BM_ReadThroughTheRing(benchmark::State &state)
{
    kiv_fsref ref;
    const pathid folder = fsref_frompath(s_root.c_str(), 1, &ref) == 0 ? path_fromfsref(&ref) : 0;
    t_asyncfile *f = nullptr;
    if (asyncfile_create("big.bin", folder, PATH_PERM_READ, 0, &f, 0) != 0) {
        state.SkipWithError("cannot open");
        return;
    }
    std::vector<t_asyncfile_params> params(kRequests);
    for (auto _ : state) {
        // Set before the first submission, because callbacks may count down while later requests
        // are still being submitted.
        s_left = kRequests;
        for (int i = 0; i < kRequests; ++i) {
            t_asyncfile_params &p = params[size_t(i)];
            p = t_asyncfile_params{};
            p.file = f;
            p.buffer = s_buffer.data() + i * kRequestBytes;
            p.count = kRequestBytes;
            p.position = int64_t(i) * kRequestBytes;
            p.callback = on_read;
            if (asyncfile_read(&p) != 0)
                state.SkipWithError("refused");
        }
        std::unique_lock<std::mutex> lock(s_mutex);
        // The condition is tested before sleeping, so a notification sent before this thread
        // arrives is not lost.
        s_done.wait(lock, [] { return s_left == 0; });
    }
    asyncfile_close(f);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}
BENCHMARK(BM_ReadThroughTheRing)->Unit(benchmark::kMillisecond);

class Summary : public kivbench::SummaryReporter {
    void summary() override
    {
        const double plain = time("BM_ReadPlainPread");
        const double ring = time("BM_ReadThroughTheRing");
        if (plain > 0 && ring > 0)
            std::printf("ring / pread: %.2f (target at most 1.5)\n", ring / plain);
    }
};

} // namespace

int main(int argc, char **argv)
{
    start();
    Summary summary;
    const int rc = kivbench::run(argc, argv, &summary);
    asyncfile_terminate(nullptr);
    return rc;
}
