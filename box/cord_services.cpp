// The watchpoint calls of cords, reaching whatever object of that class is
// registered; see cord_services.h.
#include "box/cord_services.h"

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
