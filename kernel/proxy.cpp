// Proxies: inlets that tell their owner which inlet a message came through.
#include "kernel/proxy.h"

#include <mutex>

#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/inlet.h"
#include "kernel/object.h"
#include "kernel/object_internal.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"

using namespace kiv;

namespace {

kivclass *s_proxy_class = nullptr;
std::once_flag s_proxy_once;

// One delivery under way on this thread, innermost first (in the thread's
// own storage: read on every proxy_getinlet, which objects call per
// message). The owner may free itself, or only the proxy, from inside the
// call: the proxy's free clears `x` and says whether the owner is going too,
// so that nothing of either is touched once the call returns.
struct Delivery {
    proxy *x; // null once the proxy is freed
    long number;
    object *owner;
    bool owner_gone;    // the owner's free was under way when the proxy went
    weakref *owner_ref; // the owner, watched from when its proxy went alone
    Delivery *up;       // the delivery this one runs inside
};

thread_local Delivery *t_deliveries = nullptr;

using int_fn = void *(*)(object *, atom_long);
using float_fn = void *(*)(object *, double);
using bang_fn = void *(*)(object *);
using gimme_fn = void *(*)(object *, symbol *, long, atom *);

proxy *proxy_make(object *owner, long number, long *numberfield)
{
    proxy_initclass();
    if (!s_proxy_class || !owner)
        return nullptr;
    auto *x = reinterpret_cast<proxy *>(object_alloc(s_proxy_class));
    if (!x)
        return nullptr;
    x->numberfield = numberfield;
    x->owner = owner;
    x->number = number;
    x->intfn = zgetfn(owner, ps_int);
    x->bangfn = zgetfn(owner, ps_bang);
    x->floatfn = zgetfn(owner, ps_float);
    x->listfn = zgetfn(owner, ps_list);
    x->anythingsel = nullptr;
    x->proxyinlet = nullptr;
    if (numberfield)
        *numberfield = 0;
    return x;
}

proxy *proxy_attach(proxy *x, inlet *in)
{
    if (!x)
        return nullptr;
    if (!in) {
        freeobject(x);
        return nullptr;
    }
    x->proxyinlet = in;
    return x;
}

// Runs one delivery with the proxy's number visible: in the owner's field
// and to proxy_getinlet on this thread. Both are put back afterwards, so a
// delivery nested inside another sees its own number and the outer one
// sees its own again. The owner may delete the proxy, or itself, during the
// call: its field is then put back only while the owner lives.
template <typename Call>
void deliver(proxy *x, Call call)
{
    long *field = x->numberfield;
    long saved_field = 0;
    if (field) {
        saved_field = *field;
        *field = x->number;
    }
    Delivery d{x, x->number, x->owner, false, nullptr, t_deliveries};
    t_deliveries = &d;
    call();
    t_deliveries = d.up;
    const bool owner_alive = !d.owner_gone && (!d.owner_ref || weakref_get(d.owner_ref));
    weakref_free(d.owner_ref);
    if (field && owner_alive)
        *field = saved_field;
}

// The proxy's free: deliveries through it under way on this thread forget
// it and learn whether its owner outlives it. A proxy goes with its owner
// (from the owner's free method, when the owner's being-freed mark is up)
// or alone (proxy_delete); alone, the owner is watched from now on, as it
// may still free itself before the call returns.
void proxy_free(proxy *x)
{
    for (Delivery *d = t_deliveries; d; d = d->up) {
        if (d->x != x)
            continue;
        d->x = nullptr;
        if (d->owner_gone || d->owner_ref)
            continue;
        if (object_freeing_marked(d->owner))
            d->owner_gone = true;
        else if (!(d->owner_ref = weakref_new(d->owner)))
            d->owner_gone = true; // no memory to watch it: leave its field be
    }
}

void not_understood(proxy *x, symbol *s)
{
    error("%s doesn't understand \"%s\"", object_classname(x->owner)->name, s->name);
}

} // namespace

