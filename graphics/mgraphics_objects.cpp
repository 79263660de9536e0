// The values that cross the mgraphics message interface: a pattern, a path
// and an SVG drawing with its colour maps, each in a small object.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "data/atomarray.h"
#include "files/locatefile.h"
#include "graphics/mgraphics_internal.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "kiv.h"

using kiv::as_method;

namespace {

// Wraps a pattern, a path and an SVG drawing in small objects so that they can travel as object
// atoms. Pattern messages read their numbers from the atoms and hand them to the held pattern,
// while an empty pattern object ignores changes and answers default values. An SVG object loads
// its drawing once, in its constructor, and collects colour maps for it afterwards. The three
// class pointers are set by mgraphics_objects_initclass, which must run before an object of these
// classes is made, since the constructors allocate from them.
kivclass *s_pattern = nullptr;
kivclass *s_path = nullptr;
kivclass *s_svg = nullptr;

// Room for a file name given to an SVG object.
constexpr size_t kSvgNameMax = 2048;

symbol *S(const char *s)
{
    return gensym(s);
}

// ------------------------------------------------------------ pattern

const char *const kTypes[] = {"solid", "surface", "linear", "radial"};
// The index of each word is the number passed to and read from the jgraphics extend calls, so
// reordering this table changes what both set_extend and get_extend mean.
const char *const kExtends[] = {"none", "repeat", "reflect", "pad"};

// Ignores its arguments and sets no field. The pattern is put in by whoever made the object, and
// until then the methods depend on the pointer being null.
void *pattern_new(symbol *, long, atom *)
{
    return object_alloc(s_pattern);
}

// Gives back the one reference the object holds. Code that stores a pattern here must therefore
// hand over a reference of its own.
void pattern_free(t_mgraphics_pattern *x)
{
    jgraphics_pattern_destroy(x->pattern);
    x->pattern = nullptr;
}

// Takes offset, red, green, blue and alpha. Missing numbers read as 0 except alpha, which reads as
// 1, so four numbers such as 0.5 1 0 0 give an opaque red stop halfway.
kiv_err p_add_color_stop_rgba(t_mgraphics_pattern *x, symbol *, long ac, atom *av)
{
    if (x->pattern)
        jgraphics_pattern_add_color_stop_rgba(x->pattern, mgraphics_number_at(ac, av, 0, 0), mgraphics_number_at(ac, av, 1, 0),
                                              mgraphics_number_at(ac, av, 2, 0), mgraphics_number_at(ac, av, 3, 0),
                                              mgraphics_number_at(ac, av, 4, 1));
    return 0;
}

kiv_err p_get_type(t_mgraphics_pattern *x, symbol *, long, atom *, atom *rv)
{
    // An empty object answers "solid", and so does a type number outside the table, which keeps
    // the index below within its four words.
    const long t = x->pattern ? jgraphics_pattern_get_type(x->pattern) : 0;
    if (rv)
        atom_setsym(rv, S(kTypes[t >= 0 && t < 4 ? t : 0]));
    return 0;
}

kiv_err p_set_extend(t_mgraphics_pattern *x, symbol *, long ac, atom *av)
{
    if (!x->pattern)
        return 0;
    long extend = 0;
    symbol *w = ac > 0 ? atom_getsym(av) : S("");
    // A word that matches no entry leaves extend at 0, so it selects "none" rather than keeping
    // the pattern's present mode.
    for (long i = 0; i < 4; i++)
        if (w == S(kExtends[i]))
            extend = i;
    jgraphics_pattern_set_extend(x->pattern, extend);
    return 0;
}

kiv_err p_get_extend(t_mgraphics_pattern *x, symbol *, long, atom *, atom *rv)
{
    const long e = x->pattern ? jgraphics_pattern_get_extend(x->pattern) : 0;
    if (rv)
        atom_setsym(rv, S(kExtends[e >= 0 && e < 4 ? e : 0]));
    return 0;
}

kiv_err p_set_matrix(t_mgraphics_pattern *x, symbol *, long ac, atom *av)
{
    if (!x->pattern)
        return 0;
    t_jmatrix m;
    // The fallbacks 1 0 0 1 0 0 form the identity matrix, so a short message changes only the
    // leading entries: a single 2 doubles x and leaves the rest neutral.
    jgraphics_matrix_init(&m, mgraphics_number_at(ac, av, 0, 1), mgraphics_number_at(ac, av, 1, 0), mgraphics_number_at(ac, av, 2, 0),
                          mgraphics_number_at(ac, av, 3, 1), mgraphics_number_at(ac, av, 4, 0), mgraphics_number_at(ac, av, 5, 0));
    jgraphics_pattern_set_matrix(x->pattern, &m);
    return 0;
}

kiv_err p_get_matrix(t_mgraphics_pattern *x, symbol *, long, atom *, atom *rv)
{
    t_jmatrix m;
    // Starting from identity gives an empty object a valid answer of 1 0 0 1 0 0.
    jgraphics_matrix_init_identity(&m);
    if (x->pattern)
        jgraphics_pattern_get_matrix(x->pattern, &m);
    atom out[6];
    // Same order as set_matrix reads, so the six numbers of an answer can be sent back unchanged.
    const double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    for (int i = 0; i < 6; i++)
        atom_setfloat(out + i, v[i]);
    if (!rv)
        return 0;
    // Six values do not fit in the single return atom, so they travel in a new atomarray. When
    // none can be made, the return atom is left untouched.
    if (_atomarray *arr = atomarray_new(6, out))
        atom_setobj(rv, arr);
    return 0;
}

kiv_err p_translate(t_mgraphics_pattern *x, symbol *, long ac, atom *av)
{
    if (x->pattern)
        jgraphics_pattern_translate(x->pattern, mgraphics_number_at(ac, av, 0, 0), mgraphics_number_at(ac, av, 1, 0));
    return 0;
}

kiv_err p_scale(t_mgraphics_pattern *x, symbol *, long ac, atom *av)
{
    // A missing factor falls back to 1, not 0. With one number only x is scaled; y does not follow
    // it.
    if (x->pattern)
        jgraphics_pattern_scale(x->pattern, mgraphics_number_at(ac, av, 0, 1), mgraphics_number_at(ac, av, 1, 1));
    return 0;
}

kiv_err p_rotate(t_mgraphics_pattern *x, symbol *, long ac, atom *av)
{
    if (x->pattern)
        jgraphics_pattern_rotate(x->pattern, mgraphics_number_at(ac, av, 0, 0));
    return 0;
}

kiv_err p_identity_matrix(t_mgraphics_pattern *x, symbol *, long, atom *)
{
    if (x->pattern)
        jgraphics_pattern_identity_matrix(x->pattern);
    return 0;
}

void *p_get_surface_private(t_mgraphics_pattern *x)
{
    return x->pattern ? jgraphics_pattern_get_surface(x->pattern) : nullptr;
}

// --------------------------------------------------------------- path

void *path_new(symbol *, long, atom *)
{
    return object_alloc(s_path);
}

void path_free(t_mgraphics_path *x)
{
    jgraphics_path_destroy(x->path);
    x->path = nullptr;
}

// ---------------------------------------------------------------- svg

bool looks_like_svg_text(const char *s)
{
    // Tells markup from a file name without parsing. Any closing tag counts too, so a file name
    // must not contain these character runs or it will be read as XML.
    return std::strstr(s, "<svg") || std::strstr(s, "<SVG") || std::strstr(s, "</");
}

void *svg_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<t_mgraphics_svg *>(object_alloc(s_svg));
    // With no argument the object is returned without a drawing; size then reads 0 0 and mapcolor
    // does nothing.
    if (!x || ac < 1 || !av)
        return x;
    const char *given = atom_getsym(av)->name;
    if (looks_like_svg_text(given)) {
        // The text goes through the SVG pre-check inside the reader.
        x->drawing = jsvg_create_from_xmlstring(given);
        if (!x->drawing)
            error("could not create svg object from XML string");
    } else {
        char name[kSvgNameMax];
        // strncpy writes no terminator when the name fills the buffer, so the last byte is set by
        // hand. Longer names are cut to 2047 characters before the search.
        std::strncpy(name, given, sizeof name - 1);
        name[sizeof name - 1] = 0;
        pathid path = 0;
        filetype type = 0;
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
            error("could not locate svg file: %s", given);
        } else {
            x->drawing = jsvg_create_from_file(name, path);
            if (!x->drawing)
                error("could not create svg object for file: %s", given);
        }
    }
    // A failed load still returns an object, after posting an error. Clients tell success from
    // failure by this flag.
    x->loaded = x->drawing ? 1 : 0;
    return x;
}

