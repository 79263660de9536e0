// The registry: names to objects, clients attached to them, notification,
// reference counts and unique names.
#include "kernel/registry.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/hashtab.h"
#include "data/linklist.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem_internal.h"
#include "kernel/systhread.h"
#include "kernel/utils.h"

using namespace kiv;

namespace {

// The single-symbol prefix; names that begin with it cannot be registered.
constexpr char kSinglePrefix[] = "obj:";
constexpr size_t kSinglePrefixLen = sizeof kSinglePrefix - 1;

// Unique names: "u", three random digits, six counter digits.
constexpr size_t kUniqueDigits = 9;

struct RegistrySymbols {
    symbol *subscribe_attach, *subscribe_detach, *newcopy, *dictionary;
};

const RegistrySymbols &rsyms()
{
    static const RegistrySymbols s = {gensym("subscribe_attach"), gensym("subscribe_detach"),
                                      gensym("newcopy"), gensym("dictionary")};
    return s;
}

kivclass *s_reg_object_class = nullptr;
kivclass *s_pmap_class = nullptr;
kivclass *s_subscription_class = nullptr;
kivclass *s_subscriber_class = nullptr;
kivclass *s_reference_class = nullptr;

// namespace -> name table, and object -> reg_object_pmap. Made at start-up
// and never freed.
_hashtab *s_namespaces = nullptr;
_hashtab *s_pointer_index = nullptr;
// namespace -> (name -> reg_object_subscription_entry); made on first use.
_hashtab *s_subscriptions = nullptr;
// Guards making a table that may be missing (lookups make name tables and
// take no other lock).
std::mutex s_tables_mutex;

std::atomic<long> s_unique_counter{0};

// Released unique names: the keys of a dictionary, in release order, under
// the pool's own mutex. Made on first use and kept for the process.
constexpr long kUniquePoolSlots = 497;

struct UniquePool {
    std::mutex mutex;
    _dictionary *names = nullptr;
};
std::atomic<UniquePool *> s_pool{nullptr};

UniquePool *unique_pool_make()
{
    static UniquePool pool;
    s_pool.store(&pool, std::memory_order_release);
    return &pool;
}

// The global timer critical region, for one scope.
struct GlobalRegion {
    GlobalRegion() { critical_enter(nullptr); }
    ~GlobalRegion() { critical_exit(nullptr); }
    GlobalRegion(const GlobalRegion &) = delete;
    GlobalRegion &operator=(const GlobalRegion &) = delete;
};

inline symbol *key_of(const void *p)
{
    return static_cast<symbol *>(const_cast<void *>(p));
}

inline mobex *block_of(object *x)
{
    return obex_mobex(object_obex_get(x));
}

// Flags are also changed outside the registry (purge flags, on the threads
// that make clocks): bits are set and cleared atomically so none is lost.
inline void flag_set(mobex *b, int64_t bit, bool on)
{
    std::atomic_ref<int64_t> flags(b->flags);
    if (on)
        flags.fetch_or(bit);
    else
        flags.fetch_and(~bit);
}

inline int64_t flags_of(mobex *b)
{
    return std::atomic_ref<int64_t>(b->flags).load(std::memory_order_acquire);
}

inline int32_t refcount_add(mobex *b, int32_t n)
{
    return std::atomic_ref<int32_t>(b->refcount).fetch_add(n, std::memory_order_seq_cst) + n;
}

bool begins_with_single_prefix(const symbol *s)
{
    return s && std::strncmp(s->name, kSinglePrefix, kSinglePrefixLen) == 0;
}

bool is_empty(const symbol *s)
{
    return !s || !s->name[0];
}

long namespace_slots(symbol *ns)
{
    const auto &k = syms();
    if (ns == k.box || ns == k.nobox)
        return REG_NAMESPACE_SLOTS_LARGE;
    if (ns == k.vortil || ns == rsyms().dictionary)
        return REG_NAMESPACE_SLOTS_MEDIUM;
    return REG_NAMESPACE_SLOTS_SMALL;
}

// The table stored under key in parent, made with slots (and flags) when
// missing. Null when it cannot be made.
_hashtab *table_fromkey(_hashtab *parent, symbol *key, long slots, long flags)
{
    void *found = nullptr;
    if (hashtab_lookup(parent, key, &found) == 0 && found)
        return static_cast<_hashtab *>(found);
    std::lock_guard lock(s_tables_mutex);
    if (hashtab_lookup(parent, key, &found) == 0 && found)
        return static_cast<_hashtab *>(found);
    _hashtab *t = hashtab_new(slots);
    if (!t)
        return nullptr;
    if (flags)
        hashtab_flags(t, flags);
    hashtab_store(parent, key, t);
    return t;
}

// The entry under name in an existing name table, without single-symbol
// handling.
reg_object *entry_lookup(_hashtab *names, symbol *name)
{
    void *found = nullptr;
    if (!names || !name || hashtab_lookup(names, name, &found) != 0)
        return nullptr;
    return static_cast<reg_object *>(found);
}

// The entry of the object's own registration, from its registration data.
reg_object *own_entry(object *x, mobex *b)
{
    if (!b || !(flags_of(b) & OBEX_FLAG_REGISTERED) || !b->reg_namespace || !b->reg_name)
        return nullptr;
    reg_object *r = entry_lookup(reg_object_namespace_lookup(b->reg_namespace), b->reg_name);
    return r && r->object == x ? r : nullptr;
}

void call_notify(object *receiver, symbol *name, symbol *msg, object *sender, void *data)
{
    if (method m = object_obex_notify_get(receiver))
        fn_cast<notify_method>(m)(receiver, name, msg, sender, data);
}

// ---- the servers a client is attached to ----

void servers_add(object *client, object *server)
{
    mobex *b = obex_mobex(object_obex_enforce(client));
    if (!b)
        return;
    if (b->servercount == 0) {
        b->server = server;
        b->servercount = 1;
        return;
    }
    if (b->servercount == 1) {
        _linklist *list = linklist_new();
        if (!list)
            return;
        linklist_flags(list, LINKLIST_FLAG_NOFREE);
        linklist_append(list, b->server);
        linklist_append(list, server);
        b->server = list;
        b->servercount = 2;
        return;
    }
    linklist_append(static_cast<_linklist *>(b->server), server);
    b->servercount++;
}

void servers_remove(object *client, object *server)
{
    mobex *b = block_of(client);
    if (!b || b->servercount <= 0)
        return;
    if (b->servercount == 1) {
        if (b->server == server) {
            b->server = nullptr;
            b->servercount = 0;
        }
        return;
    }
    auto *list = static_cast<_linklist *>(b->server);
    if (linklist_chuckobject(list, server) != 0)
        return;
    if (--b->servercount == 1) {
        void *rest = linklist_getindex(list, 0);
        linklist_chuck(list);
        b->server = rest;
    }
}

// A walk's step reads an entry's value whole: another thread may replace
// or clear it meanwhile.
void *entry_value(_hashtab_entry *e)
{
    return e ? std::atomic_ref<void *>(e->value).load(std::memory_order_acquire) : nullptr;
}

long collect_value(void *item, void *arg)
{
    if (void *v = entry_value(static_cast<_hashtab_entry *>(item)))
        static_cast<std::vector<object *> *>(arg)->push_back(static_cast<object *>(v));
    return 0;
}

std::vector<object *> table_values(_hashtab *t)
{
    std::vector<object *> out;
    if (t)
        hashtab_funall(t, collect_value, &out);
    return out;
}

// ---- unique-name pool ----

void unique_release(symbol *name)
{
    if (!symbol_is_unique(name))
        return;
    UniquePool *pool = s_pool.load(std::memory_order_acquire);
    if (!pool)
        pool = unique_pool_make();
    std::lock_guard lock(pool->mutex);
    if (!pool->names)
        pool->names = dictionary_new_hashsize(kUniquePoolSlots);
    if (dictionary_hasentry(pool->names, name)) {
        if (g_kiv_debug)
            post("object_unregister: unique sym %s is already in the unique pool", name->name);
        return;
    }
    if (g_kiv_debug)
        post("object_unregister: slating unique sym %s for reuse", name->name);
    dictionary_appendsym(pool->names, name, name);
}

// ---- classes ----

void reg_object_free(reg_object *x)
{
    GlobalRegion region;
    if (x->clients) {
        freeobject(x->clients);   // flagged not to free the clients
        x->clients = nullptr;
    }
}

void subscription_entry_free(reg_object_subscription_entry *x)
{
    if (x->subscribers) {
        freeobject(x->subscribers);
        x->subscribers = nullptr;
    }
}

reg_object *reg_object_new(symbol *name, object *x)
{
    auto *r = reinterpret_cast<reg_object *>(object_alloc(s_reg_object_class));
    if (!r)
        return nullptr;
    r->name = name;
    r->object = x;
    r->refcount = 1;
    r->clients = nullptr;
    if (mobex *b = block_of(x))
        b->regentry = &r->ob;
    else
        error("reg_object_new: no mobex for %s", name->name);
    return r;
}

template <typename T>
T *alloc_record(kivclass *c)
{
    return c ? reinterpret_cast<T *>(object_alloc(c)) : nullptr;
}

kivclass *make_class(const char *name, method mfree, long size)
{
    kivclass *c = class_new(name, nullptr, mfree, size, nullptr, A_CANT, 0);
    if (c)
        class_register(syms().nobox, c);
    return c;
}

// ---- subscriptions ----

_hashtab *subscription_names(symbol *ns, bool make)
{
    if (!s_subscriptions) {
        if (!make)
            return nullptr;
        std::lock_guard lock(s_tables_mutex);
        if (!s_subscriptions)
            s_subscriptions = hashtab_new(0);
        if (!s_subscriptions)
            return nullptr;
    }
    if (!make) {
        void *found = nullptr;
        hashtab_lookup(s_subscriptions, ns, &found);
        return static_cast<_hashtab *>(found);
    }
    return table_fromkey(s_subscriptions, ns, 0, 0);
}

// The subscription entry of the pair, made when asked. Inside the region.
reg_object_subscription_entry *subscription_entry(symbol *ns, symbol *name, bool make)
{
    _hashtab *names = subscription_names(ns, make);
    if (!names)
        return nullptr;
    void *found = nullptr;
    if (hashtab_lookup(names, name, &found) == 0 && found)
        return static_cast<reg_object_subscription_entry *>(found);
    if (!make)
        return nullptr;
    auto *e = alloc_record<reg_object_subscription_entry>(s_subscription_class);
    if (!e)
        return nullptr;
    e->name_space = ns;
    e->name = name;
    e->subscribers = hashtab_new(REG_CLIENT_SLOTS);
    hashtab_store(names, name, e);
    return e;
}

struct Subscriber {
    symbol *ns, *name, *classname;
    object *client;
};

long collect_subscriber(void *item, void *arg)
{
    auto *s = static_cast<reg_object_subscriber *>(entry_value(static_cast<_hashtab_entry *>(item)));
    if (s)
        static_cast<std::vector<Subscriber> *>(arg)->push_back(
            {s->name_space, s->name, s->classname, s->client});
    return 0;
}

// Attaches the subscribers of the pair whose class filter admits the new
// object, then tells its clients.
void attach_subscribers(symbol *ns, symbol *name, object *x)
{
    std::vector<Subscriber> subs;
    {
        GlobalRegion region;
        reg_object_subscription_entry *e = subscription_entry(ns, name, false);
        if (!e)
            return;
        if (e->subscribers)
            hashtab_funall(e->subscribers, collect_subscriber, &subs);
    }
    symbol *cn = object_classname(x);
    for (const Subscriber &s : subs) {
        if (is_empty(s.classname) || s.classname == cn)
            object_attach(s.ns, s.name, s.client);
    }
    object_notify(x, rsyms().subscribe_attach, x);
}

} // namespace

