// The object lifecycle: allocation, creation by name, the free path, own
// attributes and methods, and the value-of protocol.
#include "kernel/object.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "data/classdict.h"
#include "data/hashtab.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/eventcontext.h"
#include "kernel/hooks.h"
#include "kernel/legacy.h"
#include "kernel/methodobject.h"
#include "kernel/obex.h"
#include "kernel/object_internal.h"
#include "kernel/obex_block.h"
#include "kernel/post.h"
#include "kernel/prefetch.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/scheduler.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"
#include "kernel/systhread.h"
#include "kernel/weakref.h"

#if defined(__SANITIZE_ADDRESS__)
#define KIV_OBJECT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_OBJECT_ASAN 1
#endif
#endif

#ifdef KIV_OBJECT_ASAN
#include <sanitizer/asan_interface.h>
#endif

extern "C" {
thread_local long g_jnewobj_fresh_poundb = 0;
}

namespace {

std::atomic<bool> s_started{false};
std::atomic<int32_t> s_freeing{0};
thread_local kivclass *t_inheritance = nullptr;

// The record bytes a general free loads ahead: a box's or a cord's record
// (288 bytes), whose free methods read fields across it. Lines of 64 bytes,
// as on every target built for.
constexpr long kFreePrefetchBytes = 320;
constexpr long kCacheLine = 64;

// Header words of tiny objects and of all others.
constexpr long kTinyHeaderBytes = offsetof(object, inlets);
constexpr long kHeaderBytes = sizeof(object);

inline long header_bytes(const kivclass *c)
{
    return c->tiny ? kTinyHeaderBytes : kHeaderBytes;
}

bool is_ancestor(const kivclass *base, const kivclass *derived)
{
    for (const kivclass *c = derived ? derived->superclass : nullptr; c; c = c->superclass) {
        if (c == base)
            return true;
    }
    return false;
}

// The object bound to a symbol, when it is a live object.
object *bound_object(symbol *s)
{
    auto *thing = static_cast<object *>(s->thing);
    return thing && thing->magic == OB_MAGIC ? thing : nullptr;
}

mobex *object_block(object *x)
{
    return obex_mobex(object_obex_get(x));
}

// Flags are set from other threads (attaching clients, making clocks) by
// atomic operations; they are read the same way.
int64_t block_flags(mobex *b)
{
    return std::atomic_ref<int64_t>(b->flags).load(std::memory_order_acquire);
}

bool isnewex(object *x)
{
    kivclass *c = kiv::class_of(x);
    return c && c->name == kiv::syms().newobj;
}

// The outlets and inlets unlink themselves when freed; a record that does
// not is dropped from the list rather than freed again and again.
template <typename Port>
void free_ports(Port *&head)
{
    while (Port *p = head) {
        freeobject(p);
        if (head == p)
            head = nullptr;
    }
}

// Classes whose instances may take the short free path (plain data records).
// The data layer's container and entry classes: a few, fixed at start-up.
constexpr int kFastFreeClassesMax = 16;
std::atomic<kivclass *> s_fastfree[kFastFreeClassesMax];
std::atomic<int> s_fastfree_count{0};

bool fastfree_listed(const kivclass *c)
{
    int n = s_fastfree_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        if (s_fastfree[i].load(std::memory_order_relaxed) == c)
            return true;
    }
    return false;
}

// The objects whose free is under way on this thread, innermost last: a free
// asked for again from inside (a free method reaching back) must do
// nothing. Frees of trees are queued flat by the data layer, so the nesting
// stays shallow; past the bound the general path (which keeps its own
// mark) is taken.
constexpr int kFreeingDepthMax = 32;
thread_local const void *t_freeing[kFreeingDepthMax];
thread_local int t_freeing_depth = 0;

bool freeing_here(const void *x)
{
    for (int i = t_freeing_depth - 1; i >= 0; --i) {
        if (t_freeing[i] == x)
            return true;
    }
    return false;
}

// Pushes x for the lifetime of the guard; pushes nothing when full.
class FreeingHere {
public:
    explicit FreeingHere(const void *x) : pushed_(t_freeing_depth < kFreeingDepthMax)
    {
        if (pushed_)
            t_freeing[t_freeing_depth++] = x;
    }
    ~FreeingHere()
    {
        if (pushed_)
            t_freeing_depth--;
    }
    FreeingHere(const FreeingHere &) = delete;
    FreeingHere &operator=(const FreeingHere &) = delete;
    bool pushed() const { return pushed_; }

private:
    bool pushed_;
};

