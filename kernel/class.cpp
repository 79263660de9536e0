// Class records, message lists, extras and class namespaces.
#include "kernel/class.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <unordered_map>
#include <vector>

#include "data/classdict.h"
#include "data/hashtab.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/legacy.h"
#include "kernel/methodobject.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

extern "C" {
short g_kiv_debug = 0;
}

extern "C" {
uint32_t g_kiv_method_tables_changed = 0;
}

namespace kiv {

const KernelSymbols &syms()
{
    static const KernelSymbols s = {
        gensym(""), gensym("free"), gensym("anything"), gensym("list"), gensym("classname"),
        gensym("getname"), gensym("methods"), gensym("attributes"), gensym("namespace"),
        gensym("filevolume"), gensym("file"), gensym("typedwrapper"), gensym("adornments"),
        gensym("sticky_method"), gensym("sticky_attr"), gensym("box"), gensym("nobox"),
        gensym("all"), gensym("sendbox"), gensym("getvalueof"), gensym("setvalueof"),
        gensym("getvalueof_ext"), gensym("setvalueof_ext"), gensym("parameter_enable"),
        gensym("decorator"), gensym("usercanget"), gensym("usercanset"), gensym("getmethod"),
        gensym("get"), gensym("set"), gensym("attr_modified"), gensym("object_clone"),
        gensym("stdargs"), gensym("time"), gensym("#P"), gensym("#B"), gensym("#S"),
        gensym("#D"), gensym("willfree"), gensym("dumpout"), gensym("notify"),
        gensym("attr_added"), gensym("attr_deleted"), gensym("newobj"), gensym("patcher"),
        gensym("p"), gensym("vortil"), gensym("style"), gensym("new"), gensym("default"),
        gensym("nonmethod"), gensym("g_mess_attr_getdump"), gensym("g_mess_attr_setvalueof"),
        gensym("#N"),
    };
    return s;
}

int read_codes(char codes[8], int first, va_list ap, int max)
{
    std::memset(codes, 0, 8);
    int n = 0;
    int c = first;
    while (c != 0 && n < max) {
        codes[n++] = static_cast<char>(c);
        if (n == max)
            break;
        c = va_arg(ap, int);
    }
    return n;
}

// ---- message lists shared by copies and aliases ----

namespace {

struct SharedLists {
    std::mutex mutex;
    // list -> the class records that use it, the one its first entry names
    // among them.
    std::unordered_map<messlist *, std::vector<kivclass *>> users;
};

SharedLists &shared()
{
    static SharedLists s;
    return s;
}

// A copy of an extras table for a class that stops sharing it: the
// "methods" table gets fresh method objects of its own, every other value
// is held without ownership (the table it was shared with still owns it).
_hashtab *clone_extras(_hashtab *old, _hashtab *oldmethods, _hashtab **newmethods)
{
    *newmethods = nullptr;
    _hashtab *x = hashtab_new(0);
    if (!x)
        return nullptr;
    long kc = 0;
    symbol **kv = nullptr;
    hashtab_getkeys(old, &kc, &kv);
    long tableflags = hashtab_getflags(old);
    for (long i = 0; i < kc; i++) {
        void *value = nullptr;
        long flags = 0;
        hashtab_lookupflags(old, kv[i], &value, &flags);
        if (value && value == oldmethods) {
            _hashtab *m = hashtab_new(0);
            if (!m)
                continue;
            long mc = 0;
            symbol **mv = nullptr;
            hashtab_getkeys(oldmethods, &mc, &mv);
            for (long j = 0; j < mc; j++) {
                void *mo = nullptr;
                hashtab_lookup(oldmethods, mv[j], &mo);
                if (mo)
                    hashtab_store(m, mv[j], method_object_new_messlist(
                                                method_object_getmesslist(static_cast<method_object *>(mo))));
            }
            if (mv)
                sysmem_freeptr(mv);
            if (oldmethods->readonly)
                hashtab_readonly(m, 1);
            hashtab_store(x, kv[i], m);
            *newmethods = m;
            continue;
        }
        long both = flags | tableflags;
        // Held, never released: the table it was shared with owns it.
        long keep = (both & (HASHTAB_FLAG_DATA | HASHTAB_FLAG_MEMORY)) ? long{HASHTAB_FLAG_DATA}
                                                                        : long{HASHTAB_FLAG_NOFREE};
        hashtab_storeflags(x, kv[i], value, keep | (flags & HASHTAB_FLAG_NONOTIFY));
    }
    if (kv)
        sysmem_freeptr(kv);
    if (old->readonly)
        hashtab_readonly(x, 1);
    return x;
}

} // namespace

void class_share(kivclass *source, kivclass *copy)
{
    auto &s = shared();
    std::lock_guard lock(s.mutex);
    auto &users = s.users[source->messages];
    if (users.empty())
        users.push_back(source);
    users.push_back(copy);
}

bool class_unshare(kivclass *c)
{
    auto &s = shared();
    std::lock_guard lock(s.mutex);
    auto it = s.users.find(c->messages);
    if (it == s.users.end())
        return true;
    messlist *old = c->messages;
    messlist *own = static_cast<messlist *>(sysmem_newptr(c->messcount * sizeof(messlist)));
    if (!own)
        return false;
    auto &users = it->second;
    users.erase(std::remove(users.begin(), users.end(), c), users.end());
    std::memcpy(own, old, c->messcount * sizeof(messlist));
    own[0].name = reinterpret_cast<symbol *>(c);
    c->messages = own;
    if (reinterpret_cast<kivclass *>(old[0].name) == c && !users.empty())
        old[0].name = reinterpret_cast<symbol *>(users.front());

    bool extras_shared = false;
    for (kivclass *u : users)
        extras_shared = extras_shared || (c->extras && u->extras == c->extras);
    if (extras_shared) {
        _hashtab *oldmethods = nullptr;
        void *m = nullptr;
        if (hashtab_lookup(c->extras, syms().methods, &m) == 0)
            oldmethods = static_cast<_hashtab *>(m);
        _hashtab *newmethods = nullptr;
        if (_hashtab *x = clone_extras(c->extras, oldmethods, &newmethods)) {
            c->extras = x;
            if (c->method_cache == oldmethods)
                c->method_cache = newmethods;
        }
    }
    if (users.size() <= 1)
        s.users.erase(it);
    return true;
}

bool class_forget(kivclass *c)
{
    auto &s = shared();
    std::lock_guard lock(s.mutex);
    auto it = s.users.find(c->messages);
    if (it == s.users.end())
        return false;
    auto &users = it->second;
    users.erase(std::remove(users.begin(), users.end(), c), users.end());
    if (reinterpret_cast<kivclass *>(c->messages[0].name) == c && !users.empty())
        c->messages[0].name = reinterpret_cast<symbol *>(users.front());
    bool still_used = !users.empty();
    if (users.size() <= 1)
        s.users.erase(it);
    return still_used;
}

} // namespace kiv

