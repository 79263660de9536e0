// Drawing contexts: creation and destruction, the stack of saved states,
// groups, the user transform and the source colour scale and offset.
#include <algorithm>
#include <cmath>

#include "graphics/context_internal.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/limits.h"

namespace gl = kiv::graphics::limits;

namespace {

// Every state on an image surface draws through the one graphics object of
// the surface, made by the first state.
void ensure_graphics(t_jsurface *s)
{
    // A surface that already has a graphics object keeps it, whether lent by a caller or made by
    // an earlier state, so states on one surface share its clip and save stack.
    if (s && !s->graphics && s->image.isValid()) {
        s->graphics = new juce::Graphics(s->image);
        s->owns_graphics = true;
    }
}

// Takes its own reference to the surface and leaves the caller's alone; state_destroy gives it
// back.
t_jgraphics_state *state_new(t_jsurface *surface, const juce::AffineTransform &base)
{
    auto *st = new t_jgraphics_state;
    st->surface = jgraphics_surface_reference(surface);
    ensure_graphics(surface);
    st->base = base;
    st->font.font = kiv::graphics::default_font();
    st->source = new t_jpattern_solid;
    return st;
}

// The copy constructor duplicates the raw surface and source pointers, so each needs one more
// reference. Without them, destroying both states would release the same reference twice.
t_jgraphics_state *state_copy(const t_jgraphics_state *from)
{
    auto *st = new t_jgraphics_state(*from);
    jgraphics_surface_reference(st->surface);
    jgraphics_pattern_reference(st->source);
    return st;
}

void state_destroy(t_jgraphics_state *st)
{
    if (!st)
        return;
    jgraphics_pattern_destroy(st->source);
    jgraphics_surface_destroy(st->surface);
    delete st;
}

// The surface gains two references, one for the context's target and one for its first state. They
// part ways in a group, where the state moves to another surface and the target stays.
t_jgraphics *context_new(t_jsurface *target, const juce::AffineTransform &base)
{
    auto *g = new _jgraphics;
    g->target = jgraphics_surface_reference(target);
    g->state = state_new(target, base);
    return g;
}

void set_user(t_jgraphics *g, const juce::AffineTransform &user)
{
    g->state->user = user;
    g->state->inverse_user = user.inverted();
}

// The drawing area of a surface in its own space: an internal surface's
// as given at creation, an image's its size.
juce::Rectangle<float> drawing_area(const t_jsurface *s)
{
    if (s->image.isValid())
        return {float(s->image.getWidth()), float(s->image.getHeight())};
    return {float(s->area_width), float(s->area_height)};
}

// The output rectangle a group covers: the drawing area through the base
// transform, within the clip, no larger than an image may be.
juce::Rectangle<int> group_bounds(const t_jgraphics_state *st)
{
    // Without a graphics object there is no clip to ask for, and a one-pixel rectangle still lets
    // the group's image be made.
    juce::Graphics *gfx = st->surface->graphics;
    if (!gfx)
        return {0, 0, 1, 1};
    const juce::Rectangle<float> area = drawing_area(st->surface).transformedBy(st->base);
    const juce::Rectangle<int> clip = gfx->getClipBounds();
    juce::Rectangle<int> r(
        kiv::graphics::truncate_to_int(area.getX()), kiv::graphics::truncate_to_int(area.getY()),
        int(jgraphics_round(area.getWidth())), int(jgraphics_round(area.getHeight())));
    r = r.getIntersection(clip);
    // Nothing visible is covered, yet a push must still give a real image for the later pop, so
    // one pixel at the clip's corner stands in.
    if (r.isEmpty())
        return {clip.getX(), clip.getY(), 1, 1};
    r.setSize(std::min(r.getWidth(), gl::kImageMaxSide),
              std::min(r.getHeight(), gl::kImageMaxSide));
    // The product is taken in 64 bits so that it cannot overflow. Dividing rounds down, which
    // keeps the result within the limit: were it 100 pixels, 30 by 5 would become 30 by 3.
    if (int64_t(r.getWidth()) * r.getHeight() > gl::kImageMaxPixels)
        r.setHeight(int(gl::kImageMaxPixels / r.getWidth()));
    return r;
}

} // namespace

namespace kiv::graphics {

// Follows the current state, not the target, so inside a group this is the group's graphics
// object. Null once an internal context is detached.
juce::Graphics *context_graphics(t_jgraphics *g)
{
    return g && g->state && g->state->surface ? g->state->surface->graphics : nullptr;
}

// The user transform applies first. With a user translation of 10 and a base scale of 2, x = 1
// goes to 11 and then to 22.
juce::AffineTransform user_to_output(const t_jgraphics_state *s)
{
    return s->user.followedBy(s->base);
}

int truncate_to_int(double d)
{
    if (std::isnan(d))
        return 0;
    // Clamped before the cast, which is undefined for values an int cannot hold. Rounds towards
    // zero: -3.7 gives -3.
    return int(std::clamp(std::trunc(d), double(INT32_MIN), double(INT32_MAX)));
}

} // namespace kiv::graphics

// ----------------------------------------------------------------- C++ side

