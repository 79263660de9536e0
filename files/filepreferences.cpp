// Search-path slots and the File Preferences controller's commands.
#include "files/filepreferences.h"

#include "files/path.h"
#include "files/pathname.h"
#include "files/reveal.h"
#include "files/searchpath.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The user's slots below this number are the application's own.
constexpr long kFirstWritableSlot = 5;
// The most slots a selection reports to the controller.
constexpr long kMaxSelected = 1024;

// Set by filepreferences_initclass once the class is registered, and used by fp_new for its
// allocations. While it is null, a call of filepreferences_initclass tries the registration.
kivclass *s_class = nullptr;

symbol *sym(const char *s)
{
    return gensym(s);
}

symbol *none()
{
    return gensym("<none>");
}

void *ask(object *owner, const char *msg, long slot)
{
    // The slot number travels as a pointer-sized message argument, cast through intptr_t so that
    // it keeps its value. The answer comes back untyped: callers cast it to a symbol or pass it
    // through as_long, depending on the message.
    return object_method(owner, sym(msg), reinterpret_cast<void *>(intptr_t(slot)));
}

long as_long(void *v)
{
    return long(reinterpret_cast<intptr_t>(v));
}

// A slot beyond the store's is empty (the store answers its last slot for
// any number above it).
bool beyond_store(long slot)
{
    // With 6 slots in the store, slot 7 answers true and so does slot 0. The getters then keep
    // their default and do not ask the store.
    return slot < 1 || slot > path_getprefsize(PATH_PREFLIST_SEARCH);
}

// The store's call takes folder, flags and name together, so a setter that changes one of them
// must first read the other two and pass them back. Putting the folder on the search or taking it
// off is a separate step, done by add_to_search and remove_from_search.
void store(long slot, symbol *path, long flags, symbol *name)
{
    path_setprefstring(PATH_PREFLIST_SEARCH, slot, path ? path : none(), flags,
                       name ? name : none());
}

void add_to_search(symbol *path, long flags)
{
    // The comparison with none() is by pointer and relies on gensym giving one symbol for each
    // text. The flags are masked before they are narrowed to short, so flags of 3 are passed on as
    // 1.
    if (path && path != none() && path->name[0])
        path_addnamed(PATH_PREFLIST_SEARCH, path->name, short(flags & PATHSLOT_FLAG_RECURSIVE));
}

void remove_from_search(symbol *path)
{
    if (path && path != none() && path->name[0])
        path_removenamed(path->name);
}

// ---- the controller ----

long first_selected(filepreferences *x)
{
    if (!x->rows || !x->rows->selected)
        return 0;
    std::vector<long> slots(kMaxSelected);
    const long n = x->rows->selected(x->rows->ctx, slots.data(), kMaxSelected);
    // Several rows may be selected, but the commands act on the first in row order. 0 can stand
    // for "no selection" because slots are numbered from 1.
    return n > 0 ? slots[0] : 0;
}

long rows_count(filepreferences *x)
{
    return x->rows && x->rows->count ? x->rows->count(x->rows->ctx) : 0;
}

void redraw(filepreferences *x, long slot)
{
    if (x->rows && x->rows->redrawrow)
        x->rows->redrawrow(x->rows->ctx, slot);
}

void *fp_new()
{
    auto *x = reinterpret_cast<filepreferences *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->patcher = nullptr;
    x->listbox = nullptr;
    x->owner = nullptr;
    x->title = gensym_tr("File Preferences");
    x->rows = nullptr;
    return x;
}

void fp_free(filepreferences *x)
{
    // The field is cleared and the link detached before object_free, so a "free" message arriving
    // in fp_notify during the call no longer matches the patcher and sends no "wclose". The rows
    // interface belongs to the caller and is left alone.
    if (x->patcher) {
        object *p = x->patcher;
        x->patcher = nullptr;
        object_detach_byptr(&x->ob, p);
        object_free(p);
    }
}

void *fp_notify(filepreferences *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg == sym("free") && sender && sender == x->patcher) {
        // Listeners hear "wclose" while the patcher field is still set. After that both window
        // pointers are dropped, so that fp_free does not free the patcher a second time.
        object_notify(&x->ob, sym("wclose"), nullptr);
        object_detach_byptr(&x->ob, x->patcher);
        x->patcher = nullptr;
        x->listbox = nullptr;
    }
    return nullptr;
}

void *fp_addpath(filepreferences *x)
{
    pathslot_addslot(x->owner, pathslot_getprefsize(x->owner) + 1, nullptr,
                     PATHSLOT_FLAG_RECURSIVE, nullptr, 0);
    filepreferences_updaterows(x);
    return nullptr;
}

