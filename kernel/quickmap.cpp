// Quick maps: two hash tables giving each key of a pair for the other.
#include "kernel/quickmap.h"

#include <atomic>

#include "data/hashtab.h"
#include "kernel/class.h"
#include "kernel/direct_methods.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/symbol.h"

using kiv::as_method;

namespace {

// Null until quickmap_initclass has finished; quickmap_new allocates from whatever class is stored
// here.
std::atomic<kivclass *> s_quickmap_class{nullptr};

// The hash tables take symbol pointers as keys, so any pointer is passed off as one; this file
// never reads through the result.
symbol *key_of(void *p)
{
    return static_cast<symbol *>(p);
}

_hashtab *plain_table()
{
    _hashtab *tab = hashtab_new(0);
    if (tab)
        hashtab_flags(tab, HASHTAB_FLAG_DATA); // the keys belong to the caller
    return tab;
}

} // namespace

extern "C" {

kiv_err quickmap_initclass(void)
{
    if (s_quickmap_class.load())
        return KIV_ERR_NONE;
    kivclass *c = class_new("quickmap", as_method(quickmap_new), as_method(quickmap_free),
                            static_cast<long>(sizeof(_quickmap)), nullptr, A_CANT, 0);
    if (!c)
        return KIV_ERR_GENERIC;
    static const kiv::direct_method messages[] = {
        {"add", as_method(quickmap_add)},
        {"drop", as_method(quickmap_drop)},
        {"lookup_key1", as_method(quickmap_lookup_key1)},
        {"lookup_key2", as_method(quickmap_lookup_key2)},
        {"readonly", as_method(quickmap_readonly)},
    };
    kiv::class_adddirectmethods(c, messages);
    class_register(gensym("nobox"), c);
    // Stored last, so a thread that finds the pointer set also finds the class with its messages
    // added and registered.
    s_quickmap_class.store(c);
    return KIV_ERR_NONE;
}

_quickmap *quickmap_new(void)
{
    quickmap_initclass();
    auto *x = reinterpret_cast<_quickmap *>(object_alloc(s_quickmap_class.load()));
    if (!x)
        return nullptr;
    x->forward = plain_table();
    x->backward = plain_table();
    // Both fields are assigned before either is tested, so when one table fails the free method
    // finds a table or null in each.
    if (!x->forward || !x->backward) {
        freeobject(x);
        return nullptr;
    }
    return x;
}

void quickmap_free(_quickmap *x)
{
    if (!x)
        return;
    if (x->forward)
        object_free(x->forward);
    if (x->backward)
        object_free(x->backward);
    // Cleared so that a second call finds no table to free again.
    x->forward = x->backward = nullptr;
}

// After add(A, B), forward holds A -> B and backward holds B -> A.
void quickmap_add(_quickmap *x, void *p1, void *p2)
{
    if (!x)
        return;
    hashtab_store(x->forward, key_of(p1), p2);
    hashtab_store(x->backward, key_of(p2), p1);
}

// The removals are independent and the pairing is not checked, so pass both keys of one pair.
void quickmap_drop(_quickmap *x, void *p1, void *p2)
{
    if (!x)
        return;
    hashtab_chuckkey(x->forward, key_of(p1));
    hashtab_chuckkey(x->backward, key_of(p2));
}

kiv_err quickmap_lookup_key1(_quickmap *x, void *p1, void **out)
{
    if (out)
        *out = nullptr;
    if (!x)
        return KIV_ERR_GENERIC;
    return hashtab_lookup(x->forward, key_of(p1), out);
}

kiv_err quickmap_lookup_key2(_quickmap *x, void *p2, void **out)
{
    if (out)
        *out = nullptr;
    if (!x)
        return KIV_ERR_GENERIC;
    return hashtab_lookup(x->backward, key_of(p2), out);
}

// The tables switch one after the other, with no lock spanning both.
void quickmap_readonly(_quickmap *x, long readonly)
{
    if (!x)
        return;
    hashtab_readonly(x->forward, readonly);
    hashtab_readonly(x->backward, readonly);
}

} // extern "C"
