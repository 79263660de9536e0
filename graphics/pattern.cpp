// Sources: solid, image and gradient patterns, the context's source, the
// shared checkerboard, and fill descriptions turned into sources.
#include <algorithm>
#include <cmath>

#include "box/fill.h"
#include "box/filldescription.h"
#include "data/dictionary.h"
#include "kernel/symbol.h"
#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/sketchimage.h"

namespace {

// An opacity factor: NaN and values below 0 give 0, above 1 give 1.
float unit(double a)
{
    // NaN needs its own test because std::clamp hands it back unchanged: both of its comparisons
    // are false.
    return std::isnan(a) ? 0.f : float(std::clamp(a, 0.0, 1.0));
}

// The shared sources, made on first use and released only as the process
// ends: the holder is constructed after JUCE's leak counters for images,
// so it is destroyed before they count.
struct SharedSources {
    SharedSources()
    {
        t_jsurface *board = jgraphics_image_surface_create(JGRAPHICS_FORMAT_RGB24, 8, 8);
        for (long y = 0; y < 8; y++)
            for (long x = 0; x < 8; x++) {
                // The squares are single pixels: (0, 0) is black, (1, 0) and (0, 1) are white, (1,
                // 1) is black again.
                const double v = (x + y) % 2 == 0 ? 0.0 : 1.0;
                jgraphics_image_surface_set_pixel(board, x, y, {v, v, v, 1});
            }
        checkerboard = jgraphics_pattern_create_for_surface(board);
        jgraphics_surface_destroy(board); // the pattern holds it
    }
    // Gives up only the holder's own reference; a context that still has the checkerboard as its
    // source keeps it alive.
    ~SharedSources() { jgraphics_pattern_destroy(checkerboard); }
    // A copy would release the same single reference a second time in its destructor.
    SharedSources(const SharedSources &) = delete;
    SharedSources &operator=(const SharedSources &) = delete;

    t_jpattern *checkerboard = nullptr;
};

SharedSources &shared_sources()
{
    static SharedSources s;
    return s;
}

// The source goes: the graphics object's fill back to JUCE's default, and
// the state's reference released.
void drop_source(t_jgraphics *g)
{
    // Without a source the graphics object's fill is left as it is. Otherwise the release may
    // delete the pattern, so the pointer is cleared straight after to keep it from being released
    // twice.
    t_jgraphics_state *st = g->state;
    if (!st->source)
        return;
    if (juce::Graphics *gfx = kiv::graphics::context_graphics(g))
        gfx->setFillType(juce::FillType());
    jgraphics_pattern_destroy(st->source);
    st->source = nullptr;
}

// Gives null for a null pattern and for the other kinds, which turns the colour stop calls into
// no-ops on them.
t_jpattern_gradient *as_gradient(t_jpattern *p)
{
    return dynamic_cast<t_jpattern_gradient *>(p);
}

} // namespace

// ------------------------------------------------------------- pattern kinds

std::optional<juce::FillType> t_jpattern_solid::getFillType(const juce::AffineTransform &,
                                                            double a) const
{
    const juce::Colour c = juce_color_from_doubles(red, green, blue, alpha);
    juce::FillType fill(c);
    // setOpacity replaces the colour's alpha, so the colour's own alpha has to be multiplied in:
    // alpha 0.5 drawn at 0.5 gives about 0.25. Without the factor a half transparent colour would
    // come out at 0.5.
    if (a < 1)
        fill.setOpacity(unit(a) * c.getFloatAlpha());
    return fill;
}

t_jpattern_image::~t_jpattern_image()
{
    // The image was made from the surface, so it is let go first; then the reference taken when
    // the pattern was created is released.
    image = {};
    jgraphics_surface_destroy(surface);
}

std::optional<juce::FillType> t_jpattern_image::getFillType(const juce::AffineTransform &T,
                                                            double a) const
{
    if (!image.isValid())
        return std::nullopt;
    // The matrix leads from user space to the pattern, so its inverse places the image. A surface
    // set at x = 30 has a matrix translated by -30; inverted, that puts the image's left edge at
    // user x = 30. T then carries it to base space, and the offsets come last, in base units.
    juce::FillType fill(
        image, matrix.inverted().followedBy(T).translated(float(offset_x), float(offset_y)));
    if (a < 1)
        fill.setOpacity(unit(a));
    return fill;
}

