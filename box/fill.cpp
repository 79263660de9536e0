// Fills: fill attributes of classes, an object's own fill dictionaries, the
// fill key attributes, fill descriptions and the colour at a position.
#include "box/fill.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "box/box_internal.h"
#include "box/style_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/method_cast.h"
#include "kernel/methodobject.h"

using namespace kiv_style;

namespace {

// These stand in when a fill dictionary has no "angle" or "proportion". The fills that
// style_setfilldefaults seeds carry both keys, so they read 0.39 rather than this 0.5.
constexpr double kDefaultAngle = 270.;
constexpr double kDefaultProportion = 0.5;
// Where an angle's gradient starts and ends, from the box's centre, in
// box-relative units.
constexpr double kAngleReach = 0.45;

using SaveFn = void (*)(object *, _dictionary *);

_dictionary *D(object *o)
{
    return reinterpret_cast<_dictionary *>(o);
}

_jrgba colour_of(_dictionary *d, symbol *key)
{
    // Opaque black is the answer for a null dictionary and for a missing or empty key, so callers
    // need no check of their own.
    _jrgba c{0, 0, 0, 1};
    atom_long n = 0;
    atom *av = nullptr;
    if (d && dictionary_getatoms(d, key, &n, &av) == 0 && n > 0)
        atoms_to_jrgba(static_cast<long>(n), av, &c);
    return c;
}

void append_colour(_dictionary *d, symbol *key, const _jrgba &c)
{
    atom av[4];
    jrgba_to_atoms(&c, av);
    dictionary_appendatoms(d, key, 4, av);
}

// Builds the flat name of one fill key: "bgfillcolor" and "color1" give "bgfillcolor_color1".
// add_key_attr forms its attribute names the same way, so saved keys and key attributes share
// their names. Text past 511 characters is cut.
symbol *joined(symbol *name, symbol *key)
{
    char text[512];
    std::snprintf(text, sizeof text, "%s_%s", name->name, key->name);
    return gensym(text);
}

symbol *attr_symattr(object *attr, symbol *name)
{
    return attr && object_attr_get(attr, name) ? object_attr_getsym(attr, name) : nullptr;
}

// The registered dictionary of a name, or null.
_dictionary *registered(symbol *name)
{
    // The class check guards the cast in D: a registered object that is not a dictionary counts as
    // not found.
    object *o = name ? object_findregistered(syms().dictionary, name) : nullptr;
    return o && object_classname(o) == syms().dictionary ? D(o) : nullptr;
}

// A colour given while a box is built from a box dictionary that holds the
// fill's own dictionary, in a modern patcher: the dictionary wins.
bool colour_overridden(object *x, symbol *name)
{
    auto *d = static_cast<object *>(syms().D->thing);
    if (!d || object_classname(d) != syms().dictionary)
        return false;
    char text[512];
    std::snprintf(text, sizeof text, "%s_dictionary", name->name);
    // While a legacy patcher loads, the answer is false even with the dictionary entry present, so
    // the plain colour is applied.
    return dictionary_hasentry(D(d), gensym(text)) && !kiv_box::loading_legacy();
}

// A list or a single plain atom replaces the key's value. No atoms, or a single object atom, leave
// the key as it was.
void store_key(_dictionary *d, symbol *key, long ac, atom *av)
{
    if (ac > 1) {
        dictionary_appendatoms(d, key, ac, av);
    } else if (ac == 1 && atom_gettype(av) != A_OBJ) {
        dictionary_appendatom(d, key, av);
    }
}

// Answers a getter in one of two ways. A caller that brings a buffer gets at most as many atoms as
// fit, and the count is lowered to match: four atoms into room for two store two. Otherwise an
// array is allocated, which the caller frees, as current_fill does. With nothing to answer, only
// the count is set to 0.
kiv_err answer_atoms(long n, const atom *src, long *ac, atom **av)
{
    char alloc = 0;
    if (n <= 0) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    if (*ac > 0 && *av) {
        const long copy = std::min(*ac, n);
        for (long i = 0; i < copy; i++)
            (*av)[i] = src[i];
        *ac = copy;
        return KIV_ERR_NONE;
    }
    if (atom_alloc_array(n, ac, av, &alloc) != 0)
        return KIV_ERR_GENERIC;
    for (long i = 0; i < n; i++)
        (*av)[i] = src[i];
    return KIV_ERR_NONE;
}

// Declares one fill key as an attribute without storage of its own, such as "bgfillcolor_angle".
// The two extra attributes record the fill name and the key separately, so one getter and one
// setter serve all keys and never have to split the full name, where an underscore could belong to
// either part.
void add_key_attr(kivclass *c, const char *name, const char *key, symbol *type)
{
    char full[512];
    std::snprintf(full, sizeof full, "%s_%s", name, key);
    class_addattr(c, attribute_new(full, type, 0, kiv::as_method(fill_dictattr_getter),
                                   kiv::as_method(fill_dictattr_setter)));
    atom a;
    atom_setsym(&a, gensym(key));
    class_attr_addattr_atoms(c, full, "fill_dictentryname", syms().sym_symbol, 0, 1, &a);
    atom_setsym(&a, gensym(name));
    class_attr_addattr_atoms(c, full, "fill_dictattrname", syms().sym_symbol, 0, 1, &a);
    class_attr_addattr_parse(c, full, "invisible", syms().sym_long, 0, "1");
    class_attr_addattr_parse(c, full, "paint", syms().sym_long, 0, "1");
}

// The attribute lock of an object that is not a style. A style's values
// are written under the style lock, which must not be asked for under an
// attribute lock.
class FillLock {
public:
    explicit FillLock(object *x)
    {
        if (!is_style(x))
            lock_.emplace(x);
    }

private:
    // Stays empty for a style; for other objects it holds the attribute lock until the FillLock
    // goes out of scope.
    std::optional<AttrLock> lock_;
};

void fill_jsave_method(object *x, _dictionary *d)
{
    fill_jsave(x, d);
}

} // namespace

