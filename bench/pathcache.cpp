// The fast path cache: looking a name up through the cache on a search path
// of 1,000 folders of 20 files each, against one stat of the same file in
// the same run (target: within 3 times the stat), and the same lookup with
// no cache, which walks the folders.
#include <benchmark/benchmark.h>

#include "app_start.h"
#include "bench_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "folder_tree.h"
#include "kiv.h"
#include "files/pathcache_fast.h"
#include "platform/linuxfs.h"

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 20;

std::string s_root;
pathcache_fast *s_cache = nullptr;

using kivbench::folder_id;
using kivbench::write_empty;

// The name looked up: in the last folder of the search path.
std::string target_file()
{
    char name[64];
    std::snprintf(name, sizeof name, "/tree/f%04d/file%04d-%02d.txt", kFolders - 1, kFolders - 1,
                  kFilesPerFolder - 1);
    return s_root + name;
}

const char *target_name()
{
    static char name[64];
    std::snprintf(name, sizeof name, "file%04d-%02d.txt", kFolders - 1, kFilesPerFolder - 1);
    return name;
}

void start()
{
    kivbench::start_application();
    s_root = kivbench::scratch_folder();
    char name[64];
    for (int i = 0; i < kFolders; ++i) {
        std::snprintf(name, sizeof name, "/tree/f%04d", i);
        const std::string folder = s_root + name;
        kiv::platform::make_folders(folder, 0755);
        for (int j = 0; j < kFilesPerFolder; ++j) {
            std::snprintf(name, sizeof name, "/file%04d-%02d.txt", i, j);
            write_empty(folder + name);
        }
    }
    path_build(path_searchlist(), folder_id(s_root + "/tree"), 1);
    s_cache = pathcache_fast_new();
    for (int i = 0; i < kFolders; ++i) {
        std::snprintf(name, sizeof name, "/tree/f%04d", i);
        pathcache_fast_addfolder(s_cache, folder_id(s_root + name));
    }
}

void BM_StatSameFile(benchmark::State &state)
{
    const std::string file = target_file();
    for (auto _ : state) {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0)
            state.SkipWithError("the file is missing");
        benchmark::DoNotOptimize(st.st_size);
    }
}
BENCHMARK(BM_StatSameFile)->Unit(benchmark::kMicrosecond);

// Looks the target name up with the lookup given, as a text file.
template <typename Lookup>
void time_lookup(benchmark::State &state, Lookup lookup)
{
    const filetype text[] = {0x54455854}; // 'TEXT'
    for (auto _ : state) {
        char name[KIV_PATH_BUFSIZE];
        std::strcpy(name, target_name());
        pathid path = 0;
        filetype type = 0;
        if (lookup(name, &path, &type, text) != 0)
            state.SkipWithError("the file was not found");
    }
    state.counters["folders"] = kFolders;
}

void BM_CachedLookup(benchmark::State &state)
{
    time_lookup(state, [](char *name, pathid *path, filetype *type, const filetype *types) {
        return long(pathcache_fast_locatefile(s_cache, name, path, type, types, 1));
    });
}
BENCHMARK(BM_CachedLookup)->Unit(benchmark::kMicrosecond);

// The path layer's lookup with no cache installed: every folder is tried.
void BM_UncachedLookup(benchmark::State &state)
{
    pathcache_fast *saved = path_getfastcache();
    path_setfastcache(nullptr);
    time_lookup(state, [](char *name, pathid *path, filetype *type, const filetype *types) {
        return long(locatefile_extended(name, path, type, types, 1));
    });
    path_setfastcache(saved);
}
BENCHMARK(BM_UncachedLookup)->Unit(benchmark::kMicrosecond);

class Summary : public kivbench::SummaryReporter {
    void summary() override
    {
        const double plain = time("BM_StatSameFile");
        const double cached = time("BM_CachedLookup");
        const double uncached = time("BM_UncachedLookup");
        if (plain > 0 && cached > 0)
            std::printf("cached lookup / stat: %.2f (target at most 3)\n", cached / plain);
        if (plain > 0 && uncached > 0)
            std::printf("uncached lookup / stat: %.1f\n", uncached / plain);
    }
};

} // namespace

int main(int argc, char **argv)
{
    start();
    Summary summary;
    const int rc = kivbench::run(argc, argv, &summary);
    pathcache_fast_free(s_cache);
    return rc;
}