// The last steps of every free before the memory goes: the object is
// marked dead and no longer the event's object or the newest one. The
// newest-object slot must not outlive its object: memory is reused, and
// the next object made at this address would pass for the newest before
// it is. Only the main thread writes the slot.
void forget_object(object *x)
{
    x->magic = 0;
    if (eventcontext *ec = eventcontext_get(); ec && ec->ec_object == x)
        ec->ec_object = nullptr;
    if (systhread_ismainthread() && g_kiv_newest == x)
        g_kiv_newest = nullptr;
}

void run_free_methods(object *x, kivclass *c);

// The short free path: taken only when the general one would do nothing
// but run the free methods and release the memory (no extension store, so
// no registration, clients, clocks, queued work through the store or
// console purge; no ports; no weak reference). True when x was
// freed (or its free is already under way on this thread).
bool fast_free(object *x)
{
    if (freeing_here(x))
        return true;
    if (!kiv::object_header_alive(x))
        return false;
    kivclass *c = kiv::class_of(x);
    if (!c || c->tiny || c->obexoffset > 0 || x->inlets || x->outlets || !fastfree_listed(c) ||
        (c->flags & (CLASS_FLAG_BOX | CLASS_FLAG_PARAMETER)) || kiv::weakref_maybe(x))
        return false;
    FreeingHere mark(x);
    if (!mark.pushed())
        return false;
    s_freeing.fetch_add(1);
    run_free_methods(x, c);
    if (sched_qelemowner_unmarked(x))
        sched_purgeqelems(x);
    s_freeing.fetch_sub(1);
    object *sched = scheduler_getglobal(nullptr);
    if (sched && scheduler_owner_get(sched) == x)
        freeobject(sched);
    forget_object(x);
    sysmem_freeptr(x);
    return true;
}

// Free methods, the class's first and then up the superclass chain; a
// function inherited from a base is called once.
void run_free_methods(object *x, kivclass *c)
{
    constexpr int kChainCalledMax = 64;
    method called[kChainCalledMax];
    int ncalled = 0;
    for (kivclass *k2 = c; k2; k2 = k2->superclass) {
        method f = k2->free_method;
        if (!f || std::find(called, called + ncalled, f) != called + ncalled)
            continue;
        f(x);
        if (ncalled < kChainCalledMax)
            called[ncalled++] = f;
    }
}

} // namespace

namespace kiv {

void object_fastfree_class(kivclass *c)
{
    if (!c || fastfree_listed(c))
        return;
    static std::mutex adding;
    std::lock_guard lock(adding);
    int n = s_fastfree_count.load(std::memory_order_relaxed);
    if (fastfree_listed(c) || n >= kFastFreeClassesMax)
        return;
    s_fastfree[n].store(c, std::memory_order_relaxed);
    s_fastfree_count.store(n + 1, std::memory_order_release);
}

bool object_header_alive(const void *x)
{
    if (!x)
        return false;
#ifdef KIV_OBJECT_ASAN
    if (__asan_region_is_poisoned(const_cast<void *>(x), sizeof(object::messlist) + sizeof(object::magic)))
        return false;
#endif
    return static_cast<const object *>(x)->magic == OB_MAGIC;
}

bool kernel_started()
{
    return s_started.load(std::memory_order_acquire);
}

void kernel_set_started()
{
    s_started.store(true, std::memory_order_release);
}

} // namespace kiv

using namespace kiv;

