// The browser's small boxes: their registration and shared attributes.
#include "browser/boxes/minimalboxes_internal.h"

#include "graphics/jgraphics.h"
#include "kiv.h"

namespace kiv::browser {

namespace {

// The attribute is added before anything else because the later calls find it in the class by
// name. "save" is set for it in either case, while a null def records no default, so the box's own
// new method has to fill the field.
void add_attr(kivclass *c, object *attr, const char *name, const char *type, const char *def)
{
    class_addattr(c, attr);
    class_attr_addattr_parse(c, name, "save", gensym("long"), 0, "1");
    if (def)
        class_attr_addattr_parse(c, name, "default", gensym(type), 0, def);
}

} // namespace

void add_long_attr(kivclass *c, const char *name, size_t offset, const char *def)
{
    add_attr(c, attr_offset_new(name, gensym("atom_long"), 0, nullptr, nullptr, long(offset)), name,
             "atom_long", def);
}

void add_double_attr(kivclass *c, const char *name, size_t offset, const char *def)
{
    add_attr(c, attr_offset_new(name, gensym("float64"), 0, nullptr, nullptr, long(offset)), name,
             "float64", def);
}

void add_sym_attr(kivclass *c, const char *name, size_t offset, const char *def)
{
    add_attr(c, attr_offset_new(name, gensym("symbol"), 0, nullptr, nullptr, long(offset)), name,
             "symbol", def);
}

// The field at offset must be four doubles in a row, as _jrgba is, since the attribute is an array
// of four float64 starting there. Writes go through jgraphics_attr_setrgba instead of the plain
// store the other helpers use.
void add_rgba_attr(kivclass *c, const char *name, size_t offset, const char *def)
{
    add_attr(c,
             attr_offset_array_new(name, gensym("float64"), 4, 0, nullptr,
                                   as_method(jgraphics_attr_setrgba), 0, long(offset)),
             name, "float64", def);
    class_attr_addattr_parse(c, name, "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "paint", gensym("long"), 0, "1");
}

} // namespace kiv::browser

extern "C" {

// Calling this again does no harm: the three set-ups return at once when their class already
// exists.
void minimalboxes_initclass(void)
{
    kiv::browser::textbutton_initclass();
    kiv::browser::radiogroup_initclass();
    kiv::browser::searchentry_initclass();
}

// x is dropped because rows span the whole width, so y alone picks one.
void radiogroup_click(object *box, double, double y)
{
    kiv::browser::radiogroup_click_at(box, y);
}

} // extern "C"