void *fp_removepath(filepreferences *x)
{
    // Starts at 0 because filepreferences_updatecommand leaves it untouched for a command it does
    // not know. Asking there applies the read-only rule here too, so the message cannot clear
    // slots 1 to 4 of the user's path.
    long enabled = 0;
    filepreferences_updatecommand(x, sym("removepath"), &enabled);
    const long slot = first_selected(x);
    if (!enabled || slot < 1)
        return nullptr;
    if (x->owner) {
        pathslot_removeslot(x->owner, slot);
        filepreferences_updaterows(x);
        return nullptr;
    }
    // All three values are read before the slot is overwritten: the folder has to leave the
    // search, and a slot in the middle keeps its name and flags.
    symbol *path = pathslot_getpath(nullptr, slot);
    symbol *name = pathslot_getname(nullptr, slot);
    const long flags = pathslot_getflags(nullptr, slot);
    remove_from_search(path);
    // Only the last slot gives up its row. Any other slot loses just its folder, so the later ones
    // keep their numbers: clearing slot 6 of 8 redraws row 6 and leaves 7 and 8 where they are.
    if (slot == pathslot_getprefsize(nullptr)) {
        if (x->rows && x->rows->deleterow)
            x->rows->deleterow(x->rows->ctx, slot);
        store(slot, none(), 0, none());
    } else {
        store(slot, none(), flags, name);
        redraw(x, slot);
    }
    return nullptr;
}

void *fp_listpaths(filepreferences *x)
{
    char **text = pathslot_listpaths(x->owner);
    if (!text)
        return nullptr;
    // No owner: the list is a plain text the user may keep or throw away.
    if (auto *jed = static_cast<object *>(object_new_typed(sym("nobox"), sym("jed"), 0, nullptr))) {
        object_method(jed, sym("settext"), *text, sym("utf-8"));
        object_attr_setsym(jed, sym("title"), gensym_tr("Path List"));
    }
    // The handle is the caller's to free, and this happens whether or not the text window could be
    // made.
    sysmem_freehandle(text);
    return nullptr;
}

void *fp_revealinfinder(filepreferences *x)
{
    const long slot = first_selected(x);
    if (slot < 1)
        return nullptr;
    symbol *path = pathslot_getpath(x->owner, slot);
    if (!path || !path->name[0] || path == none())
        return nullptr;
    pathid folder = 0;
    char name[KIV_FILENAME_BUFSIZE] = {};
    // workspace_reveal wants a folder id and a name, so the slot's full path is split first. If
    // that fails, the command ends without revealing anything.
    if (path_frompathname(path->name, &folder, name) != 0)
        return nullptr;
    workspace_reveal(folder, name);
    return nullptr;
}

} // namespace

