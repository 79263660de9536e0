// The gradient editor box: a fill shown over the whole box, with handles
// for the gradient's two ends and its mixing point that the mouse drags.
#include "box/filldemo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "box/box.h"
#include "box/box_internal.h"
#include "box/fill.h"
#include "box/style.h"
#include "data/dictionary.h"
#include "files/translation.h"
#include "graphics/jgraphics.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher_accessors.h"
#include "view/paintcontext.h"

using kiv::as_method;

namespace {

// Edits a two-colour gradient in place: f_spec holds the working description, while "bgcolor"
// holds the stored fill that gets painted. A press picks a handle, dragging changes f_spec, and
// recalculate writes it into "bgcolor"; when that attribute reports a change, filldemo_notify
// reads the description back through reread. Both painting and reread refresh f_visible, the
// places where the end handles show, and hit testing and the mixing point's projection work from
// those stored places. The class pointer below stays null until registration is done, and
// filldemo_new makes nothing before then.
kivclass *s_class = nullptr;

symbol *S(const char *name)
{
    return gensym(name);
}

// Handles: ends are circles 8 across, the mixing point 6; a hit is within
// the 8 x 8 square around a handle. The mixing point keeps 8 units from
// either end of the drawn line, and 0.01 of its length when dragged.
constexpr double kEndHandle = 8;
constexpr double kMixHandle = 6;
constexpr double kHitSquare = 8;
constexpr double kMixClearance = 8;
constexpr double kMixMin = 0.01;
constexpr double kMixMax = 0.99;
constexpr double kLineWidth = 2;
constexpr _jrgba kLineColour{0.8, 0.8, 0.8, 1};
constexpr _jrgba kHandleFill{1, 1, 1, 1};
constexpr _jrgba kRingInside{0.25, 0.25, 0.25, 1};
constexpr _jrgba kRingOutside{0.85, 0.85, 0.85, 1};
// A box made with this creation flags word: drawn first in, no border,
// growing both ways.
constexpr long kBoxFlags = 67;

const _jrect kUnit{0, 0, 1, 1};

// Index 0 is the start and anything else the end, here and in set_point. The mixing point's index
// 2 must not be passed in, as it would be taken for the end.
_jpoint point(const _filldemo *x, int i)
{
    const _fillspec &s = x->f_spec;
    return i == 0 ? _jpoint{s.pt1_x, s.pt1_y} : _jpoint{s.pt2_x, s.pt2_y};
}

void set_point(_filldemo *x, int i, _jpoint p)
{
    _fillspec &s = x->f_spec;
    (i == 0 ? s.pt1_x : s.pt2_x) = p.x;
    (i == 0 ? s.pt1_y : s.pt2_y) = p.y;
}

// Limits each axis by itself: (1.4, 0.5) becomes (0.99, 0.5).
_jpoint clamp_in(_jpoint p)
{
    return {std::clamp(p.x, kMixMin, kMixMax), std::clamp(p.y, kMixMin, kMixMax)};
}

// Has to run after the ends change and before visiblepoint, which decides by these flags whether
// an end is drawn at its own place.
void checkpoints(_filldemo *x)
{
    for (int i = 0; i < 2; i++)
        x->f_outside[i] = jgraphics_ptinrect(point(x, i), kUnit) ? 0 : 1;
}

// Where end i's handle is drawn: the end itself inside the box, else where
// the gradient's line leaves the box (towards the other end, or towards the
// other end's handle pulled in from the edge when both are outside).
_jpoint visiblepoint(_filldemo *x, int i)
{
    const _jpoint p = point(x, i);
    _jpoint v = p;
    if (x->f_outside[i]) {
        const int j = 1 - i;
        // With both ends outside, the aim is the other handle's stored place, so the result
        // depends on earlier calls: when 0 is done before 1, end 1 aims at the place just found
        // for end 0.
        const _jpoint other = x->f_outside[j] ? clamp_in(x->f_visible[j]) : point(x, j);
        double ix = 0, iy = 0;
        // An end at (1.5, 0.5) with the other at (0.5, 0.5) shows at (1, 0.5). If the line misses
        // the box, the end itself is pulled in from the edge.
        if (jgraphics_line_intersects_rect(p.x, p.y, other.x, other.y, kUnit, &ix, &iy))
            v = {ix, iy};
        else
            v = clamp_in(p);
    }
    x->f_visible[i] = v;
    return v;
}

_jrect box_rect(_filldemo *x, object *view)
{
    _jrect r{};
    if (jbox_get_rect_for_view(&x->f_box.b_ob, view, &r) != 0)
        r = x->f_box.b_patching_rect;
    return r;
}

// The mixing point's place along the drawn line (0 to 1), kept clear of
// the ends; the middle when the line is too short to keep it clear.
double mix_fraction(const _filldemo *x, double length)
{
    // The negated test also sends a NaN length to the middle. Above 16 units the clamp limits are
    // in order: at length 40 they are 0.2 and 0.8, so a proportion of 0.1 is drawn at 0.2. The
    // stored proportion is not changed.
    if (!(length > 2 * kMixClearance))
        return 0.5;
    return std::clamp(x->f_spec.proportion, kMixClearance / length, 1 - kMixClearance / length);
}

bool in_square(double px, double py, double cx, double cy)
{
    const double h = kHitSquare / 2;
    return jgraphics_ptinrect(_jpoint{px, py}, _jrect{cx - h, cy - h, kHitSquare, kHitSquare});
}

// Projects the pointer onto the line between the drawn handles, in pixels, as a dot product over
// the squared length. With handles at (0, 0) and (100, 0), a pointer at (30, 20) gives 3000 /
// 10000 = 0.3.
double proportionalposition(_filldemo *x, double w, double h, double px, double py)
{
    const _jpoint a = x->f_visible[0], b = x->f_visible[1];
    const double x0 = a.x * w, y0 = a.y * h;
    const double dx = b.x * w - x0, dy = b.y * h - y0;
    const double len2 = dx * dx + dy * dy;
    // Handles on the same spot leave no line to project on, and the division below would be by
    // zero.
    if (len2 == 0)
        return 0;
    return std::clamp(((px - x0) * dx + (py - y0) * dy) / len2, kMixMin, kMixMax);
}

// The fill written back into "bgcolor", which keeps a copy as the box's
// own fill.
void recalculate(_filldemo *x)
{
    // Without a dictionary f_spec keeps the change but "bgcolor" stays as it was.
    _dictionary *d = dictionary_new();
    if (!d)
        return;
    fillspec_setdictionary(&x->f_spec, d);
    atom a;
    atom_setobj(&a, d);
    object_attr_setvalueof(&x->f_box.b_ob, S("bgcolor"), 1, &a);
    object_free(d);
}

void reread(_filldemo *x)
{
    object_attr_getfillspec(&x->f_box.b_ob, S("bgcolor"), &x->f_spec);
    // The flags come first because visiblepoint reads them.
    checkpoints(x);
    visiblepoint(x, 0);
    visiblepoint(x, 1);
}

void drag_to(_filldemo *x, object *view, _jpoint pt)
{
    if (!x->f_editmode || x->f_dragged < 0)
        return;
    const _jrect r = box_rect(x, view);
    // The ends are divided by the size below, so a box without a positive width and height is left
    // alone.
    if (!(r.width > 0) || !(r.height > 0))
        return;
    if (x->f_dragged == 2) {
        x->f_spec.proportion = proportionalposition(x, r.width, r.height, pt.x, pt.y);
    } else {
        const int i = static_cast<int>(x->f_dragged);
        // In a box of 200 by 100 the point (50, 50) becomes (0.25, 0.5). Nothing is clamped, so an
        // end can be dragged out of the box.
        set_point(x, i, _jpoint{pt.x / r.width, pt.y / r.height});
        // The ends are now explicit points, and the description has to say so before it is written
        // back.
        x->f_spec.points = 1;
        x->f_outside[i] = jgraphics_ptinrect(pt, _jrect{0, 0, r.width, r.height}) ? 0 : 1;
    }
    // Written back before the notice goes out, so a client that reads "bgcolor" in response finds
    // the new fill.
    recalculate(x);
    object_notify(&x->f_box.b_ob, S("fill_dictionary_changed"), nullptr);
    jbox_redraw(&x->f_box);
}

kiv_err get_angle(_filldemo *x, object *, long *ac, atom **av)
{
    const _fillspec &s = x->f_spec;
    // The sign is turned because y grows downwards, and adding 360 before fmod keeps the result
    // from 0 up to but not including 360. From (0.5, 0.95) to (0.5, 0.05) atan2 gives -90 degrees,
    // which becomes 450 and then 90.
    const double a =
        std::fmod(std::atan2(s.pt2_y - s.pt1_y, s.pt2_x - s.pt1_x) * -180 / M_PI + 360, 360);
    const double v[1] = {a};
    return kiv_box::answer_doubles(v, 1, ac, av);
}

kiv_err set_angle(_filldemo *x, object *, long ac, atom *av)
{
    if (ac != 1 || !av)
        return 0;
    // The inverse of get_angle: 90 puts the start at (0.5, 0.95) and the end at (0.5, 0.05).
    const double a = atom_getfloat(av) * -M_PI / 180;
    set_point(x, 0, _jpoint{0.5 - 0.45 * std::cos(a), 0.5 - 0.45 * std::sin(a)});
    set_point(x, 1, _jpoint{0.5 + 0.45 * std::cos(a), 0.5 + 0.45 * std::sin(a)});
    // A radius of 0.45 around the middle keeps both ends between 0.05 and 0.95, so the flags can
    // be cleared without a test.
    x->f_outside[0] = x->f_outside[1] = 0;
    return 0;
}

kiv_err set_points(_filldemo *x, object *, long ac, atom *av)
{
    // Any count other than four is ignored and still answers 0.
    if (ac != 4 || !av)
        return 0;
    set_point(x, 0, _jpoint{atom_getfloat(av), atom_getfloat(av + 1)});
    set_point(x, 1, _jpoint{atom_getfloat(av + 2), atom_getfloat(av + 3)});
    checkpoints(x);
    recalculate(x);
    jbox_redraw(&x->f_box);
    return 0;
}

void filldemo_free(_filldemo *x)
{
    jbox_free(&x->f_box);
}

} // namespace

