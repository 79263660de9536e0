// The attribute interface of objects: finding, listing, reading and setting
// attributes by name, attributes made with a first value, attributes of
// attributes, filters added by function, "@name value" creation arguments
// and the per-object attribute lock.
#include "kernel/attr.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>

#include "data/hashtab.h"
#include "data/tokenizer.h"
#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/sysmem_internal.h"

using namespace kiv;

namespace {

struct InterfaceSymbols {
    symbol *attr_get, *attr_gettarget, *attr_getnames, *attr_lock, *getflags, *setflags,
        *filterset, *filterget, *gettype, *attr_filter_clip, *attr_filter_proc, *t_symbol,
        *dumpout, *mutex_object;
};

const InterfaceSymbols &isyms()
{
    static const InterfaceSymbols s = {
        gensym("attr_get"),   gensym("attr_gettarget"),   gensym("attr_getnames"),
        gensym("attr_lock"),  gensym("getflags"),         gensym("setflags"),
        gensym("filterset"),  gensym("filterget"),        gensym("gettype"),
        gensym("attr_filter_clip"), gensym("attr_filter_proc"), gensym("symbol"),
        gensym("dumpout"),    gensym("mutex_object"),
    };
    return s;
}

// The class record of a kernel object; null for legacy and foreign
// objects, which keep no class record.
kivclass *kernel_class(const object *x)
{
    if (!x || !x->messlist || class_word(x->messlist - 1) != KIV_CLASS_WORD)
        return nullptr;
    return class_of(x);
}

bool is_box(const object *x)
{
    kivclass *c = kernel_class(x);
    return c && c->name == syms().newobj;
}

// ---- the class's attribute-handling methods, looked up once per class ----

// Cache words hold 0 (not looked up yet), kNone (the class has no such
// method) or the method. A class's answer is cached only once it is
// registered (its methods are then fixed) and when no object of it can
// carry methods of its own.
const intptr_t kNone = -1;

template <typename Slot>
method class_hook(object *x, Slot &slot, symbol *sel)
{
    kivclass *c = kernel_class(x);
    if (!c)
        return zgetfn(x, sel);
    const bool cacheable = c->method_cache && !(c->flags & CLASS_FLAG_OBJECT_METHOD);
    std::atomic_ref<Slot> cached(slot);
    if (cacheable) {
        Slot v = cached.load(std::memory_order_acquire);
        if (v == reinterpret_cast<Slot>(kNone))
            return nullptr;
        if (v)
            return reinterpret_cast<method>(v);
    }
    method m = zgetfn(x, sel);
    if (cacheable)
        cached.store(m ? reinterpret_cast<Slot>(m) : reinterpret_cast<Slot>(kNone),
                     std::memory_order_release);
    return m;
}

method attr_get_hook(object *x)
{
    kivclass *c = kernel_class(x);
    return c ? class_hook(x, c->reserved1, isyms().attr_get) : zgetfn(x, isyms().attr_get);
}

method attr_gettarget_hook(object *x)
{
    kivclass *c = kernel_class(x);
    return c ? class_hook(x, c->attr_gettarget, isyms().attr_gettarget)
             : zgetfn(x, isyms().attr_gettarget);
}

method attr_getnames_hook(object *x)
{
    kivclass *c = kernel_class(x);
    return c ? class_hook(x, c->reserved2, isyms().attr_getnames)
             : zgetfn(x, isyms().attr_getnames);
}

// ---- small helpers ----

// The object's own attribute table, for reading the attribute wanted (null:
// for listing them); *pending as obex_own_attributes answers it.
_hashtab *own_attributes(object *x, symbol *wanted, symbol **pending = nullptr)
{
    return obex_own_attributes(x, wanted, pending);
}

object *own_attribute(object *x, symbol *name)
{
    _hashtab *tab = own_attributes(x, name);
    void *a = nullptr;
    if (tab)
        hashtab_lookup(tab, name, &a);
    return static_cast<object *>(a);
}

uint64_t flags_of(object *attr)
{
    return reinterpret_cast<uint64_t>(object_method(attr, isyms().getflags));
}

void set_flags(object *attr, uint64_t flags)
{
    object_method(attr, isyms().setflags, reinterpret_cast<void *>(flags));
}

using getter_fn = kiv_err (*)(object *, object *, long *, atom **);
using setter_fn = kiv_err (*)(object *, object *, long, atom *);

// Reads a value into a local single atom when the getter fills caller
// arrays; a getter that allocates anyway has its array read and freed.
template <typename Read>
auto first_value(object *x, symbol *name, Read read) -> decltype(read(nullptr))
{
    using R = decltype(read(nullptr));
    if (!x || !name)
        return R{};
    atom local;
    long n = 1;
    atom *v = &local;
    R out{};
    if (object_attr_getvalueof(x, name, &n, &v) == KIV_ERR_NONE && n > 0 && v)
        out = read(v);
    if (v && v != &local)
        sysmem_freeptr(v);
    return out;
}

// Copies the first min(max, count) values; answers the value count.
template <typename T, typename Read>
long get_array(object *x, symbol *name, long max, T *vals, Read read)
{
    if (!x || !name || !vals)
        return 0;
    long n = 0;
    atom *v = nullptr;
    if (object_attr_getvalueof(x, name, &n, &v) != KIV_ERR_NONE || !v) {
        if (v)
            sysmem_freeptr(v);
        return 0;
    }
    for (long i = 0; i < std::min(max, n); i++)
        vals[i] = read(&v[i]);
    sysmem_freeptr(v);
    return n;
}

template <typename T, typename Make>
kiv_err set_array(object *x, symbol *name, long count, const T *vals, Make make)
{
    if (!x || !name || !vals)
        return KIV_ERR_GENERIC;
    atom local[ATTR_ARRAY_SET_MAX];
    long n = std::clamp(count, 0L, static_cast<long>(ATTR_ARRAY_SET_MAX));
    for (long i = 0; i < n; i++)
        make(&local[i], vals[i]);
    return object_attr_setvalueof(x, name, n, local);
}

// Runs fn with the atoms a builder made, then frees them.
template <typename Build, typename Use>
auto with_atoms(Build build, Use use)
{
    long n = 0;
    atom *v = nullptr;
    build(&n, &v);
    auto result = use(n, v);
    if (v)
        sysmem_freeptr(v);
    return result;
}

// Class set-up gives thousands of attributes their first value as text,
// the same few texts ("1", a label, a category) over again for each class.
// A short text is read once and its atoms kept: reading it is a function of
// the text and the reader, and symbols live as long as the process. Kept
// texts are those the current reader read; while the older one is
// switched on (loading text of the older format), longer texts, longer
// results and texts past the cap, a text is read each time.
class ParsedTexts {
public:
    static constexpr size_t kTextMax = 64;
    static constexpr long kAtomsMax = 8;
    static constexpr size_t kEntriesMax = 1024;

