// The fast path cache: folder, base-name and file entries indexed by
// lower-cased names, each cached folder watched.
#include "files/pathcache_fast.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/crypto.h"
#include "data/linklist.h"
#include "files/fileops.h"
#include "files/filetype.h"
#include "files/pathname.h"
#include "kernel/class.h"
#include "kernel/clock.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systime.h"
#include "kernel/utils.h"

struct folder_entry;

// Entries sort by where they came from: the rank of their folder (or of the
// single file) in the order things were added, then their place in the
// folder. A folder listed again keeps its rank, so a change on disk never
// hands a name to a copy later on the search path.
struct file_entry {
    object ob;
    filetype type;
    symbol *name;    // as on disk
    symbol *lower;   // full name, lower-cased
    symbol *base;    // lower-cased, suffix of a known type stripped
    pathid path;
    short stale;
    long flags;
    uint64_t moddate;
    uint64_t size;
    folder_entry *folder;
    pathcache_fast *cache;
    uint64_t order;
    // Kiv's own: what one lstat needs, and the type the name gives.
    symbol *dir;        // the folder's full system path
    filetype named;     // from the suffix (or as added); 0: unknown
};

enum : long {
    kFileDuplicate = 1,   // another file of this full name was cached
    kFileWarned = 2,      // the duplicate warning was posted
    kFileSingle = 4,      // added on its own, not with a folder
};

struct basename_entry {
    object ob;
    symbol *name;
    std::vector<file_entry *> *entries;   // by order
};

struct folder_entry {
    object ob;
    std::vector<file_entry *> *files;   // by order; owned
    uint64_t newest;
    pathid path;
    t_filewatcher *watcher;
    pathcache_fast *cache;
    uint32_t rank;
    // Kiv's own: changes seen at once, before the watcher settles.
    int wd;      // the cache's own watch of the folder, or -1
    bool dirty;  // changed since it was listed
    // What a listing that is still whole can be kept on: the folder it
    // read, and whether each item's record came from inside it (a link's
    // target lies elsewhere and changes unseen by the folder's watch).
    dev_t dev;
    ino_t ino;
    bool has_links;
};

struct pathcache_fast {
    object ob;
    std::map<pathid, folder_entry *> *folders;   // owned; dumped in id order
    std::unordered_map<symbol *, basename_entry *> *basenames;
    // The entry that answers for a full name: the first of that name.
    std::unordered_map<symbol *, file_entry *> *files;
    pathcache_fast_folderchanged callback;
    void *userdata;
    uint32_t next_rank;
    // Change events of the cached folders, read on this thread before each
    // look-up: the system queues an event before the call that made the
    // change returns, so nothing made before a look-up is missed. Kept
    // apart from the watchers' shared reader, which runs on its own thread.
    int notify;
    std::unordered_map<int, folder_entry *> *by_watch;
    bool pending;   // a folder was marked changed and is not listed again yet
};

