// The recent-file lists: kept, enumerated and answered, but never filled.
#include "files/recent.h"

#include <cstring>
#include <vector>

#include "files/path_internal.h"
#include "files/pathname.h"
#include "files/textprefs.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

using kiv::files::fourcc;

namespace {

// item is the number the menu gave at the last fill, which find_item looks up. absolute stays null
// until absolute_name has resolved path and name.
struct RecentEntry {
    symbol *name;
    pathid path;
    long item;
    symbol *absolute;   // made on first use and kept
};

using RecentList = std::vector<RecentEntry>;

// Made by the first menu fill.
RecentList *s_files = nullptr;
RecentList *s_projects = nullptr;

// s_files alone stands for both lists, since they are made here together and dropped together by
// recent_forget.
void make_lists()
{
    if (s_files)
        return;
    s_files = new RecentList;
    s_projects = new RecentList;
    // Runs last, with both pointers set, so that a request for the lists made while the file is
    // read returns at the test above instead of starting over.
    recent_open();
}

// A name that cannot be resolved leaves absolute null, so the next call tries again; callers must
// expect null.
symbol *absolute_name(RecentEntry &e)
{
    if (!e.absolute) {
        char name[KIV_PATH_BUFSIZE];
        if (path_topathname(e.path, e.name ? e.name->name : nullptr, name) == 0)
            e.absolute = gensym(name);
    }
    return e.absolute;
}

void enumerate(RecentList *list, object *menu, symbol *command)
{
    make_lists();
    if (!command)
        return;
    // The old items go first, otherwise each fill would add the whole list to the menu again.
    g_kiv_hooks.jmenu_clearenums(menu, command, 0);
    for (RecentEntry &e : *list)
        e.item = g_kiv_hooks.jmenu_addenum(menu, command, e.name ? e.name->name : "");
}

RecentEntry *find_item(RecentList *list, long item)
{
    if (!list)
        return nullptr;
    for (RecentEntry &e : *list)
        if (e.item == item)
            return &e;
    return nullptr;
}

RecentEntry *find_name(RecentList *list, symbol *pathname)
{
    // A null pathname has to be refused, as it would equal the null that absolute_name gives for
    // an unresolved entry.
    if (!list || !pathname)
        return nullptr;
    for (RecentEntry &e : *list)
        if (absolute_name(e) == pathname)
            return &e;
    return nullptr;
}

void getlist(RecentList *list, long *count, atom **atoms)
{
    // Both results are cleared before any early return, so a caller never reads stale values after
    // an empty list or a failed allocation.
    if (count)
        *count = 0;
    if (atoms)
        *atoms = nullptr;
    if (!list || list->empty() || !count || !atoms)
        return;
    auto *out = static_cast<atom *>(sysmem_newptr(long(list->size() * sizeof(atom))));
    if (!out)
        return;
    long n = 0;
    for (RecentEntry &e : *list) {
        // Entries without a resolvable name are skipped, so n can end below the number of atoms
        // allocated: three entries with one unresolved give a count of 2.
        if (symbol *s = absolute_name(e)) {
            out[n].type = A_SYM;
            out[n].value.sym = s;
            ++n;
        }
    }
    *count = n;
    *atoms = out;
}

void hook_recent_add(const char *name, short path, uint32_t type, long flags)
{
    recent_add(name, path, type, flags);
}

} // namespace

extern "C" {

void recent_init(void)
{
    g_kiv_hooks.recent_add = hook_recent_add;
}

void recent_add(const char *, pathid, filetype, long) {}

void recent_recentfile(symbol *type, symbol *pathname)
{
    if (!type || !pathname)
        return;
    // Parsed as the saved list gives it; nothing is recorded.
    pathid path = 0;
    char filename[KIV_FILENAME_BUFSIZE];
    path_frompathname(pathname->name, &path, filename);
}

void recent_open(void)
{
    textpreferences_read(RECENT_ITEMS_FILE, 0, 0);
}

void recent_enumerate(object *menu, object *command)
{
    // Needed although enumerate calls it too: s_files is passed by value, so on the first fill
    // enumerate would otherwise receive the null pointer from before the lists were made.
    make_lists();
    enumerate(s_files, menu, g_kiv_hooks.jcommand_getmessage(command));
}

void recent_project_enumerate(object *menu, object *command)
{
    make_lists();
    enumerate(s_projects, menu, g_kiv_hooks.jcommand_getmessage(command));
}

void recent_fromcmd(long item)
{
    // Before the first menu fill the list is still null, which find_item answers with null.
    find_item(s_files, item);
}

void recent_project_fromcmd(long item)
{
    find_item(s_projects, item);
}

void recent_fromname(symbol *pathname)
{
    find_name(s_files, pathname);
}

void recent_project_fromname(symbol *pathname)
{
    find_name(s_projects, pathname);
}

void recent_openfile(const char *name, pathid path, filetype type)
{
    if (!name)
        return;
    // The type decides first and the name is looked at only for types not listed here, so a 'kPrj'
    // file with ".kivlesson" in its name still loads as a project.
    if (type == fourcc("kLsn")) {
        g_kiv_hooks.lesson_open(name, path, 1);
    } else if (type == 0) {
        return;
    } else if (type == fourcc("kPrj")) {
        g_kiv_hooks.project_load(name, path);
    } else if (type == fourcc("kZip")) {
        g_kiv_hooks.project_unpack(name, path);
    } else if (type == fourcc("kivc") || type == fourcc("kv@c")) {
        // strstr finds the text anywhere in the name, so "a.kivlesson.bak" opens as a lesson too.
        g_kiv_hooks.xpcoll_open(name, path, type, 1, 0, nullptr);
    } else if (std::strstr(name, ".kivlesson")) {
        g_kiv_hooks.lesson_open(name, path, 1);
    } else if (object *o = g_kiv_hooks.fileload(name, path)) {
        object_method(o, gensym("vis"));
    }
}

void recent_getlist(long *count, atom **atoms)
{
    getlist(s_files, count, atoms);
}

void recent_project_getlist(long *count, atom **atoms)
{
    getlist(s_projects, count, atoms);
}

void recent_save(void) {}

} // extern "C"

namespace kiv::files {

// The pointers must go back to null, because make_lists tests s_files to decide whether to build
// the lists and would otherwise leave deleted ones in use.
void recent_forget()
{
    delete s_files;
    delete s_projects;
    s_files = nullptr;
    s_projects = nullptr;
}

} // namespace kiv::files
