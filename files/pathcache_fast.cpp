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

#include "data/crypto.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/locatefile.h"
#include "files/pathname.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"
#include "kernel/systime.h"

#include <ctime>

#include <sys/inotify.h>
#include <unistd.h>
#include <unordered_map>

struct pathcache_fast {
    struct File {
        pathid path;
        std::string name;
    };
    std::set<pathid> folders;
    std::map<std::string, std::vector<File>> files;   // by lower-cased name
    // Change notification of the cached folders: events are queued by the
    // kernel before the call that made the change returns, so draining the
    // queue before each lookup sees every change made so far.
    int notify = -1;
    std::unordered_map<int, pathid> folder_of_watch;
    std::unordered_map<pathid, int> watch_of_folder;
    // Folders that could not be watched (the watch limit reached): listed
    // again at each lookup.
    std::set<pathid> unwatched;
};

namespace {

pathcache_fast *s_cache = nullptr;

// Changes that alter which names a folder holds.
constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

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
        if (f.path == path && f.name == name)
            return;
    list.push_back({path, name});
}

void remove_entry(pathcache_fast *cache, const char *name, pathid path)
{
    const auto it = cache->files.find(lowered(name));
    if (it == cache->files.end())
        return;
    auto &list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const pathcache_fast::File &f) {
                                  return f.path == path && f.name == name;
                              }),
               list.end());
    if (list.empty())
        cache->files.erase(it);
}

void drop_files_of(pathcache_fast *cache, pathid path)
{
    for (auto it = cache->files.begin(); it != cache->files.end();) {
        auto &list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [path](const pathcache_fast::File &f) { return f.path == path; }),
                   list.end());
        it = list.empty() ? cache->files.erase(it) : std::next(it);
    }
}

void unwatch(pathcache_fast *cache, pathid path)
{
    const auto it = cache->watch_of_folder.find(path);
    if (it == cache->watch_of_folder.end())
        return;
    if (cache->notify >= 0)
        inotify_rm_watch(cache->notify, it->second);
    cache->folder_of_watch.erase(it->second);
    cache->watch_of_folder.erase(it);
}

// Lists the folder's files into the cache; false when it cannot be opened.
bool list_folder(pathcache_fast *cache, pathid path)
{
    folderstate *fs = path_openfolder(path);
    if (!fs)
        return false;
    filetype type = 0;
    char name[KIV_FILENAME_BUFSIZE];
    while (path_foldernextfile(fs, &type, name, 0))
        if (type != KIV_FILETYPE_FOLDER)
            add_entry(cache, name, path);
    path_closefolder(fs);
    return true;
}

// Whether a new name in a watched folder is a file (not a plain folder).
bool names_file(pathid path, const char *name)
{
    return path_namesfolder(path, name, 1) == 0;
}

void relist_all(pathcache_fast *cache)
{
    for (const pathid path : cache->folders) {
        drop_files_of(cache, path);
        list_folder(cache, path);
    }
}

// Brings the cache up to date with the changes queued since the last call.
void sync(pathcache_fast *cache)
{
    if (cache->notify >= 0) {
        alignas(struct inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = read(cache->notify, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                at += ssize_t(sizeof(struct inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    relist_all(cache);
                    continue;
                }
                const auto it = cache->folder_of_watch.find(event->wd);
                if (it == cache->folder_of_watch.end())
                    continue;
                const pathid path = it->second;
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // The folder left its place: its names go with it.
                    drop_files_of(cache, path);
                    if (event->mask & IN_IGNORED) {
                        cache->folder_of_watch.erase(it);
                        cache->watch_of_folder.erase(path);
                    }
                    continue;
                }
                if (!event->len || (event->mask & IN_ISDIR))
                    continue;
                if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                    remove_entry(cache, event->name, path);
                else if (names_file(path, event->name))
                    add_entry(cache, event->name, path);
            }
        }
    }
    for (const pathid path : cache->unwatched) {
        drop_files_of(cache, path);
        list_folder(cache, path);
    }
}

// Whether a cached entry still is a file of a wanted type; its type then.
bool still_matches(const pathcache_fast::File &f, const filetype *typelist, short count,
                   filetype *type)
{
    char name[KIV_PATH_BUFSIZE];
    std::strncpy(name, f.name.c_str(), KIV_PATH_BUFSIZE - 1);
    name[KIV_PATH_BUFSIZE - 1] = '\0';
    pathid resolved = 0;
    return path_findfile(name, f.path, &resolved, type, typelist, 0, count, 1) == 0;
}

// A file's calendar fields as the clock on the wall shows them; date is
// seconds since 1904, UTC.
std::tm wall_time(uint64_t date)
{
    const std::time_t t =
        static_cast<std::time_t>(static_cast<int64_t>(date) - KIV_SYSTIME_1904_TO_1970);
    std::tm fields{};
    if (!date || !localtime_r(&t, &fields))
        fields = std::tm{};
    return fields;
}

struct DumpedFile {
    std::string name;
    uint64_t date = 0;
    uint64_t size = 0;
    filetype type = 0;
};

// The base name the cache files a name under: the suffix goes only when it
// names a known file type.
std::string base_name(const std::string &lower)
{
    filetype type = 0;
    const size_t dot = lower.rfind('.');
    fileformat_type(lower.c_str(), &type);
    if (dot == std::string::npos || dot == 0 || !type)
        return lower;
    return lower.substr(0, dot);
}

} // namespace

