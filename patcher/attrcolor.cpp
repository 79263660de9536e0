// Colour attributes as records.
#include "patcher/attrcolor.h"

#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"

extern "C" {

kiv_err object_attr_getcolor(void *x, symbol *name, _jrgba *c)
{
    if (!c)
        return -1;
    long ac = 0;
    atom *av = nullptr;
    const kiv_err err = object_attr_getvalueof(x, name, &ac, &av);
    if (err) {
        if (av)
            sysmem_freeptr(av);
        return err;
    }
    kiv_err result = -1;
    if (ac == 4 && av) {
        *c = _jrgba{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
                    atom_getfloat(av + 3)};
        result = 0;
    }
    if (av)
        sysmem_freeptr(av);
    return result;
}

kiv_err object_attr_setcolor(void *x, symbol *name, const _jrgba *c)
{
    if (!x || !c)
        return -1;
    atom av[4];
    atom_setfloat(&av[0], double(float(c->red)));
    atom_setfloat(&av[1], double(float(c->green)));
    atom_setfloat(&av[2], double(float(c->blue)));
    atom_setfloat(&av[3], double(float(c->alpha)));
    return object_attr_setvalueof(static_cast<object *>(x), name, 4, av);
}

} // extern "C"
