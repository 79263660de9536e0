#include "box/jbogus.h"

#include "box/box.h"
#include "kernel/inlet.h"
#include "kernel/outlet.h"

extern "C" void *jbogus_makeinlet(_jbox *b, long n)
{
    object *o = b ? jbox_getobject(b) : nullptr;
    if (!o || n < 0)
        return nullptr;
    while (jbox_numinlets(b) <= n)
        if (!inlet_append(o, o, nullptr, nullptr))
            return nullptr;
    jbox_updateinletoutletxpos(b);
    return jbox_getinlet(b, n);
}

extern "C" void *jbogus_makeoutlet(_jbox *b, long n)
{
    object *o = b ? jbox_getobject(b) : nullptr;
    if (!o || n < 0)
        return nullptr;
    while (jbox_numoutlets(b) <= n)
        if (!outlet_append(o, nullptr, nullptr))
            return nullptr;
    jbox_updateinletoutletxpos(b);
    return jbox_getoutlet(b, n);
}
