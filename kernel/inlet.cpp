// Inlet records: making and deleting them on live objects, carrying the
// owner's extension store, and what an inlet does with what arrives.
#include "kernel/inlet.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel/atom.h"
#include "kernel/connection.h"
#include "kernel/dispatch.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/symbol.h"

using namespace kiv;

// The placeholder that carries a store may stand first in the list in place
// of an inlet: both must keep the same shape.
static_assert(offsetof(inlet, target) == offsetof(obex_container, target));
static_assert(offsetof(inlet, owner) == offsetof(obex_container, owner));
static_assert(offsetof(inlet, next) == offsetof(obex_container, next));
static_assert(offsetof(inlet, obex) == offsetof(obex_container, obex));

namespace {

messlist *s_inlet_class = nullptr;
// A copy of the class handle for readers on any thread; published once the
// class is built.
std::atomic<messlist *> s_inlet_messages{nullptr};

using bang_fn = void *(*)(object *);
using int_fn = void *(*)(object *, atom_long);
using float_fn = void *(*)(object *, double);
using fixfix_fn = void *(*)(object *, atom_long, atom_long);
using gimme_fn = void *(*)(object *, symbol *, long, atom *);

// Counts are handed on as 16-bit values (the width externals declare), in a
// full register so that a callee declaring a wider count reads the same.
inline long count16(long ac)
{
    // The cast narrows and then widens with sign: 3 stays 3, 40000 becomes -25536 and 65536
    // becomes 0.
    return static_cast<short>(ac);
}

void inlet_setup()
{
    c_new(gensym("inlet"), as_method(inlet_free), sizeof(inlet), 1, 1);
    addbang(as_method(inlet_bang));
    addint(as_method(inlet_int));
    addfloat(as_method(inlet_float));
    addmess(as_method(inlet_fixfix), "fixfix", A_LONG, A_LONG, 0);
    addmess(as_method(inlet_list), "list", A_GIMME, 0);
    addmess(as_method(inlet_anything), "anything", A_GIMME, 0);
    addmess(as_method(inlet_checkin), "checkin", A_CANT, 0);
}

symbol *placeholder_name()
{
    static symbol *const s = gensym("obex_container");
    return s;
}

bool is_placeholder(const void *x)
{
    kivclass *c = class_of(static_cast<const object *>(x));
    // Interned symbols make the pointer comparison a name comparison. An object without a class
    // counts as no placeholder.
    return c && c->name == placeholder_name();
}

// Builds a record that is not yet in any list; the caller links it and settles which record holds
// the store. The method is looked up on the target here, once, so a target must be given whenever
// a method name is.
inlet *inlet_make(object *owner, object *target, symbol *selector, symbol *methodname)
{
    auto *x = reinterpret_cast<inlet *>(obj_new(&s_inlet_class, inlet_setup));
    if (!x)
        return nullptr;
    // The release store pairs with the acquire load in is_inlet, so a thread that sees the handle
    // also sees the class built behind it. Each creation stores it again.
    s_inlet_messages.store(s_inlet_class, std::memory_order_release);
    x->target = target;
    x->owner = owner;
    x->selector = selector;
    x->fn = methodname ? getfn(target, methodname) : as_method(nullfn);
    x->next = nullptr;
    x->feeding = nullptr;
    x->obex = nullptr;
    x->xpos = 0;
    return x;
}

// The object's inlet list; null for tiny objects, which have none.
inlet *first_record(object *x)
{
    kivclass *c = class_of(x);
    // The class is checked before the field is read, because a tiny object has no inlet list to
    // look at.
    if (!c || c->tiny)
        return nullptr;
    return x->inlets;
}

} // namespace

namespace kiv {

bool is_inlet(const void *x)
{
    messlist *m = s_inlet_messages.load(std::memory_order_acquire);
    // An object's messlist field points one entry past its class handle, hence the + 1. Until the
    // first inlet is made the handle is null and the answer is false for everything.
    return x && m && static_cast<const object *>(x)->messlist == m + 1;
}

} // namespace kiv

