// Patcher files watched on disk: managers shared per file, their clients,
// and what a patcher does when its file changed or moved.
#include "patcher/jpatcher_filewatch.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/hashtab.h"
#include "files/jpatcher_load.h"
#include "files/locatefile.h"
#include "files/path.h"
#include "files/pathname.h"
#include "kernel/eventcontext.h"
#include "kernel/kernel.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_dependency.h"
#include "patcher/jpatcher_document.h"
#include "patcher/jpatcher_internal.h"

namespace {

// Shares one disk watcher among the patchers loaded from the same file and turns its reports into
// reloads. A report enters at the manager, which drops Kiv's own writes, passes to each client and
// from there to the client's owner; for a patcher that ends in jpatcher_filechanged, which decides
// whether to send "pupdate". The managers and the table of them depend on each other's lifetime: a
// manager goes with its last client and then takes its own entry out. A second path serves moved
// files: a walk over the patcher tree looks each file up again and defers the reload until later.
kivclass *s_manager_class = nullptr;
kivclass *s_client_class = nullptr;
_hashtab *s_managers = nullptr; // key -> manager, not owned

// The path id the search answers for a file found nowhere it can be
// watched (a collective's own folder).
constexpr pathid kUnwatchedPath = 32767;

// When read is false the other two fields are just zeros, not a date and size, so test read before
// comparing them.
struct FileState {
    bool read = false;
    int64_t mtime_ns = 0;
    int64_t size = 0;
};

FileState file_state(const t_filewatcher *w)
{
    FileState s;
    char full[KIV_PATH_BUFSIZE];
    struct stat st;
    if (w && path_toabsolutesystempath(w->path, w->name, full) == 0 && stat(full, &st) == 0) {
        s.read = true;
        // The seconds are widened before the multiplication, so it is done in 64 bits: 2 s and 5
        // ns become 2000000005.
        s.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        s.size = int64_t(st.st_size);
    }
    return s;
}

bool in_list(_linklist *l, void *o)
{
    // A null list counts as not holding the object, so client_free can ask about tempclients when
    // no notification is running.
    return l && linklist_objptr2index(l, o) >= 0;
}

// A snapshot to loop over while the list itself changes. Its pointers may outlive their objects,
// so check each against the live list before using it, as notify does.
std::vector<object *> list_copy(_linklist *l)
{
    std::vector<object *> out;
    const long n = l ? long(linklist_getsize(l)) : 0;
    for (long i = 0; i < n; i++)
        out.push_back(static_cast<object *>(linklist_getindex(l, i)));
    return out;
}

_linklist *new_reflist()
{
    _linklist *l = linklist_new();
    if (l)
        linklist_flags(l, LINKLIST_FLAG_NOFREE);
    return l;
}

// Makes the manager and enters it in the table. A missing watcher is accepted here and shows up
// later as -1 from filewatcherclient_start; a missing client list is not, because adding and
// counting clients depend on it.
t_filewatchermanager *manager_new(symbol *key, short path, const char *name)
{
    auto *x = reinterpret_cast<t_filewatchermanager *>(object_alloc(s_manager_class));
    if (!x)
        return nullptr;
    x->clients = new_reflist();
    x->key = key;
    x->watcher = filewatcher_new(&x->ob, path, name);
    if (!x->clients) {
        // The watcher is already attached, so freeing the manager releases it too. The table has
        // no entry for this manager yet, which manager_free allows for.
        object_free(&x->ob);
        return nullptr;
    }
    hashtab_storeflags(s_managers, key, x, HASHTAB_FLAG_NOFREE);
    return x;
}

void manager_free(t_filewatchermanager *x)
{
    if (x->clients)
        object_free(reinterpret_cast<object *>(x->clients));
    x->clients = nullptr;
    if (x->watcher) {
        // A running watcher is stopped before it is freed, so that it cannot report to a manager
        // that is going away.
        if (x->running)
            filewatcher_stop(x->watcher);
        object_free(&x->watcher->ob);
        x->watcher = nullptr;
    }
    void *found = nullptr;
    // The entry is removed only if it points to this very manager. One that failed in manager_new
    // was never stored and must not remove anything else under its key.
    if (x->key && hashtab_lookup(s_managers, x->key, &found) == 0 && found == x)
        hashtab_chuckkey(s_managers, x->key);
}

// Looks at the regular list only. While a notification runs there may be clients on tempclients as
// well, so callers outside notify test that pointer too before freeing the manager.
bool manager_empty(t_filewatchermanager *m)
{
    return !m->clients || linklist_getsize(m->clients) == 0;
}

void client_free(t_filewatcherclient *x)
{
    // The link is cut first, then the client leaves whichever list holds it. The manager must
    // still be alive here, which holds because it is freed only when its client list is empty.
    t_filewatchermanager *m = x->manager;
    x->manager = nullptr;
    if (!m)
        return;
    // Made during a notification, the client sits on the temporary list.
    if (in_list(m->clients, x))
        linklist_chuckobject(m->clients, x);
    else if (in_list(m->tempclients, x))
        linklist_chuckobject(m->tempclients, x);
    // A non-null tempclients means notify is still working with this manager further up the stack.
    // Freeing it here would leave notify with a dead pointer, so notify does this check itself at
    // the end.
    if (!m->tempclients && manager_empty(m))
        object_free(&m->ob);
}

// Example: with clients A and B, A's reaction creates C. C goes to tempclients, B is told next,
// and only then is C appended, giving A, B, C. A nested report tells the regular clients again but
// leaves the merging and the final check to the outer call.
void notify(t_filewatchermanager *x, symbol *name, long path)
{
    // A nested report (a client's reaction saved the file) joins the
    // temporary list of the outer one.
    const bool outer = !x->tempclients;
    if (outer) {
        x->tempclients = new_reflist();
        if (!x->tempclients)
            return;
    }
    for (object *c : list_copy(x->clients)) {
        // A client freed by an earlier one's reaction has left the list.
        if (x->clients && in_list(x->clients, c))
            filewatcherclient_filechanged(reinterpret_cast<t_filewatcherclient *>(c), name, path);
    }
    if (!outer)
        return;
    // A new client freed in the meantime has already left this list through client_free, so what
    // remains is alive and can be moved over.
    for (object *c : list_copy(x->tempclients))
        linklist_append(x->clients, c);
    object_free(reinterpret_cast<object *>(x->tempclients));
    // Null marks the end of the notification: from here on client_free may free the manager again.
    x->tempclients = nullptr;
    // The manager may be gone after this, so a caller must not touch x once notify returns.
    if (manager_empty(x))
        object_free(&x->ob);
}

// ------------------------------------------------------------- patchers

_jpatcher *as_patcher(object *o)
{
    return jpatcher_is(o) ? reinterpret_cast<_jpatcher *>(o) : nullptr;
}

object *subpatcher_of(object *o, long i)
{
    return kiv_patcher::subpatcher_of(o, i, nullptr);
}

long unsaved_fun(object *p, void *)
{
    auto *q = reinterpret_cast<_jpatcher *>(p);
    // Unsaved means forced dirty or a top serial other than the one remembered in p_savedserial: 7
    // against 5 is unsaved, 5 against 5 is not.
    return (q->p_forcedirty || jpatcher_gettopserial(q) != q->p_savedserial) ? 1 : 0;
}

bool tree_unsaved(object *p)
{
    long found = 0;
    jpatcher_traverse(p, unsaved_fun, nullptr, &found);
    return found != 0;
}

// Whether x, or any patcher under the object that would reload it, has
// edits a reload would throw away.
bool reload_loses_edits(_jpatcher *x, object *o)
{
    if (tree_unsaved(&x->p_ob))
        return true;
    // Subpatchers are asked for by index until the first null. The bound of 4096 ends the loop for
    // an object that never answers null.
    for (long i = 0; i < 4096; i++) {
        object *sub = subpatcher_of(o, i);
        if (!sub)
            break;
        if (jpatcher_is(sub) && tree_unsaved(sub))
            return true;
    }
    return false;
}

// The result is never null, so callers can test its first character and print it. Old-format text
// takes its name from p_oldtextfilename when that is set, otherwise p_filename decides.
const char *file_name_of(_jpatcher *x)
{
    if (x->p_oldtext && x->p_oldtextfilename && x->p_oldtextfilename->name[0])
        return x->p_oldtextfilename->name;
    return x->p_filename ? x->p_filename->name : "";
}

// A real method of the object for the selector: the kernel's always-false
// entry of a missing selector does not count.
method real_method(object *o, const char *selector)
{
    method m = o ? zgetfn(o, gensym(selector)) : nullptr;
    return m == kiv::as_method(method_false) ? nullptr : m;
}

// The box is asked first and its object only if the box has no "updatepath", so at most one of
// them gets it; "box_updatepath" goes to the box in addition. The attribute below is the fallback
// when none of these methods exists.
void update_box_path(_jbox *b)
{
    object *box = &b->b_ob;
    object *o = jbox_get_object(box);
    bool handled = false;
    if (real_method(box, "updatepath")) {
        object_method(box, gensym("updatepath"));
        handled = true;
    } else if (o && o != box && real_method(o, "updatepath")) {
        object_method(o, gensym("updatepath"));
        handled = true;
    }
    if (real_method(box, "box_updatepath")) {
        object_method(box, gensym("box_updatepath"));
        handled = true;
    }
    if (handled || !o)
        return;
    // The object finds its file anew when the attribute naming it is set
    // again to its own value.
    kivclass *c = object_class(o);
    // The class entry "file" holds the name of the attribute, not the file's name, so a second
    // lookup on the object is needed to get the value.
    auto *attr = c ? static_cast<symbol *>(class_extra_lookup(c, gensym("file"))) : nullptr;
    if (!attr || !attr->name[0])
        return;
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(o, attr, &ac, &av) == 0 && ac > 0) {
        object_attr_setvalueof(o, attr, ac, av);
    }
    // The value's memory is released even when the count was 0 and nothing was set.
    if (av)
        sysmem_freeptr(av);
}

