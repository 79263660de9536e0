// Turning the current path and the source into pixels: filling, stroking,
// painting, clipping, the fast integer rectangles and lines, and drawing
// image surfaces into a context.
#include <algorithm>
#include <cmath>

#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/limits.h"

namespace gl = kiv::graphics::limits;
using kiv::graphics::context_graphics;
using kiv::graphics::user_to_output;

namespace {

// Join and cap follow the same scheme: 0 and 1 pick the first two styles and every other value
// gets the third, so a number the setters stored unchecked still yields a valid stroke. The
// thickness must already be scaled by the caller, because the line width in the state is in user
// units.
juce::PathStrokeType stroke_type(const t_jgraphics_state *st, double thickness)
{
    const auto join = st->line_join == 0   ? juce::PathStrokeType::mitered
                      : st->line_join == 1 ? juce::PathStrokeType::curved
                                           : juce::PathStrokeType::beveled;
    const auto cap = st->line_cap == 0   ? juce::PathStrokeType::butt
                     : st->line_cap == 1 ? juce::PathStrokeType::rounded
                                         : juce::PathStrokeType::square;
    return juce::PathStrokeType(float(thickness), join, cap);
}

// JUCE keeps the winding rule in the path itself, so the state's rule is copied over just before
// drawing. Only 0 means non-zero winding; any other value gives even-odd.
void set_winding(t_jgraphics *g)
{
    g->path.setUsingNonZeroWinding(g->state->fill_rule == 0);
}

// The dash lengths scaled by k, or empty when the stroke is to be solid:
// a pattern that would not advance (a length not above 0 once scaled) or
// that would cut the path into more dashes than the limit allows, since
// JUCE's dashing loops forever on the one and for minutes on the other.
std::vector<float> scaled_dashes(const t_jgraphics *g, double k)
{
    const std::vector<float> &d = g->state->dashes;
    std::vector<float> out;
    double pattern = 0;
    for (float len : d) {
        const double v = double(len) * k;
        // The negated comparison also rejects NaN. The float checks matter because a length can be
        // fine as a double and still overflow or vanish when narrowed: 1e-30 times 1e-20 is above
        // 0 as a double but 0 as a float.
        if (!(v > 0) || !std::isfinite(v) || !std::isfinite(float(v)) || float(v) <= 0)
            return {};
        out.push_back(float(v));
        pattern += v;
    }
    if (out.empty() || !(pattern > 0))
        return {};
    // Path and dashes are both measured in base space here. Dashes of 4 and 2 at k = 2 make a
    // pattern of 12, so a path 1200 long repeats it 100 times, and that quotient is held against
    // the limit.
    if (double(g->path.getLength()) / pattern > double(gl::kDashesPerStrokeMax))
        return {};
    return out;
}

// The corners (x, y) and (x + width, y + height) through M, as the integer
// rectangle from the first, each value rounded (halves up).
juce::Rectangle<int> rounded_rect(const juce::AffineTransform &M, double x, double y, double width,
                                  double height)
{
    float x1 = float(x), y1 = float(y), x2 = float(x + width), y2 = float(y + height);
    // Only two opposite corners go through M, so under a rotation the result is the box they span,
    // not the turned rectangle. The size is rounded from the unrounded difference: x = 0.4 and
    // width = 1.2 under the identity give x 0 and width 1, where rounding both edges would give a
    // width of 2.
    M.transformPoints(x1, y1, x2, y2);
    return {int(jgraphics_round(x1)), int(jgraphics_round(y1)),
            int(jgraphics_round(double(x2) - x1)), int(jgraphics_round(double(y2) - y1))};
}

} // namespace

