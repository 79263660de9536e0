// Attribute questions answered from attribute-attributes.
#include "kernel/attrquery.h"

#include <cstring>

#include "kernel/atom.h"
#include "kernel/atom_format.h"
#include "kernel/attr.h"
#include "kernel/attrstate.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"

namespace {

// Presence alone counts: an attribute-attribute stored with the value 0 still gives true. The null
// and existence checks run first, so the inner lookup is made only for an attribute the object
// has.
bool has_attr_attr(object *x, symbol *name, const char *which)
{
    return x && name && object_attr_get(x, name) &&
           object_attr_attr_get(x, name, gensym(which)) != nullptr;
}

} // namespace

extern "C" long object_attr_jboxattr(object *x, symbol *name)
{
    if (!x || !name || !object_attr_get(x, name))
        return 0;
    // Any nonzero stored value is folded to 1, so a stored 5 and a stored 1 give the same answer.
    return object_attr_attr_getlong(x, name, gensym("jboxattr")) != 0 ? 1 : 0;
}

extern "C" long object_attr_hasdefault(object *x, symbol *name)
{
    return has_attr_attr(x, name, "default") || has_attr_attr(x, name, "defaultname") ? 1 : 0;
}

extern "C" long object_attr_appearancedefault(object *x, symbol *name)
{
    return has_attr_attr(x, name, "appearance_default") ? 1 : 0;
}

// ---------------------------------------------------------------- inspector

namespace {

// Text flag of the inspector's value texts; its bits beyond atom_format.h's
// named ones are passed through unchanged.
constexpr long kValueTextFlags = 1;
// 65 is 64 + 1, so it includes the bit in kValueTextFlags.
constexpr long kFrozenTextFlags = 65;

// Gives null when the attribute-attribute is missing, empty or does not start with a symbol, so
// callers need only one test. Later atoms are ignored.
symbol *attr_attr_sym(object *x, symbol *name, const char *which)
{
    long ac = 0;
    atom *av = nullptr;
    symbol *s = nullptr;
    if (object_attr_attr_getvalueof(x, name, gensym(which), &ac, &av) == 0 && ac > 0 && av &&
        atom_gettype(av) == A_SYM)
        s = atom_getsym(av);
    // The symbol pointer has been taken out by now, so the atom array can go. This also frees an
    // array whose first atom was not a symbol.
    if (av)
        sysmem_freeptr(av);
    return s;
}

long attr_attr_flag(object *x, symbol *name, const char *which)
{
    return object_attr_attr_get(x, name, gensym(which)) &&
                   object_attr_attr_getlong(x, name, gensym(which)) != 0
               ? 1
               : 0;
}

bool exists(object *x, symbol *name)
{
    return x && name && object_attr_get(x, name);
}

// Owns the atom array a getter fills in and frees it on every return path. Do not copy one: both
// destructors would free the same array.
struct Value {
    long ac = 0;
    atom *av = nullptr;
    ~Value()
    {
        if (av)
            sysmem_freeptr(av);
    }
};

// The size reported leaves out the terminator: "abc" allocates 4 bytes and reports 3. A failed
// allocation gives null and size 0.
char *dup_text(const char *s, long *size)
{
    const size_t n = std::strlen(s);
    char *t = static_cast<char *>(sysmem_newptr(long(n + 1)));
    if (t)
        std::memcpy(t, s, n + 1);
    *size = t ? long(n) : 0;
    return t;
}

// atom_gettext's size counts the terminator; the inspector's texts do not.
kiv_err render(long ac, const atom *av, long flags, long *textsize, char **text)
{
    long size = 0;
    char *t = nullptr;
    // A formatting failure becomes an empty text, so an error is returned only when even that
    // cannot be allocated.
    if (atom_gettext(ac, av, &size, &t, flags) != 0 || !t) {
        *text = dup_text("", textsize);
        return *text ? 0 : -1;
    }
    *text = t;
    *textsize = long(std::strlen(t));
    return 0;
}

// atom_equal, except that an object equals itself.
bool same_atom(const atom *a, const atom *b)
{
    // Objects match by pointer, and an object never matches an atom of another type.
    if (atom_gettype(a) == A_OBJ || atom_gettype(b) == A_OBJ)
        return atom_gettype(a) == atom_gettype(b) && atom_getobj(a) == atom_getobj(b);
    return atom_equal(a, b) != 0;
}

} // namespace