// Has the argument list defer_low calls with; jpatcher_resolvepath queues it, so the reload runs
// after the tree walk has finished.
void deferred_filechanged(_jpatcher *x, symbol *, short, atom *)
{
    jpatcher_filechanged(x);
}

long updateobjectpaths_fun(object *p, void *)
{
    return jpatcher_updateobjectpaths(reinterpret_cast<_jpatcher *>(p));
}

// ------------------------------------------------------------- messages

void patcher_filechanged(_jpatcher *x, symbol *, long)
{
    jpatcher_filechanged(x);
}

void patcher_updatepathids(_jpatcher *x)
{
    jpatcher_updatepathids(x);
}

// Each part is guarded by its own pointer, so a call after a partial failure makes only what is
// still missing and leaves the rest alone.
void define_classes()
{
    if (!s_managers) {
        s_managers = hashtab_new(0);
        if (s_managers)
            hashtab_flags(s_managers, HASHTAB_FLAG_NOFREE);
    }
    if (!s_manager_class) {
        // manager_free is given as the free method, so object_free on a manager also stops the
        // watcher and clears the table entry.
        kivclass *c = class_new("filewatchermanager", nullptr, kiv::as_method(manager_free),
                                long(sizeof(t_filewatchermanager)), nullptr, 0);
        if (c) {
            class_addmethod(c, kiv::as_method(filewatchermanager_filechanged), "filechanged",
                            A_CANT, 0);
            class_register(gensym("nobox"), c);
        }
        s_manager_class = c;
    }
    if (!s_client_class) {
        kivclass *c = class_new("filewatcherclient", nullptr, kiv::as_method(client_free),
                                long(sizeof(t_filewatcherclient)), nullptr, 0);
        if (c) {
            class_addmethod(c, kiv::as_method(filewatcherclient_filechanged), "filechanged",
                            A_CANT, 0);
            class_register(gensym("nobox"), c);
        }
        s_client_class = c;
    }
}

} // namespace

