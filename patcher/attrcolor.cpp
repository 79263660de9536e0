// Colours, rectangles, points and sizes between records, attributes and
// dictionaries.
#include "patcher/attrcolor.h"

#include "data/dictionary.h"
#include "graphics/jgraphics.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher_accessors_internal.h"

namespace {

namespace access = kiv_patcher::access;

// The first n atoms of the key as numbers: 0; the dictionary's error when
// the key cannot be read; -1 when it holds fewer than n.
kiv_err dictionary_getnumbers(_dictionary *d, symbol *key, long n, double *out)
{
    atom_long ac = 0;
    atom *av = nullptr;
    // The atoms found here are read in place and not freed, unlike the ones object_attr_getvalueof
    // hands to object_attr_getcolor.
    if (const kiv_err err = dictionary_getatoms(d, key, &ac, &av))
        return err;
    // Tested before the copy starts, so out is filled completely or not at all. Surplus atoms
    // pass: a key of four read with n = 2 gives its first two.
    if (ac < n || !av)
        return -1;
    for (long i = 0; i < n; i++)
        out[i] = atom_getfloat(av + i);
    return 0;
}

// n must not exceed access::kMaxValues, the size of the local buffer, and nothing here checks it;
// the callers pass 4 or 2.
kiv_err dictionary_appendnumbers(_dictionary *d, symbol *key, long n, const double *values)
{
    atom av[access::kMaxValues];
    for (long i = 0; i < n; i++)
        atom_setfloat(av + i, values[i]);
    return dictionary_appendatoms(d, key, n, av);
}

} // namespace