extern "C" {

kiv_err obex_kernel_init(void)
{
    if (kernel_started())
        return KIV_ERR_NONE;
    kernel_set_started();
    if (class_init() != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    method_object_initclass();
    obex_container_init();
    maker_init();
    return KIV_ERR_NONE;
}

object *object_alloc(kivclass *c)
{
    if (!c)
        return nullptr;
    bool inherited = false;
    if (kivclass *wanted = t_inheritance; wanted && is_ancestor(c, wanted)) {
        t_inheritance = nullptr;
        c = wanted;
        inherited = true;
    }
    long size = std::max<long>(static_cast<long>(c->size), header_bytes(c));
    // An object keeping its store at an offset (a box, say) has the store's
    // block in the same allocation, right after its record: one allocation
    // and one free fewer per object, and the record and the block it is
    // read with are neighbours in memory.
    // A class whose instances make their store on demand gets no block.
    const long inside = c->obexoffset > 0 && !obex_on_demand(c) ? obex_inside_offset(size) : 0;
    if (inside)
        size = inside + kObexBlockBytes;
    auto *x = static_cast<object *>(kiv::record_new(size));
    if (!x)
        return nullptr;
    x->messlist = c->messages + 1;
    x->magic = OB_MAGIC;
    if (!c->tiny) {
        x->inlets = nullptr;
        x->outlets = nullptr;
    }
    if (inherited || !(c->flags & CLASS_FLAG_NOZERO))
        object_zero_do(x);
    if (!kernel_started()) {
        cpost("trying to do this too early");
        return x;
    }
    if (c->obexoffset > 0) {
        object_obex_set(x, nullptr);   // unzeroed instances hold junk there
        if (inside) {
            auto *block = reinterpret_cast<mobex *>(reinterpret_cast<char *>(x) + inside);
            if (_hashtab *store = obex_store_new(block))
                object_obex_set(x, store);
        }
    } else if (c->tiny) {
        return x;
    }
    if (c->flags & CLASS_FLAG_BOX) {
        const auto &k = syms();
        if (object *patcher = bound_object(k.poundP))
            object_obex_store(x, k.poundP, patcher);
        if (g_jnewobj_fresh_poundb && !(c->flags & CLASS_FLAG_UI)) {
            if (object *box = bound_object(k.poundB))
                object_obex_store(x, k.poundB, box);
        }
        g_jnewobj_fresh_poundb = 0;
    }
    if (c->flags & CLASS_FLAG_PARAMETER)
        g_kiv_hooks.object_parameter_alloc(x);
    return x;
}

void object_zero_do(object *x)
{
    kivclass *c = class_of(x);
    if (!c)
        return;
    long header = header_bytes(c);
    if (c->size > header)
        std::memset(reinterpret_cast<char *>(x) + header, 0, c->size - header);
}

void object_zero(object *)
{
}

void *object_new_imp(symbol *name_space, symbol *classname, void *a1, void *a2, void *a3, void *a4,
                     void *a5, void *a6, void *a7, void *a8)
{
    kivclass *c = class_findbyname(name_space, classname);
    if (!c || !c->constructor.fn)
        return nullptr;
    using ctor8 = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *);
    return fn_cast<ctor8>(c->constructor.fn)(a1, a2, a3, a4, a5, a6, a7, a8);
}

// As object_method: the arguments are read as 8 pointer-size words.
__attribute__((no_sanitize_address)) void *object_new(symbol *name_space, symbol *classname, ...)
{
    va_list ap;
    va_start(ap, classname);
    void *a[8];
    for (auto &p : a)
        p = va_arg(ap, void *);
    va_end(ap);
    return object_new_imp(name_space, classname, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

void *object_new_typed(symbol *name_space, symbol *classname, long ac, atom *av)
{
    return object_new_typed_flags(name_space, classname, ac, av, 0);
}

void *object_new_typed_flags(symbol *name_space, symbol *classname, long ac, atom *av, long flags)
{
    kivclass *c = class_findbyname(name_space, classname);
    if (!c || !c->constructor.fn || !g_kiv_qnewobj)
        return nullptr;
    const auto &k = syms();
    messlist *m = &c->constructor;
    if (m->codes[0] == A_CANT) {
        if (messlist *wrapper = class_typedwrapper_get(c, k.new_))
            m = wrapper;
    }
    if (!(c->flags & CLASS_FLAG_NEWDICTIONARY))
        return typedmess_fun(g_kiv_qnewobj, m, classname, static_cast<short>(ac), av);

    char made = 0;
    object *d = object_dictionary_fromnewargs(bound_object(k.poundP), c, ac, av, flags, &made);
    if (!d)
        return nullptr;
    atom a;
    atom_setobj(&a, d);
    void *previous = k.poundD->thing;
    bool ui = c->flags & CLASS_FLAG_UI;
    // Whether the dictionary is still there to free is known from a weak
    // reference taken now, not by reading its header after a constructor
    // that may have freed it.
    weakref *mine = made ? weakref_new(d) : nullptr;
    if (made && !mine) {
        freeobject(d);
        return nullptr;
    }
    if (ui)
        k.poundD->thing = d;
    void *x = typedmess_fun(g_kiv_qnewobj, m, classname, 1, &a);
    if (ui)
        k.poundD->thing = previous;
    if (object *left = weakref_get(mine))
        freeobject(left);
    weakref_free(mine);
    return x;
}

object *object_dictionaryarg(long ac, atom *av)
{
    if (ac > 0 && av && atomisdictionary(av))
        return static_cast<object *>(av[0].value.obj);
    return nullptr;
}

kiv_err object_free(void *vx)
{
    auto *x = static_cast<object *>(vx);
    if (!x || !x->messlist)
        return KIV_ERR_INVALID_PTR;
    freeobject(x);
    return KIV_ERR_NONE;
}

namespace {

// Enters the timer lock of sched, x's scheduler, when x is of a box class;
// the lock entered, or null.
kiv_critical box_lock_enter(const object *x, object *sched)
{
    const kivclass *c = class_of(x);
    if (!c || !(c->flags & CLASS_FLAG_BOX))
        return nullptr;
    kiv_critical region = scheduler_get_timer_critical(sched);
    critical_enter(region);
    return region;
}

} // namespace

kiv_critical freeobject_lock_enter(object *x)
{
    return box_lock_enter(x, scheduler_fromobject(x));
}

void freeobject(void *vx)
{
    auto *x = static_cast<object *>(vx);
    if (x && fast_free(x))
        return;
    // The free methods read the record past its header, and the extension
    // store (a block of its own) is read first below and freed last: in a
    // large patcher each is a miss of its own, so they all start loading
    // before the marks are taken.
    _hashtab *store = nullptr;
    if (object_header_alive(x)) {
        const kivclass *c = class_of(x);
        const long size = c ? std::min<long>(static_cast<long>(c->size), kFreePrefetchBytes) : 0;
        const auto *rec = reinterpret_cast<const char *>(x);
        for (long at = kCacheLine; at < size; at += kCacheLine)
            kiv::prefetch(rec + at);
        store = object_obex_get(x);
        kiv::obex_store_prefetch_record(store);
    }
    // A free asked for while the same object is being freed (from its own
    // "willfree", say) does nothing more. The mark is kept beside the
    // object, so asking reads none of the memory the first free releases.
    if (x && object_freeing_marked(x))
        return;
    if (!object_header_alive(x)) {
        post("freeobject: %lx: bad object", reinterpret_cast<unsigned long>(x));
        return;
    }
    // The store's record is wanted now (the release reads its block): what
    // it points to, read again only at the end of the free, starts loading
    // with it instead of one block after another there.
    kiv::obex_store_prefetch_parts(store);
    if (!object_release_canfree(x))
        return;
    freeobject_released(x);
}

} // extern "C"

namespace kiv {

void freeobject_released(object *x)
{
    if (!object_freeing_mark(x))
        return;
    const auto &k = syms();
    kivclass *c = class_of(x);
    mobex *block = object_block(x);
    if (block && (block_flags(block) & OBEX_FLAG_PURGE_CONSOLE))
        g_kiv_hooks.object_consolepurge(x);

    // "willfree" is skipped only when the registry will refuse the free
    // below: the object then stays alive and must not hear it.
    if (object_registry_refcount(x) < 2)
        object_notify(x, k.willfree, nullptr);

    bool box = c && (c->flags & CLASS_FLAG_BOX);
    // The scheduler is found once, for the lock and for the clocks below.
    object *sched = scheduler_fromobject(x);
    kiv_critical region = box_lock_enter(x, sched);
    s_freeing.fetch_add(1);
    if (object_unregister(x) == KIV_ERR_GENERIC) {
        s_freeing.fetch_sub(1);
        if (box)
            critical_exit(region);
        object_freeing_unmark(x);
        return;
    }

    {
        FreeingHere here(x);
        run_free_methods(x, c);
    }

    block = object_block(x);
    if (block) {
        if (block_flags(block) & OBEX_FLAG_PURGE_CLOCKS) {
            scheduler_purgeclocks(sched, x);
            object *global = scheduler_getglobal(nullptr);
            if (global != sched)
                scheduler_purgeclocks(global, x);
        }
    }
    // Queued work is owned through the store's mark, or, for an object that
    // could not carry it, through the queue's own list of such owners.
    bool unmarked = sched_qelemowner_unmarked(x) != 0;
    if (unmarked || (block && (block_flags(block) & OBEX_FLAG_PURGE_QELEMS)))
        sched_purgeqelems(x);
    bool tiny = c && c->tiny;
    if (!tiny)
        object_obex_free_internal(x);
    s_freeing.fetch_sub(1);
    if (box)
        critical_exit(region);

    if (sched && scheduler_owner_get(sched) == x)
        freeobject(sched);
    if (!tiny) {
        free_ports(x->outlets);
        free_ports(x->inlets);
    }
    forget_object(x);
    object_freeing_finish(x);
    sysmem_freeptr(x);
}

} // namespace kiv

extern "C" {

long within_freeobject(void)
{
    return s_freeing.load();
}

object *object_clone(object *x)
{
    return static_cast<object *>(object_method(x, syms().object_clone));
}

kivclass *object_class(void *x)
{
    return class_of(static_cast<object *>(x));
}

symbol *object_classname(void *x)
{
    kivclass *c = object_class(x);
    return c && c->name ? c->name : syms().empty;
}

long object_classname_compare(void *x, symbol *name)
{
    return name && object_classname(x) == name;
}

kiv_err object_getvalueof(void *x, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    return reinterpret_cast<kiv_err>(object_method(x, syms().getvalueof, ac, av));
}

kiv_err object_setvalueof(void *x, long ac, atom *av)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    auto r = reinterpret_cast<kiv_err>(
        object_method(x, syms().setvalueof, reinterpret_cast<void *>(static_cast<intptr_t>(ac)), av));
    object_notify(static_cast<object *>(x), syms().setvalueof, nullptr);
    return r;
}

kiv_err object_getvalueof_ext(void *x, long *ac, atom **av, void *extra)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    const auto &k = syms();
    if (zgetfn(static_cast<object *>(x), k.getvalueof_ext))
        return reinterpret_cast<kiv_err>(object_method(x, k.getvalueof_ext, ac, av, extra));
    return reinterpret_cast<kiv_err>(object_method(x, k.getvalueof, ac, av, nullptr));
}

kiv_err object_setvalueof_ext(void *x, long ac, atom *av, void *extra)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    const auto &k = syms();
    void *n = reinterpret_cast<void *>(static_cast<intptr_t>(ac));
    kiv_err r;
    if (zgetfn(static_cast<object *>(x), k.setvalueof_ext))
        r = reinterpret_cast<kiv_err>(object_method(x, k.setvalueof_ext, n, av, extra));
    else
        r = reinterpret_cast<kiv_err>(object_method(x, k.setvalueof, n, av, nullptr));
    object_notify(static_cast<object *>(x), k.setvalueof, nullptr);
    return r;
}

