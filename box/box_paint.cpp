// How the box layer's own boxes draw themselves: the object box, the
// interface placeholder with its fitted label, and the subpatcher inlet and
// outlet boxes. Each paint draws into the context the view paints with at
// the moment, in box coordinates (the box's top-left corner at 0, 0), and
// takes its colours from the box's attributes, its patcher and the
// interface colours, never from a palette of its own.
#include <cmath>
#include <cstdio>
#include <string>

#include "app/interface.h"
#include "box/box.h"
#include "box/box_paint.h"
#include "box/jbogus.h"
#include "box/jnewobj.h"
#include "files/prefkeys.h"
#include "graphics/jgraphics.h"
#include "kernel/attr.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "view/paintcontext.h"

namespace {

symbol *S(const char *name)
{
    return gensym(name);
}

// The box's rectangle in the view: the presentation one in a presentation
// view, else the patching one.
_jrect box_rect(_jbox *b, object *view)
{
    _jrect r{};
    if (jbox_get_rect_for_view(&b->b_ob, view, &r) != 0)
        r = b->b_patching_rect;
    return r;
}

// The colour attribute when the object answers it.
bool colour_of(object *x, const char *name, _jrgba *out)
{
    return x && object_attr_getjrgba(x, S(name), out) == 0;
}

// The first and second colour of an interface colour; false for a name
// the table lacks (nothing written).
bool interface_colours(const char *id, _jrgba *first, _jrgba *second)
{
    return jcolor_getcolor(S(id), first, second) == 0;
}

// The placeholder's label colour and hatching: fixed greys of the look.
constexpr _jrgba kBogusOutline{0.8, 0.8, 0.8, 1};
constexpr _jrgba kBogusLabel{0.4, 0.4, 0.4, 1};
constexpr double kBogusHatchAlpha = 0.6;
constexpr double kBogusHatchSpacing = 5;
// The placeholder label is tried from this size down to the smallest one
// that is still readable; a label that fits none is not drawn.
constexpr double kBogusLabelLargest = 24;
constexpr double kBogusLabelSmallest = 10;
constexpr double kBogusLabelInset = 0.1;
constexpr size_t kBogusLabelMax = 255;

// An inlet or outlet box shows its number only from this width on.
constexpr double kInOutLabelMinWidth = 14;

} // namespace

extern "C" {

// ------------------------------------------------------------ object box

void jnewobj_paint(_jnewobj *x, object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!x || !g)
        return;
    _jbox *b = &x->j_box;
    const _jrect r = box_rect(b, view);
    double m[4] = {0, 0, 0, 0}; // left, top, right, bottom
    if (b->b_textfield)
        object_attr_getdouble_array(b->b_textfield, S("textmargins"), 4, m);
    // A tall margin draws its border strip one unit narrower, so that the
    // strip never touches the text.
    const double top = m[1] > 4 ? m[1] - 1 : m[1];
    const double bottom = m[3] > 4 ? m[3] - 1 : m[3];

    _jrgba bg{1, 1, 1, 1}, border{0, 0, 0, 1};
    if (jbox_get_bogus(b)) {
        // Both colours come from the one interface colour when it exists.
        _jrgba on{}, off{};
        if (interface_colours("object_bogus_color", &on, &off)) {
            bg = on;
            border = off;
        }
    } else {
        if (!colour_of(&b->b_ob, "bgcolor", &bg))
            bg = x->j_bgcolor;
        if (!colour_of(&b->b_ob, "color", &border))
            border = b->b_color;
    }
    jgraphics_set_source_jrgba(g, &bg);
    jgraphics_rectangle_fill_fast(g, 0, 0, r.width, r.height);
    jgraphics_set_source_jrgba(g, &border);
    if (top > 0)
        jgraphics_rectangle_fill_fast(g, 0, 0, r.width, top);
    if (bottom > 0)
        jgraphics_rectangle_fill_fast(g, 0, r.height - bottom, r.width, bottom);
}

// ----------------------------------------------------------- placeholders