using namespace kiv;

namespace {

_hashtab *s_namespaces = nullptr;     // namespace symbol -> class table
std::mutex s_namespaces_mutex;        // guards making a namespace table
// The tables of "box" and "nobox", where every object is made from: found
// without the mutex once made (a namespace table is never replaced).
std::atomic<_hashtab *> s_box_table{nullptr};
std::atomic<_hashtab *> s_nobox_table{nullptr};

messlist s_nonmethod, s_freemethod, s_attr_getdump, s_attr_set;

bool is_box_namespace(symbol *ns) { return ns == syms().box; }

// A table of a class's own (its extras, attributes, method table and the
// tables kept among its extras) is read-only from the start. Until
// registration a class is its maker's alone, and its tables are written
// only while it is set up, before any object of it exists (the class
// record, its extras and its attributes are written without locks after
// registration as well). A lock in each step of set-up made a mutex for
// nearly every bucket, some three thousand at start-up, that no second
// thread ever asked for.
_hashtab *class_table_new()
{
    _hashtab *x = hashtab_new(0);
    if (x)
        hashtab_readonly(x, 1);
    return x;
}

// The reference pages read files and may load more classes: a box class's
// page is asked later from the main queue, not inside registration (which
// may run on any thread, in the middle of a load); the answer is not used.
// Requests made one after another share one queue element, asked in the
// order made: start-up registers a hundred box classes, and one element
// each would hold whatever is queued after them (the files named on the
// command line) for as many queue passes as they fill.
struct RefpageRequests {
    std::vector<symbol *> names;
    kiv_qelem *element = nullptr;  // the deferred call's, once queued
};

// The main thread's requests while their element is still the last one
// queued (a later request joins them), else null. Main thread only.
RefpageRequests *s_refpage_open = nullptr;

// A request that finds no memory is dropped, as a deferral that cannot be
// made is.
bool add_name(RefpageRequests *r, symbol *name)
{
    try {
        r->names.push_back(name);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void ask_refpages(void *, symbol *, short, atom *av)
{
    auto *r = static_cast<RefpageRequests *>(atom_getobj(av));
    if (s_refpage_open == r)
        s_refpage_open = nullptr;
    // By index: a page asked may register classes, whose requests queue
    // anew since this element has left the queue.
    for (size_t i = 0; i < r->names.size(); i++)
        g_kiv_hooks.object_refpage_get_class_info_fromclassname(r->names[i]);
    delete r;
}

void request_refpage(symbol *name)
{
    const bool main = systhread_ismainthread();
    if (main && s_refpage_open) {
        // The last element queued has a null link; anything queued after
        // it (or its being taken) ends the joining.
        qelem_critical_enter();
        const kiv_qelem *q = s_refpage_open->element;
        const bool last = q->set && !q->next;
        qelem_critical_exit();
        if (last) {
            (void)add_name(s_refpage_open, name);
            return;
        }
        s_refpage_open = nullptr;
    }
    auto *r = new (std::nothrow) RefpageRequests;
    if (!r)
        return;
    if (!add_name(r, name)) {
        delete r;
        return;
    }
    atom a;
    atom_setobj(&a, r);
    kiv_defer *d = defer_low(nullptr, as_method(ask_refpages), nullptr, 1, &a);
    if (!d) {
        delete r;
        return;
    }
    // Another thread's request is asked on its own: its element may be
    // taken and run before this thread could record it.
    if (main) {
        r->element = static_cast<kiv_qelem *>(d->qelem);
        s_refpage_open = r;
    }
}

// Appends an entry to a class's message list: it takes the place of the
// end marker and a new end marker follows. The list's block grows by half
// again when full, so that a class of hundreds of messages is not copied
// whole for each one added.
bool messlist_append(kivclass *c, symbol *s, method m, const char codes[8])
{
    if (!class_unshare(c))
        return false;
    long count = c->messcount;
    messlist *list = c->messages;
    if (static_cast<size_t>(sysmem_ptrsize(list)) < (count + 1) * sizeof(messlist)) {
        const long capacity = count + 1 + count / 2;
        list = static_cast<messlist *>(sysmem_newptr(capacity * sizeof(messlist)));
        if (!list)
            return false;
        std::memcpy(list, c->messages, count * sizeof(messlist));
        sysmem_freeptr(c->messages);
        c->messages = list;
    }
    messlist *e = &list[count - 1];
    e->name = s;
    e->fn = m;
    std::memcpy(e->codes, codes, 8);
    std::memset(&list[count], 0, sizeof(messlist));
    c->messcount = count + 1;
    method_tables_changed();
    return true;
}

long clone_attr_into(void *item, void *arg)
{
    auto *entry = static_cast<_hashtab_entry *>(item);
    return object_clone_attr_fun(reinterpret_cast<object *>(entry), static_cast<object *>(arg));
}

bool ends_with_file(const char *text)
{
    const char *at = std::strstr(text, "file");
    return at && at[4] == '\0';
}

// The "style" attribute of an attribute, read as a symbol.
symbol *attribute_style(object *attr)
{
    long ac = 0;
    atom *av = nullptr;
    symbol *result = nullptr;
    if (object_attr_getvalueof(attr, syms().style, &ac, &av) == 0 && ac > 0 && av &&
        av[0].type == A_SYM)
        result = av[0].value.sym;
    if (av)
        sysmem_freeptr(av);
    return result;
}

symbol *strip_external_suffix(symbol *name)
{
    // The name is copied into 512 bytes first, as the loader's tables do.
    constexpr size_t kNameBytes = 512;
    char text[kNameBytes];
    std::strncpy(text, name->name, kNameBytes - 1);
    text[kNameBytes - 1] = '\0';
    g_kiv_hooks.external_stripsuffix(text, kNameBytes);
    return std::strcmp(text, name->name) == 0 ? nullptr : gensym(text);
}

kivclass *lookup_in(symbol *ns, symbol *name)
{
    _hashtab *tab = class_namespace_fromsym(ns);
    void *c = nullptr;
    if (tab && hashtab_lookup(tab, name, &c) == 0)
        return static_cast<kivclass *>(c);
    return nullptr;
}

// Class names compare without regard to the case of ASCII letters, the
// same under every locale.
bool equal_casefree(const char *a, const char *b)
{
    auto lower = [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; };
    for (; *a && *b; a++, b++) {
        if (lower(*a) != lower(*b))
            return false;
    }
    return *a == *b;
}

kivclass *lookup_casefree(symbol *ns, symbol *name)
{
    _hashtab *tab = class_namespace_fromsym(ns);
    if (!tab)
        return nullptr;
    long kc = 0;
    symbol **kv = nullptr;
    hashtab_getkeys(tab, &kc, &kv);
    kivclass *found = nullptr;
    for (long i = 0; i < kc && !found; i++) {
        if (equal_casefree(kv[i]->name, name->name))
            found = lookup_in(ns, kv[i]);
    }
    if (kv)
        sysmem_freeptr(kv);
    return found;
}

// Method objects made while their class holds one sticky attribute (the
// patcher's hundreds of undocumented messages) put off their copy of it
// until their attributes are first asked for, which for most never
// happens. The copies come from a frozen copy of the sticky attribute,
// made once for as long as that attribute stays the sticky one; each
// frozen copy has a maker function of its own, since the store keeps only
// a function for what it puts off. Frozen copies live as long as the
// process: a method object made under one may ask for its copy later.
constexpr int kStickyCopiesMax = 16;
std::mutex s_sticky_mutex;
object *s_sticky_copies[kStickyCopiesMax];
int s_sticky_copy_count = 0;
object *s_sticky_source = nullptr;   // what the newest frozen copy was made from
long s_sticky_generation = 0;        // moves whenever a sticky attribute may go
long s_sticky_source_generation = -1;

void forget_sticky_source()
{
    std::lock_guard lock(s_sticky_mutex);
    s_sticky_generation++;
}

template <int N>
void add_sticky_copy(object *mo)
{
    object *copy = object_clone(s_sticky_copies[N]);
    if (copy && object_addattr(mo, copy) != KIV_ERR_NONE)
        freeobject(copy);
}

template <int... N>
constexpr std::array<void (*)(object *), sizeof...(N)> sticky_makers(
    std::integer_sequence<int, N...>)
{
    return {add_sticky_copy<N>...};
}

constexpr auto kStickyMakers = sticky_makers(std::make_integer_sequence<int, kStickyCopiesMax>{});

// The maker of copies of the sticky attribute source, or null when none
// can be had (every frozen copy slot taken, or no copy made).
void (*sticky_maker(object *source))(object *)
{
    std::lock_guard lock(s_sticky_mutex);
    if (source == s_sticky_source && s_sticky_source_generation == s_sticky_generation)
        return kStickyMakers[s_sticky_copy_count - 1];
    if (s_sticky_copy_count == kStickyCopiesMax)
        return nullptr;
    object *frozen = object_clone(source);
    if (!frozen)
        return nullptr;
    s_sticky_copies[s_sticky_copy_count++] = frozen;
    s_sticky_source = source;
    s_sticky_source_generation = s_sticky_generation;
    return kStickyMakers[s_sticky_copy_count - 1];
}

// Gives a new method object the class's sticky attributes: put off when
// there is one (see sticky_maker), copied at once otherwise.
void apply_sticky(object *mo, _hashtab *sticky)
{
    if (!sticky || hashtab_getsize(sticky) == 0)
        return;
    if (hashtab_getsize(sticky) == 1) {
        object *source = nullptr;
        hashtab_funall(
            sticky,
            [](void *item, void *arg) -> long {
                *static_cast<object **>(arg) =
                    static_cast<object *>(static_cast<_hashtab_entry *>(item)->value);
                return 0;
            },
            &source);
        symbol *name = source ? kiv::attribute_name(source) : nullptr;
        auto make = name ? sticky_maker(source) : nullptr;
        if (make && kiv::obex_defer_attribute(mo, name, make))
            return;
    }
    object_attrhash_apply(mo, sticky);
}

} // namespace

extern "C" {

messlist *mess_nonmethod = &s_nonmethod;
messlist *mess_freemethod = &s_freemethod;
messlist *g_mess_attr_getdump = &s_attr_getdump;
messlist *g_mess_attr_set = &s_attr_set;

kiv_err class_init(void)
{
    if (s_namespaces)
        return KIV_ERR_NONE;
    const auto &k = syms();
    s_nonmethod = {k.nonmethod, as_method(method_false), {0}};
    s_freemethod = {k.free, as_method(object_free), {0}};
    s_attr_getdump = {k.getdump, as_method(object_attr_getdump), {A_GIMME, 0}};
    s_attr_set = {k.setvalueof_entry, as_method(object_attr_setvalueof), {A_GIMME, 0}};
    _hashtab *tab = hashtab_new(0);
    if (!tab) {
        error("couldn't make class namespace");
        return KIV_ERR_GENERIC;
    }
    s_namespaces = tab;
    return KIV_ERR_NONE;
}

// ---------------------------------------------------------------- making

kivclass *class_new(const char *name, method mnew, method mfree, long size, method mmenu,
                    int type, ...)
{
    auto *c = static_cast<kivclass *>(sysmem_newptrclear(sizeof(kivclass)));
    if (!c)
        return nullptr;
    symbol *s = gensym(name ? name : "");
    c->name = s;
    c->filename = s;
    c->free_method = mfree;
    c->size = size;
    c->menu_function = mmenu;

    // Constructor codes: at most six, a variable-argument code ends them.
    constexpr int kConstructorCodesMax = 6;
    c->constructor.name = s;
    c->constructor.fn = mnew;
    va_list ap;
    va_start(ap, type);
    int code = type;
    for (int i = 0; i < kConstructorCodesMax && code != 0; i++) {
        c->constructor.codes[i] = static_cast<char>(code);
        if (code == A_GIMME || code == A_CANT || code == A_GIMMEBACK || i == kConstructorCodesMax - 1)
            break;
        code = va_arg(ap, int);
    }
    va_end(ap);

    constexpr long kNewListEntries = 3;
    auto *list = static_cast<messlist *>(sysmem_newptrclear(kNewListEntries * sizeof(messlist)));
    if (!list) {
        post("class_new: could not allocate messlist handle");
        sysmem_freeptr(c);
        return nullptr;
    }
    list[0].name = reinterpret_cast<symbol *>(c);
    set_class_word(&list[0], KIV_CLASS_WORD);
    list[1].name = syms().classname;
    list[1].fn = as_method(object_classname);
    list[1].codes[0] = A_CANT;
    c->messages = list;
    c->messcount = kNewListEntries;
    return c;
}

kiv_err class_free(kivclass *c)
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    forget_sticky_source();   // its sticky attributes go with it
    _hashtab *extra = c->extras;
    _hashtab *attrs = c->attributes;
    if (!class_forget(c)) {
        sysmem_freeptr(c->messages);
        if (extra)
            freeobject(extra);
        // A copy's attribute table is always its source's.
        if (attrs && !(c->flags & CLASS_FLAG_ALIAS))
            freeobject(attrs);
    }
    sysmem_freeptr(c);
    return KIV_ERR_NONE;
}

kiv_err class_addmethod(kivclass *c, method m, const char *name, ...)
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    const auto &k = syms();
    symbol *s = gensym(name ? name : "");
    messlist entry = {s, m, {0}};
    va_list ap;
    va_start(ap, name);
    int n = read_codes(entry.codes, va_arg(ap, int), ap, CLASS_CODES_MAX);
    va_end(ap);
    if (n == CLASS_CODES_MAX)
        bug("class_addmethod: too many args!");

    object *old = nullptr;
    if (!(c->flags & CLASS_FLAG_METHOD_OBJECTS_ONLY)) {
        void *methods = class_extra_lookup(c, k.methods);
        void *found = nullptr;
        if (methods)
            hashtab_lookup(static_cast<_hashtab *>(methods), s, &found);
        old = static_cast<object *>(found);
        if (!old) {
            messlist_append(c, s, m, entry.codes);
        } else if (class_unshare(c)) {
            for (messlist *e = c->messages + 1; e->name; e++) {
                if (e->name == s) {
                    e->fn = m;
                    std::memcpy(e->codes, entry.codes, 8);
                    method_tables_changed();
                    break;
                }
            }
        }
    } else {
        void *found = nullptr;
        if (void *methods = class_extra_lookup(c, k.methods))
            hashtab_lookup(static_cast<_hashtab *>(methods), s, &found);
        old = static_cast<object *>(found);
    }

    method_object *mo = method_object_new_messlist(&entry);
    if (!mo)
        return KIV_ERR_NONE;
    apply_sticky(reinterpret_cast<object *>(mo),
                 static_cast<_hashtab *>(class_extra_lookup(c, k.sticky_method)));
    if (old && c->superclass) {
        object *attrs = nullptr;
        if (object_obex_lookup(old, k.attributes, &attrs) == 0 && attrs)
            object_attrhash_apply(reinterpret_cast<object *>(mo), reinterpret_cast<_hashtab *>(attrs));
        object_addattr_parse(reinterpret_cast<object *>(mo), "overridden", gensym("long"), 0, "1");
    }
    if (!class_unshare(c)) {
        freeobject(mo);
        return KIV_ERR_NONE;
    }
    class_sticky(c, k.methods, s, reinterpret_cast<object *>(mo));
    return KIV_ERR_NONE;
}

kiv_err class_addattr(kivclass *c, object *attr)
{
    if (!c || !attr)
        return KIV_ERR_INVALID_PTR;
    auto *name = kiv::attribute_name(attr);
    if (!name)
        return KIV_ERR_INVALID_PTR;
    if (!c->attributes) {
        c->attributes = class_table_new();
        if (!c->attributes)
            return KIV_ERR_GENERIC;
    }
    object_attrhash_apply(attr, static_cast<_hashtab *>(class_extra_lookup(c, syms().sticky_attr)));
    hashtab_store(c->attributes, name, attr);
    return KIV_ERR_NONE;
}

kiv_err class_addadornment(kivclass *c, object *o)
{
    if (!c || !o)
        return KIV_ERR_INVALID_PTR;
    if (class_sticky(c, syms().adornments, object_classname(o), o) != KIV_ERR_NONE)
        return KIV_ERR_INVALID_PTR;
    return KIV_ERR_NONE;
}

void *class_adornment_get(kivclass *c, symbol *classname)
{
    auto *tab = static_cast<_hashtab *>(class_extra_lookup(c, syms().adornments));
    void *o = nullptr;
    if (tab && classname)
        hashtab_lookup(tab, classname, &o);
    return o;
}

kiv_err class_addtypedwrapper(kivclass *c, method m, const char *name, ...)
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    const auto &k = syms();
    auto *tab = static_cast<_hashtab *>(class_extra_lookup(c, k.typedwrapper));
    if (!tab) {
        tab = class_table_new();
        if (!tab)
            return KIV_ERR_INVALID_PTR;
        if (class_extra_store(c, k.typedwrapper, tab) != KIV_ERR_NONE) {
            freeobject(tab);
            return KIV_ERR_INVALID_PTR;
        }
    }
    auto *e = static_cast<messlist *>(sysmem_newptrclear(sizeof(messlist)));
    if (!e)
        return KIV_ERR_INVALID_PTR;
    e->name = gensym(name ? name : "");
    e->fn = m;
    va_list ap;
    va_start(ap, name);
    read_codes(e->codes, va_arg(ap, int), ap, CLASS_CODES_MAX);
    va_end(ap);
    hashtab_storeflags(tab, e->name, e, HASHTAB_FLAG_MEMORY);
    return KIV_ERR_NONE;
}