extern "C" {

// The width is stored in user units and scaled only when a stroke is drawn, so the transform in
// force at that moment decides the thickness, not the one in force here.
void jgraphics_set_line_width(t_jgraphics *g, double width)
{
    if (g)
        g->state->line_width = width;
}

double jgraphics_get_line_width(t_jgraphics *g)
{
    return g ? g->state->line_width : 0;
}

void jgraphics_set_line_cap(t_jgraphics *g, long cap)
{
    if (g)
        g->state->line_cap = int32_t(cap);
}

long jgraphics_get_line_cap(t_jgraphics *g)
{
    return g ? g->state->line_cap : 0;
}

void jgraphics_set_line_join(t_jgraphics *g, long join)
{
    if (g)
        g->state->line_join = int32_t(join);
}

long jgraphics_get_line_join(t_jgraphics *g)
{
    return g ? g->state->line_join : 0;
}

void jgraphics_set_fill_rule(t_jgraphics *g, long rule)
{
    if (g)
        g->state->fill_rule = int32_t(rule);
}

long jgraphics_get_fill_rule(t_jgraphics *g)
{
    return g ? g->state->fill_rule : 0;
}

// Replaces the whole list. A null array or a count of 0 leaves it empty, which means a solid
// stroke.
void jgraphics_set_dash(t_jgraphics *g, double *dashes, long numdashes, double offset)
{
    if (!g)
        return;
    std::vector<float> &d = g->state->dashes;
    d.clear();
    for (long i = 0; dashes && i < numdashes; i++) {
        const float len = float(dashes[i]);
        // The test runs on the narrowed value, so a double too large for a float is dropped as
        // well. Dropped entries close up: 4, 0, 2 is kept as 4, 2.
        if (std::isfinite(len) && len > 0)
            d.push_back(len);
    }
    g->state->dash_offset = offset;
}

void jgraphics_fill_preserve_with_alpha(t_jgraphics *g, double alpha)
{
    juce::Graphics *gfx = context_graphics(g);
    if (!gfx)
        return;
    set_winding(g);
    // The path is already in base space, so only the base transform is applied; using
    // user_to_output here would apply the user transform twice. When the source draws nothing, the
    // fill is skipped.
    if (kiv::graphics::apply_source(*gfx, g->state, alpha))
        gfx->fillPath(g->path, g->state->base);
}

void jgraphics_fill_preserve(t_jgraphics *g)
{
    jgraphics_fill_preserve_with_alpha(g, 1);
}

void jgraphics_fill_with_alpha(t_jgraphics *g, double alpha)
{
    jgraphics_fill_preserve_with_alpha(g, alpha);
    // Runs even when the fill drew nothing, for instance on a detached context.
    jgraphics_new_path(g);
}

void jgraphics_fill(t_jgraphics *g)
{
    jgraphics_fill_with_alpha(g, 1);
}

// Dashed and solid strokes scale their width differently. The dashed outline is built in base
// space and base is applied when it is filled, whereas strokePath transforms the path first and
// then strokes it at the given thickness. With a user factor of 2 and a combined factor of 3, a
// width of 1 is passed as 2 for dashes and 3 for a solid line, and both come out 3 wide.
void jgraphics_stroke_preserve_with_alpha(t_jgraphics *g, double alpha)
{
    juce::Graphics *gfx = context_graphics(g);
    if (!gfx)
        return;
    const t_jgraphics_state *st = g->state;
    std::vector<float> dashes;
    if (!st->dashes.empty()) {
        const double k = jgraphics_scale_factor_from_transform(st->user);
        dashes = scaled_dashes(g, k);
        // An empty result means the dashes are unusable at this scale, and control falls through
        // to the solid stroke below.
        if (!dashes.empty()) {
            juce::Path outline;
            // The outline is a fresh path, so the state's fill rule has no effect on it. The last
            // argument asks JUCE for finer curve flattening, since base may still enlarge the
            // outline.
            stroke_type(st, st->line_width * k)
                .createDashedStroke(outline, g->path, dashes.data(), int(dashes.size()), {}, 4.0f);
            if (kiv::graphics::apply_source(*gfx, st, alpha))
                gfx->fillPath(outline, st->base);
            return;
        }
    }
    const double k = jgraphics_scale_factor_from_transform(user_to_output(st));
    set_winding(g);
    if (kiv::graphics::apply_source(*gfx, st, alpha))
        gfx->strokePath(g->path, stroke_type(st, st->line_width * k), st->base);
}

void jgraphics_stroke_preserve(t_jgraphics *g)
{
    jgraphics_stroke_preserve_with_alpha(g, 1);
}

void jgraphics_stroke_with_alpha(t_jgraphics *g, double alpha)
{
    jgraphics_stroke_preserve_with_alpha(g, alpha);
    jgraphics_new_path(g);
}

void jgraphics_stroke(t_jgraphics *g)
{
    jgraphics_stroke_with_alpha(g, 1);
}

void jgraphics_paint_with_alpha(t_jgraphics *g, double alpha)
{
    juce::Graphics *gfx = context_graphics(g);
    // fillAll covers the current clip region, so the path is neither used nor cleared.
    if (gfx && kiv::graphics::apply_source(*gfx, g->state, alpha))
        gfx->fillAll();
}

void jgraphics_paint(t_jgraphics *g)
{
    jgraphics_paint_with_alpha(g, 1);
}

void jgraphics_clip(t_jgraphics *g, double x, double y, double width, double height)
{
    juce::Graphics *gfx = context_graphics(g);
    if (!gfx)
        return;
    float x1 = float(x), y1 = float(y), x2 = float(x + width), y2 = float(y + height);
    user_to_output(g->state).transformPoints(x1, y1, x2, y2);
    using kiv::graphics::truncate_to_int;
    // Values are truncated here, unlike the rounding in rounded_rect: a left edge of 10.7 and a
    // width of 5.6 become 10 and 5. The new region is intersected with the current one, so a clip
    // can only shrink.
    gfx->reduceClipRegion(truncate_to_int(x1), truncate_to_int(y1),
                          truncate_to_int(double(x2) - x1), truncate_to_int(double(y2) - y1));
}

long jgraphics_get_clip_rect(t_jgraphics *g, _jrect *r)
{
    juce::Graphics *gfx = context_graphics(g);
    if (!gfx || !r)
        return -1;
    // The clip is mapped back to user space as a bounding box, so under a rotation it can be
    // larger than the real clip. On failure r is left untouched.
    const juce::Rectangle<float> user = gfx->getClipBounds().toFloat().transformedBy(
        user_to_output(g->state).inverted());
    *r = _jrect{user.getX(), user.getY(), user.getWidth(), user.getHeight()};
    return 0;
}

void jgraphics_rectangle_fill_fast(t_jgraphics *g, double x, double y, double width, double height)
{
    juce::Graphics *gfx = context_graphics(g);
    if (!gfx)
        return;
    // The fast calls use the state's plain colour and ignore the source pattern. The colour stays
    // set on the graphics object, and apply_source leaves it there when the state has no source.
    gfx->setColour(g->state->colour);
    gfx->fillRect(rounded_rect(user_to_output(g->state), x, y, width, height));
}

void jgraphics_rectangle_draw_fast(t_jgraphics *g, double x, double y, double width, double height,
                                   double border)
{
    juce::Graphics *gfx = context_graphics(g);
    if (!gfx)
        return;
    const juce::AffineTransform M = user_to_output(g->state);
    float bx = float(x + border), by = float(y + border), ox = float(x), oy = float(y);
    M.transformPoints(bx, by, ox, oy);
    gfx->setColour(g->state->colour);
    // The border is measured along output x only, then rounded: a border of 1 under a scale of 1.5
    // becomes 2.
    gfx->drawRect(rounded_rect(M, x, y, width, height), int(jgraphics_round(double(bx) - ox)));
}

void jgraphics_line_draw_fast(t_jgraphics *g, double x1, double y1, double x2, double y2,
                              double linewidth)
{
    juce::Graphics *gfx = context_graphics(g);
    if (!gfx)
        return;
    const juce::AffineTransform M = user_to_output(g->state);
    float ax = float(x1), ay = float(y1), bx = float(x2), by = float(y2);
    M.transformPoints(ax, ay, bx, by);
    // The thickness is how far the start point moves along output x when linewidth is added to it.
    // With x1 = 10, a width of 1.5 and a scale of 2, that is 23 - 20 = 3. Unlike the fast
    // rectangles, nothing is rounded.
    float wx = float(x1 + linewidth), wy = float(y1 + linewidth);
    M.transformPoint(wx, wy);
    gfx->setColour(g->state->colour);
    gfx->drawLine(ax, ay, bx, by, wx - ax);
}

void jgraphics_image_surface_draw(t_jgraphics *g, t_jsurface *s, _jrect srcRect, _jrect destRect)
{
    juce::Graphics *gfx = context_graphics(g);
    const juce::Image image = jgraphics_image_from_surface(s);
    if (!gfx || !image.isValid())
        return;
    const juce::Rectangle<int> dest = rounded_rect(user_to_output(g->state), destRect.x, destRect.y,
                                                   destRect.width, destRect.height);
    const int sw = int(jgraphics_round(srcRect.width)), sh = int(jgraphics_round(srcRect.height));
    // A source size below 0.5 rounds to 0 and draws nothing, and so does a mirroring transform,
    // which makes the destination size negative.
    if (sw <= 0 || sh <= 0 || dest.isEmpty())
        return; // JUCE would scale by a division by 0
    // JUCE draws images at the opacity of the current fill, so the alpha of the state's colour
    // fades the image. The final false below keeps the image's own colours instead of using it as
    // a mask.
    gfx->setColour(g->state->colour);
    gfx->drawImage(image, dest.getX(), dest.getY(), dest.getWidth(), dest.getHeight(),
                   int(jgraphics_round(srcRect.x)), int(jgraphics_round(srcRect.y)), sw, sh, false);
}

void jgraphics_image_surface_draw_fast(t_jgraphics *g, t_jsurface *s)
{
    juce::Graphics *gfx = context_graphics(g);
    const juce::Image image = jgraphics_image_from_surface(s);
    if (!gfx || !image.isValid())
        return;
    float x = 0, y = 0;
    // Only the user origin is transformed, so the image is moved but not scaled or rotated: an
    // origin landing at (10.5, 3.2) draws it at (11, 3).
    user_to_output(g->state).transformPoint(x, y);
    gfx->setColour(g->state->colour);
    gfx->drawImageAt(image, int(jgraphics_round(x)), int(jgraphics_round(y)), false);
}

} // extern "C"
