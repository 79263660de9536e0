// Folder walks and the search path: listing a folder of 10,000 files
// through Kiv's folder iteration against a plain readdir + lstat loop over
// the same folder in the same run (target: at most 3 times the plain
// loop), building a recursive search path over 2,000 folders, and looking
// up a name that is in none of them once the search path and its fast cache
// are built (target: under 1 ms).
#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "folder_tree.h"
#include "kiv.h"
#include "platform/linuxfs.h"

namespace {

// The sizes the targets are stated for.
constexpr int kFiles = 10000;
constexpr int kTopFolders = 40;
constexpr int kSubFolders = 49;   // 40 + 40 * 49 = 2,000 folders

std::string s_root;

using kivbench::folder_id;
using kivbench::write_empty;

// A scratch tree with HOME and the XDG folders inside it, and the path
// system started over it as the application starts it.
void start()
{
    char pattern[] = "/tmp/kiv-bench-folders-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made)
        std::abort();
    s_root = made;
    for (const char *sub : {"/home", "/config", "/data", "/shared", "/tmp", "/many", "/tree"})
        kiv::platform::make_folders(s_root + sub, 0700);
    setenv("HOME", (s_root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (s_root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (s_root + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (s_root + "/shared").c_str(), 1);
    setenv("TMPDIR", (s_root + "/tmp").c_str(), 1);
    sysinfo_acquire();
    systhread_init();
    mess_init();
    utils_init();
    defer_init();
    obex_init();
    charset_init();
    fileformat_init();
    startupfolders_init();
    remotekivpathsync_initclass();
    path_init();

    char name[64];
    for (int i = 0; i < kFiles; ++i) {
        std::snprintf(name, sizeof name, "/many/file%05d.txt", i);
        write_empty(s_root + name);
    }
    for (int i = 0; i < kTopFolders; ++i) {
        std::snprintf(name, sizeof name, "/tree/top%02d", i);
        const std::string top = s_root + name;
        kiv::platform::make_folders(top, 0755);
        write_empty(top + "/patch.kivpat");
        for (int j = 0; j < kSubFolders; ++j) {
            std::snprintf(name, sizeof name, "/sub%02d", j);
            kiv::platform::make_folders(top + name, 0755);
            write_empty(top + name + "/help.kivhelp");
        }
    }
}

void BM_ListFolderPlainReaddirLstat(benchmark::State &state)
{
    const std::string folder = s_root + "/many";
    for (auto _ : state) {
        long count = 0;
        DIR *dir = opendir(folder.c_str());
        while (const dirent *entry = readdir(dir)) {
            struct stat st;
            if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                ++count;
        }
        closedir(dir);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ListFolderPlainReaddirLstat)->Unit(benchmark::kMillisecond);

void BM_ListFolderKiv(benchmark::State &state)
{
    const pathid id = folder_id(s_root + "/many");
    for (auto _ : state) {
        long count = 0;
        folderstate *fs = path_openfolder(id);
        filetype type = 0;
        char name[KIV_FILENAME_BUFSIZE];
        while (path_foldernextfile(fs, &type, name, 0))
            ++count;
        path_closefolder(fs);
        if (count != kFiles)
            state.SkipWithError("not every file was listed");
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ListFolderKiv)->Unit(benchmark::kMillisecond);

void BM_BuildSearchPath2000Folders(benchmark::State &state)
{
    const pathid tree = folder_id(s_root + "/tree");
    for (auto _ : state) {
        path_build(path_searchlist(), tree, 1);
        state.PauseTiming();
        path_removepath(tree);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildSearchPath2000Folders)->Unit(benchmark::kMillisecond);

void BM_LocateMissingName(benchmark::State &state)
{
    const pathid tree = folder_id(s_root + "/tree");
    path_build(path_searchlist(), tree, 1);
    const filetype patchers[] = {0x4a534f4e}; // 'JSON'
    for (auto _ : state) {
        char name[KIV_PATH_BUFSIZE] = "nowhere-to-be-found";
        pathid vol = 0;
        filetype type = 0;
        const short err = locatefile_extended(name, &vol, &type, patchers, 1);
        if (err == 0)
            state.SkipWithError("a missing name was found");
    }
    char name[KIV_PATH_BUFSIZE] = "help.kivhelp";
    pathid vol = 0;
    filetype type = 0;
    if (locatefile_extended(name, &vol, &type, nullptr, 0) != 0)
        state.SkipWithError("a name in the search path was not found");
    path_removepath(tree);
    state.counters["folders"] = double(kTopFolders * (kSubFolders + 1));
}
BENCHMARK(BM_LocateMissingName)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    start();
    const int rc = kivbench::run(argc, argv);
    if (kiv::platform::remove_tree(s_root) != 0)
        std::fprintf(stderr, "could not remove %s\n", s_root.c_str());
    return rc;
}