messlist *class_typedwrapper_get(kivclass *c, symbol *name)
{
    auto *tab = static_cast<_hashtab *>(class_extra_lookup(c, syms().typedwrapper));
    void *e = nullptr;
    if (tab && name)
        hashtab_lookup(tab, name, &e);
    return static_cast<messlist *>(e);
}

messlist *object_typedwrapper_get(object *x, symbol *name)
{
    if (!x || !name)
        return nullptr;
    kivclass *c = object_class(x);
    if (c && (c->flags & CLASS_FLAG_OBJECT_METHOD)) {
        object *tab = nullptr;
        if (object_obex_lookup(x, syms().typedwrapper, &tab) == 0 && tab) {
            void *e = nullptr;
            if (hashtab_lookup(reinterpret_cast<_hashtab *>(tab), name, &e) == 0)
                return static_cast<messlist *>(e);
        }
    }
    return class_typedwrapper_get(c, name);
}

void *class_extra_lookup(kivclass *c, symbol *key)
{
    if (!c || !key || !c->extras)
        return nullptr;
    void *v = nullptr;
    hashtab_lookup(c->extras, key, &v);
    return v;
}

kiv_err class_extra_store(kivclass *c, symbol *key, void *value)
{
    return class_extra_storeflags(c, key, value, 0);
}

