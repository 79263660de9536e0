// The parameter colour table and the class attribute defaults that follow
// its named colours.
#include "params/param_global.h"

#include "data/dictionary.h"
#include "files/defaults.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

#include <cmath>
#include <cstring>
#include <string>

using kiv::as_method;

namespace {

// Keeps a table of named colours and pushes them into the defaults of class attributes registered
// to follow them. param_global_new builds the single instance, and param_global_initializecolors
// then fills it by sending the built-in colours through colors_changed, the same path a theme
// dictionary takes. That method stores the values and ends in apply_registrations, so a
// registration reaches the defaults object on the next colour change, not when it is added. The C
// functions share s_instance and return early or report failure when it or the table they need is
// null.
struct BuiltinColor {
    const char *name;
    double rgba[4];
};

// The colours a host theme starts from, in index order.
const BuiltinColor kBuiltin[PARAM_GLOBAL_COLOR_COUNT] = {
    {"surface_bg", {0.552941, 0.552941, 0.552941, 1}},
    {"control_bg", {0.6, 0.6, 0.6, 1}},
    {"control_text_bg", {0.74902, 0.74902, 0.74902, 1}},
    {"control_fg", {0, 0.019608, 0.078431, 1}},
    {"control_fg_on", {0, 0, 0, 1}},
    {"control_fg_off", {0, 0, 0, 1}},
    {"control_selection", {1, 0.788235, 0.027451, 1}},
    {"control_zombie", {0.490196, 0.482353, 0.478431, 1}},
    {"value_arc", {0.94902, 0.376471, 0, 1}},
    {"value_bar", {0.94902, 0.376471, 0, 1}},
    {"active_automation", {1, 0.070588, 0, 1}},
    {"inactive_automation", {0.329412, 0.329412, 0.329412, 1}},
    {"macro_assigned", {0, 0.854902, 0.282353, 1}},
    {"contrast_frame", {0.196078, 0.196078, 0.196078, 1}},
    {"key_assignment", {1, 0.392157, 0, 1}},
    {"midi_assignment", {0.25098, 0.203922, 0.937255, 1}},
    {"macro_assignment", {0, 0.854902, 0.282353, 1}},
    {"assignment_text_bg", {0.709804, 0.698039, 0.694118, 1}},
    {"control_fg_zombie", {0.321569, 0.321569, 0.321569, 1}},
    {"value_arc_zombie", {0.752941, 0.784314, 0.839216, 1}},
    {"numbox_triangle", {1, 0.380392, 0, 1}},
    {"macro_title", {0.709804, 0.698039, 0.694118, 1}},
    {"selection", {0.498039, 1, 1, 1}},
    {"led_bg", {0.4, 0.4, 0.4, 1}},
};

// Set once by ensure_class; a non-null value is what stops a second registration of the class.
kivclass *s_class = nullptr;
param_global *s_instance = nullptr;

// Symbols are interned, so equal texts give the same pointer; the name comparisons and list
// searches here rely on that.
symbol *S(const char *text)
{
    return gensym(text);
}

// A colour from a host's atoms. Missing components read as 0 and a
// missing alpha as 1; anything that is not a finite number makes the
// whole colour opaque black, so a malformed theme cannot paint with NaN.
void read_color(long ac, const atom *av, double *rgba)
{
    static const double kBlack[4] = {0, 0, 0, 1};
    // Starting from opaque black supplies whatever the host leaves out: atoms 0.5 0.25 give {0.5,
    // 0.25, 0, 1}, and an empty value stays black. Atoms past the fourth are not looked at.
    double c[4] = {0, 0, 0, 1};
    for (long i = 0; i < ac && i < 4; i++) {
        long t = atom_gettype(&av[i]);
        // A non-numeric atom becomes NAN so that it takes the same exit as an infinite or NaN
        // number.
        double v = (t == A_LONG || t == A_FLOAT) ? atom_getfloat(&av[i]) : NAN;
        if (!std::isfinite(v)) {
            std::memcpy(rgba, kBlack, sizeof kBlack);
            return;
        }
        // Finite values outside the range are clamped, not rejected: 1.5 becomes 1 and -0.2
        // becomes 0.
        c[i] = v < 0 ? 0 : v > 1 ? 1 : v;
    }
    std::memcpy(rgba, c, sizeof c);
}

// Rewrites the default of each registration whose colour is known, whether or not that colour has
// just changed. Records run in the order added, so if two name the same class and attribute, the
// later one wins.
void apply_registrations(param_global *x)
{
    if (!x->default_colors)
        return;
    atom_long n = linklist_getsize(x->default_colors);
    for (atom_long i = 0; i < n; i++) {
        auto *r = static_cast<param_global_registration *>(linklist_getindex(x->default_colors, i));
        // A colour name outside the index list is skipped silently; a listed name with no stored
        // value is reported below.
        if (!r || linklist_objptr2index(x->color_names, r->colorname) < 0)
            continue;
        double *block = nullptr;
        if (hashtab_lookup(x->colors, r->colorname, reinterpret_cast<void **>(&block)) ||
            !block) {
            cpost("missing colorname in ColorsChanged(): %s\n", r->colorname->name);
            continue;
        }
        // The default's name joins class and attribute: class "dial" with attribute "bgcolor"
        // gives "dial_bgcolor".
        std::string name = std::string(class_nameget(r->c)->name) + "_" + r->attrname->name;
        if (!x->defaults_object)
            continue;
        object_method(x->defaults_object, S("initnameddefault"), gensym(name.c_str()));
        object_attr_setdouble_array(x->defaults_object, gensym(name.c_str()), 4, block);
    }
}

// Merges the dictionary into the table: colours it does not mention keep their values. A null
// table or dictionary, or a failed key read, leaves everything as it was.
void *colors_changed(param_global *x, _dictionary *d)
{
    if (!x || !x->colors || !d)
        return nullptr;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(d, &count, &keys) != KIV_ERR_NONE)
        return nullptr;
    for (long i = 0; i < count; i++) {
        atom_long ac = 0;
        atom *av = nullptr;
        double rgba[4];
        if (dictionary_getatoms(d, keys[i], &ac, &av) == KIV_ERR_NONE)
            read_color(long(ac), av, rgba);
        else
            read_color(1, nullptr, rgba);
        double *block = nullptr;
        // A nonzero lookup result means not found. An existing block is overwritten in place; a
        // new key gets its own block even when it is not a built-in name, so param_global_getcolor
        // can find it although it has no index.
        if (hashtab_lookup(x->colors, keys[i], reinterpret_cast<void **>(&block)) || !block) {
            block = static_cast<double *>(sysmem_newptrclear(sizeof(double) * 4));
            if (!block)
                continue;
            hashtab_store(x->colors, keys[i], block);
        }
        std::memcpy(block, rgba, sizeof rgba);
    }
    dictionary_freekeys(d, count, keys);
    // Runs after the whole loop, so the defaults are written from the finished table.
    apply_registrations(x);
    return nullptr;
}

