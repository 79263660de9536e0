// An in-memory fast path cache: cached folders and lower-cased file names.
#include "files/pathcache_fast.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "files/fileops.h"

struct pathcache_fast {
    struct File {
        pathid path;
        std::string name;
    };
    std::set<pathid> folders;
    std::map<std::string, std::vector<File>> files;   // by lower-cased name
};

namespace {

pathcache_fast *s_cache = nullptr;

std::string lowered(const char *name)
{
    std::string out(name ? name : "");
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

void add_entry(pathcache_fast *cache, const char *name, pathid path)
{
    auto &list = cache->files[lowered(name)];
    for (const auto &f : list)
        if (f.path == path)
            return;
    list.push_back({path, name});
}

} // namespace

extern "C" {

pathcache_fast *pathcache_fast_new(void)
{
    return new (std::nothrow) pathcache_fast;
}

void pathcache_fast_free(pathcache_fast *cache)
{
    if (s_cache == cache)
        s_cache = nullptr;
    delete cache;
}

pathcache_fast *path_getfastcache(void)
{
    return s_cache;
}

void path_setfastcache(pathcache_fast *cache)
{
    s_cache = cache;
}

long pathcache_fast_addfile(pathcache_fast *cache, const char *name, pathid path, long)
{
    if (!cache || !name || !name[0] || !path || !path_exists(path, name))
        return -1;
    add_entry(cache, name, path);
    return 0;
}

long pathcache_fast_addfolder(pathcache_fast *cache, pathid path)
{
    if (!cache)
        return -1;
    folderstate *fs = path_openfolder(path);
    if (!fs)
        return -1;
    cache->folders.insert(path);
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (path_foldernextfile(fs, &type, name, 0))
        if (type != KIV_FILETYPE_FOLDER)
            add_entry(cache, name, path);
    path_closefolder(fs);
    return 0;
}

long pathcache_fast_containsfolder(pathcache_fast *cache, pathid path)
{
    return cache && cache->folders.count(path) ? 1 : 0;
}

long pathcache_fast_removefileinfolder(pathcache_fast *cache, const char *name, pathid path)
{
    if (!cache || !name)
        return -1;
    const auto it = cache->files.find(lowered(name));
    if (it == cache->files.end())
        return -1;
    auto &list = it->second;
    const auto at = std::find_if(list.begin(), list.end(),
                                 [path](const pathcache_fast::File &f) { return f.path == path; });
    if (at == list.end())
        return -1;
    list.erase(at);
    if (list.empty())
        cache->files.erase(it);
    return 0;
}

void pathcache_fast_removefolder(pathcache_fast *cache, pathid path)
{
    if (!cache)
        return;
    cache->folders.erase(path);
    for (auto it = cache->files.begin(); it != cache->files.end();) {
        auto &list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [path](const pathcache_fast::File &f) { return f.path == path; }),
                   list.end());
        it = list.empty() ? cache->files.erase(it) : std::next(it);
    }
}

long pathcache_fast_locatefile(pathcache_fast *cache, char *name, pathid *path, filetype *type,
                               const filetype *, short)
{
    if (!cache || !name)
        return -1;
    const auto it = cache->files.find(lowered(name));
    if (it == cache->files.end() || it->second.empty())
        return -1;
    const auto &found = it->second.front();
    if (path)
        *path = found.path;
    if (type)
        *type = 0;
    std::strncpy(name, found.name.c_str(), KIV_PATH_BUFSIZE - 1);
    name[KIV_PATH_BUFSIZE - 1] = '\0';
    return 0;
}

} // extern "C"
