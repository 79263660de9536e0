// How the preset box looks: the background, a square per slot in the
// colour of its state, and, in a locked view, the hovered slot outlined
// with its number beside or inside it.
#include "objects/preset_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "graphics/jgraphics.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patcherview.h"

using namespace kiv::preset;

namespace {

// How much brighter a pressed slot is drawn, how faint the hovered
// store/clear hint is, and how far the hover outline contrasts.
constexpr double kPressedBrighter = 0.4;
constexpr double kHintAlpha = 0.4;
constexpr double kOutlineContrast = 0.4;
// Doubled where it is used, because the rounded rectangle call takes the full width and height of
// the corner's oval, not its radius.
constexpr double kLabelCorner = 4;
constexpr double kLabelPad = 2;
constexpr double kLabelBackAlpha = 0.4;
// The label stays this far from the box's edges.
constexpr double kEdgeRoom = 2;
// Serves two tests in place_label: the spare width wanted to the right of the text, and the
// smallest left edge a label may have before it is moved or narrowed.
constexpr double kTightRoom = 5;
constexpr long kCentred = JGRAPHICS_TEXT_JUSTIFICATION_CENTERED;
constexpr long kOneLine = JGRAPHICS_TEXTLAYOUT_NOWRAP | JGRAPHICS_TEXTLAYOUT_USEELLIPSIS;

// Only the pressed colour is computed, from the active one, so it follows any change of p_active1.
// The empty state is reached through the default branch.
_jrgba state_colour(const _jpreset *x, SlotState state)
{
    switch (state) {
    case kPressed:
        return jgraphics_jrgba_brighter(&x->p_active1, kPressedBrighter);
    case kCurrent:
        return x->p_active1;
    case kStored:
        return x->p_stored1;
    default:
        return x->p_emptycolor;
    }
}

// Works on its own copy, so the box's stored colour stays as it was. The factor scales the
// existing alpha: 0.5 with a factor of 0.4 gives 0.2.
_jrgba with_alpha(_jrgba c, double factor)
{
    c.alpha *= factor;
    return c;
}

void fill_square(t_jgraphics *g, double sx, double sy, double side, const _jrgba &c)
{
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_rectangle(g, sx, sy, side, side);
    jgraphics_fill(g);
}

// The label's text: the slot number, and the linked object's name of it.
void label_text(_jpreset *x, atom_long k, char *text)
{
    // The number is written first and stands alone when there is no linked object, no slotname_get
    // method or no name for the slot.
    std::snprintf(text, PRESET_LABEL_MAX, "%lld", static_cast<long long>(k));
    object *linked = pattr_object(x);
    if (!linked || !zgetfn(linked, S("slotname_get")))
        return;
    auto *name = static_cast<symbol *>(object_method(linked, S("slotname_get"), k));
    if (name && name->name && name->name[0]) {
        // The name is appended within what is left of the buffer: slot 12 named "verse" reads "12:
        // verse", and a longer name is cut at the buffer's end.
        const size_t used = std::strlen(text);
        std::snprintf(text + used, PRESET_LABEL_MAX - used, ": %s", name->name);
    }
}

struct LabelPlace {
    _jrect area;
    long flags;
};

// Where the label goes for a slot square at (sx, sy) of side s in a box
// of W x H, given the text's measured size.
LabelPlace place_label(const _jpreset *x, double sx, double sy, double s, double tw, double th,
                       double W, double H)
{
    const double gap = x->p_spacing;
    // A label that would hang below the box is moved up: with H 50, sy 40 and th 14 it starts at
    // 36.
    const double top = sy + th > H ? H - th : sy;
    // Decides the side. With W 100, sx 60, s 14 and tw 30 the right side would need 60 + 14 + 30 +
    // 5 = 109, more than 98, so the label goes to the left.
    const bool crowded = sx + s + tw + kTightRoom > W - kEdgeRoom;
    // Text that fits with a little to spare is drawn inside the square itself, so the side does
    // not matter.
    if (s > tw + 1 && s > th + 2)
        return {{sx, sy, s, s}, 0};
    if (s > tw && s > th)
        return {{crowded ? sx - s - gap : sx + s + gap, top, s, s}, 0};
    double left = crowded ? sx - tw - gap : sx + s + gap;
    double width = tw;
    // The chosen position starts too near the left edge, so the side with more room is taken and
    // the label narrowed to it. With W 60, sx 20, s 14, gap 4 and tw 40, left was -24; the right
    // has 26 against 20, giving left 38 and width 20, and the ellipsis flag shortens the text.
    if (left < kTightRoom) {
        if (W - (sx + s) > sx) {
            left = sx + s + gap;
            width = W - kEdgeRoom - left;
        } else {
            left = kEdgeRoom;
            width = sx - kEdgeRoom - gap;
        }
    }
    return {{left, top, width, std::max(th, s)}, kOneLine};
}

void draw_label(_jpreset *x, t_jgraphics *g, atom_long k, double sx, double sy, double W, double H)
{
    // With fully transparent text the backing plate is skipped too, otherwise an empty plate would
    // show.
    if (!(x->p_textcolor.alpha > 0))
        return;
    char text[PRESET_LABEL_MAX];
    label_text(x, k, text);
    t_jfont *font = jbox_createfont(&x->p_box.b_ob);
    if (!font)
        return;
    double tw = 0, th = 0;
    jfont_text_measure(font, text, &tw, &th);
    const LabelPlace p =
        place_label(x, sx, sy, static_cast<double>(x->p_bubblesize), tw, th, W, H);
    // The plate contrasts with the text, not with the box, and fades along with the text's own
    // alpha.
    _jrgba back = jgraphics_jrgba_contrasting(&x->p_textcolor, 1.0);
    back.alpha = kLabelBackAlpha * x->p_textcolor.alpha;
    jgraphics_set_source_jrgba(g, &back);
    jgraphics_rectangle_rounded(g, p.area.x - kLabelPad, p.area.y - kLabelPad,
                                p.area.width + 2 * kLabelPad, p.area.height + 2 * kLabelPad,
                                2 * kLabelCorner, 2 * kLabelCorner);
    jgraphics_fill(g);
    t_jtextlayout *layout = jtextlayout_withbgcolor(g, &x->p_bgcolor);
    jtextlayout_set(layout, text, font, p.area.x, p.area.y, p.area.width, p.area.height, kCentred,
                    p.flags);
    jtextlayout_settextcolor(layout, &x->p_textcolor);
    jtextlayout_draw(layout, g);
    // The layout and the font are made anew for each label, so both must be destroyed here or
    // every hover repaint would leak them.
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}

} // namespace