void t_jpattern_gradient::addStop(double offset, juce::Colour colour)
{
    stops.push_back({offset, colour});
}

std::optional<juce::ColourGradient> t_jpattern_gradient::toolkitGradient() const
{
    // JUCE's gradient is built from two end colours, so callers handle zero and one stop
    // themselves before they dereference the result.
    if (stops.size() < 2)
        return std::nullopt;
    // Sorting a copy leaves the stops in the order they were added. The sort is stable so that two
    // stops at the same offset keep that order, which decides which colour lies on which side of a
    // hard edge.
    std::vector<Stop> sorted = stops;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Stop &a, const Stop &b) { return a.offset < b.offset; });
    // JUCE wants stops at 0 and 1; beyond the given ones the end colours
    // carry on, so a first stop at 0.3 paints its colour from 0 to 0.3.
    juce::ColourGradient grad(sorted.front().colour, p1, sorted.back().colour, p2, radial);
    // Stops at 0.3 and 0.7 end up as four: the end colours at 0 and 1 from the constructor, and
    // the given ones between them.
    for (const Stop &s : sorted)
        grad.addColour(std::isnan(s.offset) ? 0.0 : std::clamp(s.offset, 0.0, 1.0), s.colour);
    return grad;
}

_jrgba t_jpattern_gradient::getColorAtDistance(double position) const
{
    if (stops.empty())
        return {0, 0, 0, 0};
    if (stops.size() == 1)
        return jrgba_from_juce_color(stops.front().colour);
    // The two returns above leave at least two stops, so toolkitGradient has a value here. The
    // position runs from 0 to 1 along the gradient.
    return jrgba_from_juce_color(toolkitGradient()->getColourAtPosition(position));
}

std::optional<juce::FillType> t_jpattern_gradient::getFillType(const juce::AffineTransform &T,
                                                               double a) const
{
    // Without stops JUCE's gradient code reads past its table: nothing is
    // drawn at all.
    if (stops.empty())
        return std::nullopt;
    juce::FillType fill;
    // One stop is the same colour everywhere, so it becomes a plain fill and needs no transform.
    // From two stops on, the dereference below is sound.
    if (stops.size() == 1) {
        fill = juce::FillType(stops.front().colour);
    } else {
        fill = juce::FillType(*toolkitGradient());
        fill.transform = matrix.inverted().followedBy(T);
    }
    // For the single colour, setOpacity would overwrite the stop's alpha, so it is multiplied in,
    // as in the solid pattern. A gradient carries alpha in its stops, and the opacity works on top
    // of them.
    if (a < 1)
        fill.setOpacity(unit(a) * (stops.size() == 1 ? fill.colour.getFloatAlpha() : 1.f));
    return fill;
}

namespace kiv::graphics {

// True means the graphics object is ready to draw, which includes having no source: its present
// fill then stays. False means the source cannot paint, such as an invalid image or a gradient
// without stops, and the fill was not touched.
bool apply_source(juce::Graphics &gfx, const t_jgraphics_state *s, double alpha)
{
    if (!s->source)
        return true;
    // source_transform is the user transform from the moment the source was set, so later changes
    // of the user transform move the shapes but not the pattern.
    std::optional<juce::FillType> fill =
        s->source->getFillType(s->source_transform.followedBy(s->base), alpha);
    if (!fill)
        return false;
    gfx.setFillType(*fill);
    return true;
}

} // namespace kiv::graphics

// ------------------------------------------------------------------ C side

