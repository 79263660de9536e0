// The pen-drawing calls on a drawing context.
#include "graphics/qd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernel/method_cast.h"
#include "kiv.h"
#include "patcher/jpatcher.h"

namespace {

// Null until qd_initclass has registered the class; after that a non-null value makes later calls
// return at once, and qd_new allocates its objects from it.
kivclass *s_class = nullptr;

constexpr double kComponentMax = 65535.0;
constexpr double kDegree = 0.017453292519943295;    // pi / 180
constexpr double kFromTop = 4.71238898038469;       // 3 pi / 2: 0 degrees is straight up
// Line caps of the drawing interface.
constexpr long kCapRound = 1;
constexpr long kCapSquare = 2;
constexpr _jrgba kOpaqueBlack{0, 0, 0, 1};
constexpr _jrgba kOpaqueWhite{1, 1, 1, 1};

// Guards the calls that draw. Calls that only store state test qd alone, so pen and colours can be
// set while there is no context.
bool usable(const t_qd *qd)
{
    return qd && qd->g;
}

double from16(unsigned short c)
{
    return double(c) / kComponentMax;
}

unsigned short to16(double d)
{
    // The negated test comes before the cast because converting NaN or a negative double to an
    // unsigned short is not defined.
    if (!(d > 0))
        return 0; // NaN too
    // Without this upper limit a component above 1 would leave the 16-bit range before the cast.
    d = std::min(d, 1.0);
    return static_cast<unsigned short>(d * kComponentMax + 0.5);
}

// Foreground changes after set-up go through here, so the stored colour and the context's source
// change together. Without a context the colour is only stored.
void set_fore(t_qd *qd, const _jrgba &c)
{
    qd->forecolor = c;
    if (qd->g)
        jgraphics_set_source_jrgba(qd->g, &qd->forecolor);
}

_jrgba opaque(const t_qd_rgb *c)
{
    _jrgba j{};
    qd_RGBColorToJRGBA(c, &j);
    return j;
}

struct Box {
    double left, top, w, h;
};

// The sides are shorts but the subtraction is done in int, so a rectangle from -32768 to 32767
// gets its full width of 65535. A right side left of the left one gives a negative width.
Box box_of(const t_qd_rect *r)
{
    return Box{double(r->left), double(r->top), double(r->right - r->left), double(r->bottom - r->top)};
}

// Adds an arc of the ellipse inside r to the path; the caller fills or strokes it. The inset
// shortens both radii, so that a stroke centred on the path can stay within r. With start 90 and
// arc 90, a1 is pi/2 + 3 pi/2 = 2 pi, the right-hand point, and the arc ends a quarter turn later
// at the bottom.
void arc_path(t_qd *qd, const t_qd_rect *r, double inset, double start, double arc)
{
    const Box b = box_of(r);
    const double a1 = start * kDegree + kFromTop;
    jgraphics_ovalarc(qd->g, b.left + b.w / 2, b.top + b.h / 2, b.w / 2 - inset, b.h / 2 - inset, a1,
                      a1 + arc * kDegree);
}

// Insets the outline by half the pen on every side, because a stroke is centred on its path. For a
// box from 0 to 100 and a pen of 4 the path runs from 2 to 98, and a stroke of 4 reaches exactly 0
// and 100.
void round_rect_path(t_qd *qd, const t_qd_rect *r, double ovalwidth, double ovalheight)
{
    const Box b = box_of(r);
    const double p = qd->pen_width;
    jgraphics_rectangle_rounded(qd->g, b.left + p / 2, b.top + p / 2, b.w - p, b.h - p, ovalwidth,
                                ovalheight);
}

// Ends a recording only when the kind matches: closing a polygon while a region is open answers
// null and leaves the region recording.
t_jpath *close_shape(t_qd *qd, long kind)
{
    if (!usable(qd) || qd->open_shape != kind)
        return nullptr;
    jgraphics_close_path(qd->g);
    t_jpath *copy = jgraphics_copy_path(qd->g);
    // From here on the line calls stroke directly again instead of extending the path.
    qd->open_shape = QD_SHAPE_NONE;
    if (kind == QD_SHAPE_POLY)
        qd->poly_word = 0;
    return copy;
}

// Shapes do not nest. A second open, of either kind, is ignored and the first recording goes on.
void open_shape(t_qd *qd, long kind)
{
    if (!usable(qd) || qd->open_shape != QD_SHAPE_NONE)
        return;
    jgraphics_new_path(qd->g);
    qd->open_shape = kind;
}

// Makes path the context's current path; with null that path is left empty. An open shape records
// into the same current path, so stored paths are to be drawn outside an open and close pair. The
// caller must have checked usable first, and path itself remains the caller's to free.
void with_path(t_qd *qd, t_jpath *path)
{
    jgraphics_new_path(qd->g);
    if (path)
        jgraphics_append_path(qd->g, path);
}

// A double truncated toward zero into a side; values past the 16-bit range
// are held at its ends rather than wrapped.
short side(double v)
{
    // NaN is the one value unequal to itself. It has to be caught here, since clamp would pass it
    // through to the cast.
    if (!(v == v))
        return 0;
    // The clamp must precede the cast: 40000 is held at 32767, while -2.7 simply becomes -2.
    return short(std::clamp(std::trunc(v), double(INT16_MIN), double(INT16_MAX)));
}

void *qd_construct(t_jgraphics *g)
{
    return qd_new(g);
}

} // namespace