extern "C" {

void *filldemo_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = nullptr;
    // Takes the first dictionary wherever it stands among the arguments.
    for (long i = 0; i < argc && !d; i++)
        if (atom_gettype(argv + i) == A_OBJ &&
            object_classname(static_cast<object *>(atom_getobj(argv + i))) == S("dictionary"))
            d = static_cast<_dictionary *>(atom_getobj(argv + i));
    if (!d || !s_class)
        return nullptr;
    auto *x = reinterpret_cast<_filldemo *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    jbox_new(&x->f_box, kBoxFlags, argc, argv);
    x->f_editmode = 0;
    // Zero would mean that the start handle is held.
    x->f_dragged = -1;
    x->f_spec.proportion = 0.5;
    x->f_spec.gradient = 0;
    x->f_spec.points = 1;
    // Runs after the defaults above, so that values in the dictionary replace them.
    attr_dictionary_process(&x->f_box.b_ob, d);
    jbox_ready(&x->f_box);
    x->f_size[0] = x->f_box.b_patching_rect.width;
    x->f_size[1] = x->f_box.b_patching_rect.height;
    // Comes last because "bgcolor" only has the box's own value once the dictionary has been
    // processed.
    reread(x);
    return x;
}

void filldemo_paint(_filldemo *x, object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!x || !g)
        return;
    const _jrect r = box_rect(x, view);
    const double w = r.width, h = r.height;
    _jrect area{0, 0, w, h};
    jgraphics_attr_fillrect(&x->f_box.b_ob, g, S("bgcolor"), &area);
    if (!x->f_editmode)
        return;
    // Recomputed at each edit-mode paint, start before end, which also refreshes the places that
    // hit testing uses.
    const _jpoint a = visiblepoint(x, 0), b = visiblepoint(x, 1);
    const double x0 = a.x * w, y0 = a.y * h, x1 = b.x * w, y1 = b.y * h;
    jgraphics_set_line_width(g, kLineWidth);
    jgraphics_set_source_jrgba(g, &kLineColour);
    jgraphics_move_to(g, x0, y0);
    jgraphics_line_to(g, x1, y1);
    jgraphics_stroke(g);
    x->f_length = std::hypot(x1 - x0, y1 - y0);

    const double t = mix_fraction(x, x->f_length);
    jgraphics_ellipse(g, x0 + t * (x1 - x0) - kMixHandle / 2, y0 + t * (y1 - y0) - kMixHandle / 2,
                      kMixHandle, kMixHandle);
    // Still in the line's colour, as no other source has been set since the stroke.
    jgraphics_fill(g);

    for (int i = 0; i < 2; i++) {
        const double cx = i == 0 ? x0 : x1, cy = i == 0 ? y0 : y1;
        jgraphics_ellipse(g, cx - kEndHandle / 2, cy - kEndHandle / 2, kEndHandle, kEndHandle);
        jgraphics_set_source_jrgba(g, &kHandleFill);
        // Keeps the ellipse's path, so the stroke below can ring the same circle.
        jgraphics_fill_preserve(g);
        jgraphics_set_source_jrgba(g, x->f_outside[i] ? &kRingOutside : &kRingInside);
        jgraphics_stroke(g);
    }
}

