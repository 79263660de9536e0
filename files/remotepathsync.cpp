// Remote path mirroring between this process's search list and a peer's.
#include "files/remotepathsync.h"

#include <cstring>

#include "data/atomarray.h"
#include "files/pathname.h"
#include "files/searchpath.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/direct_methods.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"

namespace {

kivclass *s_class = nullptr;
// Not an owning pointer: the constructor sets it to the newest instance, and the free method
// clears it when that instance goes.
remotekivpathsync *s_instance = nullptr;

// Sets the busy flag for the life of a peer's request.
class Busy {
public:
    // The earlier value is kept and put back, so a request nested in another leaves busy at 1
    // until the outer one ends.
    explicit Busy(remotekivpathsync *x) : x_(x), previous_(x->busy) { x_->busy = 1; }
    ~Busy() { x_->busy = previous_; }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;

private:
    remotekivpathsync *x_;
    long previous_;
};

// Every change a peer asks for is checked here first.
bool trusted()
{
    if (g_kiv_hooks.remote_request_is_trusted())
        return true;
    error("remotekivpathsync: request from untrusted peer refused");
    return false;
}

// An absolute name: a system path or a volume form "Name:/...".
bool is_absolute(const char *name)
{
    if (!name || !name[0] || path_nameisrelative(name, nullptr))
        return false;
    if (name[0] == '/')
        return true;
    // The colon must follow a volume name, come before the first slash and be followed by one:
    // "Disk:/a" passes, while "Disk:a", ":/a" and "a/b:/c" do not.
    const char *colon = std::strchr(name, ':');
    const char *slash = std::strchr(name, '/');
    return colon && colon != name && colon[1] == '/' && (!slash || colon < slash);
}

// The id of the existing folder an absolute name gives, else 0.
pathid absolute_folder(symbol *name)
{
    if (!name || !is_absolute(name->name))
        return 0;
    pathid id = 0;
    char filename[KIV_FILENAME_BUFSIZE] = "";
    // A file name left over means the path did not end in a folder, so it is refused even though
    // its parent was found.
    if (path_frompathname(name->name, &id, filename) != 0 || filename[0])
        return 0;
    return id;
}

// Adds one folder for a request already found trusted. 0 or -1.
long add_one(symbol *name, long recursive)
{
    const pathid id = absolute_folder(name);
    if (!id)
        return -1;
    // The flag is reduced to 0 or 1 before the cast to short, which could otherwise lose it: 65536
    // would become 0.
    path_addnamed(PATH_PREFLIST_SEARCH, name->name, static_cast<short>(recursive ? 1 : 0));
    return 0;
}

} // namespace