kiv_err class_extra_storeflags(kivclass *c, symbol *key, void *value, long flags)
{
    if (!c || !key || !value)
        return KIV_ERR_INVALID_PTR;
    if (!c->extras) {
        c->extras = class_table_new();
        if (!c->extras)
            return KIV_ERR_GENERIC;
    }
    return hashtab_storeflags(c->extras, key, value, flags);
}

kiv_err class_sticky(kivclass *c, symbol *extrakey, symbol *key, object *value)
{
    if (!c || !extrakey || !key || !value)
        return KIV_ERR_INVALID_PTR;
    if (extrakey == syms().sticky_method)
        forget_sticky_source();
    auto *tab = static_cast<_hashtab *>(class_extra_lookup(c, extrakey));
    if (!tab) {
        tab = class_table_new();
        if (!tab)
            return KIV_ERR_GENERIC;
        if (class_extra_storeflags(c, extrakey, tab, 0) != KIV_ERR_NONE) {
            freeobject(tab);
            return KIV_ERR_GENERIC;
        }
    }
    hashtab_store(tab, key, value);
    if (extrakey == syms().methods)
        method_tables_changed();
    return KIV_ERR_NONE;
}

kiv_err class_sticky_clear(kivclass *c, symbol *extrakey, symbol *key)
{
    if (!c || !extrakey)
        return KIV_ERR_INVALID_PTR;
    if (extrakey == syms().sticky_method)
        forget_sticky_source();
    if (extrakey == syms().methods)
        method_tables_changed();
    if (!key || key == syms().all) {
        if (!c->extras)
            return KIV_ERR_GENERIC;
        return hashtab_delete(c->extras, extrakey);
    }
    auto *tab = static_cast<_hashtab *>(class_extra_lookup(c, extrakey));
    if (!tab)
        return KIV_ERR_GENERIC;
    return hashtab_delete(tab, key);
}