extern "C" {

long filewatchermanager_initclass(void)
{
    define_classes();
    return (s_manager_class && s_client_class && s_managers) ? 0 : -1;
}

symbol *filewatchermanager_key(short path, const char *name)
{
    // Path -3 and "a.txt" give "-3-a.txt". The 16 extra bytes hold the number and the dash, at
    // most 7 characters for a 16-bit path.
    char key[KIV_PATH_BUFSIZE + 16];
    std::snprintf(key, sizeof key, "%ld-%s", long(path), name ? name : "");
    return gensym(key);
}

t_filewatchermanager *filewatchermanager_find(symbol *key)
{
    void *found = nullptr;
    if (!s_managers || !key || hashtab_lookup(s_managers, key, &found) != 0)
        return nullptr;
    return static_cast<t_filewatchermanager *>(found);
}

t_filewatcherclient *filewatcherclient_new(object *owner, short path, const char *name)
{
    // The set-up has to come first: the lookup needs the table and the allocation needs the client
    // class.
    if (!name || !name[0] || filewatchermanager_initclass() != 0)
        return nullptr;
    symbol *key = filewatchermanager_key(path, name);
    t_filewatchermanager *m = filewatchermanager_find(key);
    if (!m && !(m = manager_new(key, path, name)))
        return nullptr;
    auto *x = reinterpret_cast<t_filewatcherclient *>(object_alloc(s_client_class));
    if (!x) {
        // A manager made just for this client has no other user and would stay behind for good.
        // One with clients stays, and during a notification notify decides.
        if (manager_empty(m) && !m->tempclients)
            object_free(&m->ob);
        return nullptr;
    }
    x->manager = m;
    // The owner is kept as a plain pointer and gets messages through it, so it has to free its
    // client before it goes away itself.
    x->owner = owner;
    linklist_append(m->tempclients ? m->tempclients : m->clients, x);
    return x;
}

long filewatcherclient_start(t_filewatcherclient *x)
{
    t_filewatchermanager *m = x ? x->manager : nullptr;
    if (!m || !m->watcher)
        return -1;
    if (m->running)
        return 0;
    const long err = filewatcher_start(m->watcher);
    // The flag is set only on success, so a failed start can be tried again by a later call.
    m->running = err == 0;
    return err;
}

// The watcher is shared, so stopping it silences the manager's other clients as well. To silence
// one client alone, its paused field is the means.
void filewatcherclient_stop(t_filewatcherclient *x)
{
    t_filewatchermanager *m = x ? x->manager : nullptr;
    if (!m || !m->running)
        return;
    filewatcher_stop(m->watcher);
    m->running = 0;
}

void filewatcherclient_ownwrite(t_filewatcherclient *x)
{
    t_filewatchermanager *m = x ? x->manager : nullptr;
    if (!m)
        return;
    // Call this after the write is complete, since the date and size are taken now. If the file
    // cannot be read the mark is cleared, and the next report goes through.
    const FileState now = file_state(m->watcher);
    m->ownwrite = now.read;
    m->own_mtime_ns = now.mtime_ns;
    m->own_size = now.size;
}

void filewatchermanager_filechanged(t_filewatchermanager *x, symbol *name, long path)
{
    if (!x)
        return;
    if (x->ownwrite) {
        const FileState now = file_state(x->watcher);
        // The record survives a match, so several reports of one write are all dropped. The first
        // report with another date or size, or with an unreadable file, clears it and is passed
        // on.
        if (now.read && now.mtime_ns == x->own_mtime_ns && now.size == x->own_size)
            return;
        x->ownwrite = 0;
    }
    notify(x, name ? name : gensym(""), path);
}

void filewatcherclient_filechanged(t_filewatcherclient *x, symbol *name, long path)
{
    if (!x || x->paused || !x->owner)
        return;
    if (method m = zgetfn(x->owner, gensym("filechanged"))) {
        using fn = void (*)(object *, symbol *, long);
        kiv::fn_cast<fn>(m)(x->owner, name, path);
    }
}

// ------------------------------------------------------------- patchers

void jpatcher_watchfile(_jpatcher *x, const char *name, short path)
{
    if (!x || !name)
        return;
    auto *client = reinterpret_cast<t_filewatcherclient *>(x->p_filewatcher);
    // Keys come from gensym, so equal text means the same pointer and a plain comparison is
    // enough. A file that moved from path -3 to -4 has a new key, and the old client is freed.
    if (client && (!client->manager || client->manager->key != filewatchermanager_key(path, name))) {
        object_free(&client->ob);
        client = nullptr;
        // Cleared at once, because no new client is made for a path of 0 or more and the field
        // would keep pointing to the freed one.
        x->p_filewatcher = nullptr;
    }
    if (!client && path < 0) {
        client = filewatcherclient_new(&x->p_ob, path, name);
        x->p_filewatcher = client ? &client->ob : nullptr;
    }
    if (client)
        filewatcherclient_start(client);
}

void jpatcher_filechanged(_jpatcher *x)
{
    if (!x || !jpatcher_is(&x->p_ob))
        return;
    object *o = x->p_box ? &x->p_box->b_ob : jpatcher_get_owner(x);
    if (!o)
        return;
    // Only an owner counts as holder; a patcher in a box skips the plug-in device test.
    object *holder = x->p_box ? nullptr : o;
    if (holder && object_classname(holder) == gensym("kivtilde_plugdevice"))
        return;
    const char *file = file_name_of(x);
    // No silent loss of unsaved edits.
    if (reload_loses_edits(x, x->p_box ? jbox_get_object(o) : o)) {
        error("%s: changed on disk, not reloaded (unsaved changes)", file);
        return;
    }
    // A file that no longer reads keeps the open patchers as they are.
    if (!x->p_oldtext && file[0] && x->p_path != 0 &&
        jpatcher_checkfile(file, static_cast<pathid>(x->p_path)) != 0)
        return;
    // The top-level patcher and the watch on it are taken before the reload, as x may no longer be
    // there to ask afterwards.
    object *top = jpatcher_get_toppatcher(&x->p_ob);
    _jpatcher *t = as_patcher(top);
    const kiv_patcher::PatcherWatch topwatch(t ? t : x);
    jpatcher_pupdate(x, o);
    // The reload may have freed x (and, when x is its own top-level
    // patcher, that one).
    if (!t || topwatch.gone())
        return;
    // The reloaded content may use other files, so the list computed earlier no longer holds. It
    // is cleared before the clients are notified and might ask for it.
    jpatcher_cleardependencylist(t);
    object_notify(&t->p_ob, gensym("pupdate"), nullptr);
}

void jpatcher_pupdate(_jpatcher *x, object *o)
{
    if (!x || !o)
        return;
    const pathid before = path_getdefault();
    // Files named in the reloaded patcher are looked up with x's folder as default. After the
    // message only local values are used, because x may have been freed by it.
    path_setdefault(static_cast<pathid>(x->p_path), 0);
    eventcontext *ec = eventcontext_begin(0, 0, nullptr, jpatcher_get_toppatcher(&x->p_ob));
    object_method(o, gensym("pupdate"), o, x);
    if (ec)
        eventcontext_end();
    path_setdefault(before, 0);
}

// Reloads the objects in x whose subpatchers come from the named file. It does nothing for a
// patcher in a collective.
long jpatcher_classupdate(_jpatcher *x, symbol *name)
{
    if (!x || !name || x->p_collective)
        return 0;
    const kiv_patcher::PatcherWatch watch(x);
    for (_jbox *b : kiv_patcher::boxes_of(x)) {
        if (watch.gone())
            break;
        // An update of an earlier box may have removed this one. The watch is tested before this,
        // since reading p_index of a freed patcher would be invalid.
        if (!x->p_index || !x->p_index->box_linked(b))
            continue;
        object *o = jbox_get_object(&b->b_ob);
        if (!o)
            continue;
        object *next = subpatcher_of(o, 0);
        for (long i = 1; next; i++) {
            object *sub = next;
            // The following subpatcher is fetched before the current one is updated: in the first
            // pass sub is index 0 and next is index 1.
            next = subpatcher_of(o, i);
            _jpatcher *sp = as_patcher(sub);
            // An abstraction being edited is left out, so its edits are not replaced. Names are
            // symbols and are compared by pointer.
            if (sp && !sp->p_editedabstraction &&
                (sp->p_filename == name || sp->p_oldtextfilename == name)) {
                if (zgetfn(o, gensym("pupdate")))
                    object_method(o, gensym("pupdate"), o, b, sp);
                else
                    object_error(o, "doesn't understand \"%s\"", "pupdate");
            }
            // The update may have replaced the box's object.
            if (watch.gone() || !x->p_index || !x->p_index->box_linked(b) ||
                jbox_get_object(&b->b_ob) != o)
                break;
        }
    }
    return 0;
}

long jpatcher_resolvepath(_jpatcher *x, short previous)
{
    if (!x || !x->p_filename || !x->p_filename->name[0] || x->p_path == 0)
        return 0;
    // The search gets its own copy of the name, so the symbol's text is not exposed to changes.
    char name[KIV_PATH_BUFSIZE];
    std::snprintf(name, sizeof name, "%s", x->p_filename->name);
    pathid found = 0;
    filetype type = 0;
    if (locatefile_extended(name, &found, &type, nullptr, 0) != 0)
        return 0;
    jpatcher_filename(x, name, found);
    // With -3 before, finding -3 again needs no reload and finding -5 does. In the unwatched case
    // the new path is kept, but nothing is reloaded.
    if (found == previous || found == kUnwatchedPath)
        return 0;
    // Reloading at once could free patchers that the tree walk is still visiting.
    defer_low(x, kiv::as_method(deferred_filechanged), nullptr, 0, nullptr);
    return 1;
}

long jpatcher_updateobjectpaths(_jpatcher *x)
{
    if (!x)
        return 0;
    // The old path is passed by value, before the lookup replaces p_path. When the file moved, the
    // boxes are skipped, as the deferred reload deals with the patcher as a whole.
    if (jpatcher_resolvepath(x, static_cast<short>(x->p_path)))
        return 1;
    const kiv_patcher::PatcherWatch watch(x);
    for (_jbox *b : kiv_patcher::boxes_of(x)) {
        if (watch.gone())
            break;
        if (x->p_index && x->p_index->box_linked(b))
            update_box_path(b);
    }
    return 0;
}

void jpatcher_updatepathids(_jpatcher *x)
{
    if (!x)
        return;
    // The callback's 1 for a moved patcher makes the pruning walk skip what is inside it.
    jpatcher_traverse_flags(&x->p_ob, updateobjectpaths_fun, nullptr, nullptr,
                            JPATCHER_TRAVERSE_PRUNE);
}

void jpatcher_filewatch_declare(kivclass *c)
{
    class_addmethod(c, kiv::as_method(patcher_filechanged), "filechanged", A_CANT, 0);
    class_addmethod(c, kiv::as_method(jpatcher_pupdate), "pupdate", A_CANT, 0);
    class_addmethod(c, kiv::as_method(jpatcher_classupdate), "classupdate", A_CANT, 0);
    class_addmethod(c, kiv::as_method(patcher_updatepathids), "updatepathids", A_CANT, 0);
}

} // extern "C"