extern "C" {

// The caller receives the pattern's first reference and gives it back with
// jgraphics_pattern_destroy.
t_jpattern *jgraphics_pattern_create_rgba(double red, double green, double blue, double alpha)
{
    auto *p = new t_jpattern_solid;
    p->red = red;
    p->green = green;
    p->blue = blue;
    p->alpha = alpha;
    return p;
}

t_jpattern *jgraphics_pattern_create_for_surface(t_jsurface *surface)
{
    auto *p = new t_jpattern_image;
    // The pattern takes its own reference, so the caller may destroy the surface right after this
    // call.
    p->surface = jgraphics_surface_reference(surface);
    p->image = jgraphics_image_from_surface(surface);
    return p;
}

t_jpattern *jgraphics_pattern_create_linear(double x0, double y0, double x1, double y1)
{
    auto *p = new t_jpattern_gradient;
    p->p1 = {float(x0), float(y0)};
    p->p2 = {float(x1), float(y1)};
    p->extend = 3;
    return p;
}

t_jpattern *jgraphics_pattern_create_radial(double cx0, double cy0, double r0, double cx1,
                                            double cy1, double r1)
{
    // The cast holds because jgraphics_pattern_create_linear makes a t_jpattern_gradient.
    auto *p =
        static_cast<t_jpattern_gradient *>(jgraphics_pattern_create_linear(cx0, cy0, cx1, cy1));
    p->radial = true;
    p->r0 = float(r0);
    p->r1 = float(r1);
    return p;
}

void jgraphics_pattern_add_color_stop_rgba(t_jpattern *pattern, double offset, double red,
                                           double green, double blue, double alpha)
{
    if (t_jpattern_gradient *gp = as_gradient(pattern))
        gp->addStop(offset, juce_color_from_doubles(red, green, blue, alpha));
}

// Moves the halfway colour: it is read at 0.5 and added as a stop at proportion. With black at 0,
// white at 1 and proportion 0.25, mid grey sits at a quarter and the rest fades to white. The
// colour is read from the stops as they stand, so the end colours must be added first.
long jgraphics_pattern_add_color_for_proportion(t_jpattern *pattern, double proportion)
{
    if (t_jpattern_gradient *gp = as_gradient(pattern)) {
        const _jrgba mid = gp->getColorAtDistance(0.5);
        gp->addStop(proportion, juce_color_from_jrgba(&mid));
    }
    return 0;
}

t_jpattern *jgraphics_pattern_reference(t_jpattern *pattern)
{
    if (pattern)
        pattern->refcount.fetch_add(1);
    return pattern;
}

void jgraphics_pattern_destroy(t_jpattern *pattern)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // Decrementing and testing in one step keeps two releases from both seeing the last one.
    if (pattern && pattern->refcount.fetch_sub(1) == 1)
        delete pattern;
}

long jgraphics_pattern_get_type(t_jpattern *pattern)
{
    return pattern ? pattern->getType() : 0;
}

void jgraphics_pattern_set_extend(t_jpattern *pattern, long extend)
{
    if (pattern)
        pattern->extend = extend;
}

long jgraphics_pattern_get_extend(t_jpattern *pattern)
{
    return pattern ? pattern->extend : 0;
}

void jgraphics_pattern_set_matrix(t_jpattern *pattern, const t_jmatrix *matrix)
{
    if (pattern && matrix)
        pattern->matrix = juce_matrix_from_matrix(matrix);
}

void jgraphics_pattern_get_matrix(t_jpattern *pattern, t_jmatrix *matrix)
{
    if (pattern && matrix)
        *matrix = matrix_from_juce_matrix(pattern->matrix);
}

// The step is added after the matrix already there, on the pattern's side. As the matrix leads
// from user space to the pattern, a positive tx moves the picture to the left under an otherwise
// plain matrix.
void jgraphics_pattern_translate(t_jpattern *pattern, double tx, double ty)
{
    if (pattern)
        pattern->matrix = pattern->matrix.translated(float(tx), float(ty));
}

// The effect on screen is the reverse of the factor: scaling by 2 makes an image appear at half
// its size.
void jgraphics_pattern_scale(t_jpattern *pattern, double sx, double sy)
{
    if (pattern)
        pattern->matrix = pattern->matrix.scaled(float(sx), float(sy));
}

void jgraphics_pattern_rotate(t_jpattern *pattern, double angle)
{
    if (pattern)
        pattern->matrix = pattern->matrix.rotated(float(angle));
}

void jgraphics_pattern_identity_matrix(t_jpattern *pattern)
{
    if (pattern)
        pattern->matrix = {};
}

// The surface is lent, not referenced: it still belongs to the pattern, and a caller that wants to
// keep it must take its own reference.
t_jsurface *jgraphics_pattern_get_surface(t_jpattern *pattern)
{
    auto *ip = dynamic_cast<t_jpattern_image *>(pattern);
    return ip ? ip->surface : nullptr;
}

void jgraphics_set_source(t_jgraphics *g, t_jpattern *source)
{
    // Setting the source that is already in place changes nothing, including the transform
    // remembered for it.
    if (!g || g->state->source == source)
        return;
    drop_source(g);
    // The context adds its own reference, so the caller keeps and must still release its own. A
    // null source just leaves the context without one.
    if (source) {
        g->state->source = jgraphics_pattern_reference(source);
        g->state->source_transform = g->state->user;
    }
}

