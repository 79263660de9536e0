// Box layers: the "boxlayer" class, the box functions that draw through
// layers, and the patcher view's messages that find a box's layers on its
// component.
#include "view/boxlayer.h"

#include "view/boxcomponent.h"
#include "view/patcherview_internal.h"

#include "graphics/jgraphics_draw.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher_accessors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace {

using kiv::as_method;
using kiv::view::BoxComponent;

// Null until registration has succeeded; boxlayer_initclass also uses it to see that its work is
// done.
kivclass *s_class = nullptr;

// The zoom at and below which a layer keeps the view's resolution; above
// it the image keeps this resolution and is scaled when painted.
constexpr double kMaxLayerScale = 4.0;

symbol *S(const char *s)
{
    return gensym(s);
}

void *layer_new(symbol *name)
{
    auto *x = reinterpret_cast<t_boxlayer *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->name = name;
    x->width = x->height = 0;
    x->zoom = x->scale = 1;
    x->surface = nullptr;
    x->context = nullptr;
    // Starts invalid, so the first jbox_start_layer goes on to make an image.
    x->invalid = 1;
    return x;
}

void layer_free(t_boxlayer *x)
{
    // The context draws on the surface, so it goes first.
    if (x->context)
        jgraphics_destroy(x->context);
    x->context = nullptr;
    if (x->surface)
        jgraphics_surface_destroy(x->surface);
    x->surface = nullptr;
}

void layer_invalidate(t_boxlayer *x)
{
    // Only marks the layer. The old image stays and can still be painted until jbox_start_layer
    // replaces it.
    x->invalid = 1;
}

t_boxlayer *layer_of(object *box, object *view, symbol *name)
{
    return reinterpret_cast<t_boxlayer *>(jbox_get_layer(box, view, name));
}

double device_scale(object *view)
{
    double d = 1;
    if (zgetfn(view, S("getdevicescalefactor")))
        object_method(view, S("getdevicescalefactor"), &d);
    // A view that leaves d alone gives 1; zero, negative and non-finite answers become 1 too, as
    // the result is used as a factor for sizes.
    return d > 0 && std::isfinite(d) ? d : 1;
}

// The resolution of a layer of w x h canvas units: the view's zoom up to
// kMaxLayerScale, lowered until the image keeps within the side and
// pixel-count bounds.
double layer_scale(double zoom, double w, double h, double device)
{
    // Zoom 6 becomes 4, while zoom 0.5 stays 0.5.
    double scale = std::min(zoom, kMaxLayerScale);
    const double pw = w * device, ph = h * device;
    // An empty size skips the bounds, which would divide by zero. The last bound takes a square
    // root because the pixel count grows with the square of the scale: half the scale gives a
    // quarter of the pixels.
    if (pw > 0 && ph > 0) {
        scale = std::min(scale, BOXLAYER_MAX_SIDE / pw);
        scale = std::min(scale, BOXLAYER_MAX_SIDE / ph);
        scale = std::min(scale, std::sqrt(double(BOXLAYER_MAX_PIXELS) / (pw * ph)));
    }
    return scale;
}

/* ------------------------------------------ the view's layer messages */

BoxComponent *box_component(_patcherview *x, object *box)
{
    kiv::view::PatcherComponent *pc = kiv::view::component_of(x);
    // Null when the view has no component or the box's component is of another class; the messages
    // below then answer null or -1.
    return pc && box ? dynamic_cast<BoxComponent *>(pc->boxComponentFromBox(box)) : nullptr;
}

object *pv_getboxlayer(_patcherview *x, object *box, symbol *name)
{
    BoxComponent *c = box_component(x, box);
    return c ? c->getLayer(name, true) : nullptr;
}

long pv_invalidateboxlayer(_patcherview *x, object *box, symbol *name)
{
    BoxComponent *c = box_component(x, box);
    return c ? c->invalidateLayer(name) : -1;
}