extern "C" {

// Safe to repeat, and qd_new calls it each time. If class_new fails, s_class stays null and the
// next call tries again.
void qd_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("qd", kiv::as_method(qd_construct), nullptr, sizeof(t_qd), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_register(gensym("nobox"), c);
    s_class = c;
}

t_qd *qd_new(t_jgraphics *g)
{
    qd_initclass();
    auto *qd = reinterpret_cast<t_qd *>(object_alloc(s_class));
    if (!qd)
        return nullptr;
    // Must come before qd_initialize, which keeps the alpha it finds in opcolor; a new qd
    // therefore starts with alpha 0 there.
    qd->opcolor = _jrgba{0, 0, 0, 0};
    qd_initialize(qd, g);
    return qd;
}

void qd_initialize(t_qd *qd, t_jgraphics *g)
{
    if (!qd)
        return;
    qd->pen_x = qd->pen_y = 0;
    qd->g = g;
    qd->forecolor = kOpaqueBlack;
    qd->backcolor = kOpaqueBlack;
    qd->pen_width = qd->pen_height = 1;
    qd->open_shape = QD_SHAPE_NONE;
    qd->saved_x = qd->saved_y = 0;
    qd->poly_word = 0;
    qd->words[0] = qd->words[1] = qd->words[2] = 0;
    // Read before the colour is overwritten: an operation colour of (1, 0, 0, 0.5) becomes (0, 0,
    // 0, 0.5).
    const double alpha = qd->opcolor.alpha;
    qd->opcolor = _jrgba{0, 0, 0, alpha};
}

// Copies field by field rather than the whole struct, so the object header, the context and the
// polygon word of qd remain its own.
void qd_copystate(t_qd *qd, const t_qd *other)
{
    if (!qd || !other || qd == other)
        return;
    t_jgraphics *g = qd->g;
    const long poly_word = qd->poly_word;
    qd->pen_x = other->pen_x;
    qd->pen_y = other->pen_y;
    qd->forecolor = other->forecolor;
    qd->backcolor = other->backcolor;
    qd->pen_width = other->pen_width;
    qd->pen_height = other->pen_height;
    qd->open_shape = other->open_shape;
    qd->saved_x = other->saved_x;
    qd->saved_y = other->saved_y;
    std::copy(other->words, other->words + 3, qd->words);
    qd->opcolor = other->opcolor;
    qd->g = g;
    qd->poly_word = poly_word;
}

void qd_PenNormal(t_qd *qd)
{
    qd_PenSize(qd, 1, 1);
}

// Strokes take their thickness from pen_width alone; pen_height is just stored and copied with the
// state.
void qd_PenSize(t_qd *qd, double width, double height)
{
    if (!qd)
        return;
    qd->pen_width = width;
    qd->pen_height = height;
}

// Either pointer may be null when the caller wants one coordinate only.
void qd_GetPenLoc(t_qd *qd, double *x, double *y)
{
    if (!qd)
        return;
    if (x)
        *x = qd->pen_x;
    if (y)
        *y = qd->pen_y;
}

// ---------------------------------------------------------------- colours

void qd_SetForeJColor(t_qd *qd, const _jrgba *c)
{
    if (qd && c)
        set_fore(qd, *c);
}

// Only stored, not sent to the context; qd_EraseRect makes it the source for the length of its
// fill.
void qd_SetBackJColor(t_qd *qd, const _jrgba *c)
{
    if (qd && c)
        qd->backcolor = *c;
}

// No drawing call here reads this colour; it is held for the getters and for qd_copystate.
void qd_SetOpJColor(t_qd *qd, const _jrgba *c)
{
    if (qd && c)
        qd->opcolor = *c;
}

void qd_GetForeJColor(t_qd *qd, _jrgba *c)
{
    if (qd && c)
        *c = qd->forecolor;
}

void qd_GetBackJColor(t_qd *qd, _jrgba *c)
{
    if (qd && c)
        *c = qd->backcolor;
}

void qd_GetOpJColor(t_qd *qd, _jrgba *c)
{
    if (qd && c)
        *c = qd->opcolor;
}

void qd_RGBForeColor(t_qd *qd, const t_qd_rgb *c)
{
    if (qd && c)
        set_fore(qd, opaque(c));
}

void qd_RGBBackColor(t_qd *qd, const t_qd_rgb *c)
{
    if (qd && c)
        qd->backcolor = opaque(c);
}

void qd_OpColor(t_qd *qd, const t_qd_rgb *c)
{
    if (qd && c)
        qd->opcolor = opaque(c);
}

// The 16-bit form has no alpha, so a translucent foreground read here and set again with
// qd_RGBForeColor comes back opaque.
void qd_GetForeColor(t_qd *qd, t_qd_rgb *c)
{
    if (qd && c)
        qd_JRGBAToRGBColor(&qd->forecolor, c);
}

void qd_GetBackColor(t_qd *qd, t_qd_rgb *c)
{
    if (qd && c)
        qd_JRGBAToRGBColor(&qd->backcolor, c);
}

void qd_GetPortOpColor(t_qd *qd, t_qd_rgb *c)
{
    if (qd && c)
        qd_JRGBAToRGBColor(&qd->opcolor, c);
}

void qd_RGBColorToJRGBA(const t_qd_rgb *from, _jrgba *to)
{
    if (!from || !to)
        return;
    *to = _jrgba{from16(from->red), from16(from->green), from16(from->blue), 1};
}

void qd_JRGBAToRGBColor(const _jrgba *from, t_qd_rgb *to)
{
    if (!from || !to)
        return;
    *to = t_qd_rgb{to16(from->red), to16(from->green), to16(from->blue)};
}

void qd_BoxcolorIndexForeColor(t_qd *qd, long index)
{
    if (!qd)
        return;
    _jrgba c{};
    set_jrgba_from_boxcolor_index(index, &c);
    set_fore(qd, c);
}

void qd_Black(t_qd *qd)
{
    if (qd)
        set_fore(qd, kOpaqueBlack);
}

void qd_White(t_qd *qd)
{
    if (qd)
        set_fore(qd, kOpaqueWhite);
}

void qd_SetCPixel(t_jsurface *s, long x, long y, const t_qd_rgb *c)
{
    if (s && c)
        jgraphics_image_surface_set_pixel(s, x, y, opaque(c));
}

// The coordinates are truncated toward zero, so 3.9 reads pixel 3 and -0.5 reads pixel 0. Whenever
// c is given it is written, with black if there is no surface or the coordinates are unusable.
void qd_GetCPixel(t_jsurface *s, double x, double y, t_qd_rgb *c)
{
    if (!c)
        return;
    _jrgba j = kOpaqueBlack;
    // Out-of-range coordinates would not fit a pixel index.
    if (s && std::isfinite(x) && std::isfinite(y) && std::fabs(x) < 1e9 && std::fabs(y) < 1e9)
        jgraphics_image_surface_get_pixel(s, long(x), long(y), &j);
    qd_JRGBAToRGBColor(&j, c);
}

// ---------------------------------------------------------- pen and lines

void qd_MoveTo(t_qd *qd, double x, double y)
{
    if (!qd)
        return;
    qd->pen_x = x;
    qd->pen_y = y;
    // While recording, a move starts a new piece of the path; otherwise only the stored pen
    // changes.
    if (qd->open_shape && qd->g)
        jgraphics_move_to(qd->g, x, y);
}

void qd_Move(t_qd *qd, double dx, double dy)
{
    if (qd)
        qd_MoveTo(qd, qd->pen_x + dx, qd->pen_y + dy);
}

void qd_LineTo(t_qd *qd, double x, double y)
{
    if (!qd)
        return;
    // While recording, only the end point is added. Going through qd_LineSegment would issue a
    // move for every side and break the polygon into separate lines.
    if (qd->open_shape) {
        if (qd->g)
            jgraphics_line_to(qd->g, x, y);
    } else {
        qd_LineSegment(qd, qd->pen_x, qd->pen_y, x, y);
    }
    // Updated after drawing, because the segment above starts at the old pen location. The pen
    // moves even when there is no context.
    qd->pen_x = x;
    qd->pen_y = y;
}

void qd_Line(t_qd *qd, double dx, double dy)
{
    if (qd)
        qd_LineTo(qd, qd->pen_x + dx, qd->pen_y + dy);
}

// Leaves the pen location alone; qd_LineTo is the call that advances it.
void qd_LineSegment(t_qd *qd, double x1, double y1, double x2, double y2)
{
    if (!usable(qd))
        return;
    t_jgraphics *g = qd->g;
    if (qd->open_shape) {
        jgraphics_move_to(g, x1, y1);
        jgraphics_line_to(g, x2, y2);
        return;
    }
    // Pen coordinates name the top left corner of the pen, while a stroke is centred. With a pen
    // of 1, a line from (10, 10) to (20, 10) is stroked at y 10.5 and covers 10 to 11; its square
    // caps extend it from x 10 to 21, so the end pixel is included.
    const double half = qd->pen_width / 2;
    jgraphics_new_path(g);
    jgraphics_move_to(g, x1 + half, y1 + half);
    jgraphics_line_to(g, x2 + half, y2 + half);
    jgraphics_set_line_width(g, qd->pen_width);
    const bool slanted = x1 != x2 && y1 != y2;
    jgraphics_set_line_cap(g, slanted ? kCapRound : kCapSquare);
    jgraphics_stroke(g);
}

// ------------------------------------------------------------- rectangles

void qd_SetRect(t_qd_rect *r, long left, long top, long right, long bottom)
{
    if (!r)
        return;
    r->left = short(left);
    r->top = short(top);
    r->right = short(right);
    r->bottom = short(bottom);
}

void qd_InsetRect(t_qd_rect *r, long dh, long dv)
{
    if (!r)
        return;
    r->left = short(r->left + dh);
    r->right = short(r->right - dh);
    r->top = short(r->top + dv);
    r->bottom = short(r->bottom - dv);
}

void qd_OffsetRect(t_qd_rect *r, long dh, long dv)
{
    if (!r)
        return;
    r->left = short(r->left + dh);
    r->right = short(r->right + dh);
    r->top = short(r->top + dv);
    r->bottom = short(r->bottom + dv);
}

// The size shrinks by twice the inset because both edges move: x 0 and width 100 with dx 10 become
// x 10 and width 80. Negative values enlarge the rectangle.
void qd_InsetTRect(_jrect *r, double dx, double dy)
{
    if (!r)
        return;
    r->x += dx;
    r->y += dy;
    r->width -= 2 * dx;
    r->height -= 2 * dy;
}

void qd_OffsetTRect(_jrect *r, double dx, double dy)
{
    if (!r)
        return;
    r->x += dx;
    r->y += dy;
}

// Compares the doubles exactly, with no tolerance. A null on either side answers 0, even when both
// are null.
long qd_EqualTRect(const _jrect *a, const _jrect *b)
{
    return a && b && a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

long qd_TPtInTRect(const _jrect *r, double x, double y)
{
    return r && x >= r->x && x <= r->x + r->width && y >= r->y && y <= r->y + r->height;
}

void qd_TRectToRect(const _jrect *from, t_qd_rect *to)
{
    if (!from || !to)
        return;
    to->left = side(from->x);
    to->top = side(from->y);
    // The sum is truncated, not the width: x 0.6 and width 1.6 give left 0 and right 2, a width of
    // 2. qd_TRectToRectZero truncates the width itself and would give 1.
    to->right = side(from->x + from->width);
    to->bottom = side(from->y + from->height);
}

void qd_RectToTRect(const t_qd_rect *from, _jrect *to)
{
    if (!from || !to)
        return;
    *to = _jrect{double(from->left), double(from->top), double(from->right - from->left),
                 double(from->bottom - from->top)};
}

void qd_TRectToRectZero(const _jrect *from, t_qd_rect *to)
{
    if (!from || !to)
        return;
    to->top = to->left = 0;
    to->right = side(from->width);
    to->bottom = side(from->height);
}

// ----------------------------------------------------------------- shapes

void qd_PaintRect(t_qd *qd, const t_qd_rect *r)
{
    if (!usable(qd) || !r)
        return;
    const Box b = box_of(r);
    jgraphics_rectangle_fill_fast(qd->g, b.left, b.top, b.w, b.h);
}

void qd_PaintTRect(t_qd *qd, const _jrect *r)
{
    if (usable(qd) && r)
        jgraphics_rectangle_fill_fast(qd->g, r->x, r->y, r->width, r->height);
}

void qd_EraseRect(t_qd *qd, const t_qd_rect *r)
{
    if (!usable(qd) || !r)
        return;
    const Box b = box_of(r);
    jgraphics_set_source_jrgba(qd->g, &qd->backcolor);
    jgraphics_rectangle_fill_fast(qd->g, b.left, b.top, b.w, b.h);
    // Puts the foreground back; without this, later paint and frame calls would draw in the
    // background colour.
    jgraphics_set_source_jrgba(qd->g, &qd->forecolor);
}

void qd_FrameRect(t_qd *qd, const t_qd_rect *r)
{
    if (!usable(qd) || !r)
        return;
    const Box b = box_of(r);
    jgraphics_rectangle_draw_fast(qd->g, b.left, b.top, b.w, b.h, qd->pen_width);
}

void qd_PaintOval(t_qd *qd, const t_qd_rect *r)
{
    if (!usable(qd) || !r)
        return;
    const Box b = box_of(r);
    jgraphics_ellipse(qd->g, b.left, b.top, b.w, b.h);
    jgraphics_fill(qd->g);
}

// Inset by half the pen as in round_rect_path: a box from 0 to 20 with a pen of 2 has its path
// from 1 to 19, and the stroke ends at the box's edges.
void qd_FrameOval(t_qd *qd, const t_qd_rect *r)
{
    if (!usable(qd) || !r)
        return;
    const Box b = box_of(r);
    const double p = qd->pen_width;
    jgraphics_ellipse(qd->g, b.left + p / 2, b.top + p / 2, b.w - p, b.h - p);
    jgraphics_set_line_width(qd->g, p);
    jgraphics_stroke(qd->g);
}

void qd_PaintArc(t_qd *qd, const t_qd_rect *r, double start, double arc)
{
    if (!usable(qd) || !r)
        return;
    const Box b = box_of(r);
    arc_path(qd, r, 0, start, arc);
    // The line to the centre turns the arc into a wedge; filling the bare arc would cover only the
    // part between the curve and its chord.
    jgraphics_line_to(qd->g, b.left + b.w / 2, b.top + b.h / 2);
    jgraphics_close_path(qd->g);
    jgraphics_fill(qd->g);
}

// Strokes the curve alone, without the lines to the centre that qd_PaintArc adds.
void qd_FrameArc(t_qd *qd, const t_qd_rect *r, double start, double arc)
{
    if (!usable(qd) || !r)
        return;
    arc_path(qd, r, qd->pen_width / 2, start, arc);
    jgraphics_set_line_width(qd->g, qd->pen_width);
    jgraphics_stroke(qd->g);
}

void qd_PaintRoundRect(t_qd *qd, const t_qd_rect *r, double ovalwidth, double ovalheight)
{
    if (!usable(qd) || !r)
        return;
    round_rect_path(qd, r, ovalwidth, ovalheight);
    // The preserving fill keeps the path for the stroke that follows; a plain fill would use it
    // up.
    jgraphics_fill_preserve(qd->g);
    jgraphics_stroke(qd->g);
}

void qd_FrameRoundRect(t_qd *qd, const t_qd_rect *r, double ovalwidth, double ovalheight)
{
    if (!usable(qd) || !r)
        return;
    round_rect_path(qd, r, ovalwidth, ovalheight);
    jgraphics_set_line_width(qd->g, qd->pen_width);
    jgraphics_stroke(qd->g);
}

void qd_OpenPoly(t_qd *qd)
{
    open_shape(qd, QD_SHAPE_POLY);
}

void qd_OpenRgn(t_qd *qd)
{
    open_shape(qd, QD_SHAPE_REGION);
}

t_jpath *qd_ClosePoly(t_qd *qd)
{
    return close_shape(qd, QD_SHAPE_POLY);
}

t_jpath *qd_CloseRgn(t_qd *qd)
{
    return close_shape(qd, QD_SHAPE_REGION);
}

void qd_PaintPoly(t_qd *qd, t_jpath *path)
{
    if (!usable(qd))
        return;
    with_path(qd, path);
    jgraphics_fill(qd->g);
}

// Regions and polygons are both plain paths once closed, so the same fill serves both.
void qd_PaintRgn(t_qd *qd, t_jpath *path)
{
    qd_PaintPoly(qd, path);
}

void qd_FramePoly(t_qd *qd, t_jpath *path)
{
    if (!usable(qd))
        return;
    with_path(qd, path);
    jgraphics_set_line_width(qd->g, qd->pen_width);
    jgraphics_stroke(qd->g);
}

void qd_FrameRgn(t_qd *qd, t_jpath *path)
{
    if (!usable(qd))
        return;
    with_path(qd, path);
    jgraphics_stroke(qd->g);
}

// The qd is not used, so a path can be freed after the qd that recorded it is gone.
void qd_KillPoly(t_qd *, t_jpath *path)
{
    jgraphics_path_destroy(path);
}

void qd_DisposeRgn(t_qd *, t_jpath *path)
{
    jgraphics_path_destroy(path);
}

} // extern "C"
