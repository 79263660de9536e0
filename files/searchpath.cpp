// Search-path lists, their walks and queries, and the search-path
// preference slots.
#include "files/searchpath.h"
#include "files/filepreferences.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <string>
#include <unordered_set>
#include <vector>

#include "files/fileops.h"
#include "files/packages.h"
#include "files/path_internal.h"
#include "files/pathcache_fast.h"
#include "files/pathname.h"
#include "files/remotepathsync.h"
#include "kernel/atom.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/utils.h"
#include "platform/linuxfs.h"

namespace plat = kiv::platform;
using namespace kiv::files;

namespace {

// Each list is known by the address of its head: pathlink_append, unlink_if and notify_top_removal
// compare head with &s_pathlist_search to decide whether the fast cache and a mirroring peer must
// hear of a change. A copy of the head pointer would change the entries without those notices.
pathlink *s_pathlist_search = nullptr;
pathlink *s_pathlist_startup = nullptr;
pathlink *s_pathlist_help = nullptr;
pathlink *s_pathlist_support = nullptr;
pathlink *s_pathlist_action = nullptr;

// The skip list exists only while the support folder's entries are built.
std::unordered_set<std::string> *s_skiplist = nullptr;

struct Slot {
    symbol *path;
    symbol *label;
    int64_t flags;
};
std::vector<Slot> *s_slots = nullptr;

// The slot array when first made (or as large as the first index asked
// for), and its growth when a free slot is wanted and none is left.
constexpr long kInitialSlots = 16;
constexpr long kSlotGrowth = 10;
// The highest slot a preference or message may name: the File Preferences
// window shows a list of slots, and a slot number read from a preference
// file must not make the slot array grow without bound (4,000,000,000 would
// ask for hundreds of gigabytes).
constexpr long kMaxSearchSlots = 1024;

symbol *s_help_name = nullptr;
symbol *s_startup_name = nullptr;

// Callers compare the result by pointer, which relies on gensym giving the same symbol for the
// same text.
symbol *none_symbol()
{
    return gensym("<none>");
}

// The memory comes zeroed, so next is null and mark is 0 from the start. The caller owns the entry
// until pathlink_append answers 1, and must free it otherwise.
pathlink *new_entry(pathid id, pathid root, pathid parent, short recursive)
{
    auto *entry = static_cast<pathlink *>(sysmem_newptrclear(sizeof(pathlink)));
    if (!entry)
        return nullptr;
    entry->id = id;
    entry->root = root;
    entry->parent = parent;
    entry->recursive = recursive;
    return entry;
}

pathlink *find(pathlink *list, pathid id)
{
    for (; list; list = list->next)
        if (list->id == id)
            return list;
    return nullptr;
}

// Unlinks and frees every entry the predicate picks; a search folder leaves
// the fast path cache with it.
template <typename Pred>
void unlink_if(pathlink **head, Pred pick)
{
    // at points to the link that leads to the current entry, be it the head or some next field, so
    // the first entry needs no case of its own. After a removal it stays put, because the link
    // already leads to the following entry.
    pathlink **at = head;
    while (*at) {
        pathlink *entry = *at;
        if (pick(*entry)) {
            *at = entry->next;
            // The cache is told before the entry is freed, since the id is read from it.
            if (head == &s_pathlist_search)
                pathcache_fast_removefolder(path_getfastcache(), entry->id);
            sysmem_freeptr(entry);
        } else {
            at = &entry->next;
        }
    }
}

// The descendants of an entry: every entry reached through parent links.
std::vector<pathid> descendants(pathlink *list, pathid id)
{
    // The list is scanned once for each id taken from pending. An id already in out is not queued
    // again, and the starting id is never taken, so the search ends even if parent links form a
    // ring. The starting id itself is not in the result, and it need not be listed.
    std::vector<pathid> out;
    std::vector<pathid> pending{id};
    while (!pending.empty()) {
        const pathid at = pending.back();
        pending.pop_back();
        for (pathlink *e = list; e; e = e->next)
            if (e->parent == at && e->id != id &&
                std::find(out.begin(), out.end(), e->id) == out.end()) {
                out.push_back(e->id);
                pending.push_back(e->id);
            }
    }
    return out;
}

// What one recursive walk knows: the folders entered (loops), the search
// folder's own tree, and whether a skipped link was reported.
struct Walk {
    plat::WalkGuard guard;
    std::string top;       // canonical path of the search folder
    std::string home;      // canonical path of the home folder
    bool warned = false;
};

// Whether the folder at the canonical path is, or lies inside, top.
bool within(const std::string &top, const char *path)
{
    if (top == "/")
        return true;
    // The byte after the prefix must end the path or be a slash: with top "/a/b", "/a/b/c" is
    // inside but "/a/bc" is not. When the first n bytes match, the path has at least n bytes, so
    // path[n] can be read.
    const size_t n = top.size();
    return std::strncmp(path, top.c_str(), n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// A sub-folder reached through a symbolic link is walked only when the link
// stays inside the search folder's own tree and leads to no folder the walk
// is in. A loop, or a link to "/" or the home folder, is reported once per
// walk; a link to elsewhere is passed over quietly.
bool link_may_be_walked(Walk &w, const char *link, const kiv_fsref &target)
{
    // This enter is only a probe and is undone at once when it succeeds. The walk enters the
    // folder for real later; if the probe were left standing, that second enter would take the
    // folder for a loop and skip it.
    const bool loop = !w.guard.enter(static_cast<dev_t>(target.dev), static_cast<ino_t>(target.ino));
    if (!loop)
        w.guard.leave();
    // Checked apart from the tree test below, so a link to "/" or the home folder is refused even
    // when the search folder's tree contains it.
    const bool wide = std::strcmp(target.path, "/") == 0 || (!w.home.empty() && w.home == target.path);
    if (loop || wide) {
        if (!w.warned)
            warn("%s: symbolic link %s skipped in the search path", link,
                 loop ? "to a folder it is inside" : "to a top folder");
        w.warned = true;
        return false;
    }
    return within(w.top, target.path);
}

// Depth-first: proc decides for each sub-folder whether the walk goes into it, and the parent
// passed on is the folder directly above. The caller must already have entered this folder in the
// guard, or a link back to it would not be seen as a loop.
void walk(const pathobject &folder, pathlink_proc proc, pathlink **head, pathid root, Walk &w)
{
    if (!fsref_path(&folder.ref))
        return;
    // The names are read in full and the directory closed before any sub-folder is walked, so a
    // deep tree does not hold one open directory per level.
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.ref.path)) {
        // The leading dot test also drops "." and "..", which would otherwise lead the walk to
        // itself and upwards.
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    // Sorted, so that lists come out the same on every file system.
    std::sort(names.begin(), names.end());
    const bool follow = resolve_aliases();
    const pathid here = folder.id;
    for (const std::string &name : names) {
        if (path_checkskiplist(name.c_str()))
            continue;
        kiv_fsref child;
        // First looked up without following, so that a link shows as a link. Only then is it
        // looked up again with following on, which overwrites child with the target; the link's
        // own path is saved before that for the warning.
        if (fsref_child(&folder.ref, name.c_str(), 0, &child) != 0)
            continue;
        if (fsref_islink(&child)) {
            const std::string link = child.path;
            if (!follow || fsref_child(&folder.ref, name.c_str(), 1, &child) != 0 ||
                !fsref_isfolder(&child) || !link_may_be_walked(w, link.c_str(), child))
                continue;
        }
        if (!fsref_isfolder(&child))
            continue;
        fileref item;
        if (fileref_fill(&item, &child) == 0 && fileref_ispackage(&item))
            continue;
        // Each successful enter is paired with the leave at the end of the loop body, also when
        // proc refuses the folder. The guard thus holds just the chain of folders from the top to
        // the current one, and a folder met twice in separate branches is not a loop.
        if (!w.guard.enter(static_cast<dev_t>(child.dev), static_cast<ino_t>(child.ino)))
            continue;
        pathobject sub{};
        sub.ref = child;
        if (pathobject_genpath_dir(&sub) && proc(head, &sub, root, here))
            walk(sub, proc, head, root, w);
        w.guard.leave();
    }
}

// Walks the folder's sub-folders as part of the tree at the canonical path
// top: links are followed anywhere inside that tree, and the folders
// between top and the folder count as entered, as in a walk from top.
void walk_within(const pathobject &po, pathlink_proc proc, pathlink **head, pathid root,
                 const std::string &top)
{
    if (!proc)
        return;
    // A working copy, since pathobject_genpath_dir takes an object it may change and po is const.
    pathobject folder = po;
    if (!pathobject_genpath_dir(&folder))
        return;
    Walk w;
    w.top = top;
    // Without a known home folder w.home stays empty, and link_may_be_walked then leaves out the
    // home test.
    if (const pathobject *home = path_indexlookup(path_userfolder()); home && fsref_path(&home->ref))
        w.home = home->ref.path;
    const std::string here = folder.ref.path;
    if (top != here && within(top, here.c_str())) {
        // Enters top and each folder between it and the start. With top "/a/b" and here
        // "/a/b/c/d", at is 4 and then 6, giving "/a/b" and "/a/b/c"; the last component has no
        // slash after it and is entered below. With top "/" at starts at 0, and the length is
        // raised to 1 so that "/" itself is entered.
        for (size_t at = top == "/" ? 0 : top.size(); at != std::string::npos;
             at = here.find('/', at + 1)) {
            struct stat st;
            if (stat(here.substr(0, at ? at : 1).c_str(), &st) == 0)
                w.guard.enter(st.st_dev, st.st_ino);
        }
    }
    w.guard.enter(static_cast<dev_t>(folder.ref.dev), static_cast<ino_t>(folder.ref.ino));
    walk(folder, proc, head, root, w);
}

// The id of the folder a name gives (any form); 0 when it names no folder.
pathid folder_from_name(const char *name)
{
    if (!name || !name[0])
        return 0;
    pathid id = 0;
    char filename[KIV_FILENAME_BUFSIZE];
    // A filename left over means that the name did not resolve to a folder as a whole, so it is
    // refused rather than taken for the folder that would hold it.
    if (path_frompathname(name, &id, filename) != 0 || filename[0])
        return 0;
    return id;
}

// Both startup numbers share one list. An unknown number gives null, which path_build and
// path_makefromsymbol treat as nothing to do.
pathlink **preflist_head(long list)
{
    switch (list) {
    case PATH_PREFLIST_STARTUP:
    case PATH_PREFLIST_STARTUP2:
        return &s_pathlist_startup;
    case PATH_PREFLIST_SEARCH:
        return &s_pathlist_search;
    case PATH_PREFLIST_HELP:
        return &s_pathlist_help;
    default:
        return nullptr;
    }
}

// Gives an empty string when the id or its name cannot be had. The name searches refuse an empty
// name beforehand, so such an entry never matches.
std::string last_name(pathid id)
{
    char name[KIV_FILENAME_BUFSIZE];
    const pathobject *po = path_indexlookup(id);
    if (!po || pathobject_getname(po, name) != 0)
        return {};
    return name;
}

// Converts a stored name for reading or storing (own style, kind kept).
std::string conform(const symbol *name, bool &ok)
{
    char out[KIV_PATH_BUFSIZE] = "";
    ok = path_nameconform(name->name, out, PATH_STYLE_OWN, PATH_TYPE_KEEP) == 0;
    return out;
}

// Turns a 1-based slot number into an array index for reading, and clamps it instead of failing:
// with 16 slots, 0 and -1 read the first slot and 40 reads the last, index 15. The answer is -1
// only when there are no slots at all.
long slot_at(long index)
{
    if (!s_slots || s_slots->empty())
        return -1;
    if (index <= 0)
        index = 1;
    return std::min<long>(index, long(s_slots->size())) - 1;
}

// A peer mirroring the search list hears of a top entry before it goes.
void notify_top_removal(pathlink **head, pathid id)
{
    // Must run while the entry is still listed, because it looks the entry up to learn whether it
    // is its own root. Entries below a search folder are not announced.
    if (head != &s_pathlist_search)
        return;
    if (const pathlink *e = find(*head, id); e && e->root == e->id)
        remotekivpathsync_searchlist_willremove(id);
}

} // namespace

extern "C" {

pathlink **path_searchlist(void) { return &s_pathlist_search; }
pathlink **path_supportlist(void) { return &s_pathlist_support; }
pathlink **path_actionlist(void) { return &s_pathlist_action; }
pathlink **path_startuplist(void) { return &s_pathlist_startup; }
pathlink **path_helplist(void) { return &s_pathlist_help; }

// --- building and changing lists ----------------------------------------------------

void path_build(pathlink **head, pathid id, short recursive)
{
    if (!head || id == 0)
        return;
    const pathobject *po = path_indexlookup(id);
    // Only the recursive build refuses the root folder; a flat entry for it walks nothing and is
    // allowed.
    if (recursive && po && fsref_isroot(&po->ref)) {
        error("cannot build search path from root directory");
        return;
    }
    pathlink *entry = new_entry(id, id, 0, recursive ? 1 : 0);
    if (!entry)
        return;
    // A duplicate ends a flat build, but a recursive one goes on to the walk, which can still add
    // sub-folders that are not listed yet.
    if (!pathlink_append(head, entry, nullptr)) {
        sysmem_freeptr(entry);
        if (!recursive)
            return;
    }
    if (recursive)
        path_eachdo(id, pathlink_add, head, id);
}

long pathlink_append(pathlink **head, pathlink *entry, pathlink **existing)
{
    if (!head || !entry)
        return 0;
    // The scan for a duplicate also finds the end of the list, so when it finishes tail is the
    // empty link the new entry goes into. Appending at the end keeps insertion order, which is the
    // order the name searches look in.
    pathlink **tail = head;
    for (; *tail; tail = &(*tail)->next) {
        if ((*tail)->id == entry->id) {
            if (existing)
                *existing = *tail;
            return 0;
        }
    }
    // The content index would hear of new search folders here too; it does
    // not exist yet.
    entry->next = nullptr;
    *tail = entry;
    if (head == &s_pathlist_search)
        pathcache_fast_addfolder(path_getfastcache(), entry->id);
    // Only a folder that is its own root is announced, together with its recursive flag; the
    // sub-folders a walk adds below it are not.
    if (head == &s_pathlist_search && entry->root == entry->id)
        remotekivpathsync_searchlist_added(entry->id, entry->recursive);
    return 1;
}

long pathlink_add(pathlink **head, pathobject *po, pathid root, pathid parent)
{
    // Ensures that the folder has a path id, since sub-folders found on disk may not have had one
    // yet. Without an id nothing is listed, and the 0 keeps the walk out of the folder.
    const pathid id = po ? pathobject_genpath_dir(po) : 0;
    if (!id)
        return 0;
    pathlink *entry = new_entry(id, root, parent, 1);
    if (!entry)
        return 0;
    pathlink *existing = nullptr;
    if (pathlink_append(head, entry, &existing))
        return 1;
    sysmem_freeptr(entry);
    // A folder listed flat brought none of its sub-folders: the walk
    // still goes into it.
    return existing && !existing->recursive ? 1 : 0;
}

void path_eachdo(pathid id, pathlink_proc proc, pathlink **head, pathid root)
{
    const pathobject *po = path_indexlookup(id);
    if (po)
        path_getsubdirectories(po, proc, head, root);
}

void path_getsubdirectories(const pathobject *po, pathlink_proc proc, pathlink **head, pathid root)
{
    if (po && fsref_path(&po->ref))
        walk_within(*po, proc, head, root, po->ref.path);
}

void path_addtoskiplist(const char *name)
{
    if (!name)
        return;
    if (!s_skiplist)
        s_skiplist = new std::unordered_set<std::string>;
    // The set makes its own copy of the name, so the caller's string need not outlive the call.
    s_skiplist->insert(name);
}

long path_checkskiplist(const char *name)
{
    return s_skiplist && name && s_skiplist->count(name) ? 1 : 0;
}

void path_buildresources(void)
{
    const pathid support = path_getsupportpath();
    if (!support)
        return;
    // The support folder itself is listed with no walk of its own; only the sub-folders named by
    // the packages module are walked. Its entry comes first, so it is searched before them.
    if (pathlink *entry = new_entry(support, support, 0, 1))
        if (!pathlink_append(&s_pathlist_search, entry, nullptr))
            sysmem_freeptr(entry);
    path_addtoskiplist("unibrowser");
    long count = 0;
    const char *const *names = packages_getsearchpaths(&count);
    for (long i = 0; i < count; i++) {
        const char *name = names[i];
        pathid sub = 0;
        if (path_getpath(support, name, &sub) != 0)
            continue;
        // Root is the support folder and not sub, so removing the support folder by root takes
        // these entries along, and none of them counts as a top entry for a mirroring peer.
        if (pathlink *entry = new_entry(sub, support, support, 1))
            if (!pathlink_append(&s_pathlist_search, entry, nullptr))
                sysmem_freeptr(entry);
        path_eachdo(sub, pathlink_add, &s_pathlist_search, support);
    }
    // The skip list must go before any other build, since every walk consults it and would pass
    // over folders of those names anywhere.
    delete s_skiplist;
    s_skiplist = nullptr;
}

void path_getapppaths(void)
{
    const pathid app = path_getapppath();
    if (!app || path_isroot(app) != 0)
        return;
    // A standalone lists its application folder flat and walks only the resources folder, which
    // goes to the support list as well.
    path_build(&s_pathlist_search, app, g_kiv_singleplay ? 0 : 1);
    if (g_kiv_singleplay) {
        const pathid resources = path_resourcespath();
        path_build(&s_pathlist_search, resources, 1);
        path_build(&s_pathlist_support, resources, 1);
    }
}

void path_restoredefault(pathid id)
{
    path_setdefault(id, 0);
}

void path_addpath(pathid id, short recursive, long slot)
{
    path_build(&s_pathlist_search, id, recursive);
    std::string name;
    // The slot is written only when the folder's absolute name can be had. A negative slot picks
    // the first free one, as path_expandsearchnames does for an index below 1.
    if (slot && folder_absolute_name(id, name))
        path_setprefstring(PATH_PREFLIST_SEARCH, slot, gensym(name.c_str()), recursive, none_symbol());
}

void path_addnamed(long list, const char *name, short recursive)
{
    if (list != PATH_PREFLIST_STARTUP && list != PATH_PREFLIST_SEARCH && list != PATH_PREFLIST_HELP)
        return;
    const pathid id = folder_from_name(name);
    if (id)
        path_build(preflist_head(list), id, recursive);
}

long path_addsearchpath(pathid id, pathid parent)
{
    if (!id)
        return 0;
    // In an empty list the entry becomes its own root. Otherwise it belongs to the first entry's
    // root id and leaves when path_removefromlist is called for that id.
    const pathid root = s_pathlist_search ? s_pathlist_search->id : id;
    pathlink *entry = new_entry(id, root, parent, 0);
    if (!entry)
        return 0;
    if (pathlink_append(&s_pathlist_search, entry, nullptr))
        return 1;
    sysmem_freeptr(entry);
    return 0;
}

void path_removefromlist(pathlink **head, pathid id)
{
    if (!head || !id)
        return;
    notify_top_removal(head, id);
    // Matches on root, not id. If folder A was added recursively and B lies inside it, B's entry
    // has root A: removing A takes B along, while removing B here takes nothing.
    unlink_if(head, [id](const pathlink &e) { return e.root == id; });
}

void path_removepath(pathid id)
{
    path_removefromlist(&s_pathlist_search, id);
}

void path_removenamed(const char *name)
{
    const pathid id = folder_from_name(name);
    if (id)
        path_removepath(id);
}

void path_remove(pathlink **head, pathid id, short withchildren)
{
    if (!head)
        return;
    notify_top_removal(head, id);
    if (withchildren)
        path_removechildren(head, id, 1);
    // Without withchildren the entries below stay listed and still name this id as their parent.
    unlink_if(head, [id](const pathlink &e) { return e.id == id; });
}

void path_removechildren(pathlink **head, pathid id, short recursive)
{
    if (!head)
        return;
    // The ids are collected before anything is unlinked, because descendants needs the parent
    // links of entries that are themselves about to go.
    std::vector<pathid> gone;
    if (recursive) {
        gone = descendants(*head, id);
    } else {
        for (pathlink *e = *head; e; e = e->next)
            if (e->parent == id && e->id != id)
                gone.push_back(e->id);
    }
    unlink_if(head, [&gone](const pathlink &e) {
        return std::find(gone.begin(), gone.end(), e.id) != gone.end();
    });
}

void path_settemp(pathlink **head, pathid id, short withchildren, short mark)
{
    if (!head)
        return;
    if (pathlink *e = find(*head, id))
        e->mark = mark;
    if (!withchildren)
        return;
    for (const pathid child : descendants(*head, id))
        if (pathlink *e = find(*head, child))
            e->mark = mark;
}

long path_watch_updatefolder(pathlink **head, pathobject *po, pathid root, pathid parent)
{
    const pathid id = po ? pathobject_genpath_dir(po) : 0;
    if (!id || !head)
        return 1;
    // A folder still on disk loses the mark it was given before the walk and so survives the final
    // sweep. The walk enters every folder because the answer is always 1; stopping at a known
    // folder would leave the marks on everything below it, and those entries would be removed.
    if (pathlink *e = find(*head, id)) {
        e->mark = 0;
    } else if (pathlink *entry = new_entry(id, root, parent, 1)) {
        pathlink_append(head, entry, nullptr);
    }
    return 1;
}

void path_pathcache_notifyfolderchanged(void *, pathid id)
{
    pathlink **head = &s_pathlist_search;
    const pathobject *po = path_indexlookup(id);
    // A folder that is gone, or is no longer a folder, cannot be walked, so its entry and its
    // descendants are removed directly.
    if (!po || !fsref_exists(&po->ref) || !fsref_isfolder(&po->ref)) {
        path_remove(head, id, 1);
        return;
    }
    pathlink *entry = find(*head, id);
    if (!entry || !entry->recursive)
        return;
    // The update marks, walks and sweeps. Old marks are cleared over the whole list first, because
    // the sweep removes marked entries wherever they stand, not only below this folder. If x and y
    // were listed and only y and a new z are on disk, x and y are marked, y is cleared, z is
    // appended unmarked, and x alone is swept.
    for (pathlink *e = *head; e; e = e->next)
        e->mark = 0;
    path_settemp(head, id, 1, 1);
    // The folder is walked as part of its search folder's tree, as when the
    // list was built: a link in it may lead to another folder of that tree.
    const pathobject *top = path_indexlookup(entry->root);
    if (fsref_path(&po->ref))
        walk_within(*po, path_watch_updatefolder, head, entry->root,
                    top && fsref_path(&top->ref) ? top->ref.path : po->ref.path);
    // path_settemp marked the changed folder too, but the walk reports only what is below it, so
    // its own mark is cleared by hand. The pointer is still good: the walk appends entries and
    // frees none that are listed.
    entry->mark = 0;
    unlink_if(head, [](const pathlink &e) { return e.mark != 0; });
}

void path_buildcache(void)
{
    pathcache_fast *cache = path_getfastcache();
    if (!cache) {
        cache = pathcache_fast_new();
        if (!cache)
            return;
        path_setfastcache(cache);
    }
    pathcache_fast_setfolderchangedcallback(cache, path_pathcache_notifyfolderchanged, nullptr);
    // Covers the folders that were listed before the cache was installed; later ones are added by
    // pathlink_append.
    for (pathlink *e = s_pathlist_search; e; e = e->next)
        pathcache_fast_addfolder(cache, e->id);
}

void path_dumppathcache(object *, symbol *, long, atom *)
{
    pathcache_fast_dump(path_getfastcache());
}

// --- queries -------------------------------------------------------------------------

long path_getnext(pathlink *list, pathid *id)
{
    if (!id)
        return -1;
    if (*id == 0) {
        if (!list)
            return -1;
        *id = list->id;
        return 0;
    }
    // The position is found again from the id on each call, so no entry pointer is kept between
    // calls. If the entry has been removed meanwhile, the iteration ends with -1.
    const pathlink *e = find(list, *id);
    if (!e || !e->next)
        return -1;
    *id = e->next->id;
    return 0;
}

long path_listcount(pathlink *list)
{
    long n = 0;
    for (; list; list = list->next)
        ++n;
    return n;
}

void path_printlist(pathlink *list)
{
    for (; list; list = list->next) {
        std::string name;
        if (folder_absolute_name(list->id, name))
            post(" %s", name.c_str());
    }
}

void path_printnamed(const char *name)
{
    pathid id = 0;
    std::string text;
    if (path_sysnameinpath(name, &id) == 0 && folder_absolute_name(id, text))
        post(" %s", text.c_str());
    else
        post(" <no named path>");
}

kiv_handle path_tobuffer(pathlink *list)
{
    std::string text;
    for (; list; list = list->next) {
        std::string name;
        if (folder_absolute_name(list->id, name))
            text += name + "\n";
    }
    // One byte more than the text, for the zero that c_str supplies. An empty list gives a handle
    // holding just that zero.
    kiv_handle h = sysmem_newhandle(long(text.size()) + 1);
    if (!h)
        return nullptr;
    std::memcpy(*h, text.c_str(), text.size() + 1);
    return h;
}

short nameinpath(const char *name, short *out)
{
    if (!name || !name[0])
        return -1;
    for (pathlink *e = s_pathlist_search; e; e = e->next) {
        if (last_name(e->id) == name) {
            if (out)
                *out = e->id;
            return 0;
        }
    }
    return -1;
}

long path_nameinpath(const char *name, pathid id, pathid *out)
{
    if (!name || !name[0])
        return -1;
    for (pathlink *e = s_pathlist_search; e; e = e->next) {
        // Looks one level deep only: the entry itself and entries whose parent is the id, not
        // deeper descendants.
        if ((e->parent == id || e->id == id) && last_name(e->id) == name) {
            if (out)
                *out = e->id;
            return 0;
        }
    }
    return -1;
}

long path_sysnameinpath(const char *name, pathid *out)
{
    if (!name || !name[0])
        return -1;
    pathid found = 0;
    const pathid support = path_getsupportpath();
    if (support && path_getpath(support, name, &found) == 0)
        goto done;
    if (path_getapppath() && path_getpath(path_getapppath(), name, &found) == 0)
        goto done;
    {
        // The braces keep inner out of the scope at done, since C++ does not allow a goto to jump
        // past an initialised variable into its scope.
        pathid inner = 0;
        if (support && path_getpath(support, "support", &inner) == 0 &&
            path_nameinpath(name, inner, &found) == 0)
            goto done;
    }
    if (nameinpath(name, &found) == 0)
        goto done;
    return -1;
done:
    if (out)
        *out = found;
    return 0;
}

// --- search-path preferences ------------------------------------------------------------

long path_setsearchpath(object *, symbol *s, long argc, atom *argv)
{
    // Recursive is the default; only the other selector, compared by its text, turns it off, and a
    // null selector counts as recursive.
    const bool recursive = !(s && std::strcmp(s->name, "setsearchpath_nonrecursive") == 0);
    long index = -1;
    symbol *folder = nullptr;
    symbol *label = nullptr;
    long i = 0;
    // The arguments are optional but ordered, each taken only if the next atom has the right type.
    // With a folder name alone index stays -1 and the first free slot is used; with a number alone
    // folder stays null and that slot is emptied.
    if (i < argc && argv[i].type == A_LONG)
        index = long(argv[i++].value.integer);
    if (i < argc && argv[i].type == A_SYM)
        folder = argv[i++].value.sym;
    if (i < argc && argv[i].type == A_SYM)
        label = argv[i++].value.sym;
    // Checked before anything is changed, so a refused message leaves both the lists and the slots
    // as they were.
    if (index > kMaxSearchSlots) {
        error("setsearchpath: slot %ld is out of range (at most %ld)", index, kMaxSearchSlots);
        return -1;
    }
    // The folder a slot held leaves the search list with the slot.
    if (index > 0 && s_slots && index <= long(s_slots->size())) {
        const Slot &old = (*s_slots)[size_t(index - 1)];
        if (old.path != none_symbol())
            if (const pathid previous = folder_from_name(old.path->name)) {
                // Removal comes before the new folder is added. When the same folder is set again
                // without recursion, its old sub-folder entries are gone and it comes back flat.
                path_removepath(previous);
                // Another slot may name that folder, or one that left with
                // it: such a folder comes back.
                for (size_t i = 0; i < s_slots->size(); ++i) {
                    const Slot &other = (*s_slots)[i];
                    // The slot being changed is left out, since it still names the old folder at
                    // this point and would bring it straight back.
                    if (long(i) == index - 1 || other.path == none_symbol())
                        continue;
                    const pathid id = folder_from_name(other.path->name);
                    // A folder can leave with another: if slot 1 held a folder recursively and
                    // slot 2 names one inside it, the second was listed under the first one's
                    // root. It is rebuilt here as its own root, with the recursion its flags ask
                    // for.
                    if (id && !find(s_pathlist_search, id))
                        path_build(&s_pathlist_search, id, other.flags ? 1 : 0);
                }
            }
    }
    if (folder)
        path_makefromsymbol(PATH_PREFLIST_SEARCH, folder, recursive ? 1 : 0);
    path_setprefstring(PATH_PREFLIST_SEARCH, index, folder ? folder : none_symbol(), recursive ? 1 : 0,
                       label ? label : none_symbol());
    return 0;
}

void path_sethelppath(object *, symbol *name)
{
    if (!name)
        return;
    if (name != none_symbol())
        path_makefromsymbol(PATH_PREFLIST_HELP, name, 1);
    path_setprefstring(PATH_PREFLIST_HELP, 0, name, 0, none_symbol());
}

long path_setactionpath(object *, symbol *, long, atom *)
{
    return 0;
}

void path_makefromsymbol(long list, symbol *name, short recursive)
{
    pathlink **head = preflist_head(list);
    if (!head || !name)
        return;
    const pathid id = folder_from_name(name->name);
    if (id)
        path_build(head, id, recursive);
}

void path_setprefstring(long list, long index, symbol *name, int64_t flags, symbol *label)
{
    if (!name)
        name = none_symbol();
    if (name != none_symbol()) {
        bool ok = false;
        const std::string converted = conform(name, ok);
        if (ok)
            name = gensym(converted.c_str());
    }
    switch (list) {
    case PATH_PREFLIST_HELP:
        s_help_name = name;
        break;
    case PATH_PREFLIST_STARTUP:
        s_startup_name = name;
        break;
    case PATH_PREFLIST_SEARCH: {
        // The array may grow here and move its contents, so the reference to the slot is taken
        // only afterwards.
        const long slot = path_expandsearchnames(index, 0, flags);
        if (slot < 1 || !s_slots || slot > long(s_slots->size()))
            return;
        Slot &at = (*s_slots)[size_t(slot - 1)];
        at.path = name;
        at.flags = flags;
        at.label = label ? label : none_symbol();
        if (slot > 1)
            filepreferences_update();
        break;
    }
    default:
        break;
    }
}

long path_getprefstring(long list, long index, symbol **out)
{
    if (!out)
        return 0;
    symbol *stored = nullptr;
    switch (list) {
    case PATH_PREFLIST_HELP:
        stored = s_help_name ? s_help_name : gensym("");
        break;
    case PATH_PREFLIST_STARTUP:
        stored = gensym("kiv-startup");
        break;
    case PATH_PREFLIST_SEARCH: {
        const long slot = slot_at(index);
        if (slot < 0 || (*s_slots)[size_t(slot)].path == none_symbol()) {
            *out = none_symbol();
            return 0;
        }
        stored = (*s_slots)[size_t(slot)].path;
        break;
    }
    default:
        *out = gensym("");
        return 0;
    }
    bool ok = true;
    std::string converted;
    if (stored->name[0]) {
        converted = conform(stored, ok);
        if (!ok)
            error("path_getprefstring: path_nameconform");
    }
    *out = gensym(converted.c_str());
    return *out == none_symbol() ? 1 : 0;
}

long path_getpreflabel(long, long index, symbol **out)
{
    const long slot = slot_at(index);
    if (out)
        *out = slot < 0 ? none_symbol() : (*s_slots)[size_t(slot)].label;
    return 0;
}

long path_getprefflags(long, long index, int64_t *out)
{
    const long slot = slot_at(index);
    if (out)
        *out = slot < 0 ? 0 : (*s_slots)[size_t(slot)].flags;
    return 0;
}

long path_getprefsize(long list)
{
    if (list != PATH_PREFLIST_SEARCH || !s_slots)
        return 1;
    // Empty slots between used ones are counted: with slots 1 and 5 in use the answer is 5. A slot
    // with only a label counts as used.
    long last = 1;
    for (size_t i = 0; i < s_slots->size(); ++i)
        if ((*s_slots)[i].path != none_symbol() || (*s_slots)[i].label != none_symbol())
            last = long(i) + 1;
    return last;
}

// Answers a 1-based slot number. An index of 1 or more asks for that very slot, used or not; 0 or
// less asks for a free one. Only index matters, the other two arguments are ignored.
long path_expandsearchnames(long index, long, int64_t)
{
    const Slot empty{none_symbol(), none_symbol(), 0};
    if (index > kMaxSearchSlots)
        return -1;
    if (!s_slots) {
        // The first call makes at least 16 slots: index -1 gives 16 slots and answers 1, while
        // index 40 gives 40 slots and answers 40.
        s_slots = new std::vector<Slot>(size_t(std::max(kInitialSlots, index)), empty);
        return index > 0 ? index : 1;
    }
    if (index > long(s_slots->size())) {
        s_slots->resize(size_t(index), empty);
        return index;
    }
    if (index >= 1)
        return index;
    for (size_t i = 0; i < s_slots->size(); ++i)
        if ((*s_slots)[i].path == none_symbol())
            return long(i) + 1;
    const long first_new = long(s_slots->size()) + 1;
    if (first_new > kMaxSearchSlots)
        return -1;
    // Grows by ten but never past the limit: 16 full slots become 26 and slot 17 is answered,
    // while 1,020 become 1,024 and not 1,030.
    s_slots->resize(size_t(std::min(long(s_slots->size()) + kSlotGrowth, kMaxSearchSlots)), empty);
    return first_new;
}

void path_fillsearchnames(long first)
{
    if (!s_slots)
        return;
    // A negative first is raised to 0, as it would turn into a huge index when made unsigned. The
    // array keeps its size, and the search list is not touched.
    for (size_t i = size_t(std::max(first, 0L)); i < s_slots->size(); ++i)
        (*s_slots)[i] = Slot{none_symbol(), none_symbol(), 0};
}

void path_saveprefpaths(void) {}

void path_setpermanent(void) {}

} // extern "C"