t_jgraphics *jgraphics_create_internal(juce::Graphics &gfx, const juce::AffineTransform &transform,
                                       double width, double height)
{
    auto *s = new _jsurface;
    s->graphics = &gfx;
    s->owns_graphics = false;
    s->area_width = width;
    s->area_height = height;
    t_jgraphics *g = context_new(s, transform);
    g->internal = true;
    jgraphics_surface_destroy(s); // the context and its state hold it
    return g;
}

void jgraphics_internal_detach(t_jgraphics *g)
{
    if (!g || !g->internal)
        return;
    // Unwinds before the pointer is cleared: jgraphics_restore reaches the lent graphics object
    // through the surface, and would skip its restoreState calls if the pointer were already null.
    while (!g->saved.empty())
        jgraphics_restore(g);
    g->target->graphics = nullptr;
}

double jgraphics_scale_factor_from_transform(const juce::AffineTransform &t)
{
    if (t.isIdentity())
        return 1.0;
    // Measures what becomes of a diagonal of length 1. Translation cancels in the subtraction; a
    // scale of 3 by 4 gives about 3.54, between the two.
    float x0 = 0, y0 = 0, x1 = 0.70710677f, y1 = 0.70710677f;
    t.transformPoints(x0, y0, x1, y1);
    return std::hypot(double(x1) - x0, double(y1) - y0);
}

// ------------------------------------------------------------------ C side

extern "C" {

t_jgraphics *jgraphics_create(t_jsurface *target)
{
    if (target)
        return context_new(target, {});
    // With no target the context draws on a one-pixel image of its own, kept alive by the
    // context's references once the creation reference is dropped.
    t_jsurface *own = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 1, 1);
    t_jgraphics *g = context_new(own, {});
    jgraphics_surface_destroy(own);
    return g;
}

t_jgraphics *jgraphics_create_zoomed(t_jsurface *target, double zoom)
{
    t_jgraphics *g = jgraphics_create(target);
    // The zoom goes into the base, so the user matrix still reads as identity and
    // jgraphics_identity_matrix does not undo it.
    g->state->base = juce::AffineTransform::scale(float(zoom));
    return g;
}

t_jgraphics *jgraphics_reference(t_jgraphics *g)
{
    if (g)
        g->refcount.fetch_add(1);
    return g;
}

void jgraphics_destroy(t_jgraphics *g)
{
    // fetch_sub gives the count before the decrement, so only the call that drops the last
    // reference goes on.
    if (!g || g->refcount.fetch_sub(1) != 1)
        return;
    // An on-screen context gives the caller's graphics object back as it
    // was lent; an image surface's saves go with their states.
    if (g->internal)
        jgraphics_internal_detach(g);
    state_destroy(g->state);
    for (auto it = g->saved.rbegin(); it != g->saved.rend(); ++it)
        state_destroy(*it);
    jgraphics_surface_destroy(g->target);
    delete g;
}

// The pointer is borrowed: no reference is added for the caller.
t_jsurface *jgraphics_get_target(t_jgraphics *g)
{
    return g ? g->target : nullptr;
}

t_jsurface *jgraphics_get_group_target(t_jgraphics *g)
{
    return g ? g->state->surface : nullptr;
}

void jgraphics_save(t_jgraphics *g)
{
    if (!g)
        return;
    // The copy goes on the stack and the current state stays in use. The graphics object's own
    // save must pair with it, as jgraphics_restore undoes both.
    g->saved.push_back(state_copy(g->state));
    if (juce::Graphics *gfx = g->state->surface->graphics)
        gfx->saveState();
}

void jgraphics_restore(t_jgraphics *g)
{
    if (!g || g->saved.empty())
        return;
    t_jgraphics_state *top = g->saved.back();
    g->saved.pop_back();
    state_destroy(g->state);
    g->state = top;
    // Asks the restored state's surface, not the one just left: after a group, that is where
    // jgraphics_save called saveState.
    if (juce::Graphics *gfx = top->surface->graphics)
        gfx->restoreState();
}

void jgraphics_push_group(t_jgraphics *g)
{
    if (!g)
        return;
    // Saved before the surface is switched, so that the pop finds the outer surface again.
    jgraphics_save(g);
    t_jgraphics_state *st = g->state;
    const juce::Rectangle<int> r = group_bounds(st);
    juce::Image image(juce::Image::ARGB, r.getWidth(), r.getHeight(), true,
                      juce::SoftwareImageType());
    t_jsurface *group = kiv::graphics::surface_from_image(image);
    ensure_graphics(group);
    if (juce::Graphics *was = st->surface->graphics)
        group->graphics->setFont(was->getCurrentFont());
    // The group's pixel (0, 0) is the output point at the top-left of the
    // covered rectangle.
    jgraphics_surface_set_device_offset(group, -r.getX(), -r.getY());
    // Drops only this state's reference; the copy just saved still holds the outer surface.
    jgraphics_surface_destroy(st->surface);
    st->surface = group; // the state holds the creation reference
}

