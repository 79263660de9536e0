// Stand-in for the registry until it is built: nothing is ever registered,
// every reference given back frees, and notifications reach only the
// sender itself (when it autostimulates) and its box.
#include "kernel/standin.h"

#include "data/hashtab.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/object_internal.h"

using namespace kiv;

extern "C" {

long object_release_canfree(object *)
{
    return 1;
}

kiv_err object_unregister(object *)
{
    return KIV_ERR_NONE;
}

object *object_findregistered(symbol *, symbol *)
{
    return nullptr;
}

kiv_err reg_object_singlesym_split(symbol *, symbol **name_space, symbol **name)
{
    if (name_space)
        *name_space = nullptr;
    if (name)
        *name = nullptr;
    return KIV_ERR_GENERIC;
}

kiv_err object_detach_byptr(object *, object *)
{
    return KIV_ERR_GENERIC;
}

long object_registry_refcount(object *)
{
    return 0;
}

kiv_err object_notify(object *x, symbol *msg, void *data)
{
    if (!x || x->magic != OB_MAGIC)
        return KIV_ERR_GENERIC;
    mobex *b = obex_mobex(object_obex_get(x));
    if (!b)
        return KIV_ERR_NONE;
    if (b->flags & OBEX_FLAG_AUTOSTIMULATE) {
        if (b->notify == MOBEX_NOTIFY_UNRESOLVED)
            b->notify = getfn_shared(x, syms().notify);
        if (b->notify) {
            using notify_fn = void *(*)(void *, symbol *, symbol *, void *, void *);
            fn_cast<notify_fn>(b->notify)(x, b->reg_name, msg, x, data);
        }
    }
    kivclass *c = class_of(x);
    if (c && (c->flags & CLASS_FLAG_BOX) && !(c->flags & CLASS_FLAG_UI) && b->box && b->box != x)
        object_notify(b->box, msg, data);
    return KIV_ERR_NONE;
}

} // extern "C"