    // Copies the atoms of text into out (room for kAtomsMax) and returns
    // their count, or -1 when the text is not kept (the caller reads it).
    long find_or_read(const char *text, atom *out)
    {
        const size_t len = std::strlen(text);
        if (len > kTextMax || cmdlex_getoldreadatom())
            return -1;
        std::lock_guard lock(mutex_);
        auto found = parsed_.find(std::string_view(text, len));
        if (found == parsed_.end()) {
            if (parsed_.size() >= kEntriesMax)
                return -1;
            Parsed p;
            long n = 0;
            atom *v = nullptr;
            // A switch to the older reader meanwhile leaves the text unkept.
            if (atom_setparse(&n, &v, text) != KIV_ERR_NONE || cmdlex_getoldreadatom()) {
                if (v)
                    sysmem_freeptr(v);
                return -1;
            }
            const bool fits = n <= kAtomsMax;
            if (fits && n > 0)
                std::memcpy(p.v, v, sizeof(atom) * static_cast<size_t>(n));
            if (v)
                sysmem_freeptr(v);
            p.n = fits ? n : -1;
            texts_.emplace_back(text, len);
            found = parsed_.emplace(std::string_view(texts_.back()), p).first;
        }
        const Parsed &p = found->second;
        if (p.n > 0)
            std::memcpy(out, p.v, sizeof(atom) * static_cast<size_t>(p.n));
        return p.n;
    }

private:
    struct Parsed {
        long n = 0;
        atom v[kAtomsMax];
    };
    std::mutex mutex_;
    std::deque<std::string> texts_;   // the keys' characters; never moved
    std::unordered_map<std::string_view, Parsed> parsed_;
};

ParsedTexts &parsed_texts()
{
    static ParsedTexts *p = new ParsedTexts;   // used until the process ends
    return *p;
}

// The value of another object's attribute, or its own value.
void attrval_atoms(long *n, atom **v, symbol *srcname, object *src)
{
    if (src && srcname)
        object_attr_getvalueof(src, srcname, n, v);
}

void objval_atoms(long *n, atom **v, object *src)
{
    if (src)
        object_getvalueof(src, n, v);
}

object *attribute_new_format_va(const char *name, symbol *type, long flags, const char *fmt,
                                va_list args)
{
    long n = 0;
    atom *v = nullptr;
    atom_setformat_va(&n, &v, fmt, args);
    object *a = attribute_new_atoms(name, type, flags, n, v);
    if (v)
        sysmem_freeptr(v);
    return a;
}

// Adds a new attribute with `add`; an attribute that could not be added
// is freed.
template <typename Add>
kiv_err add_made(object *a, Add add)
{
    if (!a)
        return KIV_ERR_GENERIC;
    kiv_err err = add(a);
    if (err != KIV_ERR_NONE)
        object_free(a);
    return err;
}

bool is_at_name(const atom &a)
{
    return a.type == A_SYM && a.value.sym && a.value.sym->name && a.value.sym->name[0] == '@';
}

// ---- the attribute lock ----

// The lock is part of its record: every object whose attributes follow a
// style has one (a large patcher's boxes all do), and a lock block of its
// own would cost each another allocation.
struct mutex_object {
    object ob;
    pthread_mutex_t mutex; // recursive
};

kivclass *s_mutex_class;

void mutex_object_free(mutex_object *x)
{
    pthread_mutex_destroy(&x->mutex);
}

// Makes the record's lock recursive; false when that fails, the lock then
// being a plain one that may be destroyed.
bool mutex_object_init(mutex_object *m)
{
    pthread_mutexattr_t attr;
    bool made = false;
    if (pthread_mutexattr_init(&attr) == 0) {
        made = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
               pthread_mutex_init(&m->mutex, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
    }
    if (!made) {
        const pthread_mutex_t plain = PTHREAD_MUTEX_INITIALIZER;
        m->mutex = plain;
    }
    return made;
}

kivclass *mutex_class()
{
    static std::once_flag once;
    std::call_once(once, [] {
        kivclass *c = class_new("mutex_object", nullptr, as_method(mutex_object_free),
                                sizeof(mutex_object), nullptr, A_CANT, 0);
        if (c && class_register(syms().nobox, c) == KIV_ERR_NONE)
            s_mutex_class = c;
    });
    return s_mutex_class;
}

// Serialises making the lock, so that two threads locking an object for
// the first time make one lock between them.
std::mutex s_lock_making;

// Holds of objects taken without a lock object (kiv::attr_lock_hold): the
// style code holds an object's lock around every step on its marks, every
// box's as the box is made, and a lock object each would cost a large
// patcher a record a box that no other thread may ever wait on. A hold lives here only while held, so this stays as small
// as the number of threads holding one at a time. A hold is taken here
// only while the object has no lock object (looked for under the shard's
// mutex), and every taker, either way, first waits until no other thread
// holds the object here: so two threads never hold an object at once, one
// each way.
struct HeldLock {
    object *x;
    std::thread::id owner;
    long depth;
};

struct LockShard {
    std::mutex mutex;
    std::condition_variable released;
    std::vector<HeldLock> held;
};

// Shards, so that threads holding different objects seldom meet on one
// mutex.
constexpr size_t kLockShards = 64;

LockShard &lock_shard(const object *x)
{
    static LockShard *shards = new LockShard[kLockShards];
    const uint64_t h = (reinterpret_cast<uintptr_t>(x) >> 3) * 0x9E3779B97F4A7C15ULL;
    return shards[h >> 58];   // the top 6 bits: 64 shards
}

HeldLock *held_lock(LockShard &s, const object *x)
{
    for (HeldLock &h : s.held)
        if (h.x == x)
            return &h;
    return nullptr;
}

mutex_object *attr_lock_of(object *x, bool make)
{
    object *found = nullptr;
    object_obex_lookup(x, isyms().attr_lock, &found);
    if (found || !make)
        return reinterpret_cast<mutex_object *>(found);
    std::lock_guard guard(s_lock_making);
    object_obex_lookup(x, isyms().attr_lock, &found);
    if (found)
        return reinterpret_cast<mutex_object *>(found);
    // The lock lives as long as the object: made from an arena that happens
    // to be open (a save reading an attribute that follows the style), it
    // would hold that arena's slab for the object's whole life.
    kiv::ArenaPause keep;
    kivclass *c = mutex_class();
    auto *m = c ? reinterpret_cast<mutex_object *>(object_alloc(c)) : nullptr;
    if (!m)
        return nullptr;
    if (!mutex_object_init(m) || object_obex_store(x, isyms().attr_lock, &m->ob) != KIV_ERR_NONE) {
        freeobject(m);
        return nullptr;
    }
    return m;
}

// ---- filters ----

kiv_err add_clip(object *attr, symbol *which, double scale, bool usescale, double min, double max,
                 long usemin, long usemax)
{
    if (!attr)
        return KIV_ERR_GENERIC;
    auto *f = static_cast<_attr_filter_clip *>(object_new(syms().nobox, isyms().attr_filter_clip));
    if (!f)
        return KIV_ERR_GENERIC;
    f->type = static_cast<symbol *>(object_method(attr, isyms().gettype));
    f->scale = scale;
    f->usescale = usescale ? 1 : 0;
    f->min = min;
    f->max = max;
    f->usemin = usemin ? 1 : 0;
    f->usemax = usemax ? 1 : 0;
    if (object_method(attr, which, f)) {
        object_free(f);   // not installed
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

kiv_err add_proc(object *attr, symbol *which, method fn)
{
    if (!attr)
        return KIV_ERR_GENERIC;
    auto *f = static_cast<object *>(object_new(syms().nobox, isyms().attr_filter_proc, fn));
    if (!f)
        return KIV_ERR_GENERIC;
    if (object_method(attr, which, f)) {
        object_free(f);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

} // namespace

extern "C" {

// ------------------------------------------------------ finding, listing

object *object_attr_get(object *x, symbol *name)
{
    if (!x || !name)
        return nullptr;
    if (object *own = own_attribute(x, name))
        return own;
    if (kivclass *c = kernel_class(x)) {
        if (object *a = class_attr_get(c, name))
            return a;
    }
    if (method m = attr_get_hook(x))
        return static_cast<object *>(fn_cast<void *(*)(object *, symbol *)>(m)(x, name));
    return nullptr;
}

object *object_attr_gettarget(object *x, symbol *name)
{
    if (!x)
        return nullptr;
    if (method m = attr_gettarget_hook(x)) {
        if (auto *t = static_cast<object *>(fn_cast<void *(*)(object *, symbol *)>(m)(x, name)))
            return t;
    }
    return x;
}

kiv_err object_attr_getnames(object *x, long *count, symbol ***names)
{
    if (!x || !count || !names)
        return KIV_ERR_INVALID_PTR;
    kivclass *c = kernel_class(x);
    if (c && (c->flags & CLASS_FLAG_NOATTRIBUTES))
        return KIV_ERR_NONE;
    if (method m = attr_getnames_hook(x))
        return reinterpret_cast<kiv_err>(
            fn_cast<void *(*)(object *, long *, symbol ***)>(m)(x, count, names));

    long cc = 0;
    symbol **cv = nullptr;
    if (c && c->attributes)
        hashtab_getkeys(c->attributes, &cc, &cv);
    symbol *pending = nullptr;
    _hashtab *own = own_attributes(x, nullptr, &pending);
    if (!own && !pending) {
        *count = cc;
        *names = cc > 0 ? cv : nullptr;
        if (cc <= 0 && cv)
            sysmem_freeptr(cv);
        return KIV_ERR_NONE;
    }
    long oc = 0;
    symbol **ov = nullptr;
    if (own)
        hashtab_getkeys(own, &oc, &ov);
    // An attribute put off is listed as if made, after the others.
    if (pending && !class_attr_get(c, pending) && std::find(ov, ov + oc, pending) == ov + oc) {
        auto *more = static_cast<symbol **>(
            sysmem_newptr((oc + 1) * static_cast<long>(sizeof(symbol *))));
        if (more) {
            std::copy(ov, ov + oc, more);
            more[oc++] = pending;
            if (ov)
                sysmem_freeptr(ov);
            ov = more;
        }
    }
    long dupes = 0;
    for (long i = 0; i < oc; i++) {
        if (class_attr_get(c, ov[i]))
            dupes++;
    }
    const long total = cc + oc - dupes;
    symbol **all = nullptr;
    if (total > 0) {
        all = static_cast<symbol **>(sysmem_newptr(total * static_cast<long>(sizeof(symbol *))));
        if (all) {
            long k = 0;
            for (long i = 0; i < cc; i++)
                all[k++] = cv[i];
            for (long i = 0; i < oc; i++) {
                if (!class_attr_get(c, ov[i]))
                    all[k++] = ov[i];
            }
        }
    }
    if (cv)
        sysmem_freeptr(cv);
    if (ov)
        sysmem_freeptr(ov);
    *count = all ? total : 0;
    *names = all;
    return KIV_ERR_NONE;
}

long object_attr_usercanset(object *x, symbol *name)
{
    object *a = object_attr_get(x, name);
    return a && object_method(a, syms().usercanset);
}

long object_attr_usercanget(object *x, symbol *name)
{
    object *a = object_attr_get(x, name);
    return a && object_method(a, syms().usercanget);
}

long object_attr_getdirty(object *x, symbol *name)
{
    object *a = object_attr_get(x, name);
    return a ? static_cast<long>(flags_of(a) & ATTR_FLAG_DIRTY) : 0;
}

kiv_err object_attr_cleanall(object *x)
{
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(x, &n, &names);
    // An attribute put off is made clean: it is not made for this.
    symbol *pending = nullptr;
    own_attributes(x, nullptr, &pending);
    for (long i = 0; i < n; i++) {
        if (names[i] == pending)
            continue;
        if (object *a = object_attr_get(x, names[i]))
            set_flags(a, flags_of(a) & ~static_cast<uint64_t>(ATTR_FLAG_DIRTY));
    }
    if (names)
        sysmem_freeptr(names);
    return KIV_ERR_NONE;
}

method object_attr_method(object *x, symbol *sel, object **attr, long *get)
{
    if (get)
        *get = 0;
    if (!x || !sel || !sel->name)
        return nullptr;
    kivclass *c = kernel_class(x);
    if (c && (c->flags & CLASS_FLAG_NOATTRIBUTES))
        return nullptr;
    if (c) {
        if (method m = class_attr_method(c, sel, attr, get))
            return m;
    }
    const auto &k = syms();
    symbol *accessor = k.set;
    symbol *name = sel;
    long is_get = 0;
    if (std::strncmp(sel->name, "get", 3) == 0) {
        accessor = k.get;
        name = gensym(sel->name + 3);
        is_get = 1;
    }
    _hashtab *own = own_attributes(x, name);
    if (!own)
        return nullptr;
    void *a = nullptr;
    if (hashtab_lookup(own, name, &a) != KIV_ERR_NONE || !a)
        return nullptr;
    if (attr)
        *attr = static_cast<object *>(a);
    if (get)
        *get = is_get;
    return as_method(object_method(a, k.getmethod, accessor));
}

// ------------------------------------------------------ reading, setting

kiv_err object_attr_setvalueof(object *x, symbol *name, long ac, atom *av)
{
    if (!x)
        return KIV_ERR_GENERIC;
    object *box = nullptr;
    object *attr = object_attr_get(x, name);
    if (!attr && is_box(x)) {
        object *held = g_kiv_hooks.jbox_get_object(x);
        if (held && held != x)
            attr = object_attr_get(held, name);
        if (!attr)
            return KIV_ERR_GENERIC;
        box = x;
        x = held;
    }
    if (!attr)
        return KIV_ERR_GENERIC;
    object *target = object_attr_gettarget(x, name);
    method m = as_method(object_method(attr, syms().getmethod, syms().set));
    if (!m)
        return KIV_ERR_GENERIC;
    // A setter may free its object; the marking and the notices below still
    // read it (and the attribute it may own), so the free waits for them.
    ObjectHold hold_box(box), hold_owner(x), hold_target(target != x ? target : nullptr);
    kiv_err err = fn_cast<setter_fn>(m)(target, attr, ac, av);
    set_flags(attr, flags_of(attr) | ATTR_FLAG_DIRTY);
    object_notify(box ? box : x, syms().attr_modified, attr);
    if (!box && target != x)
        object_notify(target, syms().attr_modified, attr);
    return err;
}

atom_long object_attr_getlong(object *x, symbol *name)
{
    return first_value(x, name, [](const atom *a) { return a ? atom_getlong(a) : 0; });
}

atom_float object_attr_getfloat(object *x, symbol *name)
{
    return first_value(x, name, [](const atom *a) { return a ? atom_getfloat(a) : 0.0; });
}

symbol *object_attr_getsym(object *x, symbol *name)
{
    return first_value(x, name, [](const atom *a) { return a ? atom_getsym(a) : nullptr; });
}

void *object_attr_getobj(object *x, symbol *name)
{
    return first_value(x, name, [](const atom *a) { return a ? atom_getobj(a) : nullptr; });
}

char object_attr_getchar(object *x, symbol *name)
{
    return first_value(x, name, [](const atom *a) {
        return a ? static_cast<char>(static_cast<signed char>(atom_getlong(a) & 0xff)) : char{0};
    });
}

kiv_err object_attr_setlong(object *x, symbol *name, atom_long value)
{
    if (!x || !name)
        return KIV_ERR_GENERIC;
    atom a;
    atom_setlong(&a, value);
    return object_attr_setvalueof(x, name, 1, &a);
}

kiv_err object_attr_setfloat(object *x, symbol *name, atom_float value)
{
    if (!x || !name)
        return KIV_ERR_GENERIC;
    atom a;
    atom_setfloat(&a, value);
    return object_attr_setvalueof(x, name, 1, &a);
}

kiv_err object_attr_setsym(object *x, symbol *name, symbol *value)
{
    if (!x || !name)
        return KIV_ERR_GENERIC;
    atom a;
    atom_setsym(&a, value);
    return object_attr_setvalueof(x, name, 1, &a);
}

kiv_err object_attr_setobj(object *x, symbol *name, void *value)
{
    if (!x || !name)
        return KIV_ERR_GENERIC;
    atom a;
    atom_setobj(&a, value);
    return object_attr_setvalueof(x, name, 1, &a);
}

kiv_err object_attr_setchar(object *x, symbol *name, char value)
{
    if (!x || !name)
        return KIV_ERR_GENERIC;
    atom a;
    atom_setlong(&a, static_cast<signed char>(value));
    return object_attr_setvalueof(x, name, 1, &a);
}

long object_attr_getlong_array(object *x, symbol *name, long max, atom_long *vals)
{
    return get_array(x, name, max, vals, [](const atom *a) { return atom_getlong(a); });
}

long object_attr_getchar_array(object *x, symbol *name, long max, unsigned char *vals)
{
    return get_array(x, name, max, vals,
                     [](const atom *a) { return static_cast<unsigned char>(atom_getlong(a) & 0xff); });
}

long object_attr_getfloat_array(object *x, symbol *name, long max, float *vals)
{
    return get_array(x, name, max, vals, [](const atom *a) { return static_cast<float>(atom_getfloat(a)); });
}

long object_attr_getdouble_array(object *x, symbol *name, long max, double *vals)
{
    return get_array(x, name, max, vals, [](const atom *a) { return atom_getfloat(a); });
}

long object_attr_getsym_array(object *x, symbol *name, long max, symbol **vals)
{
    return get_array(x, name, max, vals, [](const atom *a) { return atom_getsym(a); });
}

kiv_err object_attr_setlong_array(object *x, symbol *name, long count, const atom_long *vals)
{
    return set_array(x, name, count, vals, [](atom *a, atom_long v) { atom_setlong(a, v); });
}

kiv_err object_attr_setchar_array(object *x, symbol *name, long count, const unsigned char *vals)
{
    return set_array(x, name, count, vals, [](atom *a, unsigned char v) { atom_setlong(a, v); });
}

kiv_err object_attr_setfloat_array(object *x, symbol *name, long count, const float *vals)
{
    return set_array(x, name, count, vals, [](atom *a, float v) { atom_setfloat(a, v); });
}

kiv_err object_attr_setdouble_array(object *x, symbol *name, long count, const double *vals)
{
    return set_array(x, name, count, vals, [](atom *a, double v) { atom_setfloat(a, v); });
}

kiv_err object_attr_setsym_array(object *x, symbol *name, long count, symbol *const *vals)
{
    return set_array(x, name, count, vals, [](atom *a, symbol *v) { atom_setsym(a, v); });
}

kiv_err object_attr_setparse(object *x, symbol *name, const char *text)
{
    return with_atoms([text](long *n, atom **v) { atom_setparse(n, v, text); },
                      [x, name](long n, atom *v) { return object_attr_setvalueof(x, name, n, v); });
}

kiv_err object_attr_setbinbuf(object *x, symbol *name, void *buf)
{
    return with_atoms([buf](long *n, atom **v) { atom_setbinbuf(n, v, buf); },
                      [x, name](long n, atom *v) { return object_attr_setvalueof(x, name, n, v); });
}

kiv_err object_attr_setattrval(object *x, symbol *name, symbol *srcname, object *src)
{
    return with_atoms([srcname, src](long *n, atom **v) { attrval_atoms(n, v, srcname, src); },
                      [x, name](long n, atom *v) { return object_attr_setvalueof(x, name, n, v); });
}

kiv_err object_attr_setobjval(object *x, symbol *name, object *src)
{
    return with_atoms([src](long *n, atom **v) { objval_atoms(n, v, src); },
                      [x, name](long n, atom *v) { return object_attr_setvalueof(x, name, n, v); });
}

kiv_err object_attr_setformat(object *x, symbol *name, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    long n = 0;
    atom *v = nullptr;
    atom_setformat_va(&n, &v, fmt, args);
    va_end(args);
    kiv_err err = object_attr_setvalueof(x, name, n, v);
    if (v)
        sysmem_freeptr(v);
    return err;
}

kiv_err object_attr_getdump(object *x, symbol *sel, long, atom *)
{
    if (!x || !sel || !sel->name || std::strlen(sel->name) < 3)
        return KIV_ERR_NONE;
    method dump = zgetfn(x, isyms().dumpout);
    if (!dump)
        return KIV_ERR_NONE;
    symbol *name = gensym(sel->name + 3);
    long n = 0;
    atom *v = nullptr;
    ObjectHold hold(x);   // the dump goes to the object even if its getter freed it
    object_attr_getvalueof(x, name, &n, &v);
    // The count goes on as a 16-bit value, as typed messages carry it.
    fn_cast<void *(*)(object *, symbol *, long, atom *)>(dump)(x, name, static_cast<short>(n), v);
    if (v)
        sysmem_freeptr(v);
    return KIV_ERR_NONE;
}

// ------------------------------------------- attributes with a first value

object *attribute_new_atoms(const char *name, symbol *type, long flags, long ac, atom *av)
{
    object *a = attribute_new(name, type, flags, nullptr, nullptr);
    if (!a)
        return nullptr;
    atom empty;
    if (type == isyms().t_symbol && ac == 0) {
        atom_setsym(&empty, ps_);
        ac = 1;
        av = &empty;
    }
    kiv::attribute_set_unshared(a, ac, av);
    return a;
}

object *attribute_new_parse(const char *name, symbol *type, long flags, const char *text)
{
    if (text) {
        atom kept[ParsedTexts::kAtomsMax];
        const long n = parsed_texts().find_or_read(text, kept);
        if (n >= 0)
            return attribute_new_atoms(name, type, flags, n, n ? kept : nullptr);
    }
    return with_atoms([text](long *n, atom **v) { atom_setparse(n, v, text); },
                      [&](long n, atom *v) { return attribute_new_atoms(name, type, flags, n, v); });
}

object *attribute_new_binbuf(const char *name, symbol *type, long flags, void *buf)
{
    return with_atoms([buf](long *n, atom **v) { atom_setbinbuf(n, v, buf); },
                      [&](long n, atom *v) { return attribute_new_atoms(name, type, flags, n, v); });
}

object *attribute_new_attrval(const char *name, symbol *type, long flags, symbol *srcname,
                              object *src)
{
    return with_atoms([srcname, src](long *n, atom **v) { attrval_atoms(n, v, srcname, src); },
                      [&](long n, atom *v) { return attribute_new_atoms(name, type, flags, n, v); });
}

object *attribute_new_objval(const char *name, symbol *type, long flags, object *src)
{
    return with_atoms([src](long *n, atom **v) { objval_atoms(n, v, src); },
                      [&](long n, atom *v) { return attribute_new_atoms(name, type, flags, n, v); });
}

object *attribute_new_format(const char *name, symbol *type, long flags, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    object *a = attribute_new_format_va(name, type, flags, fmt, args);
    va_end(args);
    return a;
}

kiv_err class_addattr_atoms(kivclass *c, const char *name, symbol *type, long flags, long ac,
                            atom *av)
{
    return add_made(attribute_new_atoms(name, type, flags, ac, av),
                    [c](object *a) { return class_addattr(c, a); });
}

kiv_err class_addattr_parse(kivclass *c, const char *name, symbol *type, long flags,
                            const char *text)
{
    return add_made(attribute_new_parse(name, type, flags, text),
                    [c](object *a) { return class_addattr(c, a); });
}

kiv_err class_addattr_format(kivclass *c, const char *name, symbol *type, long flags,
                             const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    object *made = attribute_new_format_va(name, type, flags, fmt, args);
    va_end(args);
    return add_made(made, [c](object *a) { return class_addattr(c, a); });
}

kiv_err object_addattr_atoms(object *x, const char *name, symbol *type, long flags, long ac,
                             atom *av)
{
    return add_made(attribute_new_atoms(name, type, flags, ac, av),
                    [x](object *a) { return object_addattr(x, a); });
}

kiv_err object_addattr_parse(object *x, const char *name, symbol *type, long flags,
                             const char *text)
{
    return add_made(attribute_new_parse(name, type, flags, text),
                    [x](object *a) { return object_addattr(x, a); });
}

kiv_err object_addattr_format(object *x, const char *name, symbol *type, long flags,
                              const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    object *made = attribute_new_format_va(name, type, flags, fmt, args);
    va_end(args);
    return add_made(made, [x](object *a) { return object_addattr(x, a); });
}

kiv_err class_attr_addattr_atoms(kivclass *c, const char *attrname, const char *name,
                                 symbol *type, long flags, long ac, atom *av)
{
    return add_made(attribute_new_atoms(name, type, flags, ac, av),
                    [c, attrname](object *a) { return class_attr_addattr(c, gensym(attrname), a); });
}

kiv_err class_attr_addattr_parse(kivclass *c, const char *attrname, const char *name,
                                 symbol *type, long flags, const char *text)
{
    return add_made(attribute_new_parse(name, type, flags, text),
                    [c, attrname](object *a) { return class_attr_addattr(c, gensym(attrname), a); });
}

kiv_err class_attr_addattr_format(kivclass *c, const char *attrname, const char *name,
                                  symbol *type, long flags, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    object *made = attribute_new_format_va(name, type, flags, fmt, args);
    va_end(args);
    return add_made(made, [c, attrname](object *a) { return class_attr_addattr(c, gensym(attrname), a); });
}

kiv_err object_attr_addattr_atoms(object *x, const char *attrname, const char *name,
                                  symbol *type, long flags, long ac, atom *av)
{
    return add_made(attribute_new_atoms(name, type, flags, ac, av),
                    [x, attrname](object *a) { return object_attr_addattr(x, gensym(attrname), a); });
}

kiv_err object_attr_addattr_parse(object *x, const char *attrname, const char *name,
                                  symbol *type, long flags, const char *text)
{
    return add_made(attribute_new_parse(name, type, flags, text),
                    [x, attrname](object *a) { return object_attr_addattr(x, gensym(attrname), a); });
}

kiv_err object_attr_addattr_format(object *x, const char *attrname, const char *name,
                                   symbol *type, long flags, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    object *made = attribute_new_format_va(name, type, flags, fmt, args);
    va_end(args);
    return add_made(made, [x, attrname](object *a) { return object_attr_addattr(x, gensym(attrname), a); });
}

// ------------------------------------------------ attributes of attributes

kiv_err class_attr_addattr(kivclass *c, symbol *attrname, object *attr)
{
    object *a = class_attr_get(c, attrname);
    if (!a)
        return KIV_ERR_GENERIC;
    return object_addattr(a, attr);
}

kiv_err object_attr_addattr(object *x, symbol *attrname, object *attr)
{
    if (object_attr_enforcelocal(x, attrname) != KIV_ERR_NONE)
        return KIV_ERR_GENERIC;
    object *own = own_attribute(x, attrname);
    if (!own)
        return KIV_ERR_GENERIC;
    return object_addattr(own, attr);
}

kiv_err object_attr_enforcelocal(object *x, symbol *name)
{
    if (!x || !name)
        return KIV_ERR_GENERIC;
    if (own_attribute(x, name))
        return KIV_ERR_NONE;
    object *found = object_attr_get(x, name);
    object *copy = found ? object_clone(found) : nullptr;
    if (!copy) {
        error("object_attr_enforcelocal: could not enforce %s in %s", name->name,
              object_classname(x)->name);
        return KIV_ERR_GENERIC;
    }
    return add_made(copy, [x](object *a) { return object_addattr(x, a); });
}

object *object_attr_attr_get(object *x, symbol *attrname, symbol *name)
{
    return object_attr_get(object_attr_get(x, attrname), name);
}

object *class_attr_attr_get(kivclass *c, symbol *attrname, symbol *name)
{
    return object_attr_get(class_attr_get(c, attrname), name);
}

kiv_err object_attr_attr_setvalueof(object *x, symbol *attrname, symbol *name, long ac,
                                    atom *av)
{
    return object_attr_setvalueof(object_attr_get(x, attrname), name, ac, av);
}

kiv_err class_attr_attr_setvalueof(kivclass *c, symbol *attrname, symbol *name, long ac,
                                   atom *av)
{
    return object_attr_setvalueof(class_attr_get(c, attrname), name, ac, av);
}

kiv_err object_attr_attr_getvalueof(object *x, symbol *attrname, symbol *name, long *ac,
                                    atom **av)
{
    return object_attr_getvalueof(object_attr_get(x, attrname), name, ac, av);
}

kiv_err class_attr_attr_getvalueof(kivclass *c, symbol *attrname, symbol *name, long *ac,
                                   atom **av)
{
    return object_attr_getvalueof(class_attr_get(c, attrname), name, ac, av);
}

atom_long object_attr_attr_getlong(object *x, symbol *attrname, symbol *name)
{
    return object_attr_getlong(object_attr_get(x, attrname), name);
}

// ------------------------------------------------- objects made from values

void *object_new_parse(symbol *name_space, symbol *classname, const char *text)
{
    return with_atoms([text](long *n, atom **v) { atom_setparse(n, v, text); },
                      [=](long n, atom *v) { return object_new_typed(name_space, classname, n, v); });
}

void *object_new_binbuf(symbol *name_space, symbol *classname, void *buf)
{
    return with_atoms([buf](long *n, atom **v) { atom_setbinbuf(n, v, buf); },
                      [=](long n, atom *v) { return object_new_typed(name_space, classname, n, v); });
}

void *object_new_attrval(symbol *name_space, symbol *classname, symbol *srcname, object *src)
{
    return with_atoms([srcname, src](long *n, atom **v) { attrval_atoms(n, v, srcname, src); },
                      [=](long n, atom *v) { return object_new_typed(name_space, classname, n, v); });
}

void *object_new_objval(symbol *name_space, symbol *classname, object *src)
{
    return with_atoms([src](long *n, atom **v) { objval_atoms(n, v, src); },
                      [=](long n, atom *v) { return object_new_typed(name_space, classname, n, v); });
}

void *object_new_format(symbol *name_space, symbol *classname, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    long n = 0;
    atom *v = nullptr;
    atom_setformat_va(&n, &v, fmt, args);
    va_end(args);
    void *x = object_new_typed(name_space, classname, n, v);
    if (v)
        sysmem_freeptr(v);
    return x;
}

// ---------------------------------------------------------------- filters

kiv_err attr_addfilterset_clip(object *attr, double min, double max, long usemin, long usemax)
{
    return add_clip(attr, isyms().filterset, 1.0, false, min, max, usemin, usemax);
}

kiv_err attr_addfilterget_clip(object *attr, double min, double max, long usemin, long usemax)
{
    return add_clip(attr, isyms().filterget, 1.0, false, min, max, usemin, usemax);
}

kiv_err attr_addfilterset_clip_scale(object *attr, double scale, double min, double max,
                                     long usemin, long usemax)
{
    return add_clip(attr, isyms().filterset, scale, true, min, max, usemin, usemax);
}

kiv_err attr_addfilterget_clip_scale(object *attr, double scale, double min, double max,
                                     long usemin, long usemax)
{
    return add_clip(attr, isyms().filterget, scale, true, min, max, usemin, usemax);
}

kiv_err attr_addfilter_clip(object *attr, double min, double max, long usemin, long usemax)
{
    return attr_addfilterset_clip(attr, min, max, usemin, usemax);
}

kiv_err attr_addfilter_clip_scale(object *attr, double scale, double min, double max,
                                  long usemin, long usemax)
{
    kiv_err err = attr_addfilterset_clip_scale(attr, scale, min, max, usemin, usemax);
    if (err != KIV_ERR_NONE)
        return err;
    return attr_addfilterget_clip_scale(attr, 1.0 / scale, 0.0, 0.0, 0, 0);
}

kiv_err attr_addfilterset_proc(object *attr, method fn)
{
    return add_proc(attr, isyms().filterset, fn);
}

kiv_err attr_addfilterget_proc(object *attr, method fn)
{
    return add_proc(attr, isyms().filterget, fn);
}

// ----------------------------------------------------- creation arguments

long attr_args_offset(short ac, atom *av)
{
    if (ac <= 0 || !av)
        return ac;
    for (long i = 0; i < ac; i++) {
        if (is_at_name(av[i]))
            return i;
    }
    return ac;
}

void attr_args_process(object *x, short ac, atom *av)
{
    if (!x || !av || ac <= 0)
        return;
    long i = attr_args_offset(ac, av);
    while (i < ac) {
        // av[i] is an "@name"; its values run up to the next "@name".
        long end = i + 1;
        while (end < ac && !is_at_name(av[end]))
            end++;
        symbol *key = gensym(av[i].value.sym->name + 1);
        const long count = end - i - 1;
        // An "@name" that is the last atom of the list sets nothing.
        if (count > 0 || end < ac) {
            if (object_attr_usercanset(x, key))
                object_method(x, key, reinterpret_cast<void *>(count), count ? &av[i + 1] : nullptr);
            else
                error("%s: \"%s\" is not a valid attribute argument", object_classname(x)->name,
                      key->name);
        }
        i = end;
    }
}

// -------------------------------------------------------------- locking

kiv_err object_attr_lock(object *x)
{
    if (!x)
        return KIV_ERR_GENERIC;
    // Made (and published) before the holds are looked at: from then on
    // every hold is taken through it, so only the holds other threads took
    // before are waited for. This thread's own holds stay where they are.
    mutex_object *m = attr_lock_of(x, true);
    if (!m)
        return KIV_ERR_GENERIC;
    {
        LockShard &s = lock_shard(x);
        std::unique_lock guard(s.mutex);
        const std::thread::id me = std::this_thread::get_id();
        for (HeldLock *h; (h = held_lock(s, x)) && h->owner != me;)
            s.released.wait(guard);
    }
    return pthread_mutex_lock(&m->mutex);
}

kiv_err object_attr_unlock(object *x)
{
    if (!x)
        return KIV_ERR_GENERIC;
    mutex_object *m = attr_lock_of(x, false);
    if (!m)
        return KIV_ERR_GENERIC;
    return pthread_mutex_unlock(&m->mutex);
}

} // extern "C"

namespace kiv {

void attr_lock_hold(object *x)
{
    if (!x)
        return;
    LockShard &s = lock_shard(x);
    std::unique_lock guard(s.mutex);
    const std::thread::id me = std::this_thread::get_id();
    for (;;) {
        HeldLock *h = held_lock(s, x);
        if (!h)
            break;
        if (h->owner == me) {
            h->depth++;
            return;
        }
        s.released.wait(guard);
    }
    if (mutex_object *m = attr_lock_of(x, false)) {
        // A lock object, once made, stays for the object's life.
        guard.unlock();
        pthread_mutex_lock(&m->mutex);
        return;
    }
    try {
        s.held.push_back(HeldLock{x, me, 1});
    } catch (const std::bad_alloc &) {
        // As object_attr_lock, which makes the lock object.
        guard.unlock();
        object_attr_lock(x);
    }
}

void attr_lock_release(object *x)
{
    if (!x)
        return;
    LockShard &s = lock_shard(x);
    std::unique_lock guard(s.mutex);
    HeldLock *h = held_lock(s, x);
    if (!h || h->owner != std::this_thread::get_id()) {
        // Held through the lock object.
        guard.unlock();
        object_attr_unlock(x);
        return;
    }
    if (--h->depth > 0)
        return;
    s.held.erase(s.held.begin() + (h - s.held.data()));
    guard.unlock();
    s.released.notify_all();
}

} // namespace kiv

extern "C" {

long kiv_debug_is_debugger_attached(void)
{
    return 0;
}

} // extern "C"