void class_obexoffset_set(kivclass *c, long offset)
{
    if (c)
        c->obexoffset = offset;
}

long class_obexoffset_get(kivclass *c)
{
    return c ? static_cast<long>(c->obexoffset) : 0;
}

symbol *class_nameget(kivclass *c)
{
    return c ? c->name : nullptr;
}

long method_true(void *)
{
    return 1;
}

long method_false(void *)
{
    return 0;
}

long object_attrhash_apply(object *x, _hashtab *attrs)
{
    if (x && attrs && hashtab_getsize(attrs) > 0)
        hashtab_funall(attrs, clone_attr_into, x);
    return 0;
}

// ---------------------------------------------------------------- queries

method class_method(kivclass *c, symbol *sel)
{
    if (sel == syms().free)
        return as_method(object_free);
    if (!c || !c->messages)
        return as_method(method_false);
    messlist *m = class_fastmess(c, sel);
    return m ? m->fn : as_method(method_false);
}

object *class_getmethod_object(kivclass *c, symbol *sel)
{
    void *mo = nullptr;
    if (c && c->method_cache && sel)
        hashtab_lookup(c->method_cache, sel, &mo);
    return static_cast<object *>(mo);
}

object *class_attr_get(kivclass *c, symbol *name)
{
    void *a = nullptr;
    if (c && c->attributes && name)
        hashtab_lookup(c->attributes, name, &a);
    return static_cast<object *>(a);
}