extern "C" {

void pathcache_fast_dump(pathcache_fast *cache)
{
    if (!cache)
        return;
    sync(cache);
    std::map<pathid, std::vector<DumpedFile>> by_folder;
    std::set<std::string> basenames;
    for (const auto &[lower, list] : cache->files) {
        basenames.insert(base_name(lower));
        for (const auto &f : list) {
            if (!cache->folders.count(f.path))
                continue;
            DumpedFile d;
            d.name = f.name;
            path_getfiledatesandsize(f.name.c_str(), f.path, nullptr, &d.date, nullptr, &d.size);
            fileformat_type(f.name.c_str(), &d.type);
            by_folder[f.path].push_back(d);
        }
    }
    cpost("pathcache_fast_dump: %d folders, %d files, and %d basenames\n",
          int(cache->folders.size()), int(cache->files.size()), int(basenames.size()));
    for (const pathid path : cache->folders) {
        const auto &files = by_folder[path];
        // The signature changes whenever a file of the folder is added,
        // removed, renamed, resized or touched.
        std::string bytes;
        uint64_t newest = 0;
        for (const auto &f : files) {
            char line[KIV_PATH_BUFSIZE + 48];
            const int n = std::snprintf(line, sizeof line, "%s%lu%lu", f.name.c_str(),
                                        static_cast<unsigned long>(f.date),
                                        static_cast<unsigned long>(f.size));
            bytes.append(line, size_t(std::min<int>(n, int(sizeof line) - 1)));
            bytes.push_back('\0');
            newest = std::max(newest, f.date);
        }
        std::string signature = "d41d8cd98f00b204e9800998ecf8427e";   // of no bytes
        char *digest = nullptr;
        if (!bytes.empty() && md5_hash(bytes.data(), long(bytes.size()), &digest) == 0) {
            signature = digest;
            sysmem_freeptr(digest);
        }
        char full[KIV_PATH_BUFSIZE] = "";
        path_toabsolutesystempath(path, "", full);
        const std::tm d = wall_time(newest);
        cpost("folder: %s    %4lu-%02lu-%02lu %02lu:%02lu:%02lu    %s\n", signature.c_str(),
              (unsigned long)(newest ? d.tm_year + 1900 : 0),
              (unsigned long)(newest ? d.tm_mon + 1 : 0), (unsigned long)d.tm_mday,
              (unsigned long)d.tm_hour, (unsigned long)d.tm_min, (unsigned long)d.tm_sec, full);
        for (const auto &f : files) {
            const std::tm t = wall_time(f.date);
            const auto c = [&](int shift) {
                const char ch = char((f.type >> shift) & 0xff);
                return ch ? ch : ' ';
            };
            cpost("%10lu    '%c%c%c%c'    %4u-%02u-%02u %02u:%02u:%02u    %s\n",
                  static_cast<unsigned long>(f.size), c(24), c(16), c(8), c(0),
                  unsigned(f.date ? t.tm_year + 1900 : 0), unsigned(f.date ? t.tm_mon + 1 : 0),
                  unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min),
                  unsigned(t.tm_sec), f.name.c_str());
        }
        cpost("%s\n", std::string(76, '-').c_str());
    }
}

pathcache_fast *pathcache_fast_new(void)
{
    auto *cache = new (std::nothrow) pathcache_fast;
    if (cache)
        cache->notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return cache;
}

void pathcache_fast_free(pathcache_fast *cache)
{
    if (s_cache == cache)
        s_cache = nullptr;
    if (cache && cache->notify >= 0)
        close(cache->notify);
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
    const pathobject *po = path_indexlookup(path);
    if (!po || !fsref_path(&po->ref))
        return -1;
    const std::string system_path = po->ref.path;
    if (cache->folders.count(path))
        return 0;
    // Watched before it is listed, so that nothing made in between is lost.
    const int wd = cache->notify >= 0
                       ? inotify_add_watch(cache->notify, system_path.c_str(), kWatchedEvents)
                       : -1;
    if (!list_folder(cache, path)) {
        if (wd >= 0 && !cache->folder_of_watch.count(wd))
            inotify_rm_watch(cache->notify, wd);
        return -1;
    }
    cache->folders.insert(path);
    if (wd >= 0) {
        // The same folder under another id shares one watch: keep the first.
        if (!cache->folder_of_watch.count(wd)) {
            cache->folder_of_watch[wd] = path;
            cache->watch_of_folder[path] = wd;
        } else {
            cache->unwatched.insert(path);
        }
    } else {
        cache->unwatched.insert(path);
    }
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
    // Linux names differ by case: the entry of exactly that name goes,
    // and only without one an entry that differs in case.
    auto at = std::find_if(list.begin(), list.end(), [&](const pathcache_fast::File &f) {
        return f.path == path && f.name == name;
    });
    if (at == list.end())
        at = std::find_if(list.begin(), list.end(),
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
    unwatch(cache, path);
    cache->unwatched.erase(path);
    cache->folders.erase(path);
    drop_files_of(cache, path);
}

long pathcache_fast_locatefile(pathcache_fast *cache, char *name, pathid *path, filetype *type,
                               const filetype *typelist, short count)
{
    if (!cache || !name)
        return -1;
    sync(cache);
    const auto it = cache->files.find(lowered(name));
    if (it == cache->files.end() || it->second.empty())
        return -1;
    // The name's own bytes first, then the entries that differ only in case.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &f : it->second) {
            if ((f.name == name) != (pass == 0))
                continue;
            filetype found = 0;
            if (!still_matches(f, typelist, count, &found))
                continue;
            if (path)
                *path = f.path;
            if (type)
                *type = found;
            std::strncpy(name, f.name.c_str(), KIV_PATH_BUFSIZE - 1);
            name[KIV_PATH_BUFSIZE - 1] = '\0';
            return 0;
        }
    }
    return -1;
}

} // extern "C"
