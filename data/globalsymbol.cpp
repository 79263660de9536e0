/*
 * Keeps a table of bindings, each joining a name and a class to the object currently bound there,
 * and tells attached clients when that object changes. Reference and bind both look a pair up by
 * its key and make the binding if it is missing, so either side may come first. Dereference and
 * unbind undo one half each, and the binding is freed once neither half holds it.
 * globalsymbol_initclass has to run before the rest, since the other calls find no table or class
 * until then.
 */
#include "data/globalsymbol.h"

#include <atomic>
#include <cstring>
#include <string>

#include "data/hashtab.h"
#include "kernel/class.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"

namespace {

using kiv::as_method;

std::atomic<kivclass *> s_class{nullptr};
_hashtab *s_table = nullptr;
kiv_critical s_region = nullptr;
symbol *s_binding = nullptr;
symbol *s_unbinding = nullptr;

// The table key of a pair. The name's length goes first so that no two
// pairs share a key: joined by "_" alone, the name "a_b" with the class
// "c" and the name "a" with the class "b_c" would be one binding.
symbol *pair_key(const char *name, const char *classname)
{
    // The name "a_b" with the class "c" gives "3:a_b_c", while "a" with "b_c" gives "1:a_b_c".
    std::string key = std::to_string(std::strlen(name));
    key += ':';
    key += name;
    key += '_';
    key += classname;
    return gensym(key.c_str());
}

globalsymbol *lookup(symbol *key)
{
    void *found = nullptr;
    if (!s_table || hashtab_lookup(s_table, key, &found) != KIV_ERR_NONE)
        return nullptr;
    return static_cast<globalsymbol *>(found);
}

bool usable(const char *name)
{
    return name && name[0] && s_table;
}

// Frees the binding when nobody needs it any more. Inside the region.
void free_if_unused(globalsymbol *g)
{
    // Both conditions matter: a bound object keeps its binding without references, and a reference
    // keeps an empty binding so its client hears a later bind. The caller must not use g
    // afterwards.
    if (g->refcount <= 0 && !g->obj)
        object_free(g);
}

// Holds the region for a scope, so that the early returns in the functions below leave it too.
class region_lock {
public:
    region_lock() { critical_enter(s_region); }
    ~region_lock() { critical_exit(s_region); }
    region_lock(const region_lock &) = delete;
    region_lock &operator=(const region_lock &) = delete;
};

} // namespace

extern "C" {

long globalsymbol_initclass(void)
{
    if (s_class.load())
        return 0;
    kivclass *c = class_new("globalsymbol", as_method(globalsymbol_new), as_method(globalsymbol_free),
                            static_cast<long>(sizeof(globalsymbol)), nullptr, A_CANT, 0);
    if (!c)
        return -1;
    class_addmethod(c, as_method(globalsymbol_getname), "getname", A_CANT, 0);
    class_register(gensym("nobox"), c);
    s_table = hashtab_new(0);
    critical_new(&s_region);
    s_binding = gensym("globalsymbol_binding");
    s_unbinding = gensym("globalsymbol_unbinding");
    // Stored last, because globalsymbol_new takes a non-null class to mean that the set-up above
    // has been done.
    s_class.store(c);
    return 0;
}

globalsymbol *globalsymbol_new(symbol *name, symbol *classname, object *obj)
{
    kivclass *c = s_class.load();
    if (!c || !name || !classname)
        return nullptr;
    auto *x = reinterpret_cast<globalsymbol *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->name = name;
    x->classname = classname;
    x->refcount = 0;
    x->reserved = 0;
    x->obj = obj;
    // The pointer that registration returns replaces x, and only that one goes into the table; on
    // null nothing is stored.
    x = reinterpret_cast<globalsymbol *>(
        object_register(gensym("nobox"), symbol_unique(), reinterpret_cast<object *>(x)));
    if (x)
        hashtab_store(s_table, pair_key(name->name, classname->name), x);
    return x;
}

void globalsymbol_free(globalsymbol *x)
{
    if (!x || !s_table)
        return;
    symbol *key = pair_key(x->name->name, x->classname->name);
    // Removes the entry only if it still leads to x. Chuckkey leaves the value alone, whereas
    // hashtab_delete would release x again while it is being freed.
    if (lookup(key) == x)
        hashtab_chuckkey(s_table, key);
}

symbol *globalsymbol_getname(globalsymbol *x)
{
    return x ? x->name : nullptr;
}

void *globalsymbol_reference(object *client, const char *name, const char *classname)
{
    if (!usable(name) || !classname || !classname[0])
        return nullptr;
    region_lock lock;
    globalsymbol *g = lookup(pair_key(name, classname));
    if (!g)
        g = globalsymbol_new(gensym(name), gensym(classname), nullptr);
    if (!g)
        return nullptr;
    // Counted even without a client, so each successful reference needs its own dereference,
    // including one that returned null because nothing was bound yet.
    ++g->refcount;
    if (client)
        object_attach_byptr(client, reinterpret_cast<object *>(g));
    return g->obj;
}

void globalsymbol_dereference(object *client, const char *name, const char *classname)
{
    if (!usable(name) || !classname)
        return;
    region_lock lock;
    globalsymbol *g = lookup(pair_key(name, classname));
    if (!g)
        return;
    if (client)
        object_detach_byptr(client, reinterpret_cast<object *>(g));
    // Stops at zero, so a surplus dereference cannot make the count negative and swallow a later
    // reference.
    if (g->refcount > 0)
        --g->refcount;
    free_if_unused(g);
}

kiv_err globalsymbol_bind(object *x, const char *name)
{
    if (!x || !usable(name))
        return KIV_ERR_GENERIC;
    symbol *classname = object_classname(x);
    if (!classname)
        return KIV_ERR_GENERIC;
    region_lock lock;
    globalsymbol *g = lookup(pair_key(name, classname->name));
    // A binding made here has no clients yet, so no notification is sent.
    if (!g)
        return globalsymbol_new(gensym(name), classname, x) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    g->obj = x;
    object_notify(reinterpret_cast<object *>(g), s_binding, x);
    return KIV_ERR_NONE;
}

void globalsymbol_unbind(object *x, const char *name)
{
    if (!x || !usable(name))
        return;
    symbol *classname = object_classname(x);
    if (!classname)
        return;
    region_lock lock;
    globalsymbol *g = lookup(pair_key(name, classname->name));
    // Only the bound object unbinds: an object replaced by a newer one of
    // its class must not take the newer one's binding with it when it goes.
    if (!g || g->obj != x)
        return;
    // Sent before the pointer is cleared and the binding possibly freed, so clients are still
    // attached and g->obj is still x.
    object_notify(reinterpret_cast<object *>(g), s_unbinding, x);
    g->obj = nullptr;
    free_if_unused(g);
}

// x supplies only the class half of the key; it need not be the object bound there.
void globalsymbol_notify(object *x, const char *name, symbol *msg, void *data)
{
    if (!x || !usable(name))
        return;
    symbol *classname = object_classname(x);
    if (!classname)
        return;
    globalsymbol *g = lookup(pair_key(name, classname->name));
    if (g)
        object_notify(reinterpret_cast<object *>(g), msg, data);
}

} // extern "C"