namespace kiv::preset {

// Draws in three passes whose order matters: background, the slots under the clip, then the label
// on top of them. The state of a slot comes from getstate, so nothing about the slots is changed
// here.
void paint(_jpreset *x, object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    // Reset before the graphics check, so a paint that cannot draw reports 0 and not the count of
    // an earlier one.
    x->p_painted = 0;
    if (!g)
        return;
    const _jrect r = box_rect(x, view);
    const double W = r.width, H = r.height;
    jgraphics_set_source_jrgba(g, &x->p_bgcolor);
    jgraphics_rectangle(g, 0, 0, W, H);
    jgraphics_fill(g);

    const Grid grid = grid_for(x, W, H);
    const double side = x->p_bubblesize;
    // Only the cells under the clip: a grid may hold thousands.
    long c0 = 0, c1 = grid.columns - 1, r0 = 0, r1 = grid.rows - 1;
    _jrect clip{};
    // When no clip can be had the ranges keep their full extent and the whole grid is drawn.
    if (jgraphics_get_clip_rect(g, &clip) == 0) {
        // Turns a coordinate into a cell index. With margin 4 and pitch 20, 45 falls in cell 2,
        // while 0 lies in the margin and gives -1, which the max and min calls below bring back
        // into the grid.
        auto first = [&](double at) { return static_cast<long>(std::floor((at - x->p_margin) / grid.pitch)); };
        c0 = std::max(c0, first(clip.x));
        c1 = std::min(c1, first(clip.x + clip.width));
        r0 = std::max(r0, first(clip.y));
        r1 = std::min(r1, first(clip.y + clip.height));
    }
    const bool locked = patcherview_get_locked(view) != 0;
    atom_long labelled = 0;
    double lx = 0, ly = 0;
    for (long row = r0; row <= r1; row++) {
        for (long col = c0; col <= c1; col++) {
            // Slots count from 1 along the rows: with 5 columns, row 2 and column 3 give 2 * 5 + 3
            // + 1 = 14.
            const atom_long k = static_cast<atom_long>(row) * grid.columns + col + 1;
            const double sx = col * grid.pitch + x->p_margin;
            const double sy = row * grid.pitch + x->p_margin;
            const _jrgba colour = state_colour(x, getstate(x, k));
            x->p_painted++;
            // Slot numbers start at 1, so a p_hovered of 0 selects none and every square takes
            // this plain path.
            if (!locked || k != x->p_hovered) {
                fill_square(g, sx, sy, side, colour);
                continue;
            }
            const bool shift = (x->p_modifiers & PRESET_MOD_SHIFT) != 0;
            const bool option = (x->p_modifiers & PRESET_MOD_OPTION) != 0;
            fill_square(g, sx, sy, side,
                        shift && option ? with_alpha(x->p_emptycolor, kHintAlpha)
                        : shift         ? with_alpha(x->p_active1, kHintAlpha)
                                        : colour);
            // Contrasts with the slot's state colour even while a faint hint fills the square.
            const _jrgba outline = jgraphics_jrgba_contrasting(&colour, kOutlineContrast);
            jgraphics_set_source_jrgba(g, &outline);
            jgraphics_set_line_width(g, 1);
            // The half pixel inset keeps the one pixel line inside the square: at 10 with side 14
            // the path runs from 10.5 to 23.5 and the line covers 10 to 24.
            jgraphics_rectangle(g, sx + 0.5, sy + 0.5, side - 1, side - 1);
            jgraphics_stroke(g);
            // The label is only noted here. Drawn at once, it would be painted over by the squares
            // that follow.
            labelled = k;
            lx = sx;
            ly = sy;
        }
    }
    if (labelled)
        draw_label(x, g, labelled, lx, ly, W, H);
}

} // namespace kiv::preset

extern "C" long jpreset_paintedcount(object *x)
{
    return x ? reinterpret_cast<_jpreset *>(x)->p_painted : 0;
}