kiv_err object_getvalueof_default(void *x, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_INVALID_PTR;
    if (*ac == 0 || !*av) {
        *av = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*av)
            return KIV_ERR_OUT_OF_MEM;
    }
    *ac = 1;
    // "object (" + the class name + ")", at most 254 characters.
    constexpr size_t kTextBytes = 255;
    char text[kTextBytes];
    std::snprintf(text, sizeof text, "object (%s)", object_classname(x)->name);
    atom_setsym(*av, gensym(text));
    return KIV_ERR_NONE;
}

kiv_err object_attr_getvalueof(void *vx, symbol *name, long *ac, atom **av)
{
    auto *x = static_cast<object *>(vx);
    if (!x)
        return KIV_ERR_GENERIC;
    object *attr = object_attr_get(x, name);
    if (!attr && isnewex(x)) {
        object *held = g_kiv_hooks.jbox_get_object(x);
        if (held && held != x) {
            x = held;
            attr = object_attr_get(x, name);
        }
    }
    if (!attr)
        return KIV_ERR_GENERIC;
    auto getter = as_method(object_method(attr, syms().getmethod, syms().get));
    if (!getter)
        return KIV_ERR_GENERIC;
    using getfn4 = kiv_err (*)(void *, object *, long *, atom **);
    return fn_cast<getfn4>(getter)(object_attr_gettarget(x, name), attr, ac, av);
}