long filldemo_pt2index(_filldemo *x, double w, double h, double px, double py)
{
    if (!x)
        return -1;
    // The ends are tried first, so where squares overlap an end wins over the mixing point, and
    // the start over the end.
    for (int i = 0; i < 2; i++)
        if (in_square(px, py, x->f_visible[i].x * w, x->f_visible[i].y * h))
            return i;
    const _jpoint a = x->f_visible[0], b = x->f_visible[1];
    const double x0 = a.x * w, y0 = a.y * h, x1 = b.x * w, y1 = b.y * h;
    // Uses the same fraction as painting does, so the hit square follows the dot where it is
    // drawn, not the raw proportion.
    const double t = mix_fraction(x, std::hypot(x1 - x0, y1 - y0));
    if (in_square(px, py, x0 + t * (x1 - x0), y0 + t * (y1 - y0)))
        return 2;
    return -1;
}

void filldemo_mousedown(_filldemo *x, object *view, _jpoint pt, long)
{
    if (!x || !x->f_editmode)
        return;
    const _jrect r = box_rect(x, view);
    // A miss stores -1, which makes drag_to ignore the drags that follow.
    x->f_dragged = filldemo_pt2index(x, r.width, r.height, pt.x, pt.y);
    object_notify(&x->f_box.b_ob, S("fill_dictionary_drag_start"), nullptr);
}