void jgraphics_textbox(object *context, const char *text, _jrect *rect, _jrgba *color,
                       long justification, symbol *fontname, double inset, double smallest,
                       double largest, long slant, long weight)
{
    auto *g = reinterpret_cast<t_jgraphics *>(context);
    if (!g || !text || !rect || !color || !fontname)
        return;
    const double uw = rect->width - inset * rect->width;
    const double uh = rect->height - inset * rect->height;
    if (!(uw > 0) || !(uh > 0) || !std::isfinite(largest) || !std::isfinite(smallest))
        return;
    jgraphics_select_font_face(g, fontname->name, slant, weight);
    for (double size = largest; size >= smallest; size -= 1) {
        double tw = 0, th = 0;
        jgraphics_set_font_size(g, size);
        jgraphics_text_measure(g, text, &tw, &th);
        if (!(uw > tw && uh > th))
            continue;
        t_jfont *font = jfont_create(fontname->name, slant, weight, size);
        t_jtextlayout *layout = jtextlayout_create();
        if (font && layout) {
            jtextlayout_set(layout, text, font, rect->x + rect->width * inset,
                            rect->y + rect->height * inset, uw, uh, justification,
                            JGRAPHICS_TEXTLAYOUT_NOWRAP | JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
            jtextlayout_settextcolor(layout, color);
            jtextlayout_draw(layout, g);
        }
        jtextlayout_destroy(layout);
        jfont_destroy(font);
        return;
    }
}

void juibogus_paint(_juibogus *x, object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!x || !g)
        return;
    const _jrect r = box_rect(&x->j_box, view);
    jgraphics_set_source_jrgba(g, &kBogusOutline);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_stroke(g);

    _jrgba hatch{0.5, 0.5, 0.5, 1};
    interface_colours("object_bogus_color", &hatch, nullptr);
    hatch.alpha = kBogusHatchAlpha;
    jgraphics_save(g);
    jgraphics_clip(g, 0, 0, r.width, r.height);
    jgraphics_set_source_jrgba(g, &hatch);
    jgraphics_diagonal_line_fill(g, kBogusHatchSpacing, 0, 0, r.width, r.height);
    jgraphics_restore(g);

    std::string label = "(";
    label += x->j_realclass && x->j_realclass->name[0] ? x->j_realclass->name : "juibogus";
    label += ")";
    if (label.size() > kBogusLabelMax)
        label.resize(kBogusLabelMax);
    _jrect area{0, 0, r.width, r.height};
    _jrgba ink = kBogusLabel;
    jgraphics_textbox(reinterpret_cast<object *>(g), label.c_str(), &area, &ink,
                      JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_TOP,
                      preferences_getsystemfontname_style(1, 0), kBogusLabelInset,
                      kBogusLabelSmallest, kBogusLabelLargest, 0, 1);
}

// ------------------------------------------------- inlet and outlet boxes

void jinoutlet_paint(_jbox *b, object *view, long number, long isinlet)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!b || !g)
        return;
    const _jrect r = box_rect(b, view);
    const double w = r.width, h = r.height;
    object *patcher = b->b_patcher;

    _jrgba bg{1, 1, 1, 1};
    colour_of(patcher, "bgcolor", &bg);
    jgraphics_set_source_jrgba(g, &bg);
    jgraphics_rectangle_fill_fast(g, 0, 0, w, h);

    // The class's own "tricolor"; a box without one takes what that
    // attribute's style falls back on, the patcher's "color".
    _jrgba tri{0, 0, 0, 1};
    if (!colour_of(&b->b_ob, "tricolor", &tri))
        colour_of(patcher, "color", &tri);
    jgraphics_save(g);
    jgraphics_scale(g, w, h);
    if (isinlet)
        jgraphics_triangle(g, 0.25, 0.6, 0.5, 0.9, 0.75, 0.6);
    else
        jgraphics_triangle(g, 0.25, 0.1, 0.5, 0.4, 0.75, 0.1);
    jgraphics_set_source_jrgba(g, &tri);
    jgraphics_fill(g);
    jgraphics_restore(g);

    if (w < kInOutLabelMinWidth)
        return;
    char label[32];
    if (number > 0)
        std::snprintf(label, sizeof label, "%ld", number);
    else
        std::snprintf(label, sizeof label, "%s", isinlet ? "i" : "o");
    symbol *family = patcher ? object_attr_getsym(patcher, S("fontname")) : nullptr;
    if (!family || !family->name[0])
        family = preferences_getdefaultfontname();
    _jrgba ink{1, 1, 1, 1};
    colour_of(patcher, "textcolor_inverse", &ink);
    t_jfont *font = jfont_create(family->name, 0, 1, 0.4 * w);
    t_jtextlayout *layout = jtextlayout_create();
    if (font && layout) {
        jtextlayout_set(layout, label, font, 0.2 * w, (isinlet ? 0.05 : 0.45) * w, 0.6 * w, 0.5 * w,
                        JGRAPHICS_TEXT_JUSTIFICATION_CENTERED, 0);
        jtextlayout_settextcolor(layout, &ink);
        jtextlayout_draw(layout, g);
    }
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}

} // extern "C"