kiv_err object_addattr(void *vx, object *attr)
{
    auto *x = static_cast<object *>(vx);
    if (!x || !attr)
        return KIV_ERR_INVALID_PTR;
    const auto &k = syms();
    auto *name = kiv::attribute_name(attr);
    if (!name)
        return KIV_ERR_INVALID_PTR;
    object *tab = nullptr;
    object_obex_lookup(x, k.attributes, &tab);
    if (!tab) {
        _hashtab *made = hashtab_new(OBEX_STORE_SLOTS);
        if (!made)
            return KIV_ERR_GENERIC;
        if (object_obex_store(x, k.attributes, reinterpret_cast<object *>(made)) != KIV_ERR_NONE) {
            freeobject(made);
            return KIV_ERR_GENERIC;
        }
        tab = reinterpret_cast<object *>(made);
    }
    hashtab_store(reinterpret_cast<_hashtab *>(tab), name, attr);
    object_notify(x, k.attr_added, attr);
    return KIV_ERR_NONE;
}

namespace {

kiv_err remove_own(void *vx, symbol *extkey, symbol *name, bool notify, bool release)
{
    auto *x = static_cast<object *>(vx);
    if (!x || !name)
        return KIV_ERR_INVALID_PTR;
    // Without a store the lookup finds no table, unless the object put off
    // an attribute without one: that is made first, as with a store.
    object *tab = nullptr;
    if (object_obex_lookup(x, extkey, &tab) != 0 || !tab)
        return KIV_ERR_GENERIC;
    auto *t = reinterpret_cast<_hashtab *>(tab);
    void *value = nullptr;
    if (hashtab_lookup(t, name, &value) != 0)
        return KIV_ERR_NONE;
    if (notify)
        object_notify(x, syms().attr_deleted, value);
    if (release)
        hashtab_delete(t, name);
    else
        hashtab_chuckkey(t, name);
    if (extkey == syms().methods)
        method_tables_changed();
    return KIV_ERR_NONE;
}

} // namespace

