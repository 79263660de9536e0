// The animator and watchpoint calls of cords, reaching whatever object of
// those classes is registered; see cord_services.h.
#include "box/cord_services.h"

#include "kernel/method_cast.h"
#include "kiv.h"

namespace {

symbol *S(const char *name)
{
    return gensym(name);
}

bool registered(const char *cls)
{
    return class_findbyname(S("nobox"), S(cls)) != nullptr;
}

} // namespace

extern "C" {

object *jpatcheranimator_get(object *patcher)
{
    if (!patcher)
        return nullptr;
    object *a = nullptr;
    if (object_obex_lookup(patcher, S("##patcheranimator##"), &a) == 0 && a)
        return a;
    if (!registered("jpatcheranimator"))
        return nullptr;
    a = static_cast<object *>(object_new(S("nobox"), S("jpatcheranimator"), patcher));
    if (a)
        object_obex_store(patcher, S("##patcheranimator##"), a);
    return a;
}

void jpatcheranimator_addtask(object *animator, object *target, void *data, double duration)
{
    using Add = void (*)(object *, object *, void *, double);
    if (method m = animator ? zgetfn(animator, S("addtask")) : nullptr)
        kiv::fn_cast<Add>(m)(animator, target, data, duration);
}

void jpatcheranimator_canceltasks(object *animator, object *target)
{
    using Cancel = void (*)(object *, object *);
    if (method m = animator ? zgetfn(animator, S("canceltasks")) : nullptr)
        kiv::fn_cast<Cancel>(m)(animator, target);
}

object *wiretap_new(void *outlet, object *source, object *destination, void *inlet,
                    object *patcher, object *cord, long id, long flags)
{
    if (!registered("wiretap"))
        return nullptr;
    return static_cast<object *>(object_new(S("nobox"), S("wiretap"), outlet, source,
                                            destination, inlet, patcher, cord, id, flags));
}

void wiretap_setflags(object *wiretap, long flags)
{
    if (wiretap)
        object_attr_setlong(wiretap, S("flags"), flags);
}

void wiretap_remove(object *wiretap)
{
    if (wiretap)
        object_method(wiretap, S("remove"));
}

} // extern "C"