method class_attr_method(kivclass *c, symbol *sel, object **attr, long *get)
{
    if (!c || !sel || !c->attributes)
        return nullptr;
    const auto &k = syms();
    symbol *accessor = k.set;
    symbol *name = sel;
    if (std::strncmp(sel->name, "get", 3) == 0) {
        accessor = k.get;
        name = gensym(sel->name + 3);
        if (get)
            *get = 1;
    }
    object *a = class_attr_get(c, name);
    if (!a)
        return nullptr;
    if (attr)
        *attr = a;
    return as_method(object_method(a, k.getmethod, accessor));
}

symbol *class_namespace(kivclass *c)
{
    symbol *s = nullptr;
    if (c && c->extras)
        hashtab_lookupsym(c->extras, syms().namespace_, &s);
    return s ? s : syms().empty;
}

symbol *object_namespace(object *x)
{
    kivclass *c = object_class(x);
    return c ? class_namespace(c) : syms().empty;
}

_hashtab *class_namespace_fromsym(symbol *name_space)
{
    if (!s_namespaces)
        return nullptr;
    const auto &k = syms();
    if (!name_space)
        name_space = k.nobox;
    std::atomic<_hashtab *> *cached = name_space == k.box     ? &s_box_table
                                      : name_space == k.nobox ? &s_nobox_table
                                                              : nullptr;
    if (cached) {
        if (_hashtab *tab = cached->load(std::memory_order_acquire))
            return tab;
    }
    std::lock_guard lock(s_namespaces_mutex);
    void *tab = nullptr;
    if (hashtab_lookup(s_namespaces, name_space, &tab) != 0) {
        _hashtab *made = hashtab_new(0);
        if (!made)
            return nullptr;
        // Class records are not kernel objects: the namespace holds them as
        // words.
        hashtab_flags(made, HASHTAB_FLAG_DATA);
        hashtab_store(s_namespaces, name_space, made);
        tab = made;
    }
    if (cached)
        cached->store(static_cast<_hashtab *>(tab), std::memory_order_release);
    return static_cast<_hashtab *>(tab);
}

