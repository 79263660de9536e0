// The owner write and parameter events.
#include "params/param_tick.h"

#include "params/param_register.h"
#include "params/param_value.h"

#include "data/atomarray.h"
#include "kernel/attr.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// The innermost parameter event of this record on this thread.
eventcontext *innermost_event(param_object *x)
{
    for (eventcontext *ec = eventcontext_get(); ec; ec = ec->ec_previous)
        if (ec->ec_class == PARAM_EVENTCONTEXT_CLASS && ec->ec_object == &x->p_ob)
            return ec;
    return nullptr;
}

} // namespace

extern "C" {

long param_get_notify_state(param_object *x)
{
    eventcontext *ec = x ? innermost_event(x) : nullptr;
    if (!ec)
        return 1;
    return (ec->ec_variant & PARAM_EVENT_NOTIFY) ? 1 : 0;
}

long param_get_setting_state(param_object *x)
{
    eventcontext *ec = x ? innermost_event(x) : nullptr;
    if (!ec)
        return -1;
    long low = long(ec->ec_variant & 0xFFFF);
    if (low < PARAM_EVENT_VARIANT_BASE || low > PARAM_EVENT_VARIANT_BASE + 3)
        return -1;
    return low - PARAM_EVENT_VARIANT_BASE;
}

eventcontext *param_begin_setting_state(param_object *x, long state, long notify, long fallback)
{
    int64_t variant = fallback;
    if (state == -1 || state == 0)
        variant = PARAM_EVENT_VARIANT_BASE;
    else if (state >= 1 && state <= 3)
        variant = PARAM_EVENT_VARIANT_BASE + state;
    if (notify)
        variant |= PARAM_EVENT_NOTIFY;
    return eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, variant, nullptr, x ? &x->p_ob : nullptr);
}

void param_object_parameter_quilval_setter(param_object *x, double v)
{
    if (!x || !x->owner || x->parameter_type == PARAM_TYPE_BLOB ||
        x->parameter_type == PARAM_TYPE_FILE)
        return;
    long state = param_get_setting_state(x);
    if (state == 2 || state == 3)
        return;
    double stored = param_object_parameter_do_quilval_set(x, v);
    double real = param_object_linear2real(x, stored);
    critical_enter(x->critical);
    x->pending_value = real;
    eventcontext *ec = param_begin_setting_state(x, 2, param_get_notify_state(x), 0);
    object_attr_setfloat(x->owner, gensym("valueof"), real);
    if (ec)
        eventcontext_end();
    critical_exit(x->critical);
}

void param_object_parameter_setblobval(param_object *x, long ac, atom *av)
{
    if (!x || ac < 0 || (ac > 0 && !av))
        return;
    long type = x->parameter_type;
    bool numeric = type == PARAM_TYPE_FLOAT || type == PARAM_TYPE_INT || type == PARAM_TYPE_ENUM;
    bool keeps = (numeric && x->parameter_invisible == PARAM_VISIBILITY_STORED) ||
                 (type == PARAM_TYPE_BLOB && x->parameter_invisible != PARAM_VISIBILITY_HIDDEN) ||
                 (type == PARAM_TYPE_FILE && !(x->owner && object_parameter_is_in_Quil(x->owner)));
    if (!keeps)
        return;
    _atomarray *a = atomarray_new(0, nullptr);
    if (!a)
        return;
    atomarray_flags(a, ATOMARRAY_FLAG_OWNS);
    for (long i = 0; i < ac; i++) {
        atom clean;
        parameter_atom_fix_objects(&av[i], &clean, 0);
        atomarray_appendatom(a, &clean);
    }
    _atomarray *old = x->blob_value;
    x->blob_value = a;
    if (old)
        object_free(old);
}

} // extern "C"