extern "C" long object_attr_inspectable(object *x, symbol *name)
{
    if (!exists(x, name) || !object_attr_usercanget(x, name))
        return 0;
    if (attr_attr_sym(x, name, "alias"))
        return 0;
    return attr_attr_flag(x, name, "invisible") || attr_attr_flag(x, name, "dynamicattr") ? 0 : 1;
}

// A non-null name always gets a non-null answer: without an object, or with a missing or empty
// label, the name itself is used.
extern "C" symbol *object_attr_getlabel(object *x, symbol *name)
{
    if (!name)
        return nullptr;
    symbol *label = x ? attr_attr_sym(x, name, "label") : nullptr;
    return label && label->name[0] ? label : name;
}

extern "C" long object_attr_unique(object *x, symbol *name)
{
    return exists(x, name) ? attr_attr_flag(x, name, "unique") : 0;
}

extern "C" long object_attr_isparam(object *x, symbol *name)
{
    // Only the presence of parameter_enable matters here; its value is read in
    // object_attr_params_purgeable.
    if (!exists(x, name) || !object_attr_get(x, gensym("parameter_enable")))
        return 0;
    return attr_attr_sym(x, name, "category") == gensym("Parameter") ? 1 : 0;
}

extern "C" long object_attr_params_purgeable(object *x, symbol *name)
{
    if (!exists(x, name) || name == gensym("parameter_enable") || !object_attr_isparam(x, name))
        return 0;
    return object_attr_getlong(x, gensym("parameter_enable")) == 0 ? 1 : 0;
}

namespace {

long attr_size(object *attr)
{
    return long(reinterpret_cast<ptr_int>(object_method(attr, gensym("getsize"))));
}

symbol *attr_type(object *attr)
{
    return attr_gettype(reinterpret_cast<_attr *>(attr));
}

} // namespace

extern "C" long object_attr_numeric(object *x, symbol *name)
{
    object *attr = x && name ? object_attr_get(x, name) : nullptr;
    if (!attr || attr_size(attr) > 1)
        return 0;
    Value v;
    // The declared size can be 1 while the getter returns more atoms, so the actual count is
    // checked too. A failed read does not reject the attribute; its type then decides.
    if (object_attr_getvalueof(x, name, &v.ac, &v.av) == 0 && v.ac > 1)
        return 0;
    symbol *t = attr_type(attr);
    if (t == gensym("float64") || t == gensym("float32") || t == gensym("atom_float"))
        return 2;
    if (t == gensym("char") || t == gensym("long") || t == gensym("atom_long"))
        return 1;
    return 0;
}

extern "C" long object_attr_saveable(object *x, symbol *name)
{
    if (!exists(x, name))
        return 0;
    return attr_attr_flag(x, name, "save") || attr_attr_flag(x, name, "jboxattr") ||
                   attr_attr_flag(x, name, "selfsave")
               ? 1
               : 0;
}

// A non-empty style wins; otherwise the editor is derived from size and type.
extern "C" symbol *object_attr_geteditortype(object *x, symbol *name)
{
    object *attr = x && name ? object_attr_get(x, name) : nullptr;
    if (!attr)
        return nullptr;
    symbol *style = attr_attr_sym(x, name, "style");
    if (!style || !style->name[0]) {
        symbol *t = attr_type(attr);
        // Size is tested before the numeric types, so a float32 attribute of size 4 gets "text"
        // rather than "flonum".
        if (attr_size(attr) >= 2 || t == gensym("atom") || t == gensym("symbol"))
            return gensym("text");
        if (t == gensym("float32") || t == gensym("float64"))
            return gensym("flonum");
        if (t == gensym("char") || t == gensym("long"))
            return gensym("number");
        if (t == gensym("text_onesymbol"))
            return t;
        return gensym("text");
    }
    if (style == gensym("enum") && (name == gensym("fontsize") || name == gensym("default_fontsize")))
        return gensym("fontsize");
    return style;
}