namespace kiv_style {

// Picks the dictionary that counts now. An ordinary object whose value is not inherited answers
// from its own table, possibly null; a style or an inheriting object is asked through the
// attribute's value, which must be a single object atom. The result is borrowed: the caller must
// not free it and should hold the attribute lock while reading it.
_dictionary *current_fill(object *x, symbol *name)
{
    if (!object_attr_getinherited(x, name) && !is_style(x)) {
        _dictionary *own = nullptr;
        inheritab_getfilldictionary(x, name, &own);
        return own;
    }
    long n = 0;
    atom *av = nullptr;
    _dictionary *d = nullptr;
    if (object_attr_getvalueof(x, name, &n, &av) == 0 && n == 1 && atom_gettype(av) == A_OBJ)
        d = static_cast<_dictionary *>(atom_getobj(av));
    // Frees only the array of atoms; the dictionary the atom points to stays with its owner.
    sysmem_freeptr(av);
    return d;
}

} // namespace kiv_style

extern "C" {

// Fills in a complete starting gradient, so that an object given just a colour still has both
// gradient colours, an angle and a proportion. The plain "color" equals the second gradient
// colour. No "pt1" or "pt2" is written, so the direction comes from the angle.
void style_setfilldefaults(_dictionary *d)
{
    if (!d)
        return;
    const _jrgba element{96 / 255., 98 / 255., 102 / 255., 1};
    const _jrgba background{74 / 255., 79 / 255., 77 / 255., 1};
    dictionary_appendsym(d, syms().type, syms().gradient);
    append_colour(d, syms().color1, element);
    append_colour(d, syms().color2, background);
    append_colour(d, syms().color, background);
    dictionary_appendfloat(d, syms().angle, kDefaultAngle);
    dictionary_appendfloat(d, syms().proportion, 0.39);
}

// Turns a dictionary into a description with every value worked out, so readers need not know
// which keys were present. With a null dictionary just the colours and the points flag are set;
// the other fields keep what the caller had in them.
void fillspec_fromdictionary(_dictionary *d, _fillspec *desc)
{
    if (!desc)
        return;
    const _jrgba black{0, 0, 0, 1};
    if (!d) {
        desc->points = 0;
        desc->color = desc->color1 = desc->color2 = black;
        return;
    }
    atom t;
    // The fill is plain unless "type" holds a symbol other than "color". A number there also means
    // plain, which fill_attr_setbgcolor relies on.
    desc->gradient = 0;
    if (dictionary_getatom(d, syms().type, &t) == 0 && atom_gettype(&t) == A_SYM)
        desc->gradient = atom_getsym(&t) != syms().color ? 1 : 0;
    desc->color = colour_of(d, syms().color);
    desc->color1 = colour_of(d, syms().color1);
    desc->color2 = colour_of(d, syms().color2);
    atom_long n = 0;
    atom *av = nullptr;
    bool points = false;
    // Explicit points win over the angle, but only when "pt2" holds at least two values. Failing
    // that, the block for the angle overwrites both points, including any "pt1" just read.
    if (dictionary_hasentry(d, syms().pt1)) {
        if (dictionary_getatoms(d, syms().pt1, &n, &av) == 0 && n >= 2) {
            desc->pt1_x = atom_getfloat(av);
            desc->pt1_y = atom_getfloat(av + 1);
        }
        if (dictionary_getatoms(d, syms().pt2, &n, &av) == 0 && n >= 2) {
            desc->pt2_x = atom_getfloat(av);
            desc->pt2_y = atom_getfloat(av + 1);
            // Derives the angle from the points so that both agree. The sign is turned because y
            // grows downwards: from (0.5, 0.05) to (0.5, 0.95) atan2 gives 90 degrees, negated
            // -90, plus 360 makes 270. The fmod brings results of 360 and above back into range,
            // so left to right gives 0.
            desc->angle = std::fmod(std::atan2(desc->pt2_y - desc->pt1_y,
                                               desc->pt2_x - desc->pt1_x) *
                                            -180. / M_PI +
                                        360.,
                                    360.);
            points = true;
        }
    }
    desc->points = points ? 1 : 0;
    if (!points) {
        double angle = kDefaultAngle;
        dictionary_getdeffloat(d, syms().angle, &angle, kDefaultAngle);
        desc->angle = angle;
        // The reverse of the step above, with the points placed evenly about the centre. At 270
        // degrees the cosine is 0 and the sine of the negated angle is 1, so the gradient runs
        // from (0.5, 0.05) to (0.5, 0.95), top to bottom. At 0 it runs from (0.05, 0.5) to (0.95,
        // 0.5).
        const double a = angle * -M_PI / 180.;
        desc->pt1_x = 0.5 - kAngleReach * std::cos(a);
        desc->pt1_y = 0.5 - kAngleReach * std::sin(a);
        desc->pt2_x = 0.5 + kAngleReach * std::cos(a);
        desc->pt2_y = 0.5 + kAngleReach * std::sin(a);
    }
    dictionary_getdeffloat(d, syms().autogradient, &desc->autogradient, 0.);
    dictionary_getdeffloat(d, syms().proportion, &desc->proportion, kDefaultProportion);
}

void fillspec_setdictionary(const _fillspec *desc, _dictionary *d)
{
    if (!desc || !d)
        return;
    dictionary_appendsym(d, syms().type, desc->gradient ? syms().gradient : syms().color);
    append_colour(d, syms().color, desc->color);
    append_colour(d, syms().color1, desc->color1);
    append_colour(d, syms().color2, desc->color2);
    dictionary_appendfloat(d, syms().angle, desc->angle);
    dictionary_appendfloat(d, syms().proportion, desc->proportion);
    dictionary_appendlong(d, syms().autogradient, static_cast<atom_long>(desc->autogradient));
    // Points are written only when the description was made from points. Points worked out from an
    // angle are left out, so a fill read back still follows its angle.
    if (desc->points) {
        atom p[2];
        atom_setfloat(p, desc->pt1_x);
        atom_setfloat(p + 1, desc->pt1_y);
        dictionary_appendatoms(d, syms().pt1, 2, p);
        atom_setfloat(p, desc->pt2_x);
        atom_setfloat(p + 1, desc->pt2_y);
        dictionary_appendatoms(d, syms().pt2, 2, p);
    }
}

long fillspec_getfillcolor_atposition(const _fillspec *desc, double position, _jrgba *colour)
{
    if (!desc || !colour)
        return -1;
    if (!desc->gradient) {
        *colour = desc->color;
        return 0;
    }
    // The gradient is laid along x from 0 to 1, so the position is a plain fraction: 0 gives
    // color1, 1 gives color2. The fill's own points, angle and proportion play no part here.
    juce::ColourGradient g(juce_color_from_jrgba(&desc->color1), 0.f, 0.f,
                           juce_color_from_jrgba(&desc->color2), 1.f, 0.f, false);
    *colour = jrgba_from_juce_color(g.getColourAtPosition(position));
    return 0;
}

long object_attr_getfillspec(object *x, symbol *name, _fillspec *desc)
{
    if (!x || !name || !desc)
        return -1;
    // The dictionary is borrowed from the object or its style, so the lock covers both finding and
    // reading it. The description holds copies and stays usable after the lock is gone.
    AttrLock lock(x);
    _dictionary *d = current_fill(x, name);
    if (!d)
        return -1;
    fillspec_fromdictionary(d, desc);
    return 0;
}

long object_attr_getfillcolor_atposition(object *x, const char *name, _jrgba *colour,
                                         double position)
{
    _fillspec desc{};
    if (!name || object_attr_getfillspec(x, gensym(name), &desc) != 0)
        return -1;
    return fillspec_getfillcolor_atposition(&desc, position, colour);
}

// Applies the changes in the fixed order of the code, whatever the order of the keys in the
// dictionary, each one working on the result of the one before.
void fillspec_transform(_fillspec *desc, _dictionary *t)
{
    if (!desc || !t)
        return;
    // Changes just the colours the fill shows at present: both gradient colours, or the plain one.
    // The others keep their values.
    auto apply = [&](auto op) {
        if (desc->gradient) {
            desc->color1 = op(desc->color1);
            desc->color2 = op(desc->color2);
        } else {
            desc->color = op(desc->color);
        }
    };
    double v = 0;
    if (dictionary_getfloat(t, gensym("darker"), &v) == 0)
        apply([&](const _jrgba &c) { return jgraphics_jrgba_darker(&c, v); });
    if (dictionary_getfloat(t, gensym("brighter"), &v) == 0)
        apply([&](const _jrgba &c) { return jgraphics_jrgba_brighter(&c, v); });
    if (dictionary_getfloat(t, gensym("contrasting"), &v) == 0)
        apply([&](const _jrgba &c) { return jgraphics_jrgba_contrasting(&c, v); });
    if (dictionary_hasentry(t, gensym("contrastwith"))) {
        const _jrgba with = colour_of(t, gensym("contrastwith"));
        apply([&](const _jrgba &c) { return jgraphics_jrgba_contrastwith(&c, &with); });
    }
    if (dictionary_hasentry(t, gensym("interpolated"))) {
        const _jrgba with = colour_of(t, gensym("interpolated"));
        double p = 0.5;
        // "proportion" here belongs to the transform dictionary and is the weight of the
        // interpolation; the fill's own proportion is not touched.
        dictionary_getdeffloat(t, syms().proportion, &p, 0.5);
        apply([&](const _jrgba &c) { return jgraphics_jrgba_interpolate(&c, &with, p); });
    }
    if (dictionary_hasentry(t, gensym("overlay"))) {
        const _jrgba above = colour_of(t, gensym("overlay"));
        apply([&](const _jrgba &c) { return jgraphics_jrgba_overlay(&c, &above); });
    }
    // Comes last, so this alpha replaces whatever the earlier steps left.
    if (dictionary_getfloat(t, gensym("withalpha"), &v) == 0)
        apply([&](_jrgba c) {
            c.alpha = v;
            return c;
        });
}

// Non-zero for an attribute that class_attr_setfill marked with "fill"; 0 for others and for an
// attribute the object lacks.
long object_attr_getfill(object *x, symbol *name)
{
    object *attr = attr_of(x, name);
    return attr && object_attr_get(attr, syms().fill) ? static_cast<long>(
                                                            object_attr_getlong(attr, syms().fill))
                                                      : 0;
}

// Looks only in the object's own table and never in its style. The answer is borrowed, and null
// when there is no table or no entry. Several callers already hold the attribute lock, so it has
// to allow being taken again by the same thread.
void inheritab_getfilldictionary(object *x, symbol *name, _dictionary **d)
{
    if (!d)
        return;
    *d = nullptr;
    AttrLock lock(x);
    _inheritab *t = inheritab_of(x);
    void *v = nullptr;
    if (t && t->i_fills && hashtab_lookup(t->i_fills, name, &v) == 0)
        *d = static_cast<_dictionary *>(v);
}

// Stores, replaces or, with a null dictionary, removes an object's own fill. With clone set the
// caller keeps its dictionary and a copy is stored; with clone 0 the table takes the dictionary
// over, so the caller must not free it.
void inheritab_setfilldictionary(object *x, symbol *name, _dictionary *d, long clone)
{
    if (!x || !name)
        return;
    AttrLock lock(x);
    // Only a fill given needs a record of the object's own.
    _inheritab *t = d ? kiv_style::inheritab_own(x) : inheritab_of(x);
    if (!t) {
        if (d && !clone)
            object_free(d);
        return;
    }
    // The copy is made before the table changes, so the source may be the very entry that is about
    // to be replaced.
    _dictionary *own = d && clone ? dictionary_clone(d) : d;
    if (own && !t->i_fills) {
        t->i_fills = hashtab_new(3);
        if (t->i_fills)
            hashtab_readonly(t->i_fills, 1); // under the attribute lock
    }
    if (own && t->i_fills)
        hashtab_store(t->i_fills, name, own);
    else if (own)
        object_free(own);
    else if (t->i_fills)
        hashtab_delete(t->i_fills, name);
}

// Has two answers. A caller with room for exactly four atoms gets the plain "color"; any other
// gets one atom holding the object's own dictionary itself, not a copy. An object without its own
// fill fails here, as no style is consulted.
long object_style_fill_getvalueof(object *x, symbol *name, long *ac, atom **av)
{
    if (!ac || !av)
        return -1;
    AttrLock lock(x);
    _dictionary *own = nullptr;
    inheritab_getfilldictionary(x, name, &own);
    if (!own) {
        cpost("no fill dictionary\n");
        return -1;
    }
    if (*ac == 4 && *av) {
        atom_long n = 0;
        atom *c = nullptr;
        if (dictionary_getatoms(own, syms().color, &n, &c) == 0)
            for (long i = 0; i < 4 && i < n; i++)
                (*av)[i] = c[i];
        return 0;
    }
    atom a;
    atom_setobj(&a, own);
    return answer_atoms(1, &a, ac, av) == 0 ? 0 : -1;
}

// Accepts three forms: two atoms whose second is the name of a registered dictionary, one
// dictionary atom, or a list of colour values. A dictionary replaces the whole fill, while a
// colour changes only "type" and "color".
void object_style_fill_setvalueof(object *x, symbol *name, long ac, atom *av)
{
    if (!x || !name)
        return;
    _dictionary *from = nullptr;
    if (ac == 2 && atom_gettype(av + 1) == A_SYM) {
        from = registered(atom_getsym(av + 1));
        if (!from) {
            object_error(x, "no dictionary named %s", atom_getsym(av + 1)->name);
            return;
        }
    } else if (ac == 1 && atom_gettype(av) == A_OBJ) {
        from = static_cast<_dictionary *>(atom_getobj(av));
    }
    // A style goes through style_setvalueof and returns before the attribute lock is taken, which
    // keeps to the lock order stated at FillLock.
    if (is_style(x)) {
        if (from) {
            atom a;
            atom_setobj(&a, from);
            style_setvalueof(reinterpret_cast<_style *>(x), name, syms().def, 1, &a);
        } else if (ac > 0) {
            style_setvalueof(reinterpret_cast<_style *>(x), name, syms().def, ac, av);
        }
        object_attr_setinherited(x, name, 0, 0);
        return;
    }
    object_attr_setinherited(x, name, 0, 0);
    AttrLock lock(x);
    if (from) {
        // The given dictionary still belongs to the caller or to the registry, so a clone is
        // stored.
        inheritab_setfilldictionary(x, name, from, 1);
        return;
    }
    if (ac <= 0 || colour_overridden(x, name))
        return;
    _dictionary *own = nullptr;
    inheritab_getfilldictionary(x, name, &own);
    if (!own) {
        own = dictionary_new();
        if (!own)
            return;
        style_setfilldefaults(own);
        inheritab_setfilldictionary(x, name, own, 0);
    }
    // Giving a colour makes the fill plain but leaves the gradient keys in place, so setting
    // "type" back to "gradient" brings the former gradient back.
    dictionary_appendsym(own, syms().type, syms().color);
    dictionary_appendatoms(own, syms().color, ac, av);
}

void object_style_setfillattribute(object *x, symbol *name, symbol *key, long ac, atom *av)
{
    if (!x || !name || !key)
        return;
    // Held from reading the fill to storing the changed copy, so that two threads setting
    // different keys of one object cannot lose each other's change.
    FillLock lock(x);
    _dictionary *current = current_fill(x, name);
    if (!current)
        return;
    // The style's dictionary is never changed: the object gets its own.
    _dictionary *work = dictionary_clone(current);
    if (!work)
        return;
    store_key(work, key, ac, av);
    atom a;
    atom_setobj(&a, work);
    object_style_fill_setvalueof(x, name, 1, &a);
    // An ordinary object has stored its own clone by now, so the working copy is freed here.
    object_free(work);
}

kiv_err fill_dictattr_getter(object *x, object *attr, long *ac, atom **av)
{
    symbol *key = attr_symattr(attr, syms().fill_dictentryname);
    symbol *name = attr_symattr(attr, syms().fill_dictattrname);
    if (!x || !key || !name || !ac || !av)
        return KIV_ERR_GENERIC;
    AttrLock lock(x);
    _dictionary *d = current_fill(x, name);
    atom_long n = 0;
    atom *v = nullptr;
    // A key the fill does not hold is an error, not an empty answer: "pt1" fails this way on a
    // fill seeded by style_setfilldefaults.
    if (!d || dictionary_getatoms(d, key, &n, &v) != 0)
        return KIV_ERR_GENERIC;
    return answer_atoms(static_cast<long>(n), v, ac, av);
}

kiv_err fill_dictattr_setter(object *x, object *attr, long ac, atom *av)
{
    symbol *key = attr_symattr(attr, syms().fill_dictentryname);
    symbol *name = attr_symattr(attr, syms().fill_dictattrname);
    if (!x || !key || !name)
        return KIV_ERR_GENERIC;
    object_style_setfillattribute(x, name, key, ac, av);
    return KIV_ERR_NONE;
}

symbol *style_filldictionary_colorattrname(symbol *name)
{
    if (!name)
        return nullptr;
    // "bgfillcolor_dictionary" gives "bgfillcolor"; a name without that ending part comes back
    // unchanged.
    const char *at = std::strstr(name->name, "_dictionary");
    return at ? gensym(std::string(name->name, at).c_str()) : name;
}

kiv_err object_attr_getfilldictionary(object *x, object *attr, long *ac, atom **av)
{
    symbol *name = style_filldictionary_colorattrname(attr_name(attr));
    if (!x || !name || !ac || !av)
        return KIV_ERR_GENERIC;
    AttrLock lock(x);
    _dictionary *d = current_fill(x, name);
    if (!d) {
        cpost("couldn't get a fill dictionary\n");
        return KIV_ERR_GENERIC;
    }
    atom a;
    atom_setobj(&a, d);
    // Hands out the current dictionary itself, which may be the style's, so a receiver should
    // clone it before changing it.
    return answer_atoms(1, &a, ac, av);
}

} // extern "C"