void jgraphics_set_source_rgba(t_jgraphics *g, double red, double green, double blue, double alpha)
{
    if (!g)
        return;
    drop_source(g);
    t_jgraphics_state *st = g->state;
    double c[4] = {red, green, blue, alpha};
    // Each channel passes through the state's own scale and offset before anything is stored: red
    // 1 with scale 0.5 and offset 0.25 becomes 0.75. Results outside 0 to 1 are not held here.
    for (int i = 0; i < 4; i++)
        c[i] = c[i] * st->source_scale[i] + st->source_offset[i];
    // The new pattern's first reference goes straight to the state, so no further one is taken;
    // drop_source releases it later.
    st->source = jgraphics_pattern_create_rgba(c[0], c[1], c[2], c[3]);
    st->source_transform = st->user;
    st->colour = juce_color_from_doubles(c[0], c[1], c[2], c[3]);
}

void jgraphics_set_source_jrgba(t_jgraphics *g, const _jrgba *rgba)
{
    if (g && rgba)
        jgraphics_set_source_rgba(g, rgba->red, rgba->green, rgba->blue, rgba->alpha);
}

void jgraphics_set_source_rgb(t_jgraphics *g, double red, double green, double blue)
{
    jgraphics_set_source_rgba(g, red, green, blue, 1.0);
}

void jgraphics_set_source_surface(t_jgraphics *g, t_jsurface *surface, double x, double y)
{
    if (!g)
        return;
    t_jpattern *p = jgraphics_pattern_create_for_surface(surface);
    // The signs are reversed because the matrix maps user space to the pattern: user (x, y) has to
    // land on the surface's (0, 0).
    if (x != 0 || y != 0)
        jgraphics_pattern_translate(p, -x, -y);
    jgraphics_set_source(g, p);
    // jgraphics_set_source took its own reference, so the one from creation is given up here;
    // otherwise each call would leak a pattern.
    jgraphics_pattern_destroy(p);
}

void jgraphics_init(void)
{
    shared_sources();
    kiv::graphics::install_setting_hooks();
}

void jgraphics_set_source_shared(t_jgraphics *g, long index)
{
    // Index 0, the checkerboard, is the only shared source; with another index the current source
    // stays.
    if (!g || index != 0)
        return;
    jgraphics_set_source(g, shared_sources().checkerboard);
}

void jgraphics_gradient_with_points(const _jrgba *color1, const _jrgba *color2, const _jrect *box,
                                    t_jpattern **gradient, double x1, double y1, double x2,
                                    double y2, double proportion)
{
    if (!color1 || !color2 || !box || !gradient)
        return;
    // The points are fractions of the box's size, and the box's x and y are not added. In a box of
    // 200 by 100, (0, 0.5) to (1, 0.5) becomes (0, 50) to (200, 50), measured from the box's
    // corner.
    t_jpattern *p = jgraphics_pattern_create_linear(x1 * box->width, y1 * box->height,
                                                    x2 * box->width, y2 * box->height);
    jgraphics_pattern_add_color_stop_rgba(p, 0, color1->red, color1->green, color1->blue,
                                          color1->alpha);
    jgraphics_pattern_add_color_stop_rgba(p, 1, color2->red, color2->green, color2->blue,
                                          color2->alpha);
    // At 0.5 the halfway colour is already in its place, so no third stop is needed.
    if (proportion != 0.5)
        jgraphics_pattern_add_color_for_proportion(p, std::clamp(proportion, 0.0, 1.0));
    *gradient = p;
}

void jgraphics_gradient_setup(const _jrgba *color1, const _jrgba *color2, const _jrect *box,
                              t_jpattern **gradient, double proportion, double angle)
{
    // The angle is in degrees and the ends lie opposite each other on a circle of radius 0.5
    // around the box's centre. At 0 the gradient runs from (0, 0.5) to (1, 0.5), left to right; at
    // 90, a is -pi/2 and it runs from (0.5, 1) to (0.5, 0), bottom to top with y pointing down.
    const double a = -std::fmod(angle, 360.0) / 360.0 * 2 * M_PI;
    jgraphics_gradient_with_points(color1, color2, box, gradient, 0.5 + 0.5 * std::cos(a - M_PI),
                                   0.5 + 0.5 * std::sin(a - M_PI), 0.5 + 0.5 * std::cos(a),
                                   0.5 + 0.5 * std::sin(a), proportion);
}

} // extern "C"