extern "C" {

void remotekivpathsync_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("remotekivpathsync", kiv::as_method(remotekivpathsync_new),
                            kiv::as_method(remotekivpathsync_free),
                            long(sizeof(remotekivpathsync)), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // These two are called with a plain path id and flag, unlike the methods below, which receive
    // atoms and a return atom.
    static const kiv::direct_method kDirect[] = {
        {"notifypathadded", kiv::as_method(remotekivpathsync_notifypathadded)},
        {"notifypathwillberemoved", kiv::as_method(remotekivpathsync_notifypathwillberemoved)},
    };
    kiv::class_adddirectmethods(c, kDirect);
    class_addmethod(c, kiv::as_method(remotekivpathsync_addpath), "addpath", A_GIMMEBACK, 0);
    class_addmethod(c, kiv::as_method(remotekivpathsync_removepath), "removepath", A_GIMMEBACK, 0);
    class_addmethod(c, kiv::as_method(remotekivpathsync_getallpaths), "getallpaths", A_GIMMEBACK, 0);
    class_addmethod(c, kiv::as_method(remotekivpathsync_addpaths), "addpaths", A_GIMMEBACK, 0);
    class_addattr(c, attr_offset_new("localobjid", gensym("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(remotekivpathsync, localobjid))));
    class_addattr(c, attr_offset_new("remoteobjid", gensym("symbol"), 0, nullptr, nullptr,
                                     long(offsetof(remotekivpathsync, remoteobjid))));
    class_register(gensym("nobox"), c);
    // Set only once the class is complete and registered, so a failed class_new leaves it null and
    // a later call can try again.
    s_class = c;
}

remotekivpathsync *remotekivpathsync_get(void)
{
    return s_instance;
}

remotekivpathsync *remotekivpathsync_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<remotekivpathsync *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The unique symbol's thing points back at the instance, which lets the object be found by
    // that name; the free method undoes the binding.
    x->localobjid = symbol_unique();
    if (x->localobjid)
        x->localobjid->thing = x;
    // Without a symbol as first argument the peer's name is the empty symbol, which
    // remotekivpathsync_getremoteobject treats as having no peer.
    x->remoteobjid = argc > 0 && argv && argv[0].type == A_SYM ? argv[0].value.sym : gensym("");
    x->remote = nullptr;
    x->busy = 0;
    // The newest instance replaces the earlier one, so from here on search list changes are
    // reported through this one alone.
    s_instance = x;
    return x;
}

void remotekivpathsync_free(remotekivpathsync *x)
{
    // Cleared only while it still points here, so a binding made to another object since then
    // survives.
    if (x->localobjid && x->localobjid->thing == x)
        x->localobjid->thing = nullptr;
    // Freeing an older instance leaves the newer one in place. Freeing the current one leaves
    // none, as an older instance does not take over again.
    if (s_instance == x)
        s_instance = nullptr;
}

void remotekivpathsync_notifypathadded(remotekivpathsync *x, pathid id, long recursive)
{
    remotekivpathsync_handlenotify(x, id, gensym("addpath"), recursive);
}

// The name is looked up from the id while the folder is still listed, hence a notice before the
// removal; the 0 only fills the flag's place.
void remotekivpathsync_notifypathwillberemoved(remotekivpathsync *x, pathid id)
{
    remotekivpathsync_handlenotify(x, id, gensym("removepath"), 0);
}

long remotekivpathsync_addpath(remotekivpathsync *x, symbol *, long argc, atom *argv, atom *)
{
    if (!x || argc < 1 || !argv)
        return -1;
    if (!trusted())
        return -1;
    // Lives until add_one has returned, so the search list's own notice of this addition finds
    // busy set and is not sent back to the peer.
    Busy busy(x);
    return add_one(atom_getsym(&argv[0]), argc > 1 ? atom_getlong(&argv[1]) : 0);
}

long remotekivpathsync_removepath(remotekivpathsync *x, symbol *, long argc, atom *argv, atom *)
{
    if (!x || argc < 1 || !argv)
        return -1;
    if (!trusted())
        return -1;
    // Resolved before anything changes: a name that gives no existing folder answers -1 and leaves
    // the search list as it was.
    const pathid id = absolute_folder(atom_getsym(&argv[0]));
    if (!id)
        return -1;
    Busy busy(x);
    path_removepath(id);
    return 0;
}

long remotekivpathsync_addpaths(remotekivpathsync *x, symbol *, long argc, atom *argv, atom *)
{
    if (!x || argc < 1 || !argv)
        return -1;
    if (!trusted())
        return -1;
    Busy busy(x);
    long result = 0;
    // Steps over pairs of name and flag; a last name without a flag counts as not recursive. With
    // "/a", 1, "/b" the second round has i = 2, finds no atom 3 and uses 0.
    for (long i = 0; i < argc; i += 2) {
        const long recursive = i + 1 < argc ? atom_getlong(&argv[i + 1]) : 0;
        // A bad name makes the answer -1 but does not stop the loop, so the folders before and
        // after it are still added.
        if (add_one(atom_getsym(&argv[i]), recursive) != 0)
            result = -1;
    }
    return result;
}

long remotekivpathsync_getallpaths(remotekivpathsync *x, symbol *, long, atom *, atom *rv)
{
    if (!x || !rv)
        return -1;
    _atomarray *pairs = nullptr;
    for (pathlink *e = *path_searchlist(); e; e = e->next) {
        // Only top entries have themselves as root; the others belong to a top entry and are left
        // out of the answer.
        if (e->root != e->id)
            continue;
        char name[KIV_PATH_BUFSIZE];
        if (path_topathname(e->id, nullptr, name) != 0)
            continue;
        // Made at the first folder to report, so with nothing to list rv stays untouched and the
        // answer is still 0.
        if (!pairs && !(pairs = atomarray_new(0, nullptr)))
            return -1;
        atom pair[2];
        atom_setsym(&pair[0], gensym(name));
        atom_setlong(&pair[1], e->recursive);
        // The pairs lie flat in one array: two folders give four atoms, name, flag, name, flag.
        atomarray_appendatoms(pairs, 2, pair);
    }
    if (pairs)
        atom_setobj(rv, pairs);
    return 0;
}

object *remotekivpathsync_getremoteobject(remotekivpathsync *x)
{
    if (!x)
        return nullptr;
    // Only a proxy that was found is kept. After a failure remote stays null, so the next notice
    // asks again and a peer that appears later is still reached.
    if (x->remote)
        return x->remote;
    if (!x->remoteobjid || !x->remoteobjid->name[0])
        return nullptr;
    symbol *url = g_kiv_hooks.kivserver_getremoteurl();
    if (!url)
        return nullptr;
    x->remote = g_kiv_hooks.remote_object_get(url->name, x->remoteobjid);
    return x->remote;
}

void remotekivpathsync_handlenotify(remotekivpathsync *x, pathid id, symbol *selector, long flag)
{
    // The busy test comes before any lookup and breaks the loop between the two sides: a peer's
    // "addpath" changes the list, the list reports it, and the report ends here.
    if (!x || x->busy || !selector)
        return;
    object *proxy = remotekivpathsync_getremoteobject(x);
    if (!proxy)
        return;
    char name[KIV_PATH_BUFSIZE];
    if (path_topathname(id, nullptr, name) != 0)
        return;
    atom args[2];
    // The folder travels by name, since the receiving handlers take a name and resolve it to an id
    // of their own.
    atom_setsym(&args[0], gensym(name));
    atom_setlong(&args[1], flag);
    atom rv;
    // The peer's answer does not matter: a peer that cannot be reached is
    // simply not told, and the local change stands.
    g_kiv_hooks.remote_object_method_typed(proxy, selector, 2, args, &rv);
}

void remotekivpathsync_searchlist_added(pathid id, long recursive)
{
    // Without an instance there is no peer to tell, and the search list may change freely.
    if (s_instance)
        remotekivpathsync_notifypathadded(s_instance, id, recursive);
}

void remotekivpathsync_searchlist_willremove(pathid id)
{
    if (s_instance)
        remotekivpathsync_notifypathwillberemoved(s_instance, id);
}

} // extern "C"