extern "C" {

kiv_err object_attr_getcolor(void *x, symbol *name, _jrgba *c)
{
    if (!c)
        return -1;
    long ac = 0;
    // Starting from a null pointer and a count of 0 leaves the buffer to the attribute read.
    // Whatever comes back belongs to this function, so each return below frees it first, even
    // after an error.
    atom *av = nullptr;
    const kiv_err err = object_attr_getvalueof(x, name, &ac, &av);
    if (err) {
        if (av)
            sysmem_freeptr(av);
        return err;
    }
    kiv_err result = -1;
    // Exactly four, where jrgba_attr_set also takes more: a value of five atoms fails here and
    // leaves *c alone.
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
    // The trip through float drops the digits a float cannot hold, so 0.1 no longer equals the
    // double the caller passed, while 0.5 survives exactly.
    atom_setfloat(&av[0], double(float(c->red)));
    atom_setfloat(&av[1], double(float(c->green)));
    atom_setfloat(&av[2], double(float(c->blue)));
    atom_setfloat(&av[3], double(float(c->alpha)));
    return object_attr_setvalueof(static_cast<object *>(x), name, 4, av);
}

kiv_err object_attr_get_rect(void *x, symbol *name, _jrect *r)
{
    if (!name)
        return -1;
    return access::get_rect(static_cast<object *>(x), name, r);
}

kiv_err object_attr_set_rect(void *x, symbol *name, const _jrect *r)
{
    if (!name)
        return -1;
    return access::set_rect(static_cast<object *>(x), name, r);
}

kiv_err object_attr_set_xywh(void *x, symbol *name, double rx, double ry, double width,
                             double height)
{
    const _jrect r{rx, ry, width, height};
    return object_attr_set_rect(x, name, &r);
}

kiv_err object_attr_getpt(void *x, symbol *name, _jpoint *pt)
{
    if (!name || !pt)
        return -1;
    // The addresses point into the caller's record, so it stays intact on a failed read only as
    // long as get_two writes nothing before it has succeeded.
    return access::get_two(static_cast<object *>(x), name, &pt->x, &pt->y);
}

kiv_err object_attr_setpt(void *x, symbol *name, const _jpoint *pt)
{
    if (!name || !pt)
        return -1;
    const double v[2] = {pt->x, pt->y};
    return access::set_numbers(static_cast<object *>(x), name, 2, v);
}

kiv_err object_attr_getsize(void *x, symbol *name, _jsize *size)
{
    if (!name || !size)
        return -1;
    return access::get_two(static_cast<object *>(x), name, &size->width, &size->height);
}

kiv_err object_attr_setsize(void *x, symbol *name, const _jsize *size)
{
    if (!name || !size)
        return -1;
    // Width goes first, the order in which object_attr_getsize reads the pair back.
    const double v[2] = {size->width, size->height};
    return access::set_numbers(static_cast<object *>(x), name, 2, v);
}

kiv_err jrgba_attr_set(_jrgba *c, long argc, const atom *argv)
{
    if (!c || !argv || argc < 4)
        return -1;
    *c = _jrgba{atom_getfloat(argv), atom_getfloat(argv + 1), atom_getfloat(argv + 2),
                atom_getfloat(argv + 3)};
    return 0;
}

void jrgbatoatoms(const _jrgba *c, atom *argv)
{
    // Null arguments are left to jrgba_to_atoms; argv needs room for four atoms.
    jrgba_to_atoms(c, argv);
}

void atomstojrgba(long argc, const atom *argv, _jrgba *c)
{
    if (!c)
        return;
    if (!argv || argc < 0)
        argc = 0;
    // These defaults stand wherever an atom is missing: the two atoms 0.2 and 0.4 give red 0.2,
    // green 0.4, blue 0 and alpha 1.
    double v[4] = {0, 0, 0, 1};
    for (long i = 0; i < argc && i < 4; i++)
        v[i] = atom_getfloat(argv + i);
    *c = _jrgba{v[0], v[1], v[2], v[3]};
}

kiv_err dictionary_appendjrgba(_dictionary *d, symbol *key, const _jrgba *c)
{
    if (!c)
        return -1;
    atom av[4];
    jrgbatoatoms(c, av);
    return dictionary_appendatoms(d, key, 4, av);
}

kiv_err dictionary_getdefjrgba(_dictionary *d, symbol *key, _jrgba *c, const _jrgba *def)
{
    if (!c)
        return -1;
    atom_long ac = 0;
    atom *av = nullptr;
    // The default serves only a failed read. Without one, *c keeps its old value, so the caller
    // must look at the error.
    if (const kiv_err err = dictionary_getatoms(d, key, &ac, &av)) {
        if (def)
            *c = *def;
        return err;
    }
    // A key that is readable but short does not fall back on *def: the single atom 0.5 gives (0.5,
    // 0, 0, 1) and the answer is 0.
    atomstojrgba(static_cast<long>(ac), av, c);
    return 0;
}

kiv_err dictionary_gettrect(_dictionary *d, symbol *key, _jrect *r)
{
    if (!r)
        return -1;
    double v[4];
    // v is not initialised and holds numbers only when the read answers 0, hence the test before
    // *r is built.
    const kiv_err err = dictionary_getnumbers(d, key, 4, v);
    if (!err)
        *r = _jrect{v[0], v[1], v[2], v[3]};
    return err;
}

kiv_err dictionary_appendtrect(_dictionary *d, symbol *key, const _jrect *r)
{
    if (!r)
        return -1;
    const double v[4] = {r->x, r->y, r->width, r->height};
    return dictionary_appendnumbers(d, key, 4, v);
}

kiv_err dictionary_gettpt(_dictionary *d, symbol *key, _jpoint *pt)
{
    if (!pt)
        return -1;
    double v[2];
    // A key holding a rectangle also answers here, with its x and y.
    const kiv_err err = dictionary_getnumbers(d, key, 2, v);
    if (!err)
        *pt = _jpoint{v[0], v[1]};
    return err;
}

kiv_err dictionary_appendtpt(_dictionary *d, symbol *key, const _jpoint *pt)
{
    if (!pt)
        return -1;
    const double v[2] = {pt->x, pt->y};
    return dictionary_appendnumbers(d, key, 2, v);
}

} // extern "C"