void svg_free(t_mgraphics_svg *x)
{
    // The colour maps were created from the drawing, so they go first, while it still exists.
    jsvg_remap_destroy(x->remap);
    x->remap = nullptr;
    jsvg_destroy(x->drawing);
    x->drawing = nullptr;
}

kiv_err svg_get_size(t_mgraphics_svg *x, object *, long *ac, atom **av)
{
    double w = 0, h = 0;
    if (x->drawing)
        jsvg_get_size(x->drawing, &w, &h);
    char alloc = 0;
    // Runs even without a drawing, so the attribute keeps its two values, both 0 in that case.
    if (atom_alloc_array(2, ac, av, &alloc))
        return KIV_ERR_GENERIC;
    atom_setfloat(*av, w);
    atom_setfloat(*av + 1, h);
    return 0;
}

kiv_err svg_mapcolor(t_mgraphics_svg *x, symbol *, long ac, atom *av)
{
    // A mapping needs both colours in full, four numbers each. A shorter list is ignored rather
    // than filled with zeros.
    if (ac < 8 || !av || !x->drawing)
        return 0;
    // Made on the first mapping only; later messages add to the same set until mapreset drops it.
    if (!x->remap)
        x->remap = jsvg_remap_create(x->drawing);
    if (!x->remap)
        return 0;
    const _jrgba from{mgraphics_number_at(ac, av, 0, 0), mgraphics_number_at(ac, av, 1, 0), mgraphics_number_at(ac, av, 2, 0),
                      mgraphics_number_at(ac, av, 3, 0)};
    const _jrgba to{mgraphics_number_at(ac, av, 4, 0), mgraphics_number_at(ac, av, 5, 0), mgraphics_number_at(ac, av, 6, 0),
                    mgraphics_number_at(ac, av, 7, 0)};
    jsvg_remap_addcolor(x->remap, &from, &to);
    return 0;
}