symbol *index_to_colorname(param_global *x, long index)
{
    // With the 24 built-in names, index 3 answers "control_fg" and index 24 answers null.
    if (!x || !x->color_names || index < 0 || index >= linklist_getsize(x->color_names))
        return nullptr;
    return static_cast<symbol *>(linklist_getindex(x->color_names, index));
}

long colorname_to_index(param_global *x, symbol *name)
{
    if (!x || !x->color_names || !name)
        return -1;
    atom_long i = linklist_objptr2index(x->color_names, name);
    return i < 0 ? -1 : long(i);
}

object *getdefaults(param_global *x)
{
    return x ? x->defaults_object : nullptr;
}

// Does nothing itself: the colours, registrations and name list are released by
// param_global_free_all.
void param_global_freemethod(param_global *) {}

// The class, set up once: the patcher class registers its default colour
// before the parameter start-up step runs.
void ensure_class()
{
    if (!s_class) {
        kivclass *c = class_new("param_global", nullptr, as_method(param_global_freemethod),
                                sizeof(param_global), nullptr, 0);
        // These are called with raw C arguments, so a caller must pass exactly the parameters of
        // the function registered here.
        class_addmethod(c, as_method(colors_changed), "colors_changed", A_CANT, 0);
        class_addmethod(c, as_method(index_to_colorname), "index_to_colorname", A_CANT, 0);
        class_addmethod(c, as_method(colorname_to_index), "colorname_to_index", A_CANT, 0);
        class_addmethod(c, as_method(getdefaults), "getdefaults", A_CANT, 0);
        class_register(S("nobox"), c);
        s_class = c;
    }
}

} // namespace