// On success the caller holds the text buffer. A missing attribute is an error, but one without a
// value succeeds with an allocated empty text.
extern "C" kiv_err object_attr_gettext_frozen(object *x, symbol *name, long frozen,
                                              long *textsize, char **text)
{
    if (!textsize || !text)
        return -1;
    *textsize = 0;
    *text = nullptr;
    object *attr = x && name ? object_attr_get(x, name) : nullptr;
    if (!attr)
        return -1;
    Value v;
    if (frozen)
        object_attr_getvalueof_frozen(x, name, 0, &v.ac, &v.av);
    else
        object_attr_getvalueof(x, name, &v.ac, &v.av);
    // The getters' return codes are not kept, so a failed read that leaves these empty is treated
    // like an empty value.
    if (v.ac <= 0 || !v.av) {
        *text = dup_text("", textsize);
        return *text ? 0 : -1;
    }
    // Frozen text must be made from the atoms just fetched, because attr_gettext further down is
    // given the object, not these atoms.
    if (frozen)
        return render(v.ac, v.av, kFrozenTextFlags, textsize, text);
    if (atom_gettype(v.av) == A_OBJ) {
        object *o = static_cast<object *>(atom_getobj(v.av));
        // Only the first atom is examined. An object that has getattrtext writes its own text;
        // otherwise that one atom is rendered.
        if (o && object_getmethod(o, gensym("getattrtext"))) {
            object_method(o, gensym("getattrtext"), name, reinterpret_cast<void *>(ptr_int(v.ac)),
                          v.av, textsize, text);
            if (!*text)
                *text = dup_text("", textsize);
            return 0;
        }
        return render(1, v.av, 0, textsize, text);
    }
    const long flags =
        kValueTextFlags | (object_attr_geteditortype(x, name) == gensym("text_onesymbol")
                               ? ATOM_GETTEXT_SYM_NO_ESCAPE
                               : 0);
    long size = 0;
    char *t = nullptr;
    // An empty text counts as no answer, so the atoms are rendered instead.
    if (attr_gettext(reinterpret_cast<_attr *>(attr), x, &size, &t, 0, 0, flags) == 0 && t &&
        t[0]) {
        *text = t;
        *textsize = long(std::strlen(t));
        return 0;
    }
    // An empty text that was turned down is still an allocated buffer and must be freed before
    // render makes another.
    if (t)
        sysmem_freeptr(t);
    return render(v.ac, v.av, flags, textsize, text);
}

extern "C" kiv_err object_attr_gettext(object *x, symbol *name, long *textsize, char **text)
{
    return object_attr_gettext_frozen(x, name, 0, textsize, text);
}

// Gives 1 only when a non-empty frozen value equals the current one atom by atom; a failed read on
// either side gives 0.
extern "C" long frozen_comparevalue(object *x, symbol *name)
{
    if (!exists(x, name))
        return 0;
    Value frozen, now;
    if (object_attr_getvalueof_frozen(x, name, 1, &frozen.ac, &frozen.av) != 0 || frozen.ac <= 0)
        return 0;
    // Equal counts are required before the loop, which indexes both arrays by now.ac: frozen 1 2
    // against current 1 2 3 stops here.
    if (object_attr_getvalueof(x, name, &now.ac, &now.av) != 0 || now.ac != frozen.ac)
        return 0;
    for (long i = 0; i < now.ac; i++)
        if (!same_atom(now.av + i, frozen.av + i))
            return 0;
    return 1;
}