long pv_removeboxlayer(_patcherview *x, object *box, symbol *name)
{
    BoxComponent *c = box_component(x, box);
    return c ? c->removeLayer(name) : -1;
}

long pv_invalidateallboxlayers(_patcherview *x, object *box)
{
    BoxComponent *c = box_component(x, box);
    if (!c)
        return -1;
    c->invalidateAllLayers();
    return 0;
}

void pv_getdevicescalefactor(_patcherview *x, double *out)
{
    if (!out)
        return;
    *out = 1;
    kiv::view::PatcherComponent *pc = kiv::view::component_of(x);
    // A component that is not in a window has no peer, and the factor stays 1.
    if (juce::ComponentPeer *peer = pc ? pc->getPeer() : nullptr)
        *out = peer->getPlatformScaleFactor();
}

// Sends the message to the view, or to every view of the box's patcher;
// the last answer, 0 when there was none.
long each_view(object *box, object *view, const std::function<long(object *)> &send)
{
    // With a view given, its own answer comes back. Otherwise a later view's answer replaces an
    // earlier one, so a -1 from the first can be lost.
    if (view)
        return send(view);
    long answer = 0;
    object *patcher = jbox_get_patcher(box);
    for (object *v = patcher ? jpatcher_get_firstview(patcher) : nullptr; v;
         v = patcherview_get_nextview(v))
        answer = send(v);
    return answer;
}

long answer_of(void *r)
{
    return static_cast<long>(reinterpret_cast<intptr_t>(r));
}

} // namespace

namespace kiv::view {

void add_boxlayer_methods(kivclass *c)
{
    // These names must match the selectors used by the functions below. Those look a method up
    // before calling it, so a mismatch shows as a null, a -1 or a default scale and not as an
    // error.
    class_addmethod(c, as_method(pv_getboxlayer), "getboxlayer", A_CANT, 0);
    class_addmethod(c, as_method(pv_invalidateboxlayer), "invalidateboxlayer", A_CANT, 0);
    class_addmethod(c, as_method(pv_removeboxlayer), "removeboxlayer", A_CANT, 0);
    class_addmethod(c, as_method(pv_invalidateallboxlayers), "invalidateallboxlayers", A_CANT,
                    0);
    class_addmethod(c, as_method(pv_getdevicescalefactor), "getdevicescalefactor", A_CANT, 0);
}

} // namespace kiv::view

extern "C" {

long boxlayer_initclass(void)
{
    if (s_class)
        return 0;
    kivclass *c = class_new("boxlayer", as_method(layer_new), as_method(layer_free),
                            sizeof(t_boxlayer), nullptr, A_CANT, 0);
    if (!c)
        return -1;
    class_addmethod(c, as_method(layer_invalidate), "invalidate", A_CANT, 0);
    if (class_register(S("nobox"), c) != 0)
        return -1;
    // Set after registration has worked, so a failed call can be tried again.
    s_class = c;
    return 0;
}

object *jbox_get_layer(object *box, object *view, symbol *name)
{
    if (!box || !view || !name || !zgetfn(view, S("getboxlayer")))
        return nullptr;
    return static_cast<object *>(object_method(view, S("getboxlayer"), box, name));
}

t_jgraphics *jbox_start_layer(object *box, object *view, symbol *name, double width,
                              double height)
{
    if (!box || !view || !name)
        return nullptr;
    t_boxlayer *x = layer_of(box, view, name);
    if (!x)
        return nullptr;
    const double device = device_scale(view);
    // Zero means the box's own size in this view, and each side is filled in separately.
    if (width == 0 || height == 0) {
        _jrect r{};
        jbox_get_rect_for_view(box, view, &r);
        if (width == 0)
            width = r.width;
        if (height == 0)
            height = r.height;
    }
    x->zoom = patcherview_get_zoomfactor(view);
    x->scale = layer_scale(x->zoom, width, height, device);
    const double fw = width * x->scale * device, fh = height * x->scale * device;
    // The size in pixels, with fractions cut off. If the bounds leave the scale at the zoom, 100 x
    // 20 at zoom 1.5 and device factor 2 gives 300 x 60. A negative or non-finite size becomes 0,
    // and then no surface is made.
    const long pw = std::isfinite(fw) && fw > 0 ? static_cast<long>(fw) : 0;
    const long ph = std::isfinite(fh) && fh > 0 ? static_cast<long>(fh) : 0;
    // A valid layer of the right pixel size returns null: there is nothing to draw, and the kept
    // image can be painted. Null also stands for failure. A zoom that changes the pixel size makes
    // the layer invalid here.
    if (!x->invalid) {
        if (x->surface && jgraphics_image_surface_get_width(x->surface) == pw &&
            jgraphics_image_surface_get_height(x->surface) == ph)
            return nullptr;
        x->invalid = 1;
    }
    // A context is still here if an earlier start had no matching jbox_end_layer. It goes before
    // its surface.
    if (x->context)
        jgraphics_destroy(x->context);
    x->context = nullptr;
    if (x->surface)
        jgraphics_surface_destroy(x->surface);
    x->surface = nullptr;
    if (pw > 0 && ph > 0)
        x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, pw, ph);
    // Without a surface the layer stays invalid, so the next start tries again. Width and height
    // are kept in canvas units for jbox_paint_layer.
    if (x->surface) {
        x->width = width;
        x->height = height;
        x->invalid = 0;
        x->context = jgraphics_create_zoomed(x->surface, x->scale * device);
    }
    return x->context;
}

