// The patcher's style colours (what every box of a patcher inherits before
// the global style) and the legacy palette of 16 box colours with its
// preferences file.
#include <cstring>

#include "box/style_internal.h"
#include "files/textprefs.h"
#include "files/translation.h"
#include "graphics/jgraphics.h"
#include "kernel/method_cast.h"

using namespace kiv_style;

namespace {

// The patcher's own style colours, kept in its extension store (the
// patcher record has no room for them); read and written under the
// patcher's attribute lock.
struct PatcherValues {
    // Indexed by position in kColours, so the length has to match the ten rows there; a row added
    // to that table needs a slot here. The position is used only at run time. Dictionaries go by
    // name, so reordering the rows does not change what saved colours mean.
    _jrgba colour[10];
    // Index into the enumvals set in jpatcher_class_style_init: 0 left, 1 center, 2 right. A newly
    // cleared record therefore reads as left.
    char textjustification;
};

// One row per colour attribute. The row number also picks the slot in PatcherValues::colour, which
// is how one getter can serve the whole table.
struct ColourAttr {
    const char *name;
    const char *label;
    const char *preview; // null: none
};

// In the order of registration.
const ColourAttr kColours[] = {
    {"bgcolor", "Object Background Color", "rect_fill"},
    {"bgfillcolor", "Object Background Gradient", "rect_fill"},
    {"color", "Object Color", nullptr},
    {"elementcolor", "Object Element Color", "circle_frame"},
    {"selectioncolor", "Object Selection Color", "rect_fill"},
    {"accentcolor", "Object Accent Color", "horizontal_lines"},
    {"textcolor", "Comment Text Color", "text_letter"},
    {"textcolor_inverse", "Object Text Color", "text_letter"},
    {"patchlinecolor", "Patchline Color", "diagonal_line"},
    {"clearcolor", "Comment Background Color", "rect_fill"},
};
constexpr long kColourCount = sizeof kColours / sizeof kColours[0];

// The dictionary entries of the colours, in the order they are written.
const char *const kEntries[][2] = {
    {"default_bgcolor", "bgcolor"},     {"color", "color"},
    {"elementcolor", "elementcolor"},   {"accentcolor", "accentcolor"},
    {"selectioncolor", "selectioncolor"}, {"textcolor", "textcolor"},
    {"textcolor_inverse", "textcolor_inverse"}, {"patchlinecolor", "patchlinecolor"},
    {"clearcolor", "clearcolor"},
};

// Finds the patcher's record, or makes a zeroed one on first use and stores it under a private
// key. The store holds object pointers, so the plain memory block is cast on the way in and out
// and must not be used as an object. Null means the allocation failed, and the accessors check for
// it.
PatcherValues *values_of(object *p)
{
    static symbol *const key = gensym("__stylevalues__");
    object *v = nullptr;
    if (object_obex_lookup(p, key, &v) == 0 && v)
        return reinterpret_cast<PatcherValues *>(v);
    auto *block = static_cast<PatcherValues *>(sysmem_newptrclear(sizeof(PatcherValues)));
    if (block)
        object_obex_storeflags(p, key, reinterpret_cast<object *>(block), HASHTAB_FLAG_MEMORY);
    return block;
}

// Maps an attribute to its row by comparing symbol pointers, which works because gensym returns
// the same symbol for the same text. For example, "color" gives 2 and "clearcolor" gives 9; a name
// not in the table gives -1.
long colour_index(object *attr)
{
    symbol *name = attr_name(attr);
    for (long i = 0; i < kColourCount; i++)
        if (name == gensym(kColours[i].name))
            return i;
    return -1;
}

kiv_err get_colour(object *p, object *attr, long *ac, atom **av)
{
    const long i = colour_index(attr);
    PatcherValues *v = values_of(p);
    if (i < 0 || !v || !ac || !av)
        return KIV_ERR_GENERIC;
    char alloc = 0;
    // Room for four atoms has to be there before the red, green, blue and alpha values are written
    // to *av.
    if (atom_alloc_array(4, ac, av, &alloc) != 0)
        return KIV_ERR_GENERIC;
    jrgba_to_atoms(&v->colour[i], *av);
    return KIV_ERR_NONE;
}

// Missing green and blue are 0, a missing alpha 1.
kiv_err set_colour(object *p, object *attr, long ac, atom *av)
{
    const long i = colour_index(attr);
    PatcherValues *v = values_of(p);
    if (i < 0 || !v || ac < 1)
        return KIV_ERR_GENERIC;
    // Two atoms 0.5 0.25 store 0.5, 0.25, 0, 1. Atoms after the fourth are ignored, and an empty
    // list was refused above, so red is always given.
    v->colour[i] = _jrgba{atom_getfloat(av), ac > 1 ? atom_getfloat(av + 1) : 0.,
                          ac > 2 ? atom_getfloat(av + 2) : 0., ac > 3 ? atom_getfloat(av + 3) : 1.};
    return KIV_ERR_NONE;
}

// The colour is stored first, so that the line update already finds the new value. The update runs
// even when the store is refused, and the caller still gets the result of the store.
kiv_err set_patchlinecolor(object *p, object *attr, long ac, atom *av)
{
    const kiv_err r = set_colour(p, attr, ac, av);
    jpatcher_updatelines(reinterpret_cast<_jpatcher *>(p));
    return r;
}

kiv_err get_justification(object *p, object *, long *ac, atom **av)
{
    PatcherValues *v = values_of(p);
    char alloc = 0;
    if (!v || !ac || !av || atom_alloc_array(1, ac, av, &alloc) != 0)
        return KIV_ERR_GENERIC;
    atom_setlong(*av, v->textjustification);
    return KIV_ERR_NONE;
}

kiv_err set_justification(object *p, object *, long ac, atom *av)
{
    PatcherValues *v = values_of(p);
    if (!v || ac < 1)
        return KIV_ERR_GENERIC;
    v->textjustification = static_cast<char>(atom_getlong(av));
    return KIV_ERR_NONE;
}

// Sets the text as one ready-made symbol atom instead of a string to be parsed, so a label with
// spaces such as "Object Color" stays a single value.
void set_translated(kivclass *c, const char *attr, const char *name, const char *text)
{
    atom a;
    atom_setsym(&a, gensym_tr(text));
    class_attr_addattr_atoms(c, attr, name, syms().sym_symbol, 0, 1, &a);
}

// ------------------------------------------------------------ palette

// Index 0 cannot be changed.
long s_palette[BOXCOLOR_COUNT][3] = {
    {0xAAAA, 0xAAAA, 0xAAAA}, {0xCCCC, 0x9C28, 0x6147}, {0xFFFF, 0xBD6F, 0x9C28},
    {0xCCCC, 0x8CCC, 0x8CCC}, {0xFFFF, 0x9C28, 0x9C28}, {0xFFFF, 0xE3D6, 0x170A},
    {0x28F5, 0xCCCC, 0x8CCC}, {0x4A3D, 0x9C28, 0x6147}, {0x6147, 0x9C28, 0x9C28},
    {0x9C28, 0xB332, 0xFFFF}, {0xC28E, 0xB5C1, 0xCF5B}, {0x9999, 0x9999, 0xFFFF},
    {0x6666, 0x6666, 0xCCCC}, {0x9999, 0x6666, 0x9999}, {0xFFFF, 0x5C28, 0xAE13},
    {0xFFFF, 0x8A3C, 0xD709},
};

// Separate from s_palette and constant: boxcolor_setcolor does not reach it, and it is not written
// to the preferences. Channels run from 0 to 0xFFFF.
const long kFixedPalette[PALETTE_COUNT][3] = {
    {0xFFFF, 0xFFFF, 0xFFFF}, {0x0000, 0x0000, 0x0000}, {0xCE00, 0x9C00, 0x6300},
    {0xFFFF, 0x6666, 0x3333}, {0x2900, 0xCC00, 0x8D00}, {0x0000, 0xBBBB, 0x0000},
    {0x3100, 0x9C00, 0x6300}, {0x3333, 0x6666, 0x6666}, {0x9999, 0xFFFF, 0xFFFF},
    {0x0000, 0x9999, 0xFFFF}, {0x0000, 0x0000, 0xDDDD}, {0x3333, 0x0000, 0x9999},
    {0xC300, 0xB600, 0xD100}, {0x9999, 0x9999, 0xFFFF}, {0x6666, 0x6666, 0xCCCC},
    {0x3333, 0x3333, 0x6666}, {0xFFFF, 0x5D00, 0xD700}, {0x9999, 0x0000, 0x6666},
    {0x9999, 0x6666, 0x9999}, {0xFFFF, 0xFFFF, 0xCCCC}, {0xEEEE, 0xEEEE, 0xEEEE},
    {0xDDDD, 0xDDDD, 0xDDDD}, {0xCCCC, 0xCCCC, 0xCCCC}, {0xBBBB, 0xBBBB, 0xBBBB},
    {0xAAAA, 0xAAAA, 0xAAAA}, {0x8888, 0x8888, 0x8888}, {0x7777, 0x7777, 0x7777},
    {0x5555, 0x5555, 0x5555}, {0x4444, 0x4444, 0x4444}, {0x2222, 0x2222, 0x2222},
    {0x1111, 0x1111, 0x1111}, {0xFFFF, 0xBE00, 0x9D00}, {0xFFFF, 0xE500, 0x1800},
    {0xDDDD, 0x0000, 0x0000}, {0xFFFF, 0x9999, 0x9999}, {0x9C00, 0xB500, 0xFFFF},
    {0xFFFF, 0x8B00, 0xD700}, {0x6300, 0x9C00, 0x9C00}, {0xCE00, 0x8E00, 0x8E00},
    {0x7000, 0x1C69, 0x4D6B}, {0x8000, 0x3F6E, 0x394F}, {0x7657, 0x8DDD, 0x6C79},
    {0x534F, 0x5900, 0x2AB8}, {0x5586, 0x8653, 0x9000}, {0xD000, 0x8F22, 0x26B0},
    {0x8E00, 0x6DBF, 0xCDDD}, {0xBDDD, 0xA37C, 0xB0C9}, {0x5EB3, 0xCDDD, 0xCDDD},
};

// Shared by boxcolor_init and boxcolor_saveprefs, so that what is saved is what gets read at the
// next start.
const char *const kPaletteFile = "kivboxcolors.txt";

} // namespace

