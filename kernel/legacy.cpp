// The legacy class bracket and the object maker.
#include "kernel/legacy.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/hooks.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

using namespace kiv;

namespace {

// Kernel classes are built on first use, possibly on any thread: a bracket
// open on one thread holds off the others until it closes, so that two
// threads neither build one class twice nor interleave their brackets.
std::recursive_mutex s_install_mutex;
// The brackets open on this thread (only one thread has any at a time).
thread_local install_rec *t_top = nullptr;

// The maker's leading entries, before the constructors of built-in
// legacy classes that c_install looks for.
constexpr long kMakerLeadingEntries = 3;

// setup keeps the first constructor code and at most 5 more: with the end
// mark and the two bytes of its own, the entry's 8 code bytes.
constexpr int kSetupCodesMax = 6;

messlist *s_maker_list = nullptr;
object s_maker;

install_rec *top()
{
    return t_top;
}

void out_of_memory()
{
    cpost("out of memory while creating a class");
}

void add_message(method m, symbol *s, const char codes[8])
{
    install_rec *rec = top();
    if (!rec)
        return;
    messlist *e = install_add(rec);
    if (!e)
        return;
    e->name = s;
    e->fn = m;
    std::memcpy(e->codes, codes, 8);
}

void add_coded(method m, const char *name, int code)
{
    char codes[8] = {static_cast<char>(code), 0};
    add_message(m, gensym(name), codes);
}

// The suffix of external bundles, stripped here as well as by the file
// layer's hook so that names match before the file types are known.
constexpr const char kExternalSuffix[] = ".kvo";

void strip_external_suffix(char *text, long size)
{
    g_kiv_hooks.external_stripsuffix(text, size);
    size_t len = std::strlen(text);
    size_t suffix = sizeof kExternalSuffix - 1;
    if (len > suffix && std::strcmp(text + len - suffix, kExternalSuffix) == 0)
        text[len - suffix] = '\0';
}

void record_alias(install_rec *rec, symbol *name)
{
    for (install_alias *a = rec->aliases; a; a = a->next) {
        if (a->name == name)
            return;
    }
    auto *a = static_cast<install_alias *>(sysmem_newptrclear(sizeof(install_alias)));
    if (!a) {
        out_of_memory();
        return;
    }
    a->name = name;
    // Appended, so that aliases register in declaration order.
    install_alias **tail = &rec->aliases;
    while (*tail)
        tail = &(*tail)->next;
    *tail = a;
}

symbol *stripped_filename(symbol *filename)
{
    if (!filename)
        return nullptr;
    constexpr size_t kNameBytes = 512;
    char text[kNameBytes];
    std::strncpy(text, filename->name, kNameBytes - 1);
    text[kNameBytes - 1] = '\0';
    strip_external_suffix(text, kNameBytes);
    return gensym(text);
}

// Adds the file name (without its external suffix) to the record's aliases
// when it names the class differently.
void alias_filename(install_rec *rec, symbol *filename, symbol *classname)
{
    if (!rec || !filename || !classname || filename == classname)
        return;
    symbol *stripped = stripped_filename(filename);
    if (stripped && stripped != classname && stripped != kiv::syms().empty)
        record_alias(rec, stripped);
}

// Registers a copy of the class under each of the record's aliases.
void make_aliases(kivclass *c, install_rec *rec)
{
    for (install_alias *a = rec->aliases; a; a = a->next) {
        if (a->name && a->name != c->name)
            class_alias(c, a->name);
    }
}

// The class an external registered itself (class_new and class_register)
// while a bracket of this thread was open, by bracket.
thread_local std::vector<std::pair<install_rec *, kivclass *>> t_registered;

kivclass *take_registered(install_rec *rec)
{
    kivclass *found = nullptr;
    for (auto it = t_registered.begin(); it != t_registered.end();) {
        if (it->first == rec) {
            found = it->second;
            it = t_registered.erase(it);
        } else {
            ++it;
        }
    }
    return found;
}

void declare_nothing() {}

void maker_setup()
{
    g_kiv_hooks.c_qnew();
}

object *instantiate(messlist **h)
{
    // The handle is published once by c_install and read here without the
    // bracket's lock, by instances made on any thread.
    messlist *list = h ? std::atomic_ref<messlist *>(*h).load(std::memory_order_acquire) : nullptr;
    if (!list)
        return nullptr;
    auto *c = reinterpret_cast<kivclass *>(list[0].name);
    if (!c)
        return nullptr;
    // Put back only when it differs: every instance writing the same word
    // would race with the others reading it.
    std::atomic_ref<messlist *> messages(c->messages);
    if (messages.load(std::memory_order_acquire) != list)
        messages.store(list, std::memory_order_release);
    return object_alloc(c);
}

object *build_and_instantiate(messlist **h, void (*setupfn)(void), bool box)
{
    if (!h)
        return nullptr;
    {
        std::lock_guard lock(s_install_mutex);
        if (!*h) {
            c_setup(nullptr, nullptr, 0, nullptr);
            if (setupfn)
                setupfn();
            if (box) {
                if (install_rec *rec = top())
                    rec->cls.flags |= CLASS_FLAG_BOX;
            }
            c_install(h);
        }
    }
    return instantiate(h);
}

} // namespace

