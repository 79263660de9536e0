// The hub and host device of a parameter, and the owner queries built on
// them.
#include "params/param_register.h"

#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_devices.h"

namespace {

symbol *S(const char *text)
{
    return gensym(text);
}

param_object *record_of(object *owner)
{
    object *r = nullptr;
    if (!owner || object_obex_lookup(owner, S("_parameter"), &r) != KIV_ERR_NONE)
        return nullptr;
    return reinterpret_cast<param_object *>(r);
}

bool device_class_is(object *owner, const char *a, const char *b)
{
    object *device = object_parameter_getplugdevice(owner, nullptr);
    if (!device)
        return false;
    symbol *name = object_classname(device);
    return name == S(a) || (b && name == S(b));
}

} // namespace

extern "C" {

object *object_parameter_get_hub(object *x)
{
    if (!x)
        return nullptr;
    object *patcher = nullptr;
    if (jpatcher_is(x))
        patcher = x;
    else
        object_obex_lookup(x, S("#P"), &patcher);
    if (!patcher)
        return nullptr;
    _jpatcher *holder = jpatcher_get_hubholder(reinterpret_cast<_jpatcher *>(patcher));
    object *hub = nullptr;
    if (holder)
        object_obex_lookup(holder, S("_parameter_hub"), &hub);
    return hub;
}

object *param_object_get_hub(param_object *x)
{
    if (!x)
        return nullptr;
    if (x->hub_cached)
        return x->hub_cache;
    object *hub = object_parameter_get_hub(x->owner);
    if (hub) {
        x->hub_cache = hub;
        x->hub_cached = 1;
    }
    return hub;
}

object *object_parameter_getplugdevice(object *owner, object **device)
{
    object *found = nullptr;
    object *patcher = nullptr;
    if (owner && object_obex_lookup(owner, S("#P"), &patcher) == KIV_ERR_NONE && patcher)
        object_method(patcher, S("getplugdevice"), &found);
    // Projects are not made in Kiv, so a patcher's device is the only one.
    if (device)
        *device = found;
    return found;
}

object *param_object_get_plugdevice(param_object *x)
{
    if (!x)
        return nullptr;
    if (!x->plugdevice_cached) {
        x->plugdevice_cache = object_parameter_getplugdevice(x->owner, nullptr);
        x->plugdevice_cached = 1;
    }
    return x->plugdevice_cache;
}

long object_parameter_is_in_Quil(object *owner)
{
    return device_class_is(owner, "qdv_device", "quilowner") ? 1 : 0;
}

long object_parameter_is_in_kivtilde(object *owner)
{
    return device_class_is(owner, "kivtilde_plugdevice", nullptr) ? 1 : 0;
}

long object_parameter_is_automated(object *owner)
{
    param_object *x = record_of(owner);
    if (!x || !object_attr_getchar(owner, S("parameter_enable")))
        return 0;
    bool numeric = x->parameter_type == PARAM_TYPE_FLOAT || x->parameter_type == PARAM_TYPE_INT ||
                   x->parameter_type == PARAM_TYPE_ENUM;
    return numeric && x->parameter_index >= 0 && x->parameter_invisible == 0 ? 1 : 0;
}

long object_parameter_current_to_initial(object *owner)
{
    if (!owner || !object_attr_getchar(owner, S("parameter_enable")))
        return -1;
    long ac = 0;
    atom *av = nullptr;
    object_attr_getvalueof(owner, S("valueof"), &ac, &av);
    if (ac > 0 && av) {
        object *valueof = object_attr_get(owner, S("valueof"));
        if (valueof)
            object_attr_setvalueof(valueof, S("parameter_initial"), ac, av);
    }
    if (av)
        sysmem_freeptr(av);
    return 0;
}

void param_object_quil_gesture_begin_qfn(param_object *x)
{
    if (object *device = param_object_get_plugdevice(x))
        object_method(device, S("begingesture"));
}

void param_object_loadfn(param_object *)
{
    // Registration in the hub holder's tables comes with those tables.
}

} // extern "C"
