// Geometry and colour records: conversions to JUCE's types, colour records
// and atoms, the geometric tests and the matrix operations.
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>

#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "kiv.h"

namespace {

// Added before rounding so that a channel computed as k/255 in floating
// point, a hair below k, still gives byte k.
constexpr double kRoundBias = 1.5e-8;

// A double as an int: NaN is 0, and values beyond the int range are
// clamped first, so no conversion is undefined.
int to_int_truncated(double d)
{
    // The cast at the end drops the fraction toward zero, so 2.7 gives 2 and -2.7 gives -2. Both
    // int limits are exact as doubles, so the comparisons below lose nothing.
    if (std::isnan(d))
        return 0;
    if (d <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (d >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(d);
}

// Rounds to the nearest byte, halves upward: 0.5 gives 127.5, then 128 after the added half and
// the floor. Out-of-range channels are clamped, so 1.2 becomes 255 instead of wrapping around in
// the narrow type.
juce::uint8 channel_byte(double v)
{
    // NaN passes both comparisons below; it becomes 0.
    if (std::isnan(v) || v < 0.0)
        return 0;
    if (v > 1.0)
        return 255;
    return juce::uint8(std::floor(v * 255.0 + kRoundBias + 0.5));
}

// The segment p1-p2 against q1-q2, in single precision; the crossing in
// (x, y) whether or not they cross.
bool segments_cross(float p1x, float p1y, float p2x, float p2y, float q1x, float q1y, float q2x,
                    float q2y, float &x, float &y)
{
    // JUCE's line test works on segments, not on endless lines, so a meeting point beyond either
    // end counts as no crossing.
    const juce::Line<float> a(p1x, p1y, p2x, p2y);
    const juce::Line<float> b(q1x, q1y, q2x, q2y);
    juce::Point<float> at;
    const bool crossed = a.intersects(b, at);
    x = at.x;
    y = at.y;
    return crossed;
}

// Whether the attribute object has a "style" attribute of its own.
bool attribute_has_style(object *attr)
{
    // An attribute that answers without error but with no atoms counts as having no style. The
    // atoms belong to this function once the call has set av, and are freed whatever the call
    // returned.
    long ac = 0;
    atom *av = nullptr;
    const bool has = object_attr_getvalueof(attr, gensym("style"), &ac, &av) == 0 && ac > 0;
    if (av)
        sysmem_freeptr(av);
    return has;
}

// Widens JUCE's floats back to the record's doubles. A matrix that has passed through here keeps
// single precision: 0.1 comes back as about 0.10000000149. The transform is complete before the
// write, so m may be the matrix it was computed from.
void store_matrix(t_jmatrix *m, const juce::AffineTransform &t)
{
    *m = matrix_from_juce_matrix(t);
}

} // namespace

juce::Colour juce_color_from_doubles(double red, double green, double blue, double alpha)
{
    return juce::Colour(channel_byte(red), channel_byte(green), channel_byte(blue),
                        channel_byte(alpha));
}

juce::Colour juce_color_from_jrgba(const _jrgba *c)
{
    return juce_color_from_doubles(c->red, c->green, c->blue, c->alpha);
}

_jrgba jrgba_from_juce_color(juce::Colour c)
{
    // Dividing by 255 makes bytes survive the round trip: 128 becomes about 0.50196, which
    // channel_byte turns into 128 again. The other direction is lossy, since 0.5 comes back as
    // 0.50196.
    return _jrgba{c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0,
                  c.getAlpha() / 255.0};
}

juce::AffineTransform juce_matrix_from_matrix(const t_jmatrix *m)
{
    // JUCE takes the entries row by row (xx, xy, x0, then yx, yy, y0), while t_jmatrix is filled
    // column by column. Swapping xy and yx here would turn rotations the other way.
    return juce::AffineTransform(float(m->xx), float(m->xy), float(m->x0), float(m->yx),
                                 float(m->yy), float(m->y0));
}

t_jmatrix matrix_from_juce_matrix(const juce::AffineTransform &t)
{
    // The record's order is xx, yx, xy, yy, x0, y0, so mat10 comes before mat01.
    return t_jmatrix{t.mat00, t.mat10, t.mat01, t.mat11, t.mat02, t.mat12};
}

void juce_rectangle_from_rect(const _jrect *r, juce::Rectangle<int> *out)
{
    if (!r || !out)
        return;
    // Position and size are truncated separately, so the right edge may shift by more than a
    // fraction: x 1.9 with width 2.9 ends at 4.8, but the result is x 1, width 2, ending at 3.
    out->setBounds(to_int_truncated(r->x), to_int_truncated(r->y), to_int_truncated(r->width),
                   to_int_truncated(r->height));
}

void rect_from_juce_rectangle(const juce::Rectangle<int> *r, _jrect *out)
{
    if (!r || !out)
        return;
    *out =
        _jrect{double(r->getX()), double(r->getY()), double(r->getWidth()), double(r->getHeight())};
}

juce::Colour object_attr_juce_color(void *x, const char *name)
{
    // Starts as transparent black, which is the answer if the lookup leaves the record untouched.
    _jrgba c{0, 0, 0, 0};
    object_attr_getcolor(static_cast<object *>(x), gensym(name), &c);
    return juce_color_from_jrgba(&c);
}

extern "C" {

// Rounds to nearest with halves going up, also below zero: 2.5 gives 3 and -2.5 gives -2. The bias
// pulls values just under a half up too, so 2.49999999 gives 3. Results are held to the 32-bit
// range even where long is wider.
long jgraphics_round(double d)
{
    if (std::isnan(d))
        return 0;
    const double r = std::floor(d + kRoundBias + 0.5);
    if (r <= double(INT32_MIN))
        return INT32_MIN;
    if (r >= double(INT32_MAX))
        return INT32_MAX;
    return long(r);
}

void jrgba_set(_jrgba *c, double red, double green, double blue, double alpha)
{
    if (c)
        *c = _jrgba{red, green, blue, alpha};
}

void jrgba_copy(_jrgba *dest, const _jrgba *src)
{
    if (dest && src)
        *dest = *src;
}

// Compares the doubles exactly, with no tolerance, so two colours that give the same bytes may
// still differ. A null on either side, or on both, gives 0, as does a NaN channel.
long jrgba_compare(const _jrgba *a, const _jrgba *b)
{
    if (!a || !b)
        return 0;
    return a->red == b->red && a->green == b->green && a->blue == b->blue && a->alpha == b->alpha
               ? 1
               : 0;
}

// The caller provides room for four atoms; alpha is written even when it is 1.
void jrgba_to_atoms(const _jrgba *c, atom *av)
{
    if (!c || !av)
        return;
    atom_setfloat(av, c->red);
    atom_setfloat(av + 1, c->green);
    atom_setfloat(av + 2, c->blue);
    atom_setfloat(av + 3, c->alpha);
}

// Three atoms are enough and mean an opaque colour. With fewer, the call returns -1 and leaves the
// record as it was, so a caller may fill in a default beforehand.
long atoms_to_jrgba(long ac, const atom *av, _jrgba *c)
{
    if (ac < 3 || !av || !c)
        return -1;
    c->red = atom_getfloat(av);
    c->green = atom_getfloat(av + 1);
    c->blue = atom_getfloat(av + 2);
    c->alpha = ac > 3 ? atom_getfloat(av + 3) : 1.0;
    return 0;
}

kiv_err object_attr_getjrgba(void *x, symbol *name, _jrgba *c)
{
    long ac = 0;
    atom *av = nullptr;
    const kiv_err err = object_attr_getvalueof(x, name, &ac, &av);
    if (err) {
        if (av)
            sysmem_freeptr(av);
        return err;
    }
    // Channels beyond the atoms received keep the value the caller put in the record; with two
    // atoms, blue and alpha stay as they were. Atoms after the fourth are ignored.
    double *channels[4] = {&c->red, &c->green, &c->blue, &c->alpha};
    for (long i = 0; i < ac && i < 4; i++)
        *channels[i] = atom_getfloat(av + i);
    if (av)
        sysmem_freeptr(av);
    return 0;
}

kiv_err object_attr_setjrgba(void *x, symbol *name, const _jrgba *c)
{
    const double values[4] = {c->red, c->green, c->blue, c->alpha};
    return object_attr_setdouble_array(static_cast<object *>(x), name, 4, values);
}

// Setter for a colour attribute. A value for an aliased attribute is passed on to the alias when
// that target has a style of its own; otherwise the four channels are written straight into the
// object at the attribute's offset.
kiv_err jgraphics_attr_setrgba(void *x, void *attr, long ac, atom *av)
{
    auto *a = static_cast<object *>(attr);
    symbol *alias = a ? object_attr_getsym(a, gensym("alias")) : nullptr;
    if (x && alias && alias->name[0]) {
        object *target = object_attr_get(static_cast<object *>(x), alias);
        // An attribute aliasing itself would hand the atoms back here.
        if (target && target != a && attribute_has_style(target))
            return object_attr_setvalueof(static_cast<object *>(x), alias, ac, av);
    }
    // Without an object or attribute there is nothing to write, and this is reported as success.
    if (!x || !a)
        return 0;
    // The method returns the byte offset in place of a pointer, hence the casts. Zero is taken to
    // mean that the attribute has no field in the object.
    const long offset = long(reinterpret_cast<intptr_t>(object_method(a, gensym("getoffset"))));
    if (offset == 0)
        return 0;
#ifndef NDEBUG
    // A setter that writes four doubles at the offset must be given an
    // attribute that holds four doubles there.
    symbol *sizesel = gensym("getsize");
    // An attribute without a getsize method counts as holding one value, which the assertion then
    // rejects.
    const long count = object_getmethod(a, sizesel)
                           ? long(reinterpret_cast<intptr_t>(object_method(a, sizesel)))
                           : 1;
    assert(count == 4);
    assert(attr_gettype(reinterpret_cast<_attr *>(a)) == gensym("float64"));
#endif
    // Missing colour channels become 0 and a missing alpha 1, so an empty list stores opaque
    // black. Values are stored as given, without clamping to 0..1.
    auto *dest = reinterpret_cast<double *>(static_cast<char *>(x) + offset);
    dest[0] = ac > 0 ? atom_getfloat(av) : 0.0;
    dest[1] = ac > 1 ? atom_getfloat(av + 1) : 0.0;
    dest[2] = ac > 2 ? atom_getfloat(av + 2) : 0.0;
    dest[3] = ac > 3 ? atom_getfloat(av + 3) : 1.0;
    return 0;
}

// Accepts the older form of colour, three integers from 0 to 255, and hands on four floats: 255 0
// 51 becomes 1.0 0.0 0.2 1.0. Missing integers count as 0, and larger or negative ones are
// clamped.
kiv_err jgraphics_attr_setrgb_alias(void *x, void *attr, long ac, atom *av)
{
    atom rgba[4];
    for (int i = 0; i < 3; i++) {
        const atom_long v = i < ac ? atom_getlong(av + i) : 0;
        atom_setfloat(&rgba[i], std::clamp(double(v) / 255.0, 0.0, 1.0));
    }
    atom_setfloat(&rgba[3], 1.0);
    auto *a = static_cast<object *>(attr);
    symbol *alias = a ? object_attr_getsym(a, gensym("stylealias")) : nullptr;
    // An empty stylealias, or the literal word attrname, counts as no alias; the colour then goes
    // through the ordinary setter, which still looks at the attribute's own alias.
    if (alias && alias != gensym("") && alias != gensym("attrname"))
        return object_attr_setvalueof(static_cast<object *>(x), alias, 4, rgba);
    return jgraphics_attr_setrgba(x, attr, 4, rgba);
}

long jgraphics_ptinrect(_jpoint p, _jrect r)
{
    // Left and top edges are inside, right and bottom are not: for x 0 and width 10, 0 is in and
    // 10 is out. Adjacent rectangles thus never both claim a point, and an empty one claims none.
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height ? 1 : 0;
}

long jgraphics_ptinroundedrect(_jpoint p, _jrect r, double ovalwidth, double ovalheight)
{
    if (!jgraphics_ptinrect(p, r))
        return 0;
    // The two bands between the corners need no path. In a 100 by 40 rectangle with ovals of 10, x
    // from 10 up to 90, or y from 10 up to 30, is decided here. Ovals larger than half a side skip
    // the band and leave the answer to the path.
    if (r.width >= 2 * ovalwidth && p.x >= r.x + ovalwidth && p.x < r.x + r.width - ovalwidth)
        return 1;
    if (r.height >= 2 * ovalheight && p.y >= r.y + ovalheight && p.y < r.y + r.height - ovalheight)
        return 1;
    juce::Path outline;
    outline.addRoundedRectangle(float(r.x), float(r.y), float(r.width), float(r.height),
                                float(ovalwidth), float(ovalheight), true, true, true, true);
    return outline.contains(float(p.x), float(p.y), 1.0f) ? 1 : 0;
}

// True is -1 here, not 1, so test the result against zero. Rectangles that merely touch do not
// intersect: x 0 with width 10 against x 10 fails the strict comparison.
long jgraphics_rectintersectsrect(const _jrect *a, const _jrect *b)
{
    if (!a || !b)
        return 0;
    return b->x < a->x + a->width && b->y < a->y + a->height && a->x < b->x + b->width &&
                   a->y < b->y + b->height && a->width > 0 && a->height > 0
               ? -1
               : 0;
}

// Shared edges are allowed, so a rectangle contains itself. True is -1, as in the intersection
// test.
long jgraphics_rectcontainsrect(const _jrect *outer, const _jrect *inner)
{
    if (!outer || !inner)
        return 0;
    return inner->x >= outer->x && inner->x + inner->width <= outer->x + outer->width &&
                   inner->y >= outer->y && inner->y + inner->height <= outer->y + outer->height
               ? -1
               : 0;
}

// Tests the segment against the top, left, right and bottom edges in turn and stops at the first
// hit. From (-5, 5) to (15, 5) across a 10 by 10 rectangle at the origin, it reports (0, 5) on the
// left edge, whichever end comes first. A segment wholly inside meets no edge and gives 0; the
// point then comes from the last edge tried.
long jgraphics_line_intersects_rect(double x1, double y1, double x2, double y2, _jrect r,
                                    double *ix, double *iy)
{
    const float ax = float(x1), ay = float(y1), bx = float(x2), by = float(y2);
    const float left = float(r.x), top = float(r.y);
    const float right = float(r.x + r.width), bottom = float(r.y + r.height);
    const float edges[4][4] = {{left, top, right, top},
                               {left, top, left, bottom},
                               {right, top, right, bottom},
                               {left, bottom, right, bottom}};
    float x = 0, y = 0;
    bool crossed = false;
    for (const auto &e : edges) {
        crossed = segments_cross(ax, ay, bx, by, e[0], e[1], e[2], e[3], x, y);
        if (crossed)
            break;
    }
    if (ix)
        *ix = x;
    if (iy)
        *iy = y;
    return crossed ? 1 : 0;
}

long jgraphics_points_on_same_side_of_line(_jpoint a, _jpoint b, _jpoint c, _jpoint d)
{
    // The cross product's sign tells the side. For a line from (0, 0) to (10, 0), point (1, 2)
    // gives 20 and (5, -1) gives -10; the negative product means opposite sides. A point on the
    // line gives 0 and so is on the same side as no other.
    auto side = [&](const _jpoint &p) {
        return (d.x - c.x) * (p.y - c.y) - (d.y - c.y) * (p.x - c.x);
    };
    return side(a) * side(b) > 0 ? 1 : 0;
}

void jgraphics_matrix_init(t_jmatrix *m, double xx, double yx, double xy, double yy, double x0,
                           double y0)
{
    *m = t_jmatrix{xx, yx, xy, yy, x0, y0};
}

void jgraphics_matrix_init_identity(t_jmatrix *m)
{
    *m = t_jmatrix{1, 0, 0, 1, 0, 0};
}

void jgraphics_matrix_init_translate(t_jmatrix *m, double tx, double ty)
{
    *m = t_jmatrix{1, 0, 0, 1, tx, ty};
}

void jgraphics_matrix_init_scale(t_jmatrix *m, double sx, double sy)
{
    *m = t_jmatrix{sx, 0, 0, sy, 0, 0};
}

void jgraphics_matrix_init_rotate(t_jmatrix *m, double radians)
{
    // A positive angle turns the x axis toward the y axis: a quarter turn takes (1, 0) to (0, 1),
    // which is clockwise where y grows downward.
    const double c = std::cos(radians), s = std::sin(radians);
    *m = t_jmatrix{c, s, -s, c, 0, 0};
}

// The translation is applied after what the matrix already does: scaling by 2 and then translating
// by 10 takes x 1 to 12, not 22.
void jgraphics_matrix_translate(t_jmatrix *m, double tx, double ty)
{
    store_matrix(m, juce_matrix_from_matrix(m).translated(float(tx), float(ty)));
}

void jgraphics_matrix_scale(t_jmatrix *m, double sx, double sy)
{
    // Scaling comes last as well, so it also scales the stored translation: x0 of 10 scaled by 2
    // becomes 20.
    store_matrix(m, juce_matrix_from_matrix(m).scaled(float(sx), float(sy)));
}

void jgraphics_matrix_rotate(t_jmatrix *m, double radians)
{
    store_matrix(m, juce_matrix_from_matrix(m).rotated(float(radians)));
}

void jgraphics_matrix_invert(t_jmatrix *m)
{
    // A matrix with no inverse is left unchanged, and the caller is not told.
    if (m->xx * m->yy - m->yx * m->xy == 0)
        return;
    store_matrix(m, juce_matrix_from_matrix(m).inverted());
}

// Points go through a first and then b. Both are converted before the result is stored, so result
// may be the same matrix as either of them.
void jgraphics_matrix_multiply(t_jmatrix *result, const t_jmatrix *a, const t_jmatrix *b)
{
    const juce::AffineTransform ta = juce_matrix_from_matrix(a);
    const juce::AffineTransform tb = juce_matrix_from_matrix(b);
    store_matrix(result, ta.followedBy(tb));
}

void jgraphics_matrix_transform_point(const t_jmatrix *m, double *x, double *y)
{
    float fx = float(*x), fy = float(*y);
    juce_matrix_from_matrix(m).transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

} // extern "C"