extern "C" {

object *param_global_init(void)
{
    return param_global_new();
}

object *param_global_new(void)
{
    // Comes before the early return, so it runs on each call, even when the instance already
    // exists.
    defaults_getinstance();
    if (s_instance)
        return &s_instance->ob;
    ensure_class();
    if (!s_class)
        return nullptr;
    auto *x = reinterpret_cast<param_global *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->colors = hashtab_new(0);
    // The table owns its colour blocks, which colors_changed allocates with sysmem_newptrclear.
    if (x->colors)
        hashtab_flags(x->colors, HASHTAB_FLAG_MEMORY);
    S("quil_current_colors")->thing = x->colors;
    x->default_colors = linklist_new();
    if (x->default_colors)
        linklist_flags(x->default_colors, LINKLIST_FLAG_MEMORY);
    x->color_names = linklist_new();
    if (x->color_names) {
        // The list holds symbols it does not own, so freeing it must leave them alone.
        linklist_flags(x->color_names, LINKLIST_FLAG_DATA);
        // Append order fixes each colour's index, so reordering kBuiltin renumbers the colours for
        // callers of index_to_colorname and colorname_to_index.
        for (const BuiltinColor &b : kBuiltin)
            linklist_append(x->color_names, S(b.name));
    }
    S("quil_color_list")->thing = x->color_names;
    x->defaults_object = static_cast<object *>(object_new(S("nobox"), S("defaults")));
    // The instance is published with its colour table still empty; param_global_getcolor answers
    // -1 until colours are sent.
    s_instance = x;
    S("param_global_instance")->thing = x;
    return &x->ob;
}

void param_global_initializecolors(void)
{
    if (!s_instance)
        param_global_new();
    if (!s_instance)
        return;
    _dictionary *d = dictionary_new();
    if (!d)
        return;
    for (const BuiltinColor &b : kBuiltin) {
        atom av[4];
        for (int i = 0; i < 4; i++)
            atom_setfloat(&av[i], b.rgba[i]);
        dictionary_appendatoms(d, S(b.name), 4, av);
    }
    // Going through the message gives the built-in colours the same clamping, storage and default
    // updates as a host theme.
    object_method(s_instance, S("colors_changed"), d);
    // The values were copied into the table's own blocks, so the dictionary can go.
    object_free(d);
}

void param_global_register(kivclass *c, symbol *attrname, symbol *colorname)
{
    if (!s_instance || !s_instance->default_colors || !c || !attrname || !colorname)
        return;
    // The record belongs to the list once appended. Duplicates are not checked for.
    auto *r = static_cast<param_global_registration *>(
        sysmem_newptrclear(sizeof(param_global_registration)));
    if (!r)
        return;
    r->c = c;
    r->attrname = attrname;
    r->colorname = colorname;
    linklist_append(s_instance->default_colors, r);
}

long param_global_getcolor(symbol *colorname, double *rgba)
{
    double *block = nullptr;
    // On failure rgba is left untouched, so a caller can preset a fallback.
    if (!s_instance || !s_instance->colors || !colorname || !rgba ||
        hashtab_lookup(s_instance->colors, colorname, reinterpret_cast<void **>(&block)) ||
        !block)
        return -1;
    std::memcpy(rgba, block, sizeof(double) * 4);
    return 0;
}

// Reads the constant table, so it needs no instance and ignores theme changes. A null rgba is
// allowed and merely tests whether the name is built in.
long param_global_builtincolor(symbol *colorname, double *rgba)
{
    for (const BuiltinColor &b : kBuiltin)
        if (colorname && colorname == S(b.name)) {
            if (rgba)
                std::memcpy(rgba, b.rgba, sizeof b.rgba);
            return 0;
        }
    return -1;
}

void param_global_free_all(void)
{
    param_global *x = s_instance;
    if (!x)
        return;
    if (x->default_colors) {
        // Last first, as they were added in dependency order.
        for (atom_long i = linklist_getsize(x->default_colors) - 1; i >= 0; i--)
            linklist_deleteindex(x->default_colors, i);
        object_free(x->default_colors);
        // Nulling each member makes a repeated call skip it, and param_global_register then
        // returns early.
        x->default_colors = nullptr;
    }
    if (x->colors) {
        object_free(x->colors);
        x->colors = nullptr;
        // Clears the symbol's binding so that a lookup by name does not reach the freed table.
        S("quil_current_colors")->thing = nullptr;
    }
    if (x->color_names) {
        object_free(x->color_names);
        x->color_names = nullptr;
        S("quil_color_list")->thing = nullptr;
    }
}

} // extern "C"
