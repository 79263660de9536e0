// What a patcher keeps in the saved workspace, so that its windows and
// unsaved state come back at the next launch, and how it is found or made
// again from it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "box/box.h"
#include "data/atomarray.h"
#include "data/dictionary.h"
#include "files/loader.h"
#include "files/pathname.h"
#include "files/workspace.h"
#include "kernel/kernel.h"
#include "kernel/legacy2.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/jpatcher_names.h"
#include "patcher/jpatcher_show.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/undo.h"

using kiv_patcher::empty;

namespace {

// Saves what open patchers need to come back at the next launch, and applies it again. On the way
// out, jpatcher_getkivworkspacedata records where a top-level patcher came from, then entry_fun
// writes one entry for each patcher visited in its tree. On the way back,
// jpatcher_restorefromkivworkspace finds or makes the patcher, and the initpatcher functions apply
// its name, log, serial number, views and pending changes, in that order. s_restoring points to
// the dictionary in use during a restore, so that subpatchers can look up their own entries by box
// path; each restore puts the previous value back when it ends.
symbol *S(const char *s)
{
    return gensym(s);
}

// The workspace dictionary being applied (only during a restore).
_dictionary *s_restoring = nullptr;

// Reads the "quitting" attribute of the object bound to the symbol "kiv". With no object bound
// there the answer is false, so the log name and serial number are still written.
bool quitting()
{
    auto *app = static_cast<object *>(S("kiv")->thing);
    return app && object_attr_getlong(app, S("quitting")) != 0;
}

bool has_key(_dictionary *d, const char *key)
{
    return dictionary_hasentry(d, S(key)) != 0;
}

long view_count(_jpatcher *x)
{
    return x->p_views ? static_cast<long>(linklist_getsize(x->p_views)) : 0;
}

// One dictionary per root view; none for a patcher shown inside its box.
void write_views(_jpatcher *x, _dictionary *entry)
{
    // The box test looks at the class of the box, not at whether the patcher is being shown.
    // Without a "views" key, jpatcher_restoreviewsfromkivworkspace returns at once and makes no
    // view.
    if (!view_count(x) || (x->p_box && object_classname(&x->p_box->b_ob) == S("bpatcher")))
        return;
    atom_long n = 0;
    std::vector<atom> views;
    for (object *v : kiv_patcher::snapshot(x->p_views)) {
        // A view shown in another's window (a tab, the drawer) is that
        // window's: only root views are written.
        object *root = nullptr;
        // A view whose class lacks this message leaves root null and is written like a root view.
        if (zgetfn(v, S("rootpatcherview")))
            object_method(v, S("rootpatcherview"), &root);
        if (root && root != v)
            continue;
        _dictionary *vd = dictionary_new();
        if (!vd)
            continue;
        dictionary_appendlong(vd, S("visible"), object_attr_getlong(v, S("visible")));
        // "saverect" wins when it gives exactly four numbers, else "rect" is read over it. The
        // zeros keep the array defined when both reads fail.
        double r[4] = {0, 0, 0, 0};
        if (object_attr_getdouble_array(v, S("saverect"), 4, r) != 4)
            object_attr_getdouble_array(v, S("rect"), 4, r);
        atom ra[4];
        for (int i = 0; i < 4; i++)
            atom_setfloat(ra + i, r[i]);
        dictionary_appendatoms(vd, S("rect"), 4, ra);
        dictionary_appendlong(vd, S("presentation"), object_attr_getlong(v, S("presentation")));
        dictionary_appendlong(vd, S("locked"), object_attr_getlong(v, S("locked")));
        symbol *title = object_attr_getsym(v, S("title"));
        dictionary_appendsym(vd, S("title"), title ? title : empty());
        atom a;
        atom_setobj(&a, vd);
        views.push_back(a);
        n++;
    }
    // The array owns the view dictionaries from here on.
    if (n)
        dictionary_appendatoms(entry, S("views"), n, views.data());
}

// Gets the same top dictionary d for each patcher of the tree. A patcher with an empty box path,
// the top one, writes straight into d; the others write into d's "subpatchers" under their path.
// The entries lie side by side, so a deeply nested patcher is found by its full path and not
// through its parent's entry.
long entry_fun(object *po, void *arg)
{
    auto *x = reinterpret_cast<_jpatcher *>(po);
    auto *d = static_cast<_dictionary *>(arg);
    if (!x->p_controller)
        return 0;
    _dictionary *entry = d;
    symbol *path = jpatcher_get_boxpath(x);
    if (path && path != empty()) {
        _dictionary *subs = nullptr;
        object *found = nullptr;
        // The first subpatcher creates the "subpatchers" dictionary and later ones find it here,
        // so the key exists only when there is something to put in it.
        if (dictionary_getdictionary(d, S("subpatchers"), &found) == 0 && found) {
            subs = reinterpret_cast<_dictionary *>(found);
        } else {
            subs = dictionary_new();
            if (!subs)
                return 0;
            dictionary_appenddictionary(d, S("subpatchers"), &subs->ob);
        }
        entry = dictionary_new();
        if (!entry)
            return 0;
        // The entry joins the tree before it is filled, so this relies on the append keeping the
        // dictionary itself and not a copy.
        dictionary_appenddictionary(subs, path, &entry->ob);
    }
    jpatcher_getkivworkspacedata_fun(x, entry);
    return 0;
}

// A log file name is one name of the crash-recovery folder, nothing else.
bool one_component(const char *name)
{
    // For example "a.log" passes, while "", ".", ".." and "x/a.log" do not.
    return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// The untitled number of a name "Untitled<n>", or 0.
long untitled_number(symbol *name)
{
    // "Untitled3" gives 3; "Untitled", "Untitled3b", "Untitled0" and "Untitled-2" give 0. The end
    // pointer check is what rejects text after the digits.
    const char *prefix = "Untitled";
    const size_t len = std::strlen(prefix);
    if (std::strncmp(name->name, prefix, len) != 0 || !name->name[len])
        return 0;
    char *end = nullptr;
    const long n = std::strtol(name->name + len, &end, 10);
    return end && !*end && n > 0 ? n : 0;
}

// An open top-level patcher of that file, or whose title is that title.
_jpatcher *find_open(symbol *filepath, symbol *title)
{
    // With a file path only the path is compared and the title is ignored; the title, or the
    // patcher's name, counts only when filepath is null. Symbols are interned, so comparing
    // pointers compares the texts.
    _jpatcher *found = nullptr;
    struct Want {
        symbol *filepath;
        symbol *title;
        _jpatcher **found;
    } want{filepath, title, &found};
    patcher_eachdo(
        [](void *pv, void *arg) -> long {
            auto *w = static_cast<Want *>(arg);
            auto *p = static_cast<object *>(pv);
            auto *x = reinterpret_cast<_jpatcher *>(p);
            if (!jpatcher_is(p) || jpatcher_get_toppatcher(p) != p)
                return 0;
            const bool match = w->filepath ? jpatcher_getfilepath(x) == w->filepath
                                           : (x->p_title == w->title || x->p_name == w->title);
            if (match)
                *w->found = x;
            return match ? 1 : 0;
        },
        &want);
    return found;
}

void getdata_message(_jpatcher *x, _dictionary *d)
{
    if (systhread_ismainthread())
        jpatcher_getkivworkspacedata(x, d);
}

// The receiver is not used: the restore finds or makes its own patcher from d. Off the main thread
// the answer is null and nothing is touched.
void *restore_message(_jpatcher *, _dictionary *d)
{
    return systhread_ismainthread() ? jpatcher_restorefromkivworkspace(d) : nullptr;
}

void notifychange_message(_jpatcher *x)
{
    if (systhread_ismainthread())
        jpatcher_notifykivworkspacechange(x);
}

} // namespace

namespace kiv_patcher {

void declare_workspace_messages(kivclass *c)
{
    // A_CANT because these handlers take C pointers and not atoms.
    class_addmethod(c, kiv::as_method(getdata_message), "getkivworkspacedata", A_CANT, 0);
    class_addmethod(c, kiv::as_method(restore_message), "restorefromkivworkspace", A_CANT, 0);
    class_addmethod(c, kiv::as_method(notifychange_message), "notifykivworkspacechange", A_CANT,
                    0);
}

} // namespace kiv_patcher

extern "C" {

// Fills the entry of one patcher, top or nested, with the same keys. A key is left out when there
// is nothing to say, and the restore reads its absence as the default.
long jpatcher_getkivworkspacedata_fun(_jpatcher *x, _dictionary *entry)
{
    if (!x || !entry)
        return 0;
    // An entry written while quitting names no log and no serial number, so a restore from it
    // skips both of those steps.
    if (!quitting()) {
        auto *c = reinterpret_cast<_jpatchercontroller *>(x->p_controller);
        if (c && c->c_logpath && c->c_logname[0])
            dictionary_appendsym(entry, S("logfilename"), gensym(c->c_logname));
        dictionary_appendlong(entry, S("savedserialnumber"),
                              static_cast<atom_long>(x->p_savedserial));
    }
    // Only the presence of "allowmod" is tested on restore; its value is not read.
    if (x->p_editedabstraction)
        dictionary_appendlong(entry, S("allowmod"), 1);
    if (x->p_title && x->p_title != empty())
        dictionary_appendsym(entry, S("title"), x->p_title);
    if (x->p_hostsequencer)
        dictionary_appendlong(entry, S("quilowner"), 1);
    write_views(x, entry);
    return 0;
}

// Leaves d untouched for a nested patcher, one without views, or one whose window owner refuses.
// jpatcher_notifykivworkspacechange takes a dictionary left empty as the sign to remove the old
// entry.
void jpatcher_getkivworkspacedata(_jpatcher *x, _dictionary *d)
{
    if (!x || !d || jpatcher_get_owner(x) || !view_count(x))
        return;
    // The owner of the first view may refuse by answering 0 to "allowsavetokivworkspace". An owner
    // that lacks the message does not refuse.
    auto *first = static_cast<object *>(linklist_getindex(x->p_views, 0));
    if (auto *owner = static_cast<object *>(object_attr_getobj(first, S("owner"))))
        if (zgetfn(owner, S("allowsavetokivworkspace")) &&
            !object_method(owner, S("allowsavetokivworkspace")))
            return;
    // Steps 2 and 3.
    if (x->p_path && x->p_filename && x->p_filename != empty()) {
        dictionary_appendsym(d, S("filepath"), jpatcher_getfilepath(x));
    } else {
        symbol *templ = nullptr;
        // The value kept under this key is a symbol and not an object, hence the cast of the
        // output pointer.
        if (object_obex_lookup(x, S("##template_file_pathname##"),
                               reinterpret_cast<object **>(&templ)) == KIV_ERR_NONE &&
            templ)
            dictionary_appendsym(d, S("template_file_pathname"), templ);
        // The name is kept only for unsaved changes outside of quitting. An empty name is ignored
        // by initpatcher when read back.
        if (!quitting() && jpatcher_getdirty(x))
            dictionary_appendsym(d, S("name"), x->p_name ? x->p_name : empty());
    }
    // Step 4.
    if (x->p_project) {
        symbol *fp = object_attr_getsym(x->p_project, S("filepath"));
        if (fp && fp != empty())
            dictionary_appendsym(d, S("projectfilepath"), fp);
    }
    // Step 5.
    jpatcher_traverse_flags(&x->p_ob, entry_fun, d, nullptr, 0);
}

_jpatcher *jpatcher_restorefromkivworkspace(_dictionary *d)
{
    if (!d)
        return nullptr;
    // Kept so that a restore started inside another one hands the outer dictionary back; every
    // return after this point has to do so. The new value must be set before the patcher is
    // loaded, because subpatchers read it through jpatcher_restorefromkivworkspace_initsubpatcher.
    _dictionary *outer = s_restoring;
    s_restoring = d;
    // Step 1.
    symbol *filepath = nullptr;
    char name[KIV_PATH_BUFSIZE] = {};
    pathid path = 0;
    // A path that no longer resolves counts as no file. filepath is then cleared, so the steps
    // below go by the title and make an empty patcher.
    bool has_file = dictionary_getsym(d, S("filepath"), &filepath) == 0 && filepath &&
                    filepath != empty() && path_frompathname(filepath->name, &path, name) == 0;
    if (!has_file)
        filepath = nullptr;
    // Step 2: projects come with the project layer; the entry is restored
    // as a plain patcher meanwhile.
    // Step 3.
    atom_long quil = 0;
    if (dictionary_getlong(d, S("quilowner"), &quil) == 0 && quil) {
        symbol *title = nullptr;
        dictionary_getsym(d, S("title"), &title);
        // When the hosting patcher is not open, no patcher is made. The entry is set aside in the
        // workspace under the path, or else the title, and null is returned.
        if (!find_open(filepath, title)) {
            symbol *where = filepath ? filepath : title;
            if (where && where != empty()) {
                post("Edits to QDV device will be recovered when edited (device is at %s)",
                     where->name);
                // A clone, because the workspace takes over the object it is given while d stays
                // with the caller.
                if (_dictionary *copy = dictionary_clone(d))
                    kivworkspace_adddata(kivworkspace_getglobal(), where, &copy->ob);
            }
            s_restoring = outer;
            return nullptr;
        }
        // Found by title only: the data goes to the patcher made below.
    }
    _jpatcher *x = nullptr;
    if (has_file) {
        // Step 4.
        x = reinterpret_cast<_jpatcher *>(fileload_unique(name, path, 0, 1));
        object *was = nullptr;
        // A patcher that already carries this flag was claimed by an earlier entry. With two
        // entries for one file, the second therefore loads a copy of its own instead of
        // overwriting the state of the first.
        if (x && object_obex_lookup(x, S("##wasrestored##"), &was) == KIV_ERR_NONE)
            x = reinterpret_cast<_jpatcher *>(fileload(name, path));
        // A file can load as something other than a patcher; nothing is then restored and the
        // result is null.
        if (x && !jpatcher_is(&x->p_ob))
            x = nullptr;
    } else {
        // Step 5: no templates are kept yet; an empty patcher.
        x = static_cast<_jpatcher *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    }
    // Step 6.
    if (x) {
        jpatcher_restorefromkivworkspace_initpatcher(x, d);
        // Sent only after the entry has been applied, the order
        // jpatcher_kivworkspace_restorepatcher keeps too.
        jpatchercontroller_notifyloadfinished(x->p_controller);
    }
    s_restoring = outer;
    return x;
}

void jpatcher_restorefromkivworkspace_initpatcher(_jpatcher *x, _dictionary *d)
{
    if (!x || !d || !jpatcher_is(&x->p_ob))
        return;
    // The stored value is the number 1 and not an object, so it has to be flagged as plain data.
    object_obex_storeflags(x, S("##wasrestored##"), reinterpret_cast<object *>(1),
                           HASHTAB_FLAG_DATA);
    symbol *name = nullptr;
    if (dictionary_getsym(d, S("name"), &name) == 0 && name && name != empty()) {
        // Bringing back "Untitled3" reserves 3, which keeps that number from being given to a new
        // window. Other names yield 0 and reserve nothing.
        if (const long n = untitled_number(name))
            jwind_reserveuntitled(n);
        x->p_name = name;
    }
    jpatcher_restorefromkivworkspace_initpatcher_withdictionary(x, d);
}

// Serves top patchers and subpatchers alike. The log name must be set before the pending changes
// are restored, and the views must exist by then, since the first of them acts as the controller's
// view.
void jpatcher_restorefromkivworkspace_initpatcher_withdictionary(_jpatcher *x, _dictionary *d)
{
    if (!x || !d)
        return;
    // Step 1.
    symbol *log = nullptr;
    if (dictionary_getsym(d, S("logfilename"), &log) == 0 && log && log != empty()) {
        // The name was read from stored data and will select a file, so anything but a single
        // plain name is reported and skipped. The remaining steps still run.
        if (one_component(log->name))
            jpatchercontroller_setlogfilename(x->p_controller, log);
        else
            error("patcher: bad log file name %s", log->name);
    }
    atom_long serial = 0;
    if (dictionary_getlong(d, S("savedserialnumber"), &serial) == 0)
        x->p_savedserial = static_cast<uintptr_t>(undomanager_boundserial(serial));
    if (has_key(d, "allowmod") && zgetfn(&x->p_ob, S("allowmod")))
        object_method(&x->p_ob, S("allowmod"), x);
    // Step 2.
    jpatcher_restoreviewsfromkivworkspace(x, d);
    // Step 3.
    if (x->p_controller) {
        auto *c = reinterpret_cast<_jpatchercontroller *>(x->p_controller);
        // The first view, or null without views, stands as the current view just while the changes
        // are restored. It is cleared afterwards so that the controller keeps no pointer to a view
        // that may close.
        jpatchercontroller_setpatcherview(
            c, view_count(x) ? static_cast<object *>(linklist_getindex(x->p_views, 0)) : nullptr);
        jpatchercontroller_restorependingchanges(x->p_controller);
        jpatchercontroller_setpatcherview(c, nullptr);
    }
    // Step 4.
    jpatcher_updatedirty(x);
    object_notify(&x->p_ob, S("restorefromworkspace"), nullptr);
}

// Does nothing outside a restore. The entry is looked up by the same box path entry_fun stored it
// under, and goes to the dictionary step directly, so a subpatcher gets neither a name nor the
// "##wasrestored##" flag.
void jpatcher_restorefromkivworkspace_initsubpatcher(_jpatcher *x)
{
    if (!x || !s_restoring)
        return;
    object *subs = nullptr;
    if (dictionary_getdictionary(s_restoring, S("subpatchers"), &subs) != 0 || !subs)
        return;
    symbol *path = jpatcher_get_boxpath(x);
    object *entry = nullptr;
    if (path && path != empty() &&
        dictionary_getdictionary(reinterpret_cast<_dictionary *>(subs), path, &entry) == 0 &&
        entry)
        jpatcher_restorefromkivworkspace_initpatcher_withdictionary(
            x, reinterpret_cast<_dictionary *>(entry));
}

void jpatcher_restoreviewsfromkivworkspace(_jpatcher *x, _dictionary *d)
{
    atom_long n = 0;
    atom *views = nullptr;
    if (!x || !d || dictionary_getatoms(d, S("views"), &n, &views) != 0)
        return;
    for (atom_long i = 0; i < n; i++) {
        if (atom_gettype(views + i) != A_OBJ)
            continue;
        auto *vd = static_cast<_dictionary *>(atom_getobj(views + i));
        // An A_OBJ atom says nothing about the class of its object, so the class is checked before
        // any dictionary call.
        if (!vd || object_classname(&vd->ob) != S("dictionary"))
            continue;
        // Only the first entry reuses a view. With three entries and one view already open, entry
        // 0 goes to that view and entries 1 and 2 each get a new one.
        object *v = i == 0 && view_count(x)
                        ? static_cast<object *>(linklist_getindex(x->p_views, 0))
                        : jpatcher_makeview(x, nullptr);
        if (!v)
            continue;
        atom_long rn = 0;
        atom *rect = nullptr;
        if (dictionary_getatoms(vd, S("rect"), &rn, &rect) == 0 && rn >= 4)
            object_attr_setvalueof(v, S("rect"), 4, rect);
        atom_long value = 0;
        if (dictionary_getlong(vd, S("presentation"), &value) == 0)
            object_attr_setlong(v, S("presentation"), value);
        if (dictionary_getlong(vd, S("locked"), &value) == 0)
            object_attr_setlong(v, S("locked"), value);
        // An entry without "visible" counts as visible.
        atom_long visible = 1;
        dictionary_getlong(vd, S("visible"), &visible);
        if (visible)
            jpatcher_vis_imp(x, 1);
    }
}

// A change anywhere in the tree rewrites the entry of the top patcher, and only if that one is
// registered as a workspace client.
void jpatcher_notifykivworkspacechange(_jpatcher *x)
{
    object *top = x ? jpatcher_get_toppatcher(&x->p_ob) : nullptr;
    object *flag = nullptr;
    if (!top || !jpatcher_is(top) ||
        object_obex_lookup(top, S("##kivworkspaceclient##"), &flag) != KIV_ERR_NONE)
        return;
    kivworkspace *w = kivworkspace_getglobal();
    auto *tp = reinterpret_cast<_jpatcher *>(top);
    kivworkspace_notifychange(w, top);
    // The entry is kept while Kiv runs (the workspace reaches the disk a
    // second later), so that the next launch after a crash finds the log.
    _dictionary *d = dictionary_new();
    if (!w || !d || !tp->p_patcherid) {
        if (d)
            object_free(&d->ob);
        return;
    }
    jpatcher_getkivworkspacedata(tp, d);
    if (dictionary_getentrycount(d) > 0) {
        // From here the workspace owns d, which is why it is freed only on the other paths.
        kivworkspace_adddata(w, tp->p_patcherid, &d->ob);
    } else {
        object_free(&d->ob);
        kivworkspace_removedata(w, tp->p_patcherid);
    }
}

// The key is the patcher's identifying symbol, passed as an object pointer. An entry is used once:
// it is removed at the end, and no sooner, because s_restoring points into the workspace's own
// data until then.
void jpatcher_kivworkspace_restorepatcher(_jpatcher *x, object *key)
{
    auto *name = reinterpret_cast<symbol *>(key);
    kivworkspace *w = name ? kivworkspace_getglobal() : nullptr;
    object *data = nullptr;
    if (!w || kivworkspace_getdata(w, name, &data) != 0 || !data)
        return;
    _dictionary *outer = s_restoring;
    s_restoring = reinterpret_cast<_dictionary *>(data);
    kivworkspace_set_inside_restore(w, 1);
    jpatcher_restorefromkivworkspace_initpatcher(x, s_restoring);
    kivworkspace_set_inside_restore(w, 0);
    s_restoring = outer;
    jpatchercontroller_notifyloadfinished(x->p_controller);
    kivworkspace_removedata(w, name);
}

// Drops the entry together with the client, so that a patcher that is gone is not brought back.
void jpatcher_kivworkspace_removeclient(_jpatcher *x)
{
    object *flag = nullptr;
    if (x && object_obex_lookup(x, S("##kivworkspaceclient##"), &flag) == KIV_ERR_NONE) {
        kivworkspace *w = kivworkspace_getglobal();
        kivworkspace_removeclient(w, &x->p_ob);
        if (x->p_patcherid)
            kivworkspace_removedata(w, x->p_patcherid);
    }
}

} // extern "C"
