// Drawing with an object's fill: the fill's description made the drawing
// context's source, over the box-relative rectangle it is drawn in.
#include "box/fill.h"

#include "graphics/jgraphics.h"

namespace {

// The description to draw with, or false when the attribute has none.
bool desc_of(object *x, symbol *name, _fillspec *desc)
{
    return x && name && object_attr_getfillspec(x, name, desc) == 0;
}

} // namespace

extern "C" {

void jgraphics_attr_fillrect(object *x, t_jgraphics *g, symbol *name, _jrect *rect)
{
    _fillspec desc{};
    if (!g || !rect || !desc_of(x, name, &desc))
        return;
    jgraphics_translate(g, rect->x, rect->y);
    _jrect area{0, 0, rect->width, rect->height};
    if (t_jpattern *pattern = jgraphics_setfill_fromfillspec(g, &desc, &area)) {
        jgraphics_rectangle(g, 0, 0, rect->width, rect->height);
        jgraphics_fill(g);
        jgraphics_pattern_destroy(pattern);
    } else {
        jgraphics_rectangle_fill_fast(g, 0, 0, rect->width, rect->height);
    }
    jgraphics_translate(g, -rect->x, -rect->y);
}

t_jpattern *jgraphics_attr_setfill(object *x, t_jgraphics *g, symbol *name, _jrect *rect)
{
    return jgraphics_attr_setfill_transformed(x, g, name, rect, nullptr);
}

t_jpattern *jgraphics_attr_setfill_transformed(object *x, t_jgraphics *g, symbol *name,
                                               _jrect *rect, _dictionary *transforms)
{
    _fillspec desc{};
    if (!g || !rect || !desc_of(x, name, &desc))
        return nullptr;
    if (transforms)
        fillspec_transform(&desc, transforms);
    return jgraphics_setfill_fromfillspec(g, &desc, rect);
}

} // extern "C"