t_jpattern *jgraphics_pop_group(t_jgraphics *g)
{
    if (!g)
        return nullptr;
    // Made before the restore, which destroys the state and its reference to the group's surface.
    // The caller owns the pattern.
    auto *p =
        static_cast<t_jpattern_image *>(jgraphics_pattern_create_for_surface(g->state->surface));
    jgraphics_restore(g);
    // Painted with the restored user transform as source transform, the
    // group lands where it was drawn: pattern space is the group's pixels.
    const t_jgraphics_state *st = g->state;
    p->matrix = kiv::graphics::user_to_output(st);
    // Turns the device offset back into the group's position: a group at x = 40 has offset -40 and
    // gives 40 here.
    p->offset_x = -p->surface->offset_x;
    p->offset_y = -p->surface->offset_y;
    return p;
}

void jgraphics_pop_group_to_source(t_jgraphics *g)
{
    t_jpattern *p = jgraphics_pop_group(g);
    if (!p)
        return;
    // Set after the pop, so the pattern becomes the source of the outer state.
    jgraphics_set_source(g, p);
    jgraphics_pattern_destroy(p);
}

t_jsurface *jgraphics_pop_group_surface(t_jgraphics *g)
{
    if (!g)
        return nullptr;
    // The extra reference keeps the group alive through the restore and passes to the caller, who
    // must release it.
    t_jsurface *s = jgraphics_surface_reference(g->state->surface);
    jgraphics_restore(g);
    return s;
}

void jgraphics_translate(t_jgraphics *g, double tx, double ty)
{
    if (!g)
        return;
    t_jgraphics_state *st = g->state;
    // The new step comes before the existing transform, so it is measured in current user units:
    // after a scale of 2, moving by 10 shifts the output by 20.
    st->user = juce::AffineTransform::translation(float(tx), float(ty)).followedBy(st->user);
    // The inverse undoes the steps in reverse order, so the opposite move is appended last. This
    // keeps both matrices in step without a full inversion.
    st->inverse_user = st->inverse_user.translated(float(-tx), float(-ty));
}

void jgraphics_scale(t_jgraphics *g, double sx, double sy)
{
    if (!g)
        return;
    t_jgraphics_state *st = g->state;
    st->user = juce::AffineTransform::scale(float(sx), float(sy)).followedBy(st->user);
    st->inverse_user = st->inverse_user.scaled(float(1.0 / sx), float(1.0 / sy));
}

void jgraphics_rotate(t_jgraphics *g, double angle)
{
    if (!g)
        return;
    t_jgraphics_state *st = g->state;
    st->user = juce::AffineTransform::rotation(float(angle)).followedBy(st->user);
    st->inverse_user = st->inverse_user.rotated(float(-angle));
}

void jgraphics_transform(t_jgraphics *g, const t_jmatrix *matrix)
{
    if (!g || !matrix)
        return;
    // Comes before the current transform, like the steps above, but the inverse is computed afresh
    // from the combined matrix.
    set_user(g, juce_matrix_from_matrix(matrix).followedBy(g->state->user));
}

void jgraphics_set_matrix(t_jgraphics *g, const t_jmatrix *matrix)
{
    if (!g || !matrix)
        return;
    // Replaces the user transform outright; the base, and any zoom in it, stays.
    set_user(g, juce_matrix_from_matrix(matrix));
}

void jgraphics_get_matrix(t_jgraphics *g, t_jmatrix *matrix)
{
    if (!g || !matrix)
        return;
    *matrix = matrix_from_juce_matrix(g->state->user);
}

void jgraphics_identity_matrix(t_jgraphics *g)
{
    if (!g)
        return;
    g->state->user = {};
    g->state->inverse_user = {};
}

void jgraphics_user_to_device(t_jgraphics *g, double *x, double *y)
{
    if (!g || !x || !y)
        return;
    float fx = float(*x), fy = float(*y);
    // Applies the user transform without the base: under a zoom of 2 and a translation of 10, x =
    // 1 gives 11, not 22. Values pass through float and lose double precision.
    g->state->user.transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

void jgraphics_device_to_user(t_jgraphics *g, double *x, double *y)
{
    if (!g || !x || !y)
        return;
    float fx = float(*x), fy = float(*y);
    g->state->inverse_user.transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

void jgraphics_scale_source_rgba(t_jgraphics *g, double redscale, double greenscale,
                                 double bluescale, double alphascale)
{
    if (!g)
        return;
    const double f[4] = {redscale, greenscale, bluescale, alphascale};
    // Factors accumulate within the state, so 0.5 twice gives 0.25, and jgraphics_restore brings
    // back the saved ones.
    for (int i = 0; i < 4; i++)
        g->state->source_scale[i] *= f[i];
}

void jgraphics_translate_source_rgba(t_jgraphics *g, double redoffset, double greenoffset,
                                     double blueoffset, double alphaoffset)
{
    if (!g)
        return;
    const double f[4] = {redoffset, greenoffset, blueoffset, alphaoffset};
    // Offsets add up apart from the scales: a later scale call leaves those already stored
    // unchanged.
    for (int i = 0; i < 4; i++)
        g->state->source_offset[i] += f[i];
}

} // extern "C"