namespace {

// Holds on objects whose class makes their store on demand and that have
// none yet (a hold would otherwise make the store only to count in it). A
// free asked for while such an object is held waits for the last hold to
// go, as the store's count would make it. Holds are scoped and few at a
// time, so a short list under one lock serves; the count keeps every
// other unhold and free from taking the lock.
struct StorelessHold {
    object *x;
    long holds;
    bool freed;   // a free was asked for meanwhile
};
std::mutex s_storeless_mutex;
std::vector<StorelessHold> s_storeless;
std::atomic<size_t> s_storeless_count{0};

StorelessHold *storeless_find(object *x)
{
    for (StorelessHold &h : s_storeless)
        if (h.x == x)
            return &h;
    return nullptr;
}

void storeless_erase(StorelessHold *h)
{
    *h = s_storeless.back();
    s_storeless.pop_back();
    s_storeless_count.store(s_storeless.size(), std::memory_order_release);
}

// Holds x in the list: true when it has no store and its class makes one on
// demand; false when the store's count is the one to raise.
bool storeless_hold(object *x)
{
    if (!obex_on_demand(class_of(x)))
        return false;
    std::lock_guard lock(s_storeless_mutex);
    // Checked under the lock the store's maker takes to adopt holds.
    if (!obex_answers_storeless(x))
        return false;
    if (StorelessHold *h = storeless_find(x)) {
        h->holds++;
    } else {
        s_storeless.push_back({x, 1, false});
        s_storeless_count.store(s_storeless.size(), std::memory_order_release);
    }
    return true;
}

enum class ListedHold { none, kept, free_now };

// Lets go of a hold in the list. free_now: it was the last and a free waits.
ListedHold storeless_unhold(object *x)
{
    if (s_storeless_count.load(std::memory_order_acquire) == 0)
        return ListedHold::none;
    std::lock_guard lock(s_storeless_mutex);
    StorelessHold *h = storeless_find(x);
    if (!h)
        return ListedHold::none;
    if (--h->holds > 0)
        return ListedHold::kept;
    const bool freed = h->freed;
    storeless_erase(h);
    return freed ? ListedHold::free_now : ListedHold::kept;
}

// A free of x while it is held in the list waits: true then.
bool storeless_free_waits(object *x)
{
    if (s_storeless_count.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(s_storeless_mutex);
    StorelessHold *h = storeless_find(x);
    if (!h)
        return false;
    h->freed = true;
    return true;
}

} // namespace

namespace kiv {

kiv_err obex_publish_store(object *x, _hashtab *store)
{
    // Under the list's lock: a hold or a free of x either comes first and
    // is counted here, or comes after and finds the store.
    std::lock_guard lock(s_storeless_mutex);
    StorelessHold *h = storeless_find(x);
    mobex *b = obex_mobex(store);
    // The store's own reference stands for the object; a free already asked
    // for has given it back.
    if (h && b)
        refcount_add(b, static_cast<int32_t>(h->holds - (h->freed ? 1 : 0)));
    const kiv_err err = object_obex_set(x, store);
    if (err == KIV_ERR_NONE && h)
        storeless_erase(h);
    return err;
}

bool object_hold(object *x)
{
    if (!x || x->magic != OB_MAGIC || object_freeing_marked(x))
        return false;
    if (storeless_hold(x))
        return true;
    return object_retain(x) == KIV_ERR_NONE;
}

void object_unhold(object *x)
{
    switch (storeless_unhold(x)) {
    case ListedHold::kept:
        return;
    case ListedHold::free_now:
        freeobject_released(x);
        return;
    case ListedHold::none:
        break;
    }
    mobex *b = block_of(x);
    if (b && refcount_add(b, -1) <= 0)
        freeobject_released(x);
}

} // namespace kiv

extern "C" {

// ---------------------------------------------------------------- start-up

kiv_err reg_object_namespace_init(void)
{
    std::lock_guard lock(s_tables_mutex);
    if (s_namespaces)
        return KIV_ERR_NONE;
    _hashtab *names = hashtab_new(0);
    if (!names) {
        error("couldn't make registered object namespace");
        return KIV_ERR_GENERIC;
    }
    s_pointer_index = hashtab_new(REG_POINTER_INDEX_SLOTS);
    s_namespaces = names;
    return KIV_ERR_NONE;
}

void reg_object_initclass(void)
{
    if (s_reg_object_class)
        return;
    (void)rsyms();
    s_pmap_class = make_class("reg_object_pmap", nullptr, sizeof(reg_object_pmap));
    s_subscription_class = make_class("reg_object_subscription_entry",
                                      as_method(subscription_entry_free),
                                      sizeof(reg_object_subscription_entry));
    s_subscriber_class = make_class("reg_object_subscriber", nullptr, sizeof(reg_object_subscriber));
    kivclass *c = class_new("reg_object", nullptr, as_method(reg_object_free), sizeof(reg_object),
                            nullptr, A_CANT, 0);
    if (!c)
        return;
    if (object *attr = attr_offset_new("refcount", gensym("long"),
                                       ATTR_FLAG_USER_NOT_GETTABLE | ATTR_FLAG_USER_NOT_SETTABLE,
                                       nullptr, nullptr, offsetof(reg_object, refcount)))
        class_addattr(c, attr);
    class_register(syms().nobox, c);
    s_reg_object_class = c;
}

void object_reference_initclass(void)
{
    if (s_reference_class)
        return;
    kivclass *c = class_new("object_reference", as_method(object_reference_new), nullptr,
                            sizeof(object_reference), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(+[](object_reference *x) -> void * { return x->ref; }),
                    "decorator", A_CANT, 0);
    class_addmethod(c, as_method(object_clone_generic), "object_clone", A_CANT, 0);
    class_register(syms().nobox, c);
    s_reference_class = c;
}

object_reference *object_reference_new(object *x)
{
    auto *r = alloc_record<object_reference>(s_reference_class);
    if (r)
        r->ref = x;
    return r;
}

// ---------------------------------------------------------------- namespaces

_hashtab *reg_object_namespace_fromsym(symbol *name_space)
{
    if (is_empty(name_space) || !s_namespaces)
        return nullptr;
    return table_fromkey(s_namespaces, name_space, namespace_slots(name_space), 0);
}

_hashtab *reg_object_namespace_lookup(symbol *name_space)
{
    if (is_empty(name_space) || !s_namespaces)
        return nullptr;
    void *found = nullptr;
    hashtab_lookup(s_namespaces, name_space, &found);
    return static_cast<_hashtab *>(found);
}

kiv_err object_register_getnames(symbol *name_space, long *count, symbol ***names)
{
    if (count)
        *count = 0;
    if (names)
        *names = nullptr;
    _hashtab *t = reg_object_namespace_fromsym(name_space);
    if (!t || !count || !names)
        return KIV_ERR_GENERIC;
    return hashtab_getkeys(t, count, names);
}

// ---------------------------------------------------------------- single symbols

symbol *reg_object_singlesym(symbol *name_space, symbol *name)
{
    if (is_empty(name_space) || !name)
        return nullptr;
    if (!entry_lookup(reg_object_namespace_fromsym(name_space), name))
        return nullptr;
    std::string text = kSinglePrefix;
    text += name_space->name;
    text += ':';
    text += name->name;
    if (text.size() > REG_SINGLESYM_MAX)
        return nullptr;
    return gensym(text.c_str());
}

kiv_err reg_object_singlesym_split(symbol *s, symbol **name_space, symbol **name)
{
    if (name_space)
        *name_space = nullptr;
    if (name)
        *name = nullptr;
    if (!begins_with_single_prefix(s))
        return KIV_ERR_GENERIC;
    const char *ns_text = s->name + kSinglePrefixLen;
    const char *colon = std::strchr(ns_text, ':');
    if (!colon)
        return KIV_ERR_GENERIC;
    size_t ns_len = static_cast<size_t>(colon - ns_text);
    const char *name_text = colon + 1;
    if (ns_len > REG_SINGLESYM_MAX || std::strlen(name_text) > REG_SINGLESYM_MAX)
        return KIV_ERR_GENERIC;
    symbol *ns = gensym(std::string(ns_text, ns_len).c_str());
    symbol *nm = gensym(name_text);
    if (!entry_lookup(reg_object_namespace_fromsym(ns), nm))
        return KIV_ERR_GENERIC;
    if (name_space)
        *name_space = ns;
    if (name)
        *name = nm;
    return KIV_ERR_NONE;
}

// ---------------------------------------------------------------- lookups

reg_object *object_findregistered_regob(symbol *name_space, symbol *name)
{
    if (is_empty(name_space) || !name)
        return nullptr;
    if (begins_with_single_prefix(name)) {
        symbol *ns = nullptr, *split = nullptr;
        if (reg_object_singlesym_split(name, &ns, &split) == KIV_ERR_NONE) {
            if (ns != name_space) {
                error("object_findregistered: looking for single sym registered object %s in "
                      "namespace:%s, but found in %s",
                      name->name, name_space->name, ns->name);
                return nullptr;
            }
            name = split;
        }
    }
    return entry_lookup(reg_object_namespace_fromsym(name_space), name);
}

object *object_findregistered(symbol *name_space, symbol *name)
{
    // The entry is read under the lock that unregistering takes to free it.
    GlobalRegion region;
    reg_object *r = object_findregistered_regob(name_space, name);
    return r ? r->object : nullptr;
}

kiv_err object_findregisteredbyptr(symbol **name_space, symbol **name, object *x)
{
    void *found = nullptr;
    if (!x || !s_pointer_index || hashtab_lookup(s_pointer_index, key_of(x), &found) != 0 || !found)
        return KIV_ERR_GENERIC;
    auto *p = static_cast<reg_object_pmap *>(found);
    if (name_space)
        *name_space = p->name_space;
    if (name)
        *name = p->name;
    return KIV_ERR_NONE;
}

long object_registry_refcount(object *x)
{
    mobex *b = block_of(x);
    auto *r = b ? reinterpret_cast<reg_object *>(b->regentry) : nullptr;
    return r ? r->refcount : 0;
}

// ---------------------------------------------------------------- registering

object *object_register(symbol *name_space, symbol *name, object *x)
{
    // Entries outlive the work that makes them: carved inside a save's
    // arena, one would hold the save's whole slab while it lives.
    kiv::ArenaPause keep;
    if (!x)
        return nullptr;
    if (!object_obex_enforce(x))
        cpost("trying to register object, but no obex pointer\n");
    if (name == ps_) {
        object_unregister(x);
        return x;
    }
    if (!name)
        name = symbol_unique();
    if (!name_space)
        name_space = syms().nobox;
    if (g_kiv_debug)
        post("registering: %s in %p", name->name, static_cast<void *>(name_space));
    if (begins_with_single_prefix(name)) {
        error("object_register: trying to register object using single symbol registered object "
              "syntax %s",
              name->name);
        return x;
    }
    _hashtab *names = reg_object_namespace_fromsym(name_space);
    if (!names)
        return nullptr;

    object *result = nullptr;
    object *to_free = nullptr;
    bool created = false;
    {
        GlobalRegion region;
        mobex *b = block_of(x);
        bool old_held = false;
        if (b && b->reg_namespace && b->reg_name && reg_object_namespace_lookup(b->reg_namespace)) {
            if (b->reg_namespace != name_space) {
                error("object_register: object already registered in %s, cannot reregister in %s",
                      b->reg_namespace->name, name_space->name);
                return nullptr;
            }
            if (b->reg_name == name) {
                if (reg_object *r = own_entry(x, b)) {
                    refcount_add(b, 1);
                    r->refcount++;
                    return x;
                }
            } else {
                old_held = object_unregister(x) == KIV_ERR_GENERIC;
            }
        }

        if (reg_object *r = entry_lookup(names, name)) {
            object *there = r->object;
            mobex *tb = block_of(there);
            if (object_classname(there) != object_classname(x)) {
                // A given object still held under its old name stays alive:
                // freeing it would pull it from under the other holders.
                if (!old_held)
                    to_free = x;
            } else {
                if (there != x && !old_held)
                    to_free = x;
                if (tb)
                    refcount_add(tb, 1);
                r->refcount++;
                result = there;
            }
        } else {
            object *target = x;
            if (old_held) {
                target = static_cast<object *>(object_method(x, rsyms().newcopy));
                if (target && !object_obex_enforce(target))
                    cpost("trying to register object, but no obex pointer\n");
            }
            if (target) {
                if (reg_object *r = reg_object_new(name, target)) {
                    hashtab_store(names, name, r);
                    if (mobex *tb = block_of(target)) {
                        flag_set(tb, OBEX_FLAG_REGISTERED, true);
                        tb->reg_namespace = name_space;
                        tb->reg_name = name;
                    }
                    auto *p = alloc_record<reg_object_pmap>(s_pmap_class);
                    if (p && s_pointer_index) {
                        p->object = target;
                        p->name = name;
                        p->name_space = name_space;
                        hashtab_store(s_pointer_index, key_of(target), p);
                    } else {
                        if (p)
                            freeobject(p);
                        error("object_register: could not create pointer map object for %s",
                              name->name);
                    }
                    created = true;
                    result = target;
                }
            }
        }
    }
    // Outside the region: freeing takes the object's own scheduler region.
    if (to_free)
        freeobject(to_free);
    if (created)
        attach_subscribers(name_space, name, result);
    return result;
}

kiv_err object_unregister(object *x)
{
    mobex *b = block_of(x);
    bool freeable = !b || b->refcount <= 0;
    _hashtab *names = nullptr;
    if (b && (flags_of(b) & OBEX_FLAG_REGISTERED) && b->reg_namespace && b->reg_name)
        names = reg_object_namespace_lookup(b->reg_namespace);
    if (names) {
        GlobalRegion region;
        symbol *ns = b->reg_namespace;
        symbol *name = b->reg_name;
        if (reg_object *r = entry_lookup(names, name)) {
            // Lowered once: object_release_canfree lowers the entry itself
            // (through object_decrement_registered) while references remain.
            if (r->refcount >= 2)
                object_release_canfree(x);
            else
                r->refcount--;
            if (g_kiv_debug)
                post("unregistering: %s in %p. ref count now %d", name->name,
                     static_cast<void *>(ns), static_cast<int>(r->refcount));
            if (r->refcount > 0)
                return KIV_ERR_GENERIC;

            object_notify(x, syms().free, nullptr);
            if (flags_of(b) & OBEX_FLAG_HASCLIENTS) {
                for (object *client : table_values(r->clients))
                    servers_remove(client, x);
            }
            flag_set(b, OBEX_FLAG_REGISTERED, false);
            b->regentry = nullptr;
            b->reg_namespace = nullptr;
            b->reg_name = nullptr;
            if (s_pointer_index)
                hashtab_delete(s_pointer_index, key_of(x));
            hashtab_delete(names, name);   // frees the entry and its client table
            unique_release(name);
            return KIV_ERR_NONE;
        }
    }
    if (freeable && (b ? (flags_of(b) & OBEX_FLAG_AUTOSTIMULATE) : obex_storeless_autostimulate(x)))
        object_notify(x, syms().free, nullptr);
    return KIV_ERR_NONE;
}

// ---------------------------------------------------------------- reference counts

kiv_err object_retain(object *x)
{
    mobex *b = obex_mobex(object_obex_enforce(x));
    if (!b)
        return KIV_ERR_GENERIC;
    refcount_add(b, 1);
    return KIV_ERR_NONE;
}

kiv_err object_release(object *x)
{
    freeobject(x);
    return KIV_ERR_NONE;
}

long object_release_canfree(object *x)
{
    GlobalRegion region;
    mobex *b = block_of(x);
    if (!b) {
        if (storeless_free_waits(x))
            return 0;
        b = block_of(x);   // made meanwhile: its count took the holds over
        if (!b)
            return 1;
    }
    if (refcount_add(b, -1) > 0) {
        object_decrement_registered(x);
        return 0;
    }
    return 1;
}

kiv_err object_decrement_registered(object *x)
{
    GlobalRegion region;
    mobex *b = block_of(x);
    reg_object *r = own_entry(x, b);
    if (r && r->refcount >= 2) {
        r->refcount--;
        if (g_kiv_debug)
            post("decrementing: %s in %p. ref count now %d", b->reg_name->name,
                 static_cast<void *>(b->reg_namespace), static_cast<int>(r->refcount));
    }
    return KIV_ERR_NONE;
}

// ---------------------------------------------------------------- attaching

object *object_attach(symbol *name_space, symbol *name, object *client)
{
    kiv::ArenaPause keep;   // as in object_register
    if (!client)
        return nullptr;
    // Looked up and used under the lock that unregistering takes, so a
    // concurrent unregister cannot free the entry in between.
    GlobalRegion region;
    reg_object *r = object_findregistered_regob(name_space, name);
    if (!r)
        return nullptr;
    object *x = r->object;
    if (client == x) {
        object_obex_autostimulate_set(x, 1);
        return x;
    }
    object_obex_has_clients_set(x, 1);
    if (!r->clients) {
        _hashtab *made = hashtab_new(REG_CLIENT_SLOTS);
        if (!made)
            return x;
        hashtab_flags(made, HASHTAB_FLAG_NOFREE);
        // Published whole: a notification walk reads it without the lock.
        std::atomic_ref<_hashtab *>(r->clients).store(made, std::memory_order_release);
    }
    void *found = nullptr;
    if (hashtab_lookup(r->clients, key_of(client), &found) == 0) {
        if (g_kiv_debug)
            post("object_attach: object %p is already attached to object %p",
                 static_cast<void *>(client), static_cast<void *>(x));
        return x;
    }
    hashtab_store(r->clients, key_of(client), client);
    servers_add(client, x);
    return x;
}

kiv_err object_detach(symbol *name_space, symbol *name, object *client)
{
    if (!client)
        return KIV_ERR_GENERIC;
    GlobalRegion region;   // as in object_attach
    reg_object *r = object_findregistered_regob(name_space, name);
    if (!r)
        return KIV_ERR_GENERIC;
    object *x = r->object;
    if (client == x) {
        object_obex_autostimulate_set(x, 0);
        return KIV_ERR_NONE;
    }
    if (!r->clients) {
        object_obex_has_clients_set(x, 0);
        return KIV_ERR_GENERIC;
    }
    bool was = hashtab_chuckkey(r->clients, key_of(client)) == KIV_ERR_NONE;
    if (hashtab_getsize(r->clients) == 0)
        object_obex_has_clients_set(x, 0);
    if (!was) {
        if (g_kiv_debug)
            post("object_detach: object %p wasn't attached to object %p", static_cast<void *>(client),
                 static_cast<void *>(x));
    } else {
        servers_remove(client, x);
    }
    return KIV_ERR_NONE;
}

kiv_err object_attach_byptr(object *client, object *registered)
{
    kiv::ArenaPause keep;   // as in object_register
    mobex *b = block_of(registered);
    if (!b || !(flags_of(b) & OBEX_FLAG_REGISTERED) || !b->reg_namespace || !b->reg_name) {
        error("object_attach_byptr: %s is not registered. trying to attach %s",
              object_classname(registered)->name, object_classname(client)->name);
        return KIV_ERR_GENERIC;
    }
    return object_attach(b->reg_namespace, b->reg_name, client) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err object_attach_byptr_register(object *client, object *x, symbol *name_space)
{
    mobex *b = block_of(x);
    if (!b || !(flags_of(b) & OBEX_FLAG_REGISTERED))
        object_register(name_space, symbol_unique(), x);
    object_attach_byptr(client, x);
    return KIV_ERR_NONE;
}

kiv_err object_detach_byptr(object *client, object *registered)
{
    mobex *b = block_of(registered);
    if (!b || !(flags_of(b) & OBEX_FLAG_REGISTERED) || !b->reg_namespace || !b->reg_name)
        return KIV_ERR_GENERIC;
    return object_detach(b->reg_namespace, b->reg_name, client);
}

// ---------------------------------------------------------------- subscribing

object *object_subscribe(symbol *name_space, symbol *name, symbol *classname, object *client)
{
    kiv::ArenaPause keep;   // as in object_register
    if (!client)
        return nullptr;
    {
        GlobalRegion region;
        reg_object_subscription_entry *e = subscription_entry(name_space, name, true);
        if (!e || !e->subscribers)
            return nullptr;
        void *found = nullptr;
        if (hashtab_lookup(e->subscribers, key_of(client), &found) == 0)
            return nullptr;
        auto *s = alloc_record<reg_object_subscriber>(s_subscriber_class);
        if (!s)
            return nullptr;
        s->name_space = name_space;
        s->name = name;
        s->classname = classname;
        s->client = client;
        hashtab_store(e->subscribers, key_of(client), s);
    }
    object *x = object_attach(name_space, name, client);
    if (x)
        object_notify_specific(x, rsyms().subscribe_attach, x, client);
    return x;
}

kiv_err object_unsubscribe(symbol *name_space, symbol *name, symbol *, object *client)
{
    if (!client)
        return KIV_ERR_GENERIC;
    {
        GlobalRegion region;
        reg_object_subscription_entry *e = subscription_entry(name_space, name, true);
        if (!e || !e->subscribers || hashtab_delete(e->subscribers, key_of(client)) != KIV_ERR_NONE)
            return KIV_ERR_GENERIC;
    }
    object_detach(name_space, name, client);
    GlobalRegion region;
    reg_object_subscription_entry *e = subscription_entry(name_space, name, false);
    if (e && hashtab_getsize(e->subscribers) == 0)
        hashtab_delete(subscription_names(name_space, false), name);
    return KIV_ERR_NONE;
}

// ---------------------------------------------------------------- notifying

kiv_err object_notify(object *x, symbol *msg, void *data)
{
    if (!x || x->magic != OB_MAGIC)
        return KIV_ERR_GENERIC;
    mobex *b = block_of(x);
    kivclass *c = class_of(x);
    const bool to_box = c && (c->flags & CLASS_FLAG_BOX) && !(c->flags & CLASS_FLAG_UI);
    if (!b) {
        // No store, so no clients; an object whose store is made on demand
        // hears its own notices as its mark says.
        if (obex_storeless_autostimulate(x))
            call_notify(x, nullptr, msg, x, data);
        object *box = nullptr;
        if (to_box && object_obex_lookup(x, syms().poundB, &box) == KIV_ERR_NONE && box &&
            box != x)
            object_notify(box, msg, data);
        return KIV_ERR_NONE;
    }
    // Nobody to tell (no clients, no notices to itself, no box to pass them
    // on to): no walk, so no hold for one. Asking whether a free is in
    // progress takes a lock, and class set-up sends thousands of notices
    // that nobody hears. A sender whose last reference is gone still goes
    // the whole way, as the hold's release frees it.
    if (!(flags_of(b) & (OBEX_FLAG_AUTOSTIMULATE | OBEX_FLAG_HASCLIENTS)) &&
        !(to_box && b->box && b->box != x) &&
        std::atomic_ref<int32_t>(b->refcount).load(std::memory_order_acquire) > 0)
        return KIV_ERR_NONE;
    // The sender is held for the walk: a client that frees it from its
    // notify method only gives back a reference, and the free happens when
    // the walk lets go. During the sender's own free (its "willfree" and
    // "free" notices) the free in progress already holds it.
    bool held = !object_freeing_marked(x);
    if (held)
        refcount_add(b, 1);
    symbol *name = b->reg_name;
    if (flags_of(b) & OBEX_FLAG_AUTOSTIMULATE)
        call_notify(x, name, msg, x, data);
    if (flags_of(b) & OBEX_FLAG_HASCLIENTS) {
        auto *r = reinterpret_cast<reg_object *>(b->regentry);
        _hashtab *clients =
            r ? std::atomic_ref<_hashtab *>(r->clients).load(std::memory_order_acquire) : nullptr;
        if (clients) {
            struct Walk {
                symbol *name, *msg;
                object *sender;
                void *data;
            } walk = {name, msg, x, data};
            hashtab_funall(
                clients,
                [](void *item, void *arg) -> long {
                    auto *w = static_cast<Walk *>(arg);
                    if (void *v = entry_value(static_cast<_hashtab_entry *>(item)))
                        call_notify(static_cast<object *>(v), w->name, w->msg, w->sender,
                                    w->data);
                    return 0;
                },
                &walk);
        }
    }
    if (to_box && b->box && b->box != x)
        object_notify(b->box, msg, data);
    if (held && refcount_add(b, -1) <= 0)
        freeobject_released(x);
    return KIV_ERR_NONE;
}

kiv_err object_notify_specific(object *x, symbol *msg, void *data, object *client)
{
    if (!x || x->magic != OB_MAGIC)
        return KIV_ERR_GENERIC;
    mobex *b = block_of(x);
    if (!b || !client)
        return KIV_ERR_NONE;
    call_notify(client, b->reg_name, msg, x, data);
    return KIV_ERR_NONE;
}

method object_obex_notify_get(object *x)
{
    if (!x || x->magic != OB_MAGIC)
        return nullptr;
    mobex *b = block_of(x);
    if (!b)
        return getfn_shared(x, syms().notify);
    if (b->notify == MOBEX_NOTIFY_UNRESOLVED)
        b->notify = getfn_shared(x, syms().notify);
    return b->notify;
}

kiv_err object_obex_autostimulate_set(object *x, long flag)
{
    // The mark a store made on demand starts with needs no store yet.
    bool mark = false;
    if (x && x->magic == OB_MAGIC && obex_on_demand(class_of(x), &mark) && mark == (flag != 0) &&
        obex_answers_storeless(x))
        return KIV_ERR_NONE;
    mobex *b = obex_mobex(object_obex_enforce(x));
    if (!b)
        return KIV_ERR_GENERIC;
    flag_set(b, OBEX_FLAG_AUTOSTIMULATE, flag != 0);
    return KIV_ERR_NONE;
}

void object_obex_has_clients_set(object *x, long flag)
{
    mobex *b = block_of(x);
    if (!b)
        return;
    flag_set(b, OBEX_FLAG_HASCLIENTS, flag != 0);
}

// ---------------------------------------------------------------- unique names

symbol *symbol_unique(void)
{
    if (UniquePool *pool = s_pool.load(std::memory_order_acquire)) {
        std::lock_guard lock(pool->mutex);
        if (dictionary_getentrycount(pool->names) >= REG_UNIQUE_POOL_REUSE) {
            symbol *s = dictionary_getorderedkey(pool->names, 0);
            dictionary_deleteentry(pool->names, s);
            if (g_kiv_debug)
                post("symbol_unique: reusing %s", s->name);
            return s;
        }
    }
    unsigned digits = static_cast<uint32_t>(rerand()) % 1000u;
    long n = s_unique_counter.fetch_add(1) + 1;
    char text[32];
    std::snprintf(text, sizeof text, "u%03u%06ld", digits, n);
    return gensym(text);
}

long symbol_is_unique(symbol *s)
{
    if (!s || s->name[0] != 'u')
        return 0;
    size_t i = 1;
    for (; s->name[i]; i++) {
        if (s->name[i] < '0' || s->name[i] > '9')
            return 0;
    }
    return i == kUniqueDigits + 1 ? 1 : 0;
}

} // extern "C"