kiv_err class_namespace_getclassnames(symbol *name_space, long *count, symbol ***names)
{
    _hashtab *tab = class_namespace_fromsym(name_space);
    if (!tab)
        return KIV_ERR_GENERIC;
    return hashtab_getkeys(tab, count, names);
}

kivclass *class_getifloaded(symbol *name_space, symbol *name)
{
    if (!name)
        return nullptr;
    if (kivclass *c = lookup_in(name_space, name))
        return c;
    if (symbol *stripped = strip_external_suffix(name))
        return lookup_in(name_space, stripped);
    return nullptr;
}

kivclass *class_getifloaded_casefree(symbol *name_space, symbol *name)
{
    if (!name)
        return nullptr;
    if (kivclass *c = class_getifloaded(name_space, name))
        return c;
    if (kivclass *c = lookup_casefree(name_space, name))
        return c;
    if (symbol *stripped = strip_external_suffix(name))
        return lookup_casefree(name_space, stripped);
    return nullptr;
}

namespace {

kivclass *findbyname(symbol *name_space, symbol *name, kivclass *(*find)(symbol *, symbol *))
{
    if (!name)
        return nullptr;
    if (kivclass *c = find(name_space, name))
        return c;
    const auto &k = syms();
    if (!name_space || name_space == k.box) {
        if (name == k.patcher || name == k.p)
            return nullptr;
        if (g_kiv_qnewobj && zgetfn(g_kiv_qnewobj, name))
            return nullptr;
    }
    if (class_load(name) != 0)
        return nullptr;
    return find(name_space, name);
}

} // namespace

kivclass *class_findbyname(symbol *name_space, symbol *name)
{
    return findbyname(name_space, name, class_getifloaded);
}

kivclass *class_findbyname_casefree(symbol *name_space, symbol *name)
{
    return findbyname(name_space, name, class_getifloaded_casefree);
}

long class_load(symbol *name)
{
    if (!name || !name->name[0])
        return -1;
    if (std::strchr(name->name, '/') || name->name[0] == '.')
        return -1;
    return g_kiv_hooks.class_load_external(name);
}

long classname_isexternal(symbol *name)
{
    kivclass *c = class_getifloaded(syms().box, name);
    return c && class_getpath(c) != 0;
}

long class_setpath(kivclass *c, short path)
{
    if (!c)
        return -1;
    if (!c->extras) {
        if (path == 0)
            return 0;
        c->extras = class_table_new();
        if (!c->extras)
            return -1;
    }
    hashtab_storelong(c->extras, syms().filevolume, path);
    return 0;
}

short class_getpath(kivclass *c)
{
    atom_long path = 0;
    if (c && c->extras)
        hashtab_lookuplong(c->extras, syms().filevolume, &path);
    return static_cast<short>(path);
}

// ------------------------------------------------------------ registration

kiv_err class_register(symbol *name_space, kivclass *c)
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    if (!s_namespaces)
        return KIV_ERR_GENERIC;
    const auto &k = syms();
    if (!name_space)
        name_space = k.nobox;
    bool box = is_box_namespace(name_space);

    if (box) {
        auto is_method = [c](symbol *s) {
            return class_method(c, s) != as_method(method_false);
        };
        if (is_method(k.getvalueof) && is_method(k.setvalueof) &&
            !class_attr_get(c, k.parameter_enable)) {
            g_kiv_hooks.class_parameter_init(c);
            c->flags |= CLASS_FLAG_PARAMETER;
        }
        if (messlist *m = maker_entry(c->name, 1)) {
            std::memset(c->constructor.codes, 0, sizeof c->constructor.codes);
            constexpr int kMakerCodesMax = 6;
            for (int i = 0; i < kMakerCodesMax && m->codes[i]; i++)
                c->constructor.codes[i] = m->codes[i];
        }
    }

    if (c->attributes) {
        class_buildprototype(c);
        hashtab_readonly(c->attributes, 1);
        if (box) {
            long kc = 0;
            symbol **kv = nullptr;
            hashtab_getkeys(c->attributes, &kc, &kv);
            for (long i = 0; i < kc; i++) {
                symbol *style = attribute_style(class_attr_get(c, kv[i]));
                if (style && ends_with_file(style->name)) {
                    class_extra_storeflags(c, k.file, kv[i], HASHTAB_FLAG_DATA);
                    break;
                }
            }
            if (kv)
                sysmem_freeptr(kv);
        }
    }

    if (c->extras) {
        hashtab_readonly(c->extras, 1);
        if (auto *methods = static_cast<_hashtab *>(class_extra_lookup(c, k.methods))) {
            hashtab_readonly(methods, 1);
            c->method_cache = methods;
        }
    }

    if (box) {
        c->flags |= CLASS_FLAG_BOX;
        class_addmethod(c, as_method(object_sendbox), "sendbox", A_GIMME, 0);
        return box_class_register(c);
    }
    return class_doregister(name_space, c);
}