namespace kiv {

messlist *maker_entry(symbol *name, long first)
{
    if (!g_kiv_qnewobj || !g_kiv_qnewobj->messlist || !name)
        return nullptr;
    messlist *list = g_kiv_qnewobj->messlist - 1;
    for (long i = 1; list[i].name; i++) {
        if (i >= first && list[i].name == name)
            return &list[i];
    }
    return nullptr;
}

void maker_init()
{
    if (g_kiv_qnewobj)
        return;
    object *made = obj_new(&s_maker_list, maker_setup);
    if (!made)
        return;
    // The maker lives in static storage, its header copied from an instance.
    s_maker = *made;
    sysmem_freeptr(made);
    g_kiv_qnewobj = &s_maker;
}

} // namespace kiv

extern "C" {

void c_setup(messlist *newmess, symbol *classname, short loadingpath, symbol *filename)
{
    s_install_mutex.lock();
    auto *rec = static_cast<install_rec *>(sysmem_newptrclear(sizeof(install_rec)));
    if (!rec) {
        out_of_memory();
        s_install_mutex.unlock();
        return;
    }
    if (newmess)
        rec->newmess = *newmess;
    symbol *name = classname ? classname : syms().empty;
    rec->cls.name = name;
    rec->cls.filename = filename ? filename : name;
    rec->loadingpath = loadingpath;
    rec->next = t_top;
    t_top = rec;
}

void c_install(messlist **h)
{
    install_rec *rec = top();
    if (!rec)
        return;
    t_top = rec->next;
    // Done before any return below: the bracket's lock is released once.
    struct Unlock {
        ~Unlock() { s_install_mutex.unlock(); }
    } unlock;

    kivclass *registered = take_registered(rec);
    if (rec->skip) {
        install_free(rec);
        return;
    }
    if (!h)
        h = rec->handle;
    if (!h) {
        // The external made and registered its class itself: found by its
        // file name, or as the class it registered inside this bracket.
        const auto &k = syms();
        symbol *name = stripped_filename(rec->cls.filename);
        kivclass *c = name ? class_getifloaded(k.box, name) : nullptr;
        if (!c && name)
            c = class_getifloaded(k.nobox, name);
        if (!c)
            c = registered;
        if (c) {
            alias_filename(rec, rec->cls.filename, c->name);
            make_aliases(c, rec);
        }
        install_free(rec);
        return;
    }
    auto *c = static_cast<kivclass *>(sysmem_newptr(sizeof(kivclass)));
    if (!c)
        c = static_cast<kivclass *>(sysmem_newptr(sizeof(kivclass)));
    if (!c) {
        out_of_memory();
        install_free(rec);
        return;
    }
    *c = rec->cls;
    if ((c->flags & CLASS_FLAG_BOX) || rec->loadingpath) {
        char codes[8] = {A_GIMME, 0};
        if (messlist *e = install_add(rec)) {
            e->name = syms().sendbox;
            e->fn = as_method(object_sendbox);
            std::memcpy(e->codes, codes, 8);
        }
    }
    long count = rec->count;
    auto *list = static_cast<messlist *>(sysmem_newptrclear((count + 2) * sizeof(messlist)));
    if (!list) {
        out_of_memory();
        sysmem_freeptr(c);
        install_free(rec);
        return;
    }
    list[0].name = reinterpret_cast<symbol *>(c);
    if (count)
        std::memcpy(list + 1, rec->messages, count * sizeof(messlist));
    c->messcount = count + 2;
    c->messages = list;
    if (!c->constructor.name && !c->constructor.fn)
        c->constructor = list[0];
    if (rec->loadingpath) {
        class_setpath(c, rec->loadingpath);
        c->flags |= CLASS_FLAG_BOX;
        alias_filename(rec, c->filename, c->name);
    } else if (messlist *entry = maker_entry(c->name, kMakerLeadingEntries)) {
        c->flags |= CLASS_FLAG_BOX;
        c->constructor = *entry;
    }
    const auto &k = syms();
    class_doregister((c->flags & CLASS_FLAG_BOX) ? k.box : k.nobox, c);
    make_aliases(c, rec);
    install_free(rec);
    // Published last, whole: instances are made from the handle without the
    // bracket's lock.
    std::atomic_ref<messlist *>(*h).store(list, std::memory_order_release);
}

messlist *install_add(install_rec *rec)
{
    if (!rec)
        return nullptr;
    if (rec->count == rec->capacity) {
        long capacity = rec->capacity + INSTALL_MESSAGES_GROWTH;
        auto *grown = static_cast<messlist *>(sysmem_newptrclear(capacity * sizeof(messlist)));
        if (!grown) {
            out_of_memory();
            return nullptr;
        }
        if (rec->count)
            std::memcpy(grown, rec->messages, rec->count * sizeof(messlist));
        sysmem_freeptr(rec->messages);
        rec->messages = grown;
        rec->capacity = capacity;
    }
    messlist *e = &rec->messages[rec->count++];
    std::memset(e, 0, sizeof *e);
    return e;
}

void install_free(install_rec *rec)
{
    if (!rec)
        return;
    sysmem_freeptr(rec->messages);
    for (install_alias *a = rec->aliases; a;) {
        install_alias *next = a->next;
        sysmem_freeptr(a);
        a = next;
    }
    sysmem_freeptr(rec);
}

short install_loadingpath(void)
{
    install_rec *rec = top();
    return rec ? rec->loadingpath : 0;
}

void c_new(symbol *name, method freefun, long size, long tiny, long noinlet)
{
    install_rec *rec = top();
    if (!rec)
        return;
    kivclass &c = rec->cls;
    if (name) {
        c.name = name;
        c.filename = name;
    }
    c.free_method = freefun;
    c.size = size;
    c.tiny = tiny ? 1 : 0;
    c.noinlet = noinlet ? 1 : 0;
    c.flags = 0;
    c.messcount = 0;
    c.messages = nullptr;
}

namespace {

void add_variadic(method m, symbol *s, int type, va_list ap)
{
    char codes[8];
    read_codes(codes, type, ap, CLASS_CODES_MAX);
    add_message(m, s, codes);
}

} // namespace

void addmess(method m, const char *name, int type, ...)
{
    va_list ap;
    va_start(ap, type);
    add_variadic(m, gensym(name ? name : ""), type, ap);
    va_end(ap);
}

void c_addmess(method m, symbol *name, int type, ...)
{
    va_list ap;
    va_start(ap, type);
    add_variadic(m, name ? name : syms().empty, type, ap);
    va_end(ap);
}

void addbang(method m)
{
    add_coded(m, "bang", A_END);
}

void addint(method m)
{
    add_coded(m, "int", A_LONG);
}

void addfloat(method m)
{
    add_coded(m, "float", A_FLOAT);
}

namespace {

// Inlet numbers of "in1".."in9" and "ft1".."ft9".
constexpr short kInletFirst = 1, kInletLast = 9;

void add_inlet_method(method m, short n, const char *prefix, int code)
{
    if (n < kInletFirst || n > kInletLast) {
        error("inlet method out of range");
        n = kInletFirst;
    }
    char name[8];
    std::snprintf(name, sizeof name, "%s%d", prefix, n);
    add_coded(m, name, code);
}

} // namespace

void addinx(method m, short n)
{
    add_inlet_method(m, n, "in", A_LONG);
}

void addftx(method m, short n)
{
    add_inlet_method(m, n, "ft", A_FLOAT);
}

void setup(messlist **h, method ctor, method freefun, long size, method menufun, int type, ...)
{
    install_rec *rec = top();
    if (!rec)
        return;
    if (menufun) {
        error("%s: old user interface objects not supported",
              rec->cls.name ? rec->cls.name->name : "");
        rec->skip = 1;
        return;
    }
    if (!rec->newmess.name) {
        bug("extern class install: no newmess defined");
        return;
    }
    va_list ap;
    va_start(ap, type);
    rec->newmess.fn = ctor;
    read_codes(rec->newmess.codes, type, ap, kSetupCodesMax);
    va_end(ap);
    kivclass &c = rec->cls;
    c.filename = c.name;
    c.free_method = freefun;
    c.size = size;
    c.tiny = 0;
    c.noinlet = 0;
    c.flags = LEGACY_SETUP_CLASS_FLAGS;
    c.messcount = 0;
    c.messages = nullptr;
    c.constructor = rec->newmess;
    rec->handle = h;
}

void alias(const char *name)
{
    if (install_rec *rec = top(); rec && name)
        record_alias(rec, gensym(name));
}

void class_setname(const char *classname, const char *filename)
{
    install_rec *rec = top();
    if (!rec)
        return;
    if (classname)
        rec->cls.name = gensym(classname);
    if (filename)
        rec->cls.filename = gensym(filename);
}

void check_alias(const char *filename, const char *classname)
{
    if (!filename || !classname)
        return;
    alias_filename(top(), gensym(filename), gensym(classname));
}

void class_noinlet(messlist **h)
{
    if (h && *h)
        class_setnoinlet(reinterpret_cast<kivclass *>((*h)[0].name));
}

void class_setnoinlet(kivclass *c)
{
    if (c)
        c->noinlet = 1;
}

kiv_err box_class_register(kivclass *c)
{
    if (!c)
        return KIV_ERR_INVALID_PTR;
    if (install_rec *rec = top()) {
        if (symbol *name = stripped_filename(rec->cls.filename))
            c->filename = name;
        if (rec->loadingpath)
            class_setpath(c, rec->loadingpath);
        t_registered.emplace_back(rec, c);
    }
    return class_doregister(syms().box, c);
}

object *obj_new(messlist **h, void (*setupfn)(void))
{
    return build_and_instantiate(h, setupfn, false);
}

object *box_obj_new(messlist **h, void (*setupfn)(void))
{
    return build_and_instantiate(h, setupfn, true);
}

object *c_newobject(messlist **h)
{
    return instantiate(h);
}

object *newobject(messlist **h)
{
    return build_and_instantiate(h, declare_nothing, false);
}

} // extern "C"

namespace {

// Other threads' numbers start here, so the two never meet in practice.
constexpr int64_t kOtherThreadsFirstEvnum = 100000;

std::atomic<int64_t> s_main_evnum{0};
std::atomic<int64_t> s_other_evnum{kOtherThreadsFirstEvnum};

std::atomic<int64_t> &evnum_counter()
{
    return systhread_ismainthread() ? s_main_evnum : s_other_evnum;
}

} // namespace

extern "C" {

void evnum_incr(void)
{
    evnum_counter().fetch_add(1, std::memory_order_relaxed);
    // Any thread that runs a scheduler counts events: the word is cleared
    // as an atomic, not as a plain write several threads make at once.
    std::atomic_ref<void *>(syms().empty->thing).store(nullptr, std::memory_order_relaxed);
}

int64_t evnum_get(void)
{
    return evnum_counter().load(std::memory_order_relaxed);
}

} // extern "C"