kiv_err svg_mapreset(t_mgraphics_svg *x, symbol *, long, atom *)
{
    jsvg_remap_destroy(x->remap);
    // Null makes the next mapcolor start a fresh set, and keeps svg_free from destroying this one
    // again.
    x->remap = nullptr;
    return 0;
}

kivclass *make_class(const char *name, method mnew, method mfree, long size)
{
    return class_new(name, mnew, mfree, size, nullptr, A_GIMME, 0);
}

} // namespace

// The returned pattern is borrowed: no reference is taken here, so it is only good while the
// object keeps it.
t_jpattern *mgraphics_pattern_of(const atom *a)
{
    if (!a || atom_gettype(a) != A_OBJ || !atom_getobj(a))
        return nullptr;
    auto *o = static_cast<object *>(atom_getobj(a));
    // The class is checked by name before the cast, because an object atom can hold an object with
    // an entirely different layout.
    if (object_classname(o) != S("mgraphics_pattern"))
        return nullptr;
    return reinterpret_cast<t_mgraphics_pattern *>(o)->pattern;
}

void mgraphics_objects_initclass()
{
    // Each class has its own guard, and its pointer is set last. A class that could not be made is
    // tried again on the next call, while finished ones are skipped.
    if (!s_pattern) {
        if (kivclass *c = make_class("mgraphics_pattern", as_method(pattern_new), as_method(pattern_free),
                                     sizeof(t_mgraphics_pattern))) {
            struct Entry {
                const char *name;
                method f;
            };
            const Entry lists[] = {
                {"add_color_stop_rgba", as_method(p_add_color_stop_rgba)},
                {"set_extend", as_method(p_set_extend)},
                {"set_matrix", as_method(p_set_matrix)},
                {"translate", as_method(p_translate)},
                {"scale", as_method(p_scale)},
                {"rotate", as_method(p_rotate)},
                {"identity_matrix", as_method(p_identity_matrix)},
            };
            for (const Entry &e : lists)
                class_addmethod(c, e.f, e.name, A_GIMME, 0);
            class_addmethod(c, as_method(p_get_type), "get_type", A_GIMMEBACK, 0);
            class_addmethod(c, as_method(p_get_extend), "get_extend", A_GIMMEBACK, 0);
            class_addmethod(c, as_method(p_get_matrix), "get_matrix", A_GIMMEBACK, 0);
            // A_CANT keeps this method out of reach of messages; it takes no atoms and returns a
            // raw pointer, so only C code may call it.
            class_addmethod(c, as_method(p_get_surface_private), "get_surface_private", A_CANT, 0);
            class_register(S("nobox"), c);
            s_pattern = c;
        }
    }
    if (!s_path) {
        if (kivclass *c = make_class("mgraphics_path", as_method(path_new), as_method(path_free),
                                     sizeof(t_mgraphics_path))) {
            class_register(S("nobox"), c);
            s_path = c;
        }
    }
    if (!s_svg) {
        if (kivclass *c = make_class("mgraphics_svg", as_method(svg_new), as_method(svg_free),
                                     sizeof(t_mgraphics_svg))) {
            class_addattr(c, attr_offset_new("loaded", S("long"), 0, nullptr, nullptr,
                                             long(offsetof(t_mgraphics_svg, loaded))));
            // The size has no field behind it: svg_get_size works it out from the drawing on each
            // read, and the flags refuse writes.
            class_addattr(c, attr_offset_array_new("size", S("float64"), 2,
                                                   ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE,
                                                   as_method(svg_get_size), nullptr, 0, 0));
            class_addmethod(c, as_method(svg_mapcolor), "mapcolor", A_GIMME, 0);
            class_addmethod(c, as_method(svg_mapreset), "mapreset", A_GIMME, 0);
            class_register(S("nobox"), c);
            s_svg = c;
        }
    }
}
