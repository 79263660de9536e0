// Inheritance between classes, super and this calls, and small kernel entry
// points of the class and extension records.
#include "kernel/subclass.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <unordered_map>

#include "data/hashtab.h"
#include "data/linklist.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/methodobject.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"

using namespace kiv;

namespace {

// The class running for each object in a super call on this thread. An
// object is listed only while a super call on it runs (the call puts back
// what it found), so freed objects leave nothing behind. A thread-specific
// attribute per object would take one thread key per live object, and the
// keys run out after about a thousand; a super call that could not record
// its class would then call itself for ever.
thread_local std::unordered_map<object *, kivclass *> t_class_stack;

method_object *class_method_object(kivclass *c, symbol *s)
{
    if (!c)
        return nullptr;
    if (object *mo = class_getmethod_object(c, s))
        return reinterpret_cast<method_object *>(mo);
    // Not registered yet: no method cache, but the "methods" table.
    void *found = nullptr;
    if (void *methods = class_extra_lookup(c, syms().methods))
        hashtab_lookup(static_cast<_hashtab *>(methods), s, &found);
    return static_cast<method_object *>(found);
}

method method_of(kivclass *c, symbol *s)
{
    method_object *mo = class_method_object(c, s);
    return mo ? method_object_getmethod(mo) : nullptr;
}

kivclass *running_class(object *x)
{
    kivclass *c = object_class_stack_get(x);
    return c ? c : object_class(x);
}

kiv_err obex_flag_set(object *x, int64_t bit, long flag, bool make)
{
    // An object whose store is made on demand answers as one with an empty
    // store: clearing a mark needs none, setting one makes it.
    const bool on_demand = kiv::obex_answers_storeless(x);
    mobex *b = obex_mobex(make || (on_demand && flag) ? object_obex_enforce(x) : object_obex_get(x));
    if (!b)
        return on_demand && !flag ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    // Atomic: the registry changes other bits of the word on other threads.
    std::atomic_ref<int64_t> flags(b->flags);
    if (flag)
        flags.fetch_or(bit);
    else
        flags.fetch_and(~bit);
    return KIV_ERR_NONE;
}

// Copies a base method to the derived class with its method attributes.
void copy_method(kivclass *base, kivclass *derived, const messlist *m)
{
    const char *c = m->codes;
    class_addmethod(derived, m->fn, m->name->name, c[0], c[1], c[2], c[3], c[4], c[5], c[6], 0);
    method_object *from = class_method_object(base, m->name);
    method_object *to = class_method_object(derived, m->name);
    if (!to)
        return;
    object *attrs = nullptr;
    if (from && object_obex_lookup(from, syms().attributes, &attrs) == 0 && attrs)
        object_attrhash_apply(&to->ob, reinterpret_cast<_hashtab *>(attrs));
    object_addattr_parse(&to->ob, "derived", gensym("symbol"), 0, base->name->name);
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- inheritance

kiv_err class_subclass(kivclass *base, kivclass *derived)
{
    if (!base || !derived)
        return KIV_ERR_NONE;
    derived->superclass = base;
    derived->tiny = base->tiny;
    derived->noinlet = base->noinlet;
    derived->flags = base->flags;
    derived->obexoffset = base->obexoffset;
    if (!derived->constructor.fn)
        derived->constructor.fn = base->constructor.fn;
    if (!derived->free_method)
        derived->free_method = base->free_method;

    // Entries 0 and 1 are the marker and "classname"; the list ends with an
    // entry without a name.
    if (base->messages && base->messcount > 2) {
        for (messlist *m = base->messages + 2; m->name; m++)
            copy_method(base, derived, m);
    }
    if (base->attributes) {
        long count = 0;
        symbol **names = nullptr;
        hashtab_getkeys(base->attributes, &count, &names);
        for (long i = 0; i < count; i++) {
            void *attr = nullptr;
            hashtab_lookup(base->attributes, names[i], &attr);
            if (object *clone = attr ? object_clone(static_cast<object *>(attr)) : nullptr)
                class_addattr(derived, clone);
        }
        sysmem_freeptr(names);
    }
    return KIV_ERR_NONE;
}

void object_class_stack_set(object *x, kivclass *c)
{
    if (!x)
        return;
    if (c)
        t_class_stack[x] = c;
    else
        t_class_stack.erase(x);
}

kivclass *object_class_stack_get(object *x)
{
    auto it = t_class_stack.find(x);
    return it == t_class_stack.end() ? nullptr : it->second;
}

void *object_super_method_imp(object *x, symbol *s, void *a1, void *a2, void *a3, void *a4,
                              void *a5, void *a6, void *a7, void *a8)
{
    kivclass *was = object_class_stack_get(x);
    kivclass *current = was ? was : object_class(x);
    kivclass *base = current ? current->superclass : nullptr;
    method f = base ? method_of(base, s) : nullptr;
    if (!f) {
        object_error(x, "object_super_method: no super class or method for %s", s ? s->name : "");
        return nullptr;
    }
    object_class_stack_set(x, base);
    void *r = call8(f, x, a1, a2, a3, a4, a5, a6, a7, a8);
    object_class_stack_set(x, was);
    return r;
}

// As object_method: the arguments are read as 8 pointer-size words.
__attribute__((no_sanitize_address)) void *object_super_method(object *x, symbol *s, ...)
{
    va_list ap;
    va_start(ap, s);
    void *a[8];
    for (auto &p : a)
        p = va_arg(ap, void *);
    va_end(ap);
    return object_super_method_imp(x, s, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

void *object_this_method_imp(object *x, symbol *s, void *a1, void *a2, void *a3, void *a4,
                             void *a5, void *a6, void *a7, void *a8)
{
    method f = method_of(running_class(x), s);
    if (!f) {
        object_error(x, "object_this_method: no method for %s", s ? s->name : "");
        return nullptr;
    }
    return call8(f, x, a1, a2, a3, a4, a5, a6, a7, a8);
}

__attribute__((no_sanitize_address)) void *object_this_method(object *x, symbol *s, ...)
{
    va_list ap;
    va_start(ap, s);
    void *a[8];
    for (auto &p : a)
        p = va_arg(ap, void *);
    va_end(ap);
    return object_this_method_imp(x, s, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

void *class_super_construct_imp(kivclass *derived, void *a1, void *a2, void *a3, void *a4,
                                void *a5, void *a6, void *a7, void *a8)
{
    kivclass *base = derived ? derived->superclass : nullptr;
    if (!base)
        return nullptr;
    kivclass *was = class_inheritance_stack_get();
    // A class further down that is being built keeps its place.
    if (!(was && was->superclass == derived))
        class_inheritance_stack_set(derived);
    void *r = nullptr;
    auto *ns = static_cast<symbol *>(class_extra_lookup(base, syms().namespace_));
    kivclass *found = class_findbyname(ns, base->name);
    if (found && found->constructor.fn) {
        using ctor8 = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *);
        r = fn_cast<ctor8>(found->constructor.fn)(a1, a2, a3, a4, a5, a6, a7, a8);
    }
    class_inheritance_stack_set(was);
    return r;
}

__attribute__((no_sanitize_address)) void *class_super_construct(kivclass *derived, ...)
{
    va_list ap;
    va_start(ap, derived);
    void *a[8];
    for (auto &p : a)
        p = va_arg(ap, void *);
    va_end(ap);
    return class_super_construct_imp(derived, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

// ---------------------------------------------------------------- attributes

kiv_err attr_typedfun_set(object *x, object *attr, long ac, atom *av)
{
    if (!attr)
        return KIV_ERR_INVALID_PTR;
    long n = 0;
    atom *held = nullptr;
    method_object *mo = nullptr;
    if (object_attr_getvalueof(attr, gensym("typedfun"), &n, &held) == KIV_ERR_NONE && n > 0 &&
        held && held[0].type == A_OBJ) {
        auto *o = static_cast<object *>(held[0].value.obj);
        if (o && o->magic == OB_MAGIC && object_classname(o) == gensym("method_object"))
            mo = reinterpret_cast<method_object *>(o);
    }
    sysmem_freeptr(held);
    if (!mo) {
        error("attr_typedfun_set: no method object");
        return KIV_ERR_NONE;
    }
    object_method_typedfun(x, method_object_getmesslist(mo), method_object_getname(mo), ac, av,
                           nullptr);
    return KIV_ERR_NONE;
}

kiv_err object_attr_touch(object *x, symbol *name)
{
    object *attr = object_attr_get(x, name);
    if (!attr)
        return KIV_ERR_GENERIC;
    return object_notify(x, syms().attr_modified, attr);
}

kiv_err object_attr_touch_parse(object *x, const char *text)
{
    if (!x || !text)
        return KIV_ERR_GENERIC;
    atom av[OBJECT_ATTR_TOUCH_ATOMS_MAX];
    short ac = 0;
    text_toatoms_n(text, &ac, av, OBJECT_ATTR_TOUCH_ATOMS_MAX);
    for (short i = 0; i < ac; i++) {
        if (av[i].type == A_SYM)
            object_attr_touch(x, av[i].value.sym);
    }
    return KIV_ERR_NONE;
}

// ---------------------------------------------------------------- posting a symbol

void error_sym(object *x, symbol *s)
{
    // Off the main thread the posting waits for the main thread's queue.
    defer_medium(x, as_method(+[](object *o, symbol *sym, short, atom *) {
                     object_error(o, "%s", sym ? sym->name : "");
                 }),
                 s, 0, nullptr);
}

void post_sym(object *x, symbol *s)
{
    defer_medium(x, as_method(+[](object *o, symbol *sym, short, atom *) {
                     object_post(o, "%s", sym ? sym->name : "");
                 }),
                 s, 0, nullptr);
}

// ---------------------------------------------------------------- symbols

long symbol_compare(symbol *a, symbol *b)
{
    const char *ta = a ? a->name : "";
    const char *tb = b ? b->name : "";
    return std::strcmp(ta, tb) <= 0 ? 1 : 0;
}

kiv_err symbolarray_sort(long ac, symbol **av)
{
    if (ac <= 0 || !av)
        return KIV_ERR_NONE;
    _linklist *list = linklist_new();
    if (!list)
        return KIV_ERR_GENERIC;
    linklist_flags(list, LINKLIST_FLAG_DATA);
    for (long i = 0; i < ac; i++)
        linklist_append(list, av[i]);
    linklist_sort(list, [](void *a, void *b) -> long {
        return symbol_compare(static_cast<symbol *>(a), static_cast<symbol *>(b));
    });
    for (long i = 0; i < ac; i++)
        av[i] = static_cast<symbol *>(linklist_getindex(list, i));
    linklist_chuck(list);
    return KIV_ERR_NONE;
}

symbol *symbol_stripquotes(symbol *s)
{
    if (!s)
        return s;
    size_t n = std::strlen(s->name);
    if (n == 0 || s->name[0] != '"' || s->name[n - 1] != '"')
        return s;
    if (n == 1)   // one quote both begins and ends the name
        return gensym("");
    return gensym(std::string(s->name + 1, n - 2).c_str());
}

// ---------------------------------------------------------------- class flags

long class_is_box(kivclass *c)
{
    return c && (c->flags & CLASS_FLAG_BOX) ? 1 : 0;
}

long class_is_ui(kivclass *c)
{
    return c && (c->flags & CLASS_FLAG_UI) ? 1 : 0;
}

void class_set_ui(kivclass *c)
{
    if (c)
        c->flags |= CLASS_FLAG_UI;
}

// ---------------------------------------------------------------- extension flags

long object_obex_flags_get(object *x)
{
    mobex *b = obex_mobex(object_obex_get(x));
    if (!b)
        return kiv::obex_storeless_autostimulate(x) ? OBEX_FLAG_AUTOSTIMULATE : 0;
    // Read as obex_flag_set writes: the purge marks are set from any thread.
    // Where the block lives is the kernel's own business.
    const int64_t flags = std::atomic_ref<int64_t>(b->flags).load(std::memory_order_acquire);
    return static_cast<long>(flags & ~kiv::kObexFlagBlockInside);
}

kiv_err object_obex_needsschedpurge_set(object *x, long flag)
{
    return obex_flag_set(x, OBEX_FLAG_PURGE_CLOCKS, flag, true);
}

kiv_err object_obex_needsqueuepurge_set(object *x, long flag)
{
    return obex_flag_set(x, OBEX_FLAG_PURGE_QELEMS, flag, true);
}

long object_obex_needsconsolepurge_get(object *x)
{
    return (object_obex_flags_get(x) & OBEX_FLAG_PURGE_CONSOLE) ? 1 : 0;
}

kiv_err object_obex_needsconsolepurge_set(object *x, long flag)
{
    return obex_flag_set(x, OBEX_FLAG_PURGE_CONSOLE, flag, false);
}

void object_obex_quickref(object *x)
{
    object_warn(x, "object_obex_quickref obsolete");
}

} // extern "C"