extern "C" {

void jpatcher_class_style_init(kivclass *c)
{
    if (!c)
        return;
    style_initclass();
    const Syms &k = syms();
    for (const ColourAttr &a : kColours) {
        const bool patchline = std::strcmp(a.name, "patchlinecolor") == 0;
        // The attribute has to be added before the calls below, which refer to it by name. Only
        // patchlinecolor gets its own setter, because a change to it must also reach the
        // patchlines.
        class_addattr(c, attribute_new(a.name, k.sym_float64, 0, kiv::as_method(get_colour),
                                       kiv::as_method(patchline ? set_patchlinecolor : set_colour)));
        class_attr_addattr_parse(c, a.name, "paint", k.sym_long, 0, "1");
        class_attr_addattr_parse(c, a.name, "style", k.sym_symbol, 0, "rgba");
        set_translated(c, a.name, "label", a.label);
        set_translated(c, a.name, "category", "Color");
        if (a.preview)
            class_attr_addattr_parse(c, a.name, "preview", k.sym_symbol, 0, a.preview);
        class_attr_setstyle(c, a.name);
        // The background gradient is a fill as well as a colour, so it is marked as both.
        if (std::strcmp(a.name, "bgfillcolor") == 0)
            class_attr_setfill(c, a.name, 0);
    }
    class_addattr(c, attribute_new("textjustification", k.sym_char, 0,
                                   kiv::as_method(get_justification),
                                   kiv::as_method(set_justification)));
    set_translated(c, "textjustification", "label", "Text Justification");
    set_translated(c, "textjustification", "category", "Font");
    class_attr_addattr_parse(c, "textjustification", "style", k.sym_symbol, 0, "enumindex");
    atom vals[3];
    atom_setsym(vals, gensym_tr("left"));
    atom_setsym(vals + 1, gensym_tr("center"));
    atom_setsym(vals + 2, gensym_tr("right"));
    class_attr_addattr_atoms(c, "textjustification", "enumvals", k.sym_symbol, 0, 3, vals);
    class_attr_setstyle(c, "textjustification");
    // These three are only marked as style attributes here; unlike the ones above, they are not
    // added by this function.
    for (const char *font : {"fontname", "fontface", "fontsize"})
        class_attr_setstyle(c, font);
}

void jpatcher_initstyle(object *patcher)
{
    // Made here, on the main thread, so that a getter on another thread
    // never has to make it.
    {
        // The inner scope releases the lock before object_style_init runs. Under an attribute lock
        // the style lock must not be taken exclusively, so style work should not start while it is
        // held.
        AttrLock lock(patcher);
        values_of(patcher);
    }
    object_style_init(patcher);
}

void object_style_noniherited_jrgba_appendtodictionary(object *x, symbol *attribute,
                                                       symbol *key, _dictionary *d)
{
    // An inherited value is left out, so the dictionary records only what the object sets itself
    // and the rest goes on following its style.
    if (!x || !attribute || !key || !d || object_attr_getinherited(x, attribute))
        return;
    atom av[4];
    long n = 4;
    atom *p = av;
    for (int i = 0; i < 4; i++)
        atom_setfloat(av + i, 0);
    if (object_attr_getvalueof(x, attribute, &n, &p) == 0 && n > 0)
        dictionary_appendatoms(d, key, n, p);
    // The getter may have put its own buffer in place of the local array; only such a buffer is
    // freed.
    if (p != av)
        sysmem_freeptr(p);
}

void jpatcher_stylecolors_appendtodictionary(object *patcher, _dictionary *d)
{
    if (!patcher || !d)
        return;
    for (const auto &e : kEntries)
        object_style_noniherited_jrgba_appendtodictionary(patcher, gensym(e[1]), gensym(e[0]), d);
    // The gradient is not in kEntries because it is saved as a whole fill, not as four numbers.
    // current_fill returns the live dictionary, not a copy, so the lock is held until it has been
    // written out.
    if (!object_attr_getinherited(patcher, syms().bgfillcolor)) {
        AttrLock lock(patcher);
        fill_appendtodictionary(current_fill(patcher, syms().bgfillcolor), syms().bgfillcolor, d);
    }
}

void jpatcher_stylecolors_fromdictionary(object *patcher, _dictionary *d)
{
    if (!patcher || !d)
        return;
    // Reads the pairs the other way round from saving: the entry "default_bgcolor" sets the
    // attribute "bgcolor".
    for (const auto &e : kEntries)
        dictionary_getattribute(d, gensym(e[0]), gensym(e[1]), patcher);
    fill_fromdictionary(patcher, syms().bgfillcolor, d);
}

// ------------------------------------------------------------ palette

void boxcolor_saveprefs(void)
{
    binbuf *b = textpreferences_open();
    if (!b)
        return;
    // Writes one line per colour, index 0 included, keeping just the high byte of each channel.
    // Index 1, for example, goes from 0xCCCC 0x9C28 0x6147 to 204 156 97.
    for (long i = 0; i < BOXCOLOR_COUNT; i++)
        textpreferences_add(b, "slllll", gensym("boxcolor"), static_cast<int>(i),
                            static_cast<int>(s_palette[i][0] >> 8),
                            static_cast<int>(s_palette[i][1] >> 8),
                            static_cast<int>(s_palette[i][2] >> 8), 0);
    textpreferences_close(b, kPaletteFile, 0);
}

void boxcolor_setcolor(long index, const long rgb[3], long save)
{
    if (index <= 0 || index >= BOXCOLOR_COUNT || !rgb)
        return;
    for (int i = 0; i < 3; i++)
        s_palette[index][i] = rgb[i];
    // Each save rewrites the whole palette, so a caller changing several colours can pass 0 for
    // all but the last.
    if (save)
        boxcolor_saveprefs();
}

void boxcolor_init(void)
{
    textpreferences_read(kPaletteFile, 0, 0);
}

void box_getcolor(object *, long index, long rgb[3])
{
    static bool told = false;
    if (!told) {
        told = true;
        object_bug(nullptr, "box_getcolor: we need a simple way to do this.");
    }
    if (!rgb)
        return;
    // An index out of range gives black, whereas palette_getcolor leaves the caller's array as it
    // was.
    if (index < 0 || index >= BOXCOLOR_COUNT) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    for (int i = 0; i < 3; i++)
        rgb[i] = s_palette[index][i];
}

// Matches all three channels exactly at full 16 bits, so 0xCC00 does not match 0xCCCC. If two
// entries hold the same colour, the lower index is returned; null or no match gives -1.
long boxcolor_rgb2index(const long rgb[3])
{
    if (!rgb)
        return -1;
    for (long i = 0; i < BOXCOLOR_COUNT; i++)
        if (s_palette[i][0] == rgb[0] && s_palette[i][1] == rgb[1] && s_palette[i][2] == rgb[2])
            return i;
    return -1;
}

void palette_getcolor(object *, long index, long rgb[3])
{
    // On a bad index nothing is written, so a caller that cannot rule one out should fill rgb
    // beforehand.
    if (!rgb || index < 0 || index >= PALETTE_COUNT)
        return;
    for (int i = 0; i < 3; i++)
        rgb[i] = kFixedPalette[index][i];
}

} // extern "C"