namespace {

bool finite_colour(const _jrgba &c)
{
    return std::isfinite(c.red) && std::isfinite(c.green) && std::isfinite(c.blue) &&
           std::isfinite(c.alpha);
}

// Whether every number the gradient is built from is finite. A fill read
// from outside may hold anything; one that is not drawable as a gradient
// draws its plain colour instead.
bool finite_gradient(const _fillspec &d)
{
    // Only the placement that will be used is checked: the two points or the angle. A bad angle
    // does not matter to a fill placed by points.
    const bool ends = d.points ? std::isfinite(d.pt1_x) && std::isfinite(d.pt1_y) &&
                                     std::isfinite(d.pt2_x) && std::isfinite(d.pt2_y)
                               : std::isfinite(d.angle);
    return ends && std::isfinite(d.proportion) && std::isfinite(d.autogradient) &&
           finite_colour(d.color1) && finite_colour(d.color2);
}

} // namespace

extern "C" {

// Null means that a plain colour was set or an argument was null. Otherwise the gradient comes
// back with a reference of the caller's own, next to the context's, and must be released with
// jgraphics_pattern_destroy.
t_jpattern *jgraphics_setfill_fromfillspec(t_jgraphics *g, _fillspec *desc, _jrect *box)
{
    if (!g || !desc || !box)
        return nullptr;
    if (!desc->gradient || !finite_gradient(*desc)) {
        jgraphics_set_source_jrgba(g, &desc->color);
        return nullptr;
    }
    _jrgba second = desc->color2;
    // A non-zero autogradient takes the place of color2: the second colour is color1 times the
    // factor with its alpha kept, so red 0.8 at 0.5 ends at 0.4.
    if (desc->autogradient != 0) {
        const _jrgba &c = desc->color1;
        second = {c.red * desc->autogradient, c.green * desc->autogradient,
                  c.blue * desc->autogradient, c.alpha};
    }
    t_jpattern *grad = nullptr;
    if (desc->points)
        jgraphics_gradient_with_points(&desc->color1, &second, box, &grad, desc->pt1_x, desc->pt1_y,
                                       desc->pt2_x, desc->pt2_y, desc->proportion);
    else
        jgraphics_gradient_setup(&desc->color1, &second, box, &grad, desc->proportion, desc->angle);
    jgraphics_set_source(g, grad);
    return grad;
}

} // extern "C"

void jgraphics_filltype_from_fillspec(const _fillspec *desc, double x, double y, double width,
                                      double height, juce::FillType *out)
{
    if (!desc || !out)
        return;
    if (!desc->gradient) {
        *out = juce::FillType(juce_color_from_jrgba(&desc->color));
        return;
    }
    // Here x and y are added, so the points are placed in the caller's coordinates and not
    // relative to the box's corner: x = 10, width 200 and pt1_x = 0.5 give 110.
    juce::ColourGradient grad(juce_color_from_jrgba(&desc->color1), float(x + desc->pt1_x * width),
                              float(y + desc->pt1_y * height), juce_color_from_jrgba(&desc->color2),
                              float(x + desc->pt2_x * width), float(y + desc->pt2_y * height),
                              false);
    // The same shift of the halfway colour as for patterns. The NaN test is needed because clamp
    // would pass NaN on as a stop position.
    if (desc->proportion != 0.5 && !std::isnan(desc->proportion))
        grad.addColour(std::clamp(desc->proportion, 0.0, 1.0), grad.getColourAtPosition(0.5));
    *out = juce::FillType(grad);
}

void jgraphics_filltype_from_dictionary(_dictionary *d, double x, double y, double width,
                                        double height, juce::FillType *out)
{
    if (!d || !out)
        return;
    // Cleared first, so a field the dictionary does not fill in reads as 0 and not as garbage.
    _fillspec desc{};
    fillspec_fromdictionary(d, &desc);
    double w = width;
    double h = height;
    double v = 0;
    // A width or height in the dictionary overrides the caller's; a missing one keeps the
    // argument.
    if (dictionary_getfloat(d, gensym("width"), &v) == 0)
        w = v;
    if (dictionary_getfloat(d, gensym("height"), &v) == 0)
        h = v;
    jgraphics_filltype_from_fillspec(&desc, x, y, w, h, out);
}