kiv_err object_deleteattr(void *x, symbol *name)
{
    return remove_own(x, syms().attributes, name, true, true);
}

kiv_err object_chuckattr(void *x, symbol *name)
{
    return remove_own(x, syms().attributes, name, false, false);
}

kiv_err object_addmethod(void *vx, method m, const char *name, ...)
{
    auto *x = static_cast<object *>(vx);
    kivclass *c = object_class(x);
    if (!x || !c)
        return KIV_ERR_INVALID_PTR;
    c->flags |= CLASS_FLAG_OBJECT_METHOD;
    messlist entry = {gensym(name ? name : ""), m, {0}};
    va_list ap;
    va_start(ap, name);
    read_codes(entry.codes, va_arg(ap, int), ap, CLASS_CODES_MAX);
    va_end(ap);
    method_object *mo = method_object_new_messlist(&entry);
    if (!mo)
        return KIV_ERR_NONE;
    const auto &k = syms();
    object *sticky = nullptr;
    object_obex_lookup(x, k.sticky_method, &sticky);
    object_attrhash_apply(reinterpret_cast<object *>(mo), reinterpret_cast<_hashtab *>(sticky));
    if (object_sticky(x, k.methods, entry.name, reinterpret_cast<object *>(mo)) != KIV_ERR_NONE)
        freeobject(mo);
    // The class now looks up per-object methods first, for every object.
    method_tables_changed();
    return KIV_ERR_NONE;
}

kiv_err object_deletemethod(void *x, symbol *s)
{
    return remove_own(x, syms().methods, s, false, true);
}

kiv_err object_chuckmethod(void *x, symbol *s)
{
    return remove_own(x, syms().methods, s, false, false);
}

kiv_err object_sticky(void *vx, symbol *extkey, symbol *key, object *value)
{
    auto *x = static_cast<object *>(vx);
    if (!x || !extkey || !key || !value)
        return KIV_ERR_INVALID_PTR;
    object *tab = nullptr;
    object_obex_lookup(x, extkey, &tab);
    if (!tab) {
        _hashtab *made = hashtab_new(0);
        if (!made)
            return KIV_ERR_GENERIC;
        if (object_obex_store(x, extkey, reinterpret_cast<object *>(made)) != KIV_ERR_NONE) {
            freeobject(made);
            return KIV_ERR_GENERIC;
        }
        tab = reinterpret_cast<object *>(made);
    }
    hashtab_store(reinterpret_cast<_hashtab *>(tab), key, value);
    if (extkey == syms().methods)
        method_tables_changed();
    return KIV_ERR_NONE;
}

kivclass *class_inheritance_stack_get(void)
{
    return t_inheritance;
}

void class_inheritance_stack_set(kivclass *c)
{
    t_inheritance = c;
}

} // extern "C"