extern "C" {

symbol *pathslot_getname(object *owner, long slot)
{
    if (owner)
        return static_cast<symbol *>(ask(owner, "pathslot_getname", slot));
    symbol *name = none();
    if (!beyond_store(slot))
        path_getpreflabel(PATH_PREFLIST_SEARCH, slot, &name);
    return name ? name : none();
}

void pathslot_setname(object *owner, long slot, symbol *name)
{
    if (owner) {
        object_method(owner, sym("pathslot_setname"), reinterpret_cast<void *>(intptr_t(slot)),
                      name);
        return;
    }
    // A new name does not affect searching, so folder and flags are written back unchanged and the
    // search is not touched.
    store(slot, pathslot_getpath(nullptr, slot), pathslot_getflags(nullptr, slot), name);
}

symbol *pathslot_getpath(object *owner, long slot)
{
    if (owner)
        return static_cast<symbol *>(ask(owner, "pathslot_getpath", slot));
    symbol *path = none();
    if (!beyond_store(slot))
        path_getprefstring(PATH_PREFLIST_SEARCH, slot, &path);
    return path ? path : none();
}

void pathslot_setpath(object *owner, long slot, symbol *path)
{
    if (owner) {
        object_method(owner, sym("pathslot_setpath"), reinterpret_cast<void *>(intptr_t(slot)),
                      path);
        return;
    }
    symbol *old = pathslot_getpath(nullptr, slot);
    const long flags = pathslot_getflags(nullptr, slot);
    store(slot, path, flags, pathslot_getname(nullptr, slot));
    symbol *now = pathslot_getpath(nullptr, slot);
    if (now != old) {
        remove_from_search(old);
        add_to_search(now, flags);
    }
}

long pathslot_getflags(object *owner, long slot)
{
    if (owner)
        return as_long(ask(owner, "pathslot_getflags", slot));
    int64_t flags = 0;
    if (!beyond_store(slot))
        path_getprefflags(PATH_PREFLIST_SEARCH, slot, &flags);
    return long(flags);
}

void pathslot_setflags(object *owner, long slot, long flags)
{
    if (owner) {
        object_method(owner, sym("pathslot_setflags"), reinterpret_cast<void *>(intptr_t(slot)),
                      reinterpret_cast<void *>(intptr_t(flags)));
        return;
    }
    const long old = pathslot_getflags(nullptr, slot);
    symbol *path = pathslot_getpath(nullptr, slot);
    store(slot, path, flags, pathslot_getname(nullptr, slot));
    if (old != flags) {
        // The recursion setting is handed over when a folder joins the search, so the folder has
        // to leave and join again to get the new one.
        remove_from_search(path);
        add_to_search(path, flags);
    }
}

long pathslot_isreadonly(object *owner, long slot)
{
    if (owner)
        return as_long(ask(owner, "pathslot_isreadonly", slot));
    // Slot 4 answers 1 and slot 5 answers 0. Numbers below 1 count as read-only as well.
    return slot < kFirstWritableSlot;
}

long pathslot_getprefsize(object *owner)
{
    if (owner)
        return as_long(object_method(owner, sym("pathslot_getprefsize")));
    return path_getprefsize(PATH_PREFLIST_SEARCH);
}

void pathslot_addslot(object *owner, long slot, symbol *path, long flags, symbol *name,
                      long extra)
{
    if (owner) {
        object_method(owner, sym("pathslot_addslot"), reinterpret_cast<void *>(intptr_t(slot)),
                      path, reinterpret_cast<void *>(intptr_t(flags)), name,
                      reinterpret_cast<void *>(intptr_t(extra)));
        return;
    }
    if (!name || !name->name[0] || name == none()) {
        // The longest name is "userpath_" (9 characters), a 64-bit number (up to 20) and the
        // terminator, 30 bytes in all.
        char made[64];
        std::snprintf(made, sizeof made, "userpath_%ld", slot);
        name = gensym(made);
    }
    store(slot, path && path->name[0] ? path : none(), flags, name);
}

void pathslot_removeslot(object *owner, long slot)
{
    if (owner)
        object_method(owner, sym("pathslot_removeslot"), reinterpret_cast<void *>(intptr_t(slot)));
}

char **pathslot_listpaths(object *owner)
{
    if (owner)
        return static_cast<char **>(object_method(owner, sym("pathslot_listpaths")));
    return path_tobuffer(*path_searchlist());
}

void filepreferences_update(void) {}

void filepreferences_setrows(filepreferences *x, const filepreferences_rows *rows)
{
    if (x)
        x->rows = rows;
}

void filepreferences_updaterows(filepreferences *x)
{
    if (!x || !x->rows)
        return;
    // With 3 rows and 5 slots, rows 4 and 5 are added. With 5 rows and 3 slots, row 5 goes before
    // row 4, so the numbers of the remaining rows stay valid during the loop. Equal counts do not
    // show whether a slot's content changed, so every row is redrawn.
    const long slots = pathslot_getprefsize(x->owner);
    const long rows = rows_count(x);
    if (rows < slots) {
        if (x->rows->addrow)
            for (long s = rows + 1; s <= slots; s++)
                x->rows->addrow(x->rows->ctx, s);
    } else if (rows == slots) {
        redraw(x, 0);
    } else if (x->rows->deleterow) {
        for (long s = rows; s > slots; s--)
            x->rows->deleterow(x->rows->ctx, s);
    }
}

long filepreferences_updatecommand(filepreferences *x, symbol *cmd, long *enabled)
{
    if (!x || !cmd)
        return 0;
    long on = 0;
    if (cmd == sym("addpath")) {
        on = 1;
    } else if (cmd == sym("removepath")) {
        const long slot = first_selected(x);
        // The range test comes first, so an owner is not asked about slot 0 when nothing is
        // selected.
        on = slot >= 1 && !pathslot_isreadonly(x->owner, slot);
    } else if (cmd == sym("listpaths")) {
        on = pathslot_getprefsize(x->owner) != 0;
    } else if (cmd == sym("revealinfinder")) {
        on = first_selected(x) >= 1;
    } else {
        return 0;
    }
    if (enabled)
        *enabled = on;
    return 1;
}

void filepreferences_initclass(void)
{
    // Runs on each call, ahead of the test that keeps this class from being registered twice.
    workspace_initclass();
    if (s_class)
        return;
    kivclass *c = class_new("filepreferences", kiv::as_method(fp_new), kiv::as_method(fp_free),
                            long(sizeof(filepreferences)), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(fp_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(filepreferences_updatecommand), "updatecommand", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fp_addpath), "addpath", 0);
    class_addmethod(c, kiv::as_method(fp_removepath), "removepath", 0);
    class_addmethod(c, kiv::as_method(fp_listpaths), "listpaths", 0);
    class_addmethod(c, kiv::as_method(fp_revealinfinder), "revealinfinder", 0);
    // The commands read the owner each time they run, so a changed attribute sends the next
    // command to the other owner's slots.
    class_addattr(c, attr_offset_new("owner", sym("object"), 0, nullptr, nullptr,
                                     long(offsetof(filepreferences, owner))));
    class_addattr(c, attr_offset_new("title", sym("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(filepreferences, title))));
    class_register(sym("nobox"), c);
    s_class = c;
}

} // extern "C"