kiv_err class_doregister(symbol *name_space, kivclass *c)
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    const auto &k = syms();
    if (!name_space)
        name_space = k.nobox;
    if (g_kiv_debug) {
        post("registering class %s in %s", c->name->name, name_space->name);
        if (c->attributes)
            hashtab_print(c->attributes);
    }
    _hashtab *tab = class_namespace_fromsym(name_space);
    if (!tab)
        return KIV_ERR_GENERIC;
    void *existing = nullptr;
    if (hashtab_lookup(tab, c->name, &existing) == 0)
        return KIV_ERR_DUPLICATE;
    hashtab_storeflags(tab, c->name, c, HASHTAB_FLAG_DATA);

    if (!(c->flags & CLASS_FLAG_ALIAS)) {
        symbol *was = nullptr;
        if (c->extras && hashtab_lookupsym(c->extras, k.namespace_, &was) == 0 && was) {
            post("warning duplicate class registration for %s (was %s, registering %s)",
                 c->name->name, was->name, name_space->name);
            hashtab_chuckkey(c->extras, k.namespace_);
        }
        class_extra_storeflags(c, k.namespace_, name_space, HASHTAB_FLAG_DATA);
        if (short path = install_loadingpath())
            class_setpath(c, path);
    }
    if (is_box_namespace(name_space))
        request_refpage(c->name);
    return KIV_ERR_NONE;
}

namespace {

kivclass *copy_record(kivclass *c, symbol *name)
{
    auto *copy = static_cast<kivclass *>(sysmem_newptr(sizeof(kivclass)));
    if (!copy)
        return nullptr;
    std::memcpy(copy, c, sizeof(kivclass));
    copy->name = name;
    copy->flags |= CLASS_FLAG_ALIAS;
    class_share(c, copy);
    return copy;
}

} // namespace

kiv_err class_alias(kivclass *c, symbol *alias)
{
    if (!c || !alias)
        return KIV_ERR_INVALID_PTR;
    kivclass *copy = copy_record(c, alias);
    if (!copy)
        return KIV_ERR_GENERIC;
    const auto &k = syms();
    kiv_err err = class_doregister((c->flags & CLASS_FLAG_BOX) ? k.box : k.nobox, copy);
    if (err != KIV_ERR_NONE)
        class_free(copy);
    return err;
}

kiv_err class_copy(symbol *name_space, symbol *name, symbol *new_space, symbol *new_name)
{
    kivclass *c = class_findbyname(name_space, name);
    if (!c)
        return KIV_ERR_GENERIC;
    kivclass *copy = copy_record(c, new_name ? new_name : c->name);
    if (!copy)
        return KIV_ERR_GENERIC;
    copy->flags &= ~CLASS_FLAG_BOX;
    kiv_err err = class_register(new_space ? new_space : name_space, copy);
    if (err != KIV_ERR_NONE) {
        class_free(copy);
        return err;
    }
    if (c->flags & CLASS_FLAG_BOX)
        copy->flags |= CLASS_FLAG_BOX;
    return err;
}

// ------------------------------------------------- prototypes and dumps

kiv_err class_buildprototype(kivclass *c)
{
    if (!c || !c->attributes)
        return KIV_ERR_NONE;
    long kc = 0;
    symbol **kv = nullptr;
    hashtab_getkeys(c->attributes, &kc, &kv);
    for (long i = 0; i < kc; i++)
        class_attr_prototype_cb(class_attr_get(c, kv[i]), c);
    if (kv)
        sysmem_freeptr(kv);
    return KIV_ERR_NONE;
}

kiv_err class_dumpout_wrap(kivclass *c)
{
    if (!c || !c->attributes)
        return KIV_ERR_GENERIC;
    long kc = 0;
    symbol **kv = nullptr;
    hashtab_getkeys(c->attributes, &kc, &kv);
    for (long i = 0; i < kc; i++) {
        object *a = class_attr_get(c, kv[i]);
        if (!a || !object_method(a, syms().usercanget))
            continue;
        // Selector "get" + the attribute name; symbols are at most
        // SYMBOL_MAXLEN long, so the text is cut there.
        std::vector<char> sel(std::strlen(kv[i]->name) + 4);
        std::snprintf(sel.data(), sel.size(), "get%s", kv[i]->name);
        class_addmethod(c, as_method(object_attr_dumpout), sel.data(), A_GIMME, 0);
    }
    if (kv)
        sysmem_freeptr(kv);
    return KIV_ERR_NONE;
}

kiv_err object_attr_dumpout(object *x, symbol *sel, long, atom *)
{
    if (!sel || std::strlen(sel->name) <= 3 || std::strncmp(sel->name, "get", 3) != 0)
        return KIV_ERR_GENERIC;
    symbol *name = gensym(sel->name + 3);
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(x, name, &ac, &av) != KIV_ERR_NONE) {
        if (av)
            sysmem_freeptr(av);
        return KIV_ERR_GENERIC;
    }
    object_method(x, syms().dumpout, name, reinterpret_cast<void *>(static_cast<intptr_t>(ac)), av);
    if (av)
        sysmem_freeptr(av);
    return KIV_ERR_NONE;
}

kiv_err object_sendbox(object *x, symbol *, long ac, atom *av)
{
    object *box = nullptr;
    if (object_obex_lookup(x, syms().poundB, &box) != 0 || !box)
        return KIV_ERR_GENERIC;
    if (ac == 0 || !av || av[0].type != A_SYM || !av[0].value.sym || !av[0].value.sym->name[0])
        return KIV_ERR_GENERIC;
    return object_method_typed(box, av[0].value.sym, ac - 1, av + 1, nullptr);
}

} // extern "C"