extern "C" {

// ------------------------------------------------------------ making

inlet *c_inlet_new(object *owner, object *target, symbol *selector, symbol *methodname)
{
    if (!owner)
        return nullptr;
    inlet *x = inlet_make(owner, target, selector, methodname);
    if (!x)
        return nullptr;
    inlet *first = owner->inlets;
    x->next = first;
    // The store must sit on the head of the list, so it moves before the head changes. With A
    // (store) -> B, adding X gives X (store) -> A -> B. Clearing the old field leaves the store
    // with one holder, so freeing A later does not free it.
    if (first && first->obex) {
        x->obex = first->obex;
        first->obex = nullptr;
    }
    owner->inlets = x;
    // The new inlet is already linked, so the placeholder is found behind it and taken out,
    // leaving the new inlet as head.
    if (first && is_placeholder(first))
        freeobject(first);   // unlinks itself
    return x;
}

inlet *inlet_append(object *owner, object *target, symbol *selector, symbol *methodname)
{
    if (!owner)
        return nullptr;
    inlet *x = inlet_make(owner, target, selector, methodname);
    if (!x)
        return nullptr;
    // Walking the links rather than the records lets an empty list and a tail be handled alike: in
    // both cases the loop stops at the null pointer to fill in.
    inlet **link = &owner->inlets;
    while (*link)
        link = &(*link)->next;
    *link = x;

    inlet *first = owner->inlets;
    // An ordinary first inlet keeps its store, since appending does not change the head. Only a
    // placeholder has to give way.
    if (first != x && is_placeholder(first)) {
        if (first->next != x)
            post("%s: inlet obex_container should be only inlet, but is not",
                 object_classname(owner)->name);
        // The store is detached before the free so that it outlives the placeholder. The list
        // cannot be empty afterwards, because the new inlet is already in it.
        _hashtab *store = first->obex;
        first->obex = nullptr;
        freeobject(first);   // unlinks itself
        // The store belongs to whichever record is first now: the new
        // inlet when the placeholder was alone, as it should be.
        owner->inlets->obex = store;
    }
    return x;
}

inlet *inlet_insert_after(object *owner, object *target, symbol *selector, symbol *methodname,
                          inlet *after)
{
    if (!after)
        return c_inlet_new(owner, target, selector, methodname);
    if (!owner)
        return nullptr;
    inlet *x = inlet_make(owner, target, selector, methodname);
    if (!x)
        return nullptr;
    // The new record lands behind an existing one, so the head and its store stay as they are. The
    // given inlet must be in this owner's list, as inlet_free later searches there for the new
    // record.
    x->next = after->next;
    after->next = x;
    return x;
}

void inlet_to(inlet *x, object *target)
{
    if (x)
        x->target = target;
}

void inlet_chain(inlet *x)
{
    if (x && is_outlet(x->target))
        reinterpret_cast<outlet *>(x->target)->sourceinlet = x;
}

long inlet_count(object *x)
{
    kivclass *c = class_of(x);
    if (!c)
        return 0;
    inlet *first = first_record(x);
    if (first && is_placeholder(first))
        return 0;
    // The left inlet is the object itself and has no record, so it is counted apart: two records
    // give 3, or 2 when the class has no inlets of its own.
    long n = c->noinlet ? 0 : 1;
    for (inlet *i = first; i; i = i->next)
        n++;
    return n;
}

void *inlet_nth(object *x, long index)
{
    if (!class_of(x) || index < 0)
        return nullptr;
    inlet *first = first_record(x);
    if (first && is_placeholder(first))
        return nullptr;
    if (index == 0)
        return x;
    inlet *i = first;
    // Records are numbered from 1, so index 1 takes no step and index 2 takes one. Running off the
    // end leaves null, which is the answer for an index too high.
    for (long n = 1; i && n < index; n++)
        i = i->next;
    return i;
}

void inlet_delete(inlet *x)
{
    if (!x)
        return;
    object *owner = x->owner;
    if (owner) {
        // Both start as null, and the cords are dealt with only if both lookups supply something.
        // This comes first, while the inlet is still a live, linked record.
        object *patcher = nullptr, *box = nullptr;
        object_obex_lookup(owner, gensym("#P"), &patcher);
        object_obex_lookup(owner, gensym("#B"), &box);
        if (patcher && box)
            object_method(patcher, gensym("freelinesconnectedto"), box, nullptr, x);
    }
    if (x->obex && owner) {
        // The store must leave the inlet before the free, because inlet_free releases whatever
        // store it still finds there.
        if (x->next) {
            x->next->obex = x->obex;
            x->obex = nullptr;
        } else if (auto *placeholder = static_cast<inlet *>(
                       object_new(gensym("nobox"), placeholder_name(), owner))) {
            // The placeholder goes in behind the inlet, so when the inlet unlinks itself the
            // placeholder becomes the head. If none could be made, the store stays on the inlet
            // and is freed with it.
            placeholder->obex = x->obex;
            x->obex = nullptr;
            placeholder->next = x->next;
            x->next = placeholder;
        }
    }
    freeobject(x);
}

void inlet_print(inlet *x)
{
    if (!x)
        return;
    std::string line = "inlet:";
    for (dll *f = x->feeding; f; f = f->next) {
        line += ' ';
        line += object_classname(reinterpret_cast<object *>(f->fn))->name;
    }
    post("%s", line.c_str());
}

void inlet_free(inlet *x)
{
    // An outlet still connected here would call freed memory on its next
    // send: disconnect it. Each disconnection removes one feeding node.
    while (dll *f = x->feeding) {
        outlet_rm(reinterpret_cast<outlet *>(f->fn), reinterpret_cast<object *>(x));
        // The loop ends only when the feeding list is empty. A node still at the head after the
        // disconnection is dropped here, or the same one would come round forever.
        if (x->feeding == f) {
            x->feeding = f->next;
            freeobject(f);
        }
    }
    // Whoever moves a store clears the field it came from, so a store found here has no other
    // holder in the list.
    if (x->obex) {
        obex_free(x->obex);
        x->obex = nullptr;
    }
    object *owner = x->owner;
    if (!owner)
        return;
    // The link that points at the record is rewritten, so the head needs no case of its own.
    // Reaching the end means the owner's list did not hold this inlet.
    for (inlet **link = &owner->inlets; *link; link = &(*link)->next) {
        if (*link == x) {
            *link = x->next;
            return;
        }
    }
    bug("inlet: %s: didn't find it", object_classname(owner)->name);
}

// ------------------------------------------------------------ messages

void inlet_bang(inlet *x)
{
    // The message handlers share this pattern: without a selector the target's method is looked up
    // at each message, and a null target drops the message silently; with a matching selector the
    // function stored at creation is called; anything else is an error reported from the owner.
    if (!x->selector) {
        if (x->target)
            fn_cast<bang_fn>(getfn(x->target, ps_bang))(x->target);
    } else if (x->selector == ps_bang) {
        fn_cast<bang_fn>(x->fn)(x->target);
    } else {
        object_error(x->owner, "inlet: bang: wrong message %s", x->selector->name);
    }
}

void inlet_int(inlet *x, atom_long value)
{
    if (!x->selector) {
        if (x->target)
            fn_cast<int_fn>(getfn(x->target, ps_int))(x->target, value);
    } else if (x->selector == ps_int) {
        fn_cast<int_fn>(x->fn)(x->target, value);
    } else if (x->selector == ps_float) {
        // The value is converted first because the stored method takes a double: 3 arrives as 3.0.
        fn_cast<float_fn>(x->fn)(x->target, static_cast<double>(value));
    } else {
        object_error(x->owner, "inlet: int: wrong message or type %s", x->selector->name);
    }
}

void inlet_float(inlet *x, double value)
{
    if (!x->selector) {
        if (x->target)
            fn_cast<float_fn>(getfn(x->target, ps_float))(x->target, value);
    } else if (x->selector == ps_float) {
        fn_cast<float_fn>(x->fn)(x->target, value);
    } else if (x->selector == ps_int) {
        // The stored method takes an integer, so 2.7 arrives as 2 and -2.7 as -2.
        fn_cast<int_fn>(x->fn)(x->target, atom_float_tolong(value));
    } else {
        object_error(x->owner, "inlet: float: wrong message or type %s", x->selector->name);
    }
}

void inlet_fixfix(inlet *x, atom_long a, atom_long b)
{
    // Set up once, on the first call, even if the first messages come in on several threads
    // together.
    static symbol *const fixfix = gensym("fixfix");
    if (!x->selector) {
        if (x->target)
            fn_cast<fixfix_fn>(getfn(x->target, fixfix))(x->target, a, b);
    } else if (x->selector == fixfix) {
        fn_cast<fixfix_fn>(x->fn)(x->target, a, b);
    } else {
        object_error(x->owner, "inlet: fixfix: wrong message or type %s", x->selector->name);
    }
}

void inlet_list(inlet *x, symbol *, long ac, atom *av)
{
    if (!x->selector) {
        if (x->target)
            typedmess(x->target, ps_list, static_cast<short>(ac), av);
    } else if (x->selector == ps_list) {
        // The incoming symbol is ignored and ps_list is passed in its place, so the method sees
        // the same name whatever the sender supplied.
        fn_cast<gimme_fn>(x->fn)(x->target, ps_list, count16(ac), av);
    } else {
        object_error(x->owner, "inlet: list: wrong message or type");
    }
}

void inlet_anything(inlet *x, symbol *s, long ac, atom *av)
{
    if (!x->selector) {
        if (x->target)
            typedmess(x->target, s, static_cast<short>(ac), av);
    } else if (x->selector == s) {
        // The stored function is called with symbol, count and atoms, so a method named for such a
        // selector must be one that takes those arguments.
        fn_cast<gimme_fn>(x->fn)(x->target, s, count16(ac), av);
    } else {
        object_error(x->owner, "inlet: wrong message or type");
    }
}

long inlet_checkin(inlet *x, symbol *type)
{
    symbol *sel = x->selector;
    if (!sel || type == sel)
        return 0;
    if (type == ps_int && sel == ps_float)
        return 0;
    if (type == ps_float && sel == ps_int)
        return 0;
    if (type == ps_list && (sel == ps_int || sel == ps_float))
        return 0;
    // What is left is refused, for example a bang outlet at an int inlet, which matches inlet_bang
    // reporting an error for that selector.
    return 1;
}

// ------------------------------------------------------------ shortcuts

inlet *inlet_new(void *x, const char *msg)
{
    symbol *s = msg ? gensym(msg) : nullptr;
    // One symbol serves as both selector and method name, so "bang" accepts bang and calls the
    // object's own bang method. A null symbol gives an inlet that passes everything.
    return c_inlet_new(static_cast<object *>(x), static_cast<object *>(x), s, s);
}

inlet *inlet4(void *x, void *target, const char *from, const char *to)
{
    // When only the second name is given, its method is looked up but not called, since an inlet
    // without a selector ignores the stored function.
    return c_inlet_new(static_cast<object *>(x), static_cast<object *>(target),
                       from ? gensym(from) : nullptr, to ? gensym(to) : nullptr);
}

namespace {

inlet *numbered_inlet(void *x, short n, symbol *selector, const char *prefix)
{
    if (n < INLET_NUMBER_FIRST || n > INLET_NUMBER_LAST) {
        error("- external object error:");
        error("inlet %ld out of range", static_cast<long>(n));
        return nullptr;
    }
    // The range check keeps the number to one digit, so a name such as "in9" takes four bytes with
    // its terminator. For n = 3 and prefix "in", an incoming 5 calls the object's "in3" method
    // with 5.
    char name[8];
    std::snprintf(name, sizeof name, "%s%d", prefix, n);
    return c_inlet_new(static_cast<object *>(x), static_cast<object *>(x), selector, gensym(name));
}

} // namespace

inlet *intin(void *x, short n)
{
    return numbered_inlet(x, n, ps_int, "in");
}

inlet *floatin(void *x, short n)
{
    // An int sent here is accepted too: with n = 2, a 5 reaches "ft2" as 5.0 by way of inlet_int.
    return numbered_inlet(x, n, ps_float, "ft");
}

} // extern "C"