kiv_err jbox_end_layer(object *box, object *view, symbol *name)
{
    if (!box || !view || !name)
        return -1;
    t_boxlayer *x = layer_of(box, view, name);
    if (!x || !x->context)
        return -1;
    // Ends the drawing but keeps the surface for painting. A second call finds no context and
    // returns -1.
    jgraphics_destroy(x->context);
    x->context = nullptr;
    return 0;
}

kiv_err jbox_paint_layer(object *box, object *view, symbol *name, double x, double y)
{
    if (!box || !view || !name)
        return -1;
    t_boxlayer *l = layer_of(box, view, name);
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!l || !l->surface || !g)
        return -1;
    const double device = device_scale(view);
    // One image pixel matches one view pixel here, so the fast draw will do. The translation is
    // undone afterwards because the context belongs to the view and is used further.
    if (l->scale == l->zoom && device == 1) {
        jgraphics_translate(g, x, y);
        jgraphics_image_surface_draw_fast(g, l->surface);
        jgraphics_translate(g, -x, -y);
    } else {
        // The source is in image pixels, the target in canvas units. A 50 x 20 layer at zoom 6 and
        // device factor 1, held to scale 4, takes 200 x 80 pixels from the image and lets the
        // view's context scale them up.
        const _jrect src{0, 0, l->width * device * l->scale, l->height * device * l->scale};
        const _jrect dst{x, y, l->width, l->height};
        jgraphics_image_surface_draw(g, l->surface, src, dst);
    }
    return 0;
}

kiv_err jbox_invalidate_layer(object *box, object *view, symbol *name)
{
    if (!box)
        return -1;
    // A null view means every view of the box's patcher, and a null name means all layers of the
    // box. A view without the method counts as -1.
    return each_view(box, view, [&](object *v) -> long {
        if (name)
            return zgetfn(v, S("invalidateboxlayer"))
                       ? answer_of(object_method(v, S("invalidateboxlayer"), box, name))
                       : -1;
        return zgetfn(v, S("invalidateallboxlayers"))
                   ? answer_of(object_method(v, S("invalidateallboxlayers"), box))
                   : -1;
    });
}

kiv_err jbox_remove_layer(object *box, object *view, symbol *name)
{
    if (!box)
        return -1;
    return each_view(box, view, [&](object *v) -> long {
        return zgetfn(v, S("removeboxlayer"))
                   ? answer_of(object_method(v, S("removeboxlayer"), box, name))
                   : -1;
    });
}

} // extern "C"