void filldemo_mousedrag(_filldemo *x, object *view, _jpoint pt, long)
{
    if (x)
        drag_to(x, view, pt);
}

void filldemo_mouseup(_filldemo *x, object *view, _jpoint pt, long)
{
    if (!x || !x->f_editmode)
        return;
    // The last move needs f_dragged, so it is cleared only afterwards; clients hear of the end
    // once the final fill is stored.
    drag_to(x, view, pt);
    x->f_dragged = -1;
    object_notify(&x->f_box.b_ob, S("fill_dictionary_drag_end"), nullptr);
}

kiv_err filldemo_notify(_filldemo *x, symbol *s, symbol *msg, void *sender, void *data)
{
    // Covers changes made from outside as well as those from recalculate. Every notice, handled or
    // not, then goes on to jbox_notify.
    if (msg == S("attr_modified") && sender == x && data) {
        auto *name = static_cast<symbol *>(object_method(static_cast<object *>(data), S("getname")));
        if (name == S("bgcolor"))
            reread(x);
    }
    return jbox_notify(&x->f_box, s, msg, sender, data);
}

void filldemo_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("filldemo", as_method(filldemo_new), as_method(filldemo_free),
                            sizeof(_filldemo), nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    // Lays four doubles over f_bgcolor. The attribute has to exist before the calls below can
    // attach style and fill properties to it by name.
    class_addattr(c, attr_offset_array_new("bgcolor", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           offsetof(_filldemo, f_bgcolor)));
    class_attr_addattr_parse(c, "bgcolor", "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, "bgcolor", "style", S("symbol"), 0, "rgba");
    atom label;
    atom_setsym(&label, gensym_tr("Fill"));
    class_attr_addattr_atoms(c, "bgcolor", "label", S("symbol"), 0, 1, &label);
    class_attr_stylemap(c, "bgcolor", "bgfillcolor");
    class_attr_setstyle(c, "bgcolor");
    class_attr_setfill(c, "bgcolor", 0);
    class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0 0 200 200");
    class_addattr(c, attr_offset_new("editmode", S("char"), 0, nullptr, nullptr,
                                     offsetof(_filldemo, f_editmode)));
    // Has no field behind it: the getter derives the angle from the ends and the setter places
    // them.
    class_addattr(c, attr_offset_new("angle", S("float64"), 0, as_method(get_angle),
                                     as_method(set_angle), 0));
    // Reads four doubles in a row from pt1_x, so pt1_x, pt1_y, pt2_x and pt2_y must stay adjacent
    // and in this order in _fillspec.
    class_addattr(c, attr_offset_array_new("points", S("float64"), 4, 0, nullptr,
                                           as_method(set_points), 0,
                                           offsetof(_filldemo, f_spec) + offsetof(_fillspec, pt1_x)));
    class_addattr(c, attr_offset_new("proportion", S("float64"), 0, nullptr, nullptr,
                                     offsetof(_filldemo, f_spec) +
                                         offsetof(_fillspec, proportion)));
    class_addmethod(c, as_method(filldemo_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(filldemo_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(filldemo_mousedrag), "mousedrag", A_CANT, 0);
    class_addmethod(c, as_method(filldemo_mouseup), "mouseup", A_CANT, 0);
    class_addmethod(c, as_method(filldemo_notify), "notify", A_CANT, 0);
    class_register(S("box"), c);
    s_class = c;
}

} // extern "C"
