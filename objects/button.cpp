// The "button" box: any message, or a click in a locked view, flashes it
// and sends a bang out of its outlet.
#include "objects/uibox.h"

#include <algorithm>

#include "box/box.h"
#include "kernel/clock.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/outlet.h"

namespace {

// The bang, int, float, list and anything handlers, and a click in a locked view, all end in
// button_bang, which lights the box, starts the clock and sends the bang. When the clock fires,
// lit_off puts the light out. Painting only reads lit, so each end of a flash changes the flag and
// then asks for a redraw. The box owns its clock: button_new makes it once the box part is set up,
// and button_free releases it before that part goes.
struct t_button {
    _juibox b;
    kiv_clock *flash; // ends the flash
    char lit;
};

kivclass *s_class = nullptr;
// How long a bang keeps the button lit, in milliseconds.
constexpr int64_t kFlashMs = 150;

void lit_off(t_button *x)
{
    x->lit = 0;
    jbox_redraw(&x->b.u_box);
}

void button_bang(t_button *x)
{
    x->lit = 1;
    jbox_redraw(&x->b.u_box);
    if (x->flash)
        clock_delay(x->flash, kFlashMs);
    // Sent last, so whatever the bang sets off finds the box already lit and its clock started.
    outlet_bang(x->b.u_outlet);
}

void button_int(t_button *x, atom_long)
{
    button_bang(x);
}

void button_float(t_button *x, double)
{
    button_bang(x);
}

void button_anything(t_button *x, symbol *, long, atom *)
{
    button_bang(x);
}

long button_mousedown(t_button *x, object *view, _jpoint, long)
{
    if (!kiv::objects::uibox_locked(view))
        return 0;
    button_bang(x);
    return 1;
}

void button_paint(t_button *x, object *view)
{
    _jrect r{};
    t_jgraphics *g = kiv::objects::uibox_graphics(&x->b, view, &r);
    if (!g)
        return;
    const _jrgba ground{0.9, 0.9, 0.9, 1}, ring{0.3, 0.3, 0.3, 1}, light{1.0, 0.8, 0.1, 1};
    kiv::objects::uibox_paintground(g, r);
    // The margin follows the shorter side: a 40 by 20 box gets an inset of 3 and an ellipse of 34
    // by 14.
    const double inset = std::min(r.width, r.height) * 0.15;
    jgraphics_ellipse(g, inset, inset, r.width - 2 * inset, r.height - 2 * inset);
    jgraphics_set_source_jrgba(g, x->lit ? &light : &ground);
    // Keeps the path, so that the stroke below draws the ring on the same ellipse.
    jgraphics_fill_preserve(g);
    jgraphics_set_source_jrgba(g, &ring);
    jgraphics_set_line_width(g, 1.5);
    jgraphics_stroke(g);
}

void *button_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<t_button *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->lit = 0;
    // Null before the first step that can fail, so that button_free never tests an unset pointer.
    x->flash = nullptr;
    if (!kiv::objects::uibox_new(&x->b, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->flash = clock_new(x, kiv::as_method(lit_off));
    return x;
}

void button_free(t_button *x)
{
    if (x->flash) {
        object_free(x->flash);
        x->flash = nullptr;
    }
    kiv::objects::uibox_free(&x->b);
}

} // namespace

namespace kiv::objects {

using kiv::as_method;

void button_initclass()
{
    if (s_class)
        return;
    kivclass *c = class_new("button", as_method(button_new), as_method(button_free),
                            sizeof(t_button), nullptr, A_GIMME, 0);
    if (!c)
        return;
    uibox_setupclass(c);
    class_addmethod(c, as_method(button_bang), "bang", 0);
    class_addmethod(c, as_method(button_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(button_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(button_anything), "list", A_GIMME, 0);
    class_addmethod(c, as_method(button_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(button_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(button_paint), "paint", A_CANT, 0);
    uibox_register(c);
    // Set last: a failed class_new leaves it null, and a later call tries again.
    s_class = c;
}

} // namespace kiv::objects