namespace {

kivclass *s_cache_class = nullptr;
kivclass *s_folder_class = nullptr;
kivclass *s_basename_class = nullptr;
kivclass *s_file_class = nullptr;
pathcache_fast *s_cache = nullptr;

constexpr size_t kNameLimit = 511;   // names are kept in 512 bytes

std::string lower_ascii(const char *name)
{
    std::string out(name ? name : "");
    if (out.size() > kNameLimit)
        out.resize(kNameLimit);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// The symbol of a name only when one exists: a name never cached makes no
// symbol by being looked up.
symbol *existing(const std::string &text)
{
    long bucket = 0;
    return lookupsym(text.c_str(), &bucket);
}

std::string capped(const char *name)
{
    std::string out(name ? name : "");
    if (out.size() > kNameLimit)
        out.resize(kNameLimit);
    return out;
}

// The base name a file is filed under: its suffix goes only when it names
// a known file type.
std::string stored_base(const std::string &lower)
{
    filetype type = 0;
    fileformat_type(lower.c_str(), &type);
    const size_t dot = lower.rfind('.');
    if (!type || dot == std::string::npos || dot == 0)
        return lower;
    return lower.substr(0, dot);
}

bool by_order(const file_entry *a, const file_entry *b)
{
    return a->order < b->order;
}

// ---------------------------------------------------------------- linking

// The first live entry of that full name after the one given, in order.
file_entry *next_of_name(basename_entry *b, symbol *lower, const file_entry *gone)
{
    if (!b)
        return nullptr;
    for (file_entry *e : *b->entries)
        if (e != gone && e->lower == lower && !e->stale)
            return e;
    return nullptr;
}

bool has_other_of_name(basename_entry *b, const file_entry *holder, const file_entry *gone)
{
    for (file_entry *e : *b->entries)
        if (e != holder && e != gone && e->lower == holder->lower && !e->stale)
            return true;
    return false;
}

basename_entry *basename_of(pathcache_fast *cache, symbol *base)
{
    const auto it = cache->basenames->find(base);
    return it == cache->basenames->end() ? nullptr : it->second;
}

// Gives the name's slot in `files` to the next live copy, or drops it.
void pass_name_on(pathcache_fast *cache, file_entry *gone)
{
    const auto slot = cache->files->find(gone->lower);
    if (slot == cache->files->end() || slot->second != gone)
        return;
    basename_entry *b = basename_of(cache, gone->base);
    file_entry *next = next_of_name(b, gone->lower, gone);
    if (!next) {
        cache->files->erase(slot);
        return;
    }
    slot->second = next;
    if (has_other_of_name(b, next, gone))
        next->flags |= kFileDuplicate;
}

bool link_entry(pathcache_fast *cache, file_entry *e)
{
    basename_entry *b = basename_of(cache, e->base);
    if (!b) {
        b = reinterpret_cast<basename_entry *>(object_alloc(s_basename_class));
        if (!b)
            return false;
        b->name = e->base;
        b->entries = new std::vector<file_entry *>;
        (*cache->basenames)[e->base] = b;
    }
    auto &list = *b->entries;
    list.insert(std::upper_bound(list.begin(), list.end(), e, by_order), e);
    const auto slot = cache->files->find(e->lower);
    if (slot == cache->files->end()) {
        (*cache->files)[e->lower] = e;
    } else if (e->order < slot->second->order) {
        // Listed again ahead of a later copy: the name comes back to it.
        e->flags |= kFileDuplicate;
        slot->second = e;
    } else {
        slot->second->flags |= kFileDuplicate;
    }
    return true;
}

// Takes the entry out of both tables.
void unlink_entry(file_entry *e)
{
    pathcache_fast *cache = e->cache;
    pass_name_on(cache, e);
    if (basename_entry *b = basename_of(cache, e->base)) {
        auto &list = *b->entries;
        list.erase(std::remove(list.begin(), list.end(), e), list.end());
        if (list.empty()) {
            cache->basenames->erase(e->base);
            object_free(b);
        }
    }
}

// Takes the entry out of both tables and its folder's list, and frees it.
void free_entry(file_entry *e)
{
    unlink_entry(e);
    if (folder_entry *f = e->folder) {
        auto &files = *f->files;
        files.erase(std::remove(files.begin(), files.end(), e), files.end());
    }
    object_free(e);
}

// What a listing already read of an item: its date and size.
struct Listed {
    uint64_t moddate = 0;
    uint64_t size = 0;
};

// listed: the item's date and size as its folder's listing read them, or
// null to read them here.
file_entry *add_file(pathcache_fast *cache, const char *name, folder_entry *folder, pathid path,
                     symbol *dir, filetype type, uint64_t order,
                     const std::optional<Listed> &listed = std::nullopt)
{
    if (!name || !name[0] || name[0] == '.')
        return nullptr;
    auto *e = reinterpret_cast<file_entry *>(object_alloc(s_file_class));
    if (!e)
        return nullptr;
    const std::string own = capped(name);
    const std::string lower = lower_ascii(name);
    if (!type)
        fileformat_type(own.c_str(), &type);
    e->type = type;
    e->named = type;
    e->dir = dir;
    e->name = gensym(own.c_str());
    e->lower = gensym(lower.c_str());
    e->base = gensym(stored_base(lower).c_str());
    e->path = path;
    e->flags = folder ? 0L : long(kFileSingle);
    if (listed) {
        e->moddate = listed->moddate;
        e->size = listed->size;
    } else {
        path_getfiledatesandsize(own.c_str(), path, nullptr, &e->moddate, nullptr, &e->size);
    }
    e->folder = folder;
    e->cache = cache;
    e->order = order;
    if (!link_entry(cache, e)) {
        object_free(e);
        return nullptr;
    }
    return e;
}

// Whether a listing's record is of the item itself (not of a link's target).
bool is_item_of(const pathobject &folder, const kiv_fsref &item, const char *name)
{
    if (!fsref_path(&folder.ref) || !item.path)
        return false;
    std::string own = folder.ref.path;
    if (own != "/")
        own += '/';
    own += name;
    return own == item.path;
}

// Lists the folder into its entry: false when it cannot be opened. Names
// are taken in byte order, so which of two names differing only in case
// answers does not depend on the order the system lists them in.
bool list_folder(folder_entry *f)
{
    folderstate *fs = path_openfolder(f->path);
    if (!fs)
        return false;
    // The listing reads each item's record, so its date and size are not
    // asked again: a change after this read is one the folder's watch
    // reports. A link is asked by name, as before: its record here is its
    // target's, or its own when the target is gone, where a look-up by
    // name answers nothing.
    std::vector<std::pair<std::string, std::optional<Listed>>> items;
    f->has_links = false;
    fileref ref;
    while (path_foldernextfile_imp(fs, &ref, 0)) {
        char name[KIV_FILENAME_BUFSIZE];
        fileref_getname(&ref, name);
        items.emplace_back(name, std::nullopt);
        if (!fsref_islink(&ref.ref) && is_item_of(fs->folder, ref.ref, name))
            items.back().second = Listed{ref.moddate, ref.datasize};
        else
            f->has_links = true;
    }
    path_closefolder(fs);
    std::sort(items.begin(), items.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    char full[KIV_PATH_BUFSIZE] = "";
    path_toabsolutesystempath(f->path, "", full);
    symbol *dir = gensym(full);
    f->newest = 0;
    uint32_t index = 0;
    for (const auto &[n, listed] : items) {
        const uint64_t order = (uint64_t(f->rank) << 32) | index++;
        if (file_entry *e = add_file(f->cache, n.c_str(), f, f->path, dir, 0, order, listed)) {
            f->files->push_back(e);
            f->newest = std::max(f->newest, e->moddate);
        }
    }
    return true;
}

void empty_folder(folder_entry *f)
{
    while (!f->files->empty())
        free_entry(f->files->back());
}

// ---------------------------------------------------------------- classes

void unwatch(folder_entry *f)
{
    pathcache_fast *cache = f->cache;
    if (f->wd < 0 || cache->notify < 0)
        return;
    // Another cached id of the same folder shares the watch: it stays.
    cache->by_watch->erase(f->wd);
    bool shared = false;
    for (const auto &[path, other] : *cache->folders)
        shared = shared || (other != f && other->wd == f->wd);
    if (!shared)
        inotify_rm_watch(cache->notify, f->wd);
    else
        for (const auto &[path, other] : *cache->folders)
            if (other != f && other->wd == f->wd)
                (*cache->by_watch)[f->wd] = other;
    f->wd = -1;
}

void folder_free(folder_entry *f)
{
    unwatch(f);
    if (f->watcher)
        object_free(f->watcher);
    f->watcher = nullptr;
    if (f->files) {
        empty_folder(f);
        delete f->files;
        f->files = nullptr;
    }
}

// The watcher's report: the folder is listed again before anyone is told.
void folder_filechanged(folder_entry *f, symbol *, long)
{
    pathcache_fast *cache = f->cache;
    f->dirty = false;
    empty_folder(f);
    list_folder(f);
    if (cache->callback)
        cache->callback(cache->userdata, f->path);
}

// Every change made on disk so far is in the cache when this returns: the
// watcher tells the rest of Kiv once the change settles, but a look-up
// right after a file was written must already see it.
void read_events(pathcache_fast *cache)
{
    if (cache->notify < 0)
        return;
    alignas(inotify_event) char buffer[16 * 1024];
    bool &any = cache->pending;
    for (;;) {
        const ssize_t n = read(cache->notify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                for (const auto &[path, f] : *cache->folders)
                    f->dirty = true;
                any = true;
                continue;
            }
            const auto it = cache->by_watch->find(ev->wd);
            if (it == cache->by_watch->end())
                continue;
            it->second->dirty = true;
            any = true;
            if (ev->mask & IN_IGNORED) {
                it->second->wd = -1;
                cache->by_watch->erase(it);
            }
        }
    }
}

void catch_up(pathcache_fast *cache)
{
    read_events(cache);
    if (!cache->pending)
        return;
    cache->pending = false;
    for (const auto &[path, f] : *cache->folders) {
        if (!f->dirty)
            continue;
        f->dirty = false;
        empty_folder(f);
        list_folder(f);
    }
}

// Whether adding the cached folder again may keep its listing: nothing in
// it changed since it was listed (its watch is live and reported nothing,
// its watcher has no report waiting), its path still leads to the folder
// that was listed, and no item's record came from outside it.
bool listing_still_whole(pathcache_fast *cache, const folder_entry *f, const struct stat &st)
{
    const t_filewatcher *w = f->watcher;
    return cache->notify >= 0 && f->wd >= 0 && !f->dirty && !f->has_links && f->dev == st.st_dev &&
           f->ino == st.st_ino && w && w->started && !w->polling && w->subscription &&
           !clock_isset_nolock(w->clock);
}

// The folder added again on its kept listing: its entries are taken out of
// the tables from the last and filed again from the first under a new
// rank, as freeing and listing them again would, without asking the disk.
// Types are read from the names again: file types may have been added.
void add_again(pathcache_fast *cache, folder_entry *f)
{
    for (auto it = f->files->rbegin(); it != f->files->rend(); ++it)
        unlink_entry(*it);
    f->rank = cache->next_rank++;
    std::vector<file_entry *> kept;
    kept.reserve(f->files->size());
    for (file_entry *e : *f->files) {
        filetype type = 0;
        fileformat_type(e->name->name, &type);
        e->type = type;
        e->named = type;
        e->base = gensym(stored_base(e->lower->name).c_str());
        e->flags = 0;
        e->stale = 0;
        e->order = (uint64_t(f->rank) << 32) | (e->order & 0xffffffffu);
        if (link_entry(cache, e))
            kept.push_back(e);
        else
            object_free(e);
    }
    *f->files = std::move(kept);
}

void basename_free(basename_entry *b)
{
    delete b->entries;
    b->entries = nullptr;
}

void cache_free(pathcache_fast *cache)
{
    if (s_cache == cache)
        s_cache = nullptr;
    if (cache->folders) {
        while (!cache->folders->empty()) {
            folder_entry *f = cache->folders->begin()->second;
            cache->folders->erase(cache->folders->begin());
            object_free(f);
        }
    }
    // What is left are single files.
    if (cache->basenames) {
        while (!cache->basenames->empty())
            free_entry(cache->basenames->begin()->second->entries->front());
    }
    if (cache->notify >= 0)
        close(cache->notify);
    cache->notify = -1;
    delete cache->by_watch;
    cache->by_watch = nullptr;
    delete cache->folders;
    delete cache->basenames;
    delete cache->files;
    cache->folders = nullptr;
    cache->basenames = nullptr;
    cache->files = nullptr;
}

_linklist *cache_getpaths(pathcache_fast *cache)
{
    _linklist *list = linklist_new();
    if (!list)
        return nullptr;
    linklist_flags(list, LINKLIST_FLAG_NOFREE);
    for (const auto &[path, folder] : *cache->folders)
        linklist_append(list, reinterpret_cast<void *>(intptr_t(path)));
    return list;
}

void define_classes()
{
    s_cache_class = class_new("pathcache_fast", nullptr, kiv::as_method(cache_free),
                              long(sizeof(pathcache_fast)), nullptr, 0);
    s_folder_class = class_new("folder_entry", nullptr, kiv::as_method(folder_free),
                               long(sizeof(folder_entry)), nullptr, 0);
    s_basename_class = class_new("basename_entry", nullptr, kiv::as_method(basename_free),
                                 long(sizeof(basename_entry)), nullptr, 0);
    s_file_class = class_new("file_entry", nullptr, nullptr, long(sizeof(file_entry)), nullptr, 0);
    if (!s_cache_class || !s_folder_class || !s_basename_class || !s_file_class) {
        s_cache_class = nullptr;
        return;
    }
    class_addmethod(s_cache_class, kiv::as_method(cache_getpaths), "getpaths", A_CANT, 0);
    class_addmethod(s_folder_class, kiv::as_method(folder_filechanged), "filechanged", A_CANT, 0);
    for (kivclass *c : {s_cache_class, s_folder_class, s_basename_class, s_file_class})
        class_register(gensym("nobox"), c);
}

// ---------------------------------------------------------------- look-ups

// Whether the entry's file is still there and can be handed out; its type
// and alias flag refreshed. A plain folder is cached as an item but is not
// a file, as the search list's own look-up has it.
enum class Probe { Found, Gone, NotAFile };

long type_rank(filetype type, const filetype *typelist, short count)
{
    for (short i = 0; i < count; ++i)
        if (typelist[i] == type)
            return i;
    return -1;
}

// One lstat answers for a plain file whose suffix gives a wanted type;
// links, folders and files the suffix says nothing about ask the file-type
// layer, as the search list's own look-up does.
Probe probe(file_entry *e, const filetype *typelist, short count, short sniff, bool *alias)
{
    char full[KIV_PATH_BUFSIZE];
    struct stat st;
    if (std::snprintf(full, sizeof full, "%s/%s", e->dir->name, e->name->name) >= int(sizeof full) ||
        lstat(full, &st) != 0) {
        e->stale = 1;
        return Probe::Gone;
    }
    e->stale = 0;
    if (S_ISREG(st.st_mode) && e->named &&
        (!typelist || count <= 0 || type_rank(e->named, typelist, count) >= 0)) {
        e->type = e->named;
        *alias = false;
        return Probe::Found;
    }
    fileinfo info{};
    if (path_extendedfileinfo(e->name->name, short(e->path), &info, typelist, count, sniff) != 0) {
        e->stale = 1;
        return Probe::Gone;
    }
    e->type = info.type;
    *alias = info.flags & PATH_FILEINFO_ALIAS;
    if ((info.flags & PATH_FILEINFO_FOLDER) && !(info.flags & PATH_FILEINFO_PACKAGE))
        return Probe::NotAFile;
    return Probe::Found;
}

// The first copy of the full name still on disk, the name's slot moving on
// past copies found gone.
file_entry *find_whole(pathcache_fast *cache, symbol *lower, const filetype *typelist, short count,
                       bool *alias)
{
    const auto slot = cache->files->find(lower);
    if (slot == cache->files->end())
        return nullptr;
    file_entry *first = slot->second;
    const Probe p = probe(first, typelist, count, 1, alias);
    if (p == Probe::Found)
        return first;
    if (p == Probe::Gone)
        pass_name_on(cache, first);
    // Another copy of the name (rare): in order, past what is gone.
    basename_entry *b = basename_of(cache, first->base);
    if (!b)
        return nullptr;
    const std::vector<file_entry *> copies = *b->entries;
    for (file_entry *e : copies) {
        if (e == first || e->lower != lower)
            continue;
        const Probe q = probe(e, typelist, count, 1, alias);
        if (q == Probe::Found)
            return e;
        if (q == Probe::Gone)
            pass_name_on(cache, e);
    }
    return nullptr;
}

// The best file of the base name whose type is listed; stale entries of
// folders are freed after the walk.
file_entry *find_by_base(pathcache_fast *cache, symbol *base, symbol *lower,
                         const filetype *typelist, short count, bool *alias)
{
    basename_entry *b = basename_of(cache, base);
    if (!b)
        return nullptr;
    file_entry *taken = nullptr;
    long taken_rank = 0;
    bool taken_alias = false;
    bool met_stale = false;
    for (file_entry *e : *b->entries) {
        bool is_alias = false;
        const Probe p = probe(e, typelist, count, 1, &is_alias);
        if (p == Probe::Gone) {
            met_stale = true;
            continue;
        }
        if (p == Probe::NotAFile)
            continue;
        const long rank = type_rank(e->type, typelist, count);
        if (rank < 0)
            continue;
        if (e->lower == lower) {
            taken = e;
            taken_alias = is_alias;
            break;
        }
        if (!taken || rank < taken_rank) {
            taken = e;
            taken_rank = rank;
            taken_alias = is_alias;
        }
    }
    if (met_stale) {
        // Freeing may free the base-name entry itself: work on a copy.
        const std::vector<file_entry *> walked = *b->entries;
        for (auto it = walked.rbegin(); it != walked.rend(); ++it)
            if ((*it)->stale && (*it)->folder && *it != taken)
                free_entry(*it);
    }
    *alias = taken_alias;
    return taken;
}

void warn_duplicate(file_entry *e)
{
    if (!(e->flags & kFileDuplicate) || (e->flags & kFileWarned))
        return;
    char full[KIV_PATH_BUFSIZE] = "";
    path_toabsolutesystempath(e->path, e->name->name, full);
    post("Warning: you have multiple files in your search path with the name %s", e->name->name);
    post("  using this file: %s", full);
    e->flags |= kFileWarned;
}

// A wall-clock reading of a file date (seconds since 1904, UTC).
std::tm wall_time(uint64_t date)
{
    const std::time_t t =
        static_cast<std::time_t>(static_cast<int64_t>(date) - KIV_SYSTIME_1904_TO_1970);
    std::tm fields{};
    if (!date || !localtime_r(&t, &fields))
        fields = std::tm{};
    return fields;
}

// MD5 of the folder's files' names, dates and sizes, in list order: it
// changes whenever a file is added, removed, renamed, resized or touched.
std::string signature(const folder_entry *f)
{
    std::string bytes;
    bytes.reserve(4096);
    for (const file_entry *e : *f->files) {
        char line[KIV_PATH_BUFSIZE + 48];
        const int n = std::snprintf(line, sizeof line, "%s%lu%lu", e->name->name,
                                    static_cast<unsigned long>(e->moddate),
                                    static_cast<unsigned long>(e->size));
        bytes.append(line, size_t(std::clamp<int>(n, 0, int(sizeof line) - 1)));
        bytes.push_back('\0');
    }
    std::string out = "d41d8cd98f00b204e9800998ecf8427e";   // of no bytes
    char *digest = nullptr;
    if (!bytes.empty() && md5_hash(bytes.data(), long(bytes.size()), &digest) == 0) {
        out = digest;
        sysmem_freeptr(digest);
    }
    return out;
}

} // namespace

extern "C" {

pathcache_fast *pathcache_fast_new(void)
{
    static std::once_flag once;
    std::call_once(once, define_classes);
    if (!s_cache_class)
        return nullptr;
    auto *cache = reinterpret_cast<pathcache_fast *>(object_alloc(s_cache_class));
    if (!cache)
        return nullptr;
    cache->folders = new std::map<pathid, folder_entry *>;
    cache->basenames = new std::unordered_map<symbol *, basename_entry *>;
    cache->files = new std::unordered_map<symbol *, file_entry *>;
    cache->by_watch = new std::unordered_map<int, folder_entry *>;
    cache->notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return cache;
}

void pathcache_fast_free(pathcache_fast *cache)
{
    if (cache)
        object_free(cache);
}

pathcache_fast *path_getfastcache(void)
{
    return s_cache;
}

void path_setfastcache(pathcache_fast *cache)
{
    s_cache = cache;
}

void pathcache_fast_setfolderchangedcallback(pathcache_fast *cache,
                                             pathcache_fast_folderchanged fn, void *userdata)
{
    if (!cache)
        return;
    cache->callback = fn;
    cache->userdata = userdata;
}

long pathcache_fast_addfile(pathcache_fast *cache, const char *name, pathid path, filetype type)
{
    if (!cache || !name || !name[0] || !path || !path_exists(path, name))
        return -1;
    char full[KIV_PATH_BUFSIZE] = "";
    if (path_toabsolutesystempath(path, "", full) != 0)
        return -1;
    const uint64_t order = uint64_t(cache->next_rank++) << 32;
    return add_file(cache, name, nullptr, path, gensym(full), type, order) ? 0 : -1;
}

long pathcache_fast_addfolder(pathcache_fast *cache, pathid path)
{
    if (!cache)
        return -1;
    char folder[KIV_PATH_BUFSIZE];
    struct stat st;
    if (path_toabsolutesystempath(path, "", folder) != 0 || stat(folder, &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return -1;
    // Start-up adds every search folder again once the list is complete: a
    // folder nothing has changed in keeps its listing and its watches.
    read_events(cache);
    if (const auto it = cache->folders->find(path);
        it != cache->folders->end() && listing_still_whole(cache, it->second, st)) {
        add_again(cache, it->second);
        return 0;
    }
    pathcache_fast_removefolder(cache, path);
    auto *f = reinterpret_cast<folder_entry *>(object_alloc(s_folder_class));
    if (!f)
        return -1;
    f->files = new std::vector<file_entry *>;
    f->path = path;
    f->cache = cache;
    f->rank = cache->next_rank++;
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    // Watched before it is listed, so that nothing made in between is lost.
    f->watcher = filewatcher_new(&f->ob, short(path), "");
    if (f->watcher && filewatcher_start(f->watcher) != 0) {
        object_free(f->watcher);
        f->watcher = nullptr;
    }
    f->wd = -1;
    if (cache->notify >= 0) {
        constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;
        f->wd = inotify_add_watch(cache->notify, folder, kEvents);
        if (f->wd >= 0)
            (*cache->by_watch)[f->wd] = f;
    }
    if (!list_folder(f)) {
        object_free(f);
        return -1;
    }
    (*cache->folders)[path] = f;
    return 0;
}

long pathcache_fast_containsfolder(pathcache_fast *cache, pathid path)
{
    return cache && cache->folders->count(path) ? 1 : 0;
}

void pathcache_fast_removefolder(pathcache_fast *cache, pathid path)
{
    if (!cache)
        return;
    const auto it = cache->folders->find(path);
    if (it == cache->folders->end())
        return;
    folder_entry *f = it->second;
    cache->folders->erase(it);
    object_free(f);
}

void pathcache_fast_removefile(pathcache_fast *cache, const char *name)
{
    if (!cache || !name)
        return;
    const auto slot = cache->files->find(existing(lower_ascii(name)));
    if (slot != cache->files->end())
        free_entry(slot->second);
}

long pathcache_fast_removefileinfolder(pathcache_fast *cache, const char *name, pathid path)
{
    if (!cache || !name)
        return -1;
    if (!path) {
        pathcache_fast_removefile(cache, name);
        return 0;
    }
    const auto slot = cache->files->find(existing(lower_ascii(name)));
    if (slot == cache->files->end())
        return -1;
    file_entry *e = slot->second;
    // Names differing only in case are two files here: the entry of
    // exactly the name given goes when that folder has one.
    if (basename_entry *b = basename_of(cache, e->base)) {
        for (file_entry *x : *b->entries) {
            if (x->lower == e->lower && x->path == path && std::strcmp(x->name->name, name) == 0) {
                free_entry(x);
                if (x != e && !has_other_of_name(b, e, x))
                    e->flags &= ~kFileDuplicate;
                return 0;
            }
        }
    }
    bool here = e->path == path;
    if (!here) {
        char target[KIV_PATH_BUFSIZE];
        strncpy_zero(target, e->name->name, KIV_PATH_BUFSIZE);
        pathid resolved = 0;
        here = path_resolvefile(target, e->path, &resolved) == 0 && resolved == path &&
               std::strcmp(target, e->name->name) != 0;
    }
    if (here)
        free_entry(e);
    else
        e->flags &= ~kFileDuplicate;
    return 0;
}

long pathcache_fast_locatefile(pathcache_fast *cache, char *name, pathid *path, filetype *type,
                               const filetype *typelist, short count)
{
    if (!cache || !name || !name[0])
        return -1;
    catch_up(cache);
    const std::string lower = lower_ascii(name);
    char base[KIV_PATH_BUFSIZE];
    strncpy_zero(base, lower.c_str(), KIV_PATH_BUFSIZE);
    if (typelist && count > 0)
        fileformat_stripsuffix(base, typelist, count);
    symbol *lower_sym = existing(lower);
    bool alias = false;
    file_entry *found = nullptr;
    if (!typelist || count <= 0 || lower != base) {
        if (lower_sym)
            found = find_whole(cache, lower_sym, typelist, count > 0 ? count : 0, &alias);
    } else if (symbol *base_sym = existing(base)) {
        found = find_by_base(cache, base_sym, lower_sym, typelist, count, &alias);
    }
    if (!found)
        return -1;
    warn_duplicate(found);
    strncpy_zero(name, found->name->name, KIV_PATH_BUFSIZE);
    pathid where = found->path;
    if (alias && (path_resolvefile(name, found->path, &where) != 0 || !name[0]))
        return -1;
    if (path)
        *path = where;
    if (type)
        *type = found->type;
    return 0;
}

void pathcache_fast_dump(pathcache_fast *cache)
{
    if (!cache)
        return;
    catch_up(cache);
    cpost("pathcache_fast_dump: %d folders, %d files, and %d basenames\n",
          int(cache->folders->size()), int(cache->files->size()), int(cache->basenames->size()));
    for (const auto &[path, f] : *cache->folders) {
        char full[KIV_PATH_BUFSIZE] = "";
        path_toabsolutesystempath(path, "", full);
        const std::tm d = wall_time(f->newest);
        cpost("folder: %s    %4lu-%02lu-%02lu %02lu:%02lu:%02lu    %s\n", signature(f).c_str(),
              (unsigned long)(f->newest ? d.tm_year + 1900 : 0),
              (unsigned long)(f->newest ? d.tm_mon + 1 : 0), (unsigned long)d.tm_mday,
              (unsigned long)d.tm_hour, (unsigned long)d.tm_min, (unsigned long)d.tm_sec, full);
        for (const file_entry *e : *f->files) {
            const std::tm t = wall_time(e->moddate);
            const auto c = [&](int shift) {
                const char ch = char((e->type >> shift) & 0xff);
                return ch ? ch : ' ';
            };
            cpost("%10lu    '%c%c%c%c'    %4u-%02u-%02u %02u:%02u:%02u    %s\n",
                  static_cast<unsigned long>(e->size), c(24), c(16), c(8), c(0),
                  unsigned(e->moddate ? t.tm_year + 1900 : 0),
                  unsigned(e->moddate ? t.tm_mon + 1 : 0), unsigned(t.tm_mday),
                  unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec), e->name->name);
        }
        cpost("%s\n", std::string(76, '-').c_str());
    }
}

} // extern "C"

namespace kiv::files {

t_filewatcher *pathcache_fast_folderwatcher(pathcache_fast *cache, pathid path)
{
    if (!cache)
        return nullptr;
    const auto it = cache->folders->find(path);
    return it == cache->folders->end() ? nullptr : it->second->watcher;
}

} // namespace kiv::files