extern "C" {

void proxy_initclass(void)
{
    std::call_once(s_proxy_once, [] {
        kivclass *c = class_new("proxy", nullptr, as_method(proxy_free), sizeof(proxy), nullptr, 0);
        if (!c)
            return;
        class_addmethod(c, as_method(proxy_bang), "bang", 0);
        class_addmethod(c, as_method(proxy_int), "int", A_LONG, 0);
        class_addmethod(c, as_method(proxy_float), "float", A_FLOAT, 0);
        class_addmethod(c, as_method(proxy_list), "list", A_GIMME, 0);
        class_addmethod(c, as_method(proxy_anything), "anything", A_GIMME, 0);
        class_addmethod(c, as_method(proxy_anythingmap), "anythingmap", A_CANT, 0);
        class_register(gensym("nobox"), c);
        s_proxy_class = c;
    });
}

proxy *proxy_new(object *owner, long number, long *numberfield)
{
    proxy *x = proxy_make(owner, number, numberfield);
    return x ? proxy_attach(x, c_inlet_new(owner, reinterpret_cast<object *>(x), nullptr, nullptr))
             : nullptr;
}

proxy *proxy_append(object *owner, long number, long *numberfield)
{
    proxy *x = proxy_make(owner, number, numberfield);
    return x ? proxy_attach(x, inlet_append(owner, reinterpret_cast<object *>(x), nullptr, nullptr))
             : nullptr;
}

proxy *proxy_insert(object *owner, long number, long *numberfield, proxy *after)
{
    proxy *x = proxy_make(owner, number, numberfield);
    if (!x)
        return nullptr;
    inlet *prev = after ? after->proxyinlet : nullptr;
    return proxy_attach(
        x, inlet_insert_after(owner, reinterpret_cast<object *>(x), nullptr, nullptr, prev));
}

proxy *proxy_new_forinlet(object *owner, long number, long *numberfield, inlet *in)
{
    proxy *x = proxy_make(owner, number, numberfield);
    if (!x)
        return nullptr;
    if (in)
        inlet_to(in, reinterpret_cast<object *>(x));
    x->proxyinlet = in;
    return x;
}

inlet *proxy_setinletptr(proxy *x, inlet *in)
{
    if (!x)
        return nullptr;
    inlet *old = x->proxyinlet;
    if (old)
        inlet_to(old, x->owner);
    if (in)
        inlet_to(in, reinterpret_cast<object *>(x));
    x->proxyinlet = in;
    return old;
}

inlet *proxy_getinletptr(proxy *x)
{
    return x ? x->proxyinlet : nullptr;
}

void proxy_delete(proxy *x)
{
    if (!x)
        return;
    if (x->proxyinlet)
        inlet_delete(x->proxyinlet);
    x->proxyinlet = nullptr;
    freeobject(x);
}

long proxy_getinlet(object *x)
{
    const Delivery *d = t_deliveries;
    proxy *active = d ? d->x : nullptr;
    if (!active || !x)
        return 0;
    kivclass *c = class_of(x);
    if (!c || c->tiny)
        return 0;
    for (inlet *in = x->inlets; in; in = in->next) {
        if (in->target == reinterpret_cast<object *>(active))
            return d->number;
    }
    return 0;
}

// ------------------------------------------------------------ messages

void proxy_bang(proxy *x)
{
    deliver(x, [x] {
        if (x->bangfn)
            fn_cast<bang_fn>(x->bangfn)(x->owner);
        else
            not_understood(x, ps_bang);
    });
}

void proxy_int(proxy *x, atom_long value)
{
    deliver(x, [x, value] {
        if (x->intfn)
            fn_cast<int_fn>(x->intfn)(x->owner, value);
        else
            not_understood(x, ps_int);
    });
}

void proxy_float(proxy *x, double value)
{
    deliver(x, [x, value] {
        if (x->floatfn)
            fn_cast<float_fn>(x->floatfn)(x->owner, value);
        else
            not_understood(x, ps_float);
    });
}

void proxy_list(proxy *x, symbol *s, long ac, atom *av)
{
    deliver(x, [=] {
        if (x->listfn)
            fn_cast<gimme_fn>(x->listfn)(x->owner, s, ac, av);
        else
            typedmess(x->owner, s, static_cast<short>(ac), av);
    });
}

void proxy_anything(proxy *x, symbol *s, long ac, atom *av)
{
    deliver(x, [=] {
        if (x->anythingsel)
            object_method(x->owner, x->anythingsel, s, reinterpret_cast<void *>(static_cast<intptr_t>(ac)), av);
        else
            typedmess(x->owner, s, static_cast<short>(ac), av);
    });
}

void proxy_anythingmap(proxy *x, symbol *s)
{
    if (x)
        x->anythingsel = s;
}

} // extern "C"