namespace {

void set_filldictionary_work(object *x, symbol *name, short ac, atom *av)
{
    if (ac < 1 || atom_gettype(av) != A_OBJ || !atom_getobj(av))
        return;
    symbol *fillname = style_filldictionary_colorattrname(name);
    {
        // The inner braces let go of this lock before the final object_attr_setinherited call,
        // which passes 1 as its last argument where object_style_fill_setvalueof passes 0.
        FillLock lock(x);
        object_style_fill_setvalueof(x, fillname, 1, av);
    }
    object_attr_setinherited(x, fillname, 0, 1);
}

} // namespace

extern "C" {

kiv_err object_attr_setfilldictionary(object *x, object *attr, long ac, atom *av)
{
    if (!x || !attr || ac < 1 || atom_gettype(av) != A_OBJ)
        return KIV_ERR_GENERIC;
    // A deferred call copies only the atom: the dictionary goes as a clone
    // that the work frees, so the caller may free its own at once.
    if (systhread_ismainthread()) {
        // On the main thread the new fill is in place on return. From another thread, success
        // means only that the work has been queued.
        set_filldictionary_work(x, attr_name(attr), static_cast<short>(ac), av);
        return KIV_ERR_NONE;
    }
    _dictionary *copy = dictionary_clone(static_cast<_dictionary *>(atom_getobj(av)));
    if (!copy)
        return KIV_ERR_GENERIC;
    atom a;
    atom_setobj(&a, copy);
    struct Work {
        static void run(object *x, symbol *name, short ac, atom *av)
        {
            set_filldictionary_work(x, name, ac, av);
            object_free(atom_getobj(av));
        }
    };
    defer_low(x, kiv::as_method(Work::run), attr_name(attr), 1, &a);
    return KIV_ERR_NONE;
}

kiv_err fill_attr_getbgcolor(object *x, object *, long *ac, atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    AttrLock lock(x);
    _dictionary *d = current_fill(x, syms().bgfillcolor);
    if (!d) {
        *ac = 0;
        return KIV_ERR_NONE;
    }
    _fillspec desc{};
    fillspec_fromdictionary(d, &desc);
    _jrgba c{};
    // One colour has to stand for the whole fill, so a gradient answers with its middle. For the
    // default gradient, red lies halfway between 96 and 74, about 85 of 255. An object without a
    // fill answers with no atoms and no error.
    fillspec_getfillcolor_atposition(&desc, 0.5, &c);
    atom out[4];
    jrgba_to_atoms(&c, out);
    return answer_atoms(4, out, ac, av);
}

kiv_err fill_attr_setbgcolor(object *x, object *, long ac, atom *av)
{
    atom zero;
    atom_setlong(&zero, 0);
    // The number 0 is not a symbol, so fillspec_fromdictionary reads the fill as plain; the next
    // call then sets the colour it shows.
    object_style_setfillattribute(x, syms().bgfillcolor, syms().type, 1, &zero);
    object_style_setfillattribute(x, syms().bgfillcolor, syms().color, ac, av);
    return KIV_ERR_NONE;
}

// Writes each key of the fill flat into the other dictionary under its joined name, such as
// "bgfillcolor_angle". Empty values are skipped, and a null fill writes nothing, which fill_jsave
// depends on.
void fill_appendtodictionary(_dictionary *fill, symbol *name, _dictionary *out)
{
    if (!fill || !name || !out)
        return;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(fill, &n, &keys);
    for (long i = 0; i < n; i++) {
        atom_long vn = 0;
        atom *vv = nullptr;
        if (dictionary_getatoms(fill, keys[i], &vn, &vv) != 0 || vn < 1)
            continue;
        if (vn == 1)
            dictionary_appendatom(out, joined(name, keys[i]), vv);
        else
            dictionary_appendatoms(out, joined(name, keys[i]), vn, vv);
    }
    dictionary_freekeys(fill, n, keys);
}

// Reads back what fill_appendtodictionary wrote. Only keys that the current fill already has are
// looked for.
void fill_fromdictionary(object *x, symbol *name, _dictionary *in)
{
    if (!x || !name || !in)
        return;
    FillLock lock(x);
    _dictionary *current = current_fill(x, name);
    if (!current)
        return;
    long n = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(current, &n, &keys);
    // The keys are copied out before the loop because each object_style_setfillattribute call
    // replaces the object's dictionary, after which the one read here may no longer be the current
    // one.
    std::vector<symbol *> list(keys, keys + n);
    dictionary_freekeys(current, n, keys);
    for (symbol *k : list) {
        atom_long vn = 0;
        atom *vv = nullptr;
        if (dictionary_getatoms(in, joined(name, k), &vn, &vv) != 0 || vn < 1)
            continue;
        std::vector<atom> copy(vv, vv + vn);
        object_style_setfillattribute(x, name, k, static_cast<long>(vn), copy.data());
        object_attr_setinherited(x, name, 0, 0);
    }
}

void fill_jsave(object *x, _dictionary *d)
{
    if (!x || !d)
        return;
    // Runs the class's earlier "jsave", which class_attr_setfill kept under this name, so the
    // object's other data is saved before its fills.
    if (method m = object_getmethod(x, syms().jsave_internal))
        kiv::fn_cast<SaveFn>(m)(x, d);
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(x, &n, &names);
    for (long i = 0; i < n; i++) {
        // Fills still at their default are not written. One pass covers every fill attribute of
        // the object.
        if (!object_attr_getfill(x, names[i]) || jbox_isdefaultattribute(x, names[i]))
            continue;
        AttrLock lock(x);
        fill_appendtodictionary(current_fill(x, names[i]), names[i], d);
    }
    sysmem_freeptr(names);
}

// Makes an attribute of a class a fill: it marks the attribute, adds a "_dictionary" attribute for
// the whole fill and one attribute for each key, and optionally hooks saving. An attribute of that
// name is adapted if the class has one.
void class_attr_setfill(kivclass *c, const char *name, long flags)
{
    if (!c || !name)
        return;
    const Syms &k = syms();
    symbol *s = gensym(name);
    if (class_attr_get(c, s)) {
        // The fill is saved key by key, not as the attribute.
        long n = 0;
        atom *v = nullptr;
        if (class_attr_attr_get(c, s, k.save) &&
            class_attr_attr_getvalueof(c, s, k.save, &n, &v) == 0 && n > 0 && atom_getlong(v)) {
            atom zero;
            atom_setlong(&zero, 0);
            class_attr_attr_setvalueof(c, s, k.save, 1, &zero);
        }
        sysmem_freeptr(v);
        class_attr_addattr_parse(c, name, "selfsave", k.sym_long, 0, "1");
    }
    class_attr_addattr_parse(c, name, "fill", k.sym_long, 0, "1");
    char dictname[512];
    std::snprintf(dictname, sizeof dictname, "%s_dictionary", name);
    if (auto *attr = reinterpret_cast<_attr *>(class_attr_get(c, gensym(dictname)))) {
        // An existing dictionary attribute keeps its place in the class; only its getter and
        // setter are exchanged for the fill's.
        style_override_custom_accessor(c, dictname, "set");
        attr_setmethod(attr, k.get, kiv::as_method(object_attr_getfilldictionary));
        attr_setmethod(attr, k.set, kiv::as_method(object_attr_setfilldictionary));
    } else {
        class_addattr(c, attribute_new(dictname, k.sym_object, 0,
                                       kiv::as_method(object_attr_getfilldictionary),
                                       kiv::as_method(object_attr_setfilldictionary)));
    }
    class_attr_addattr_parse(c, dictname, "invisible", k.sym_long, 0, "1");
    class_attr_addattr_parse(c, dictname, "paint", k.sym_long, 0, "1");
    if (flags & FILL_FLAG_JSAVE) {
        // The old method must be kept as "jsave_internal" before "jsave" is replaced, or
        // fill_jsave could not reach it. As fill_jsave writes all the fills of an object, one fill
        // of a class carrying the flag is enough.
        if (object *old = class_getmethod_object(c, k.jsave))
            if (method m = method_object_getmethod(reinterpret_cast<method_object *>(old)))
                class_addmethod(c, m, "jsave_internal", A_CANT, 0);
        class_addmethod(c, kiv::as_method(fill_jsave_method), "jsave", A_CANT, 0);
    }
    // Gives a class with a background fill a plain "bgcolor" view of it, unless the class already
    // has an attribute of that name.
    if (s == k.bgfillcolor && !class_attr_get(c, k.bgcolor)) {
        class_addattr(c, attribute_new("bgcolor", k.sym_atom, 0,
                                       kiv::as_method(fill_attr_getbgcolor),
                                       kiv::as_method(fill_attr_setbgcolor)));
        class_attr_addattr_parse(c, "bgcolor", "invisible", k.sym_long, 0, "1");
    }
    // These keys must match the ones fillspec_fromdictionary reads. A new key needs adding in both
    // places, and in fillspec_setdictionary if it is to be written back.
    add_key_attr(c, name, "type", k.sym_symbol);
    add_key_attr(c, name, "color", k.sym_float64);
    add_key_attr(c, name, "color1", k.sym_float64);
    add_key_attr(c, name, "color2", k.sym_float64);
    add_key_attr(c, name, "angle", k.sym_float32);
    add_key_attr(c, name, "proportion", k.sym_float32);
    add_key_attr(c, name, "autogradient", k.sym_long);
    add_key_attr(c, name, "pt1", k.sym_float64);
    add_key_attr(c, name, "pt2", k.sym_float64);
}

} // extern "C"
