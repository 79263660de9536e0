// The "toggle" box: an on/off state shown as a cross. A click in a locked
// view or a bang flips it and sends 1 or 0; a number sets it (any non-zero
// number is 1) and sends it; "set" changes it without sending.
#include "objects/uibox.h"

#include <algorithm>
#include <cmath>

#include "box/box.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/outlet.h"

namespace {

// Keeps one on/off state, draws it and sends it out. Bang, float and a click all end in
// toggle_int, which stores through show and then sends; "set" calls show alone, so nothing leaves
// the outlet. Painting only reads the state. The shared uibox functions make, free and register
// the box around it.
struct t_toggle {
    _juibox b;
    atom_long state; // 0 or 1
};

kivclass *s_class = nullptr;

void show(t_toggle *x, atom_long on)
{
    x->state = on ? 1 : 0;
    jbox_redraw(&x->b.u_box);
}

void toggle_int(t_toggle *x, atom_long v)
{
    show(x, v != 0);
    // Sends the stored state, not v: an int of 5 goes out as 1.
    outlet_int(x->b.u_outlet, x->state);
}

void toggle_float(t_toggle *x, double v)
{
    // Not a number is no state.
    if (std::isnan(v))
        return;
    // Compared as a float, so 0.5 turns the toggle on instead of being cut to 0.
    toggle_int(x, v != 0.0);
}

void toggle_bang(t_toggle *x)
{
    toggle_int(x, !x->state);
}

void toggle_set(t_toggle *x, symbol *, long ac, atom *av)
{
    // An empty message or a leading symbol leaves the state as it was.
    if (ac < 1 || !av || atom_gettype(av) == A_SYM)
        return;
    const double v = atom_getfloat(av);
    if (!std::isnan(v))
        show(x, v != 0.0);
}

long toggle_mousedown(t_toggle *x, object *view, _jpoint, long)
{
    // A null view counts as unlocked, so it flips nothing either.
    if (!kiv::objects::uibox_locked(view))
        return 0;
    toggle_bang(x);
    return 1;
}

void toggle_paint(t_toggle *x, object *view)
{
    _jrect r{};
    t_jgraphics *g = kiv::objects::uibox_graphics(&x->b, view, &r);
    if (!g)
        return;
    const _jrgba cross{0.2, 0.2, 0.2, 1};
    kiv::objects::uibox_paintground(g, r);
    // Off is the bare ground, already painted.
    if (!x->state)
        return;
    // Inset by a fifth of the shorter side: in a 20 by 20 box the cross runs from 4 to 16.
    const double in = std::min(r.width, r.height) * 0.2;
    jgraphics_set_source_jrgba(g, &cross);
    jgraphics_set_line_width(g, 2);
    jgraphics_move_to(g, in, in);
    jgraphics_line_to(g, r.width - in, r.height - in);
    jgraphics_move_to(g, r.width - in, in);
    jgraphics_line_to(g, in, r.height - in);
    jgraphics_stroke(g);
}

void *toggle_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<t_toggle *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->state = 0;
    // Fails when the arguments hold no box dictionary; the object allocated above must then be
    // freed here.
    if (!kiv::objects::uibox_new(&x->b, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void toggle_free(t_toggle *x)
{
    kiv::objects::uibox_free(&x->b);
}

} // namespace

namespace kiv::objects {

using kiv::as_method;

void toggle_initclass()
{
    if (s_class)
        return;
    kivclass *c = class_new("toggle", as_method(toggle_new), as_method(toggle_free),
                            sizeof(t_toggle), nullptr, A_GIMME, 0);
    if (!c)
        return;
    uibox_setupclass(c);
    class_addmethod(c, as_method(toggle_bang), "bang", 0);
    class_addmethod(c, as_method(toggle_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(toggle_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(toggle_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(toggle_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(toggle_paint), "paint", A_CANT, 0);
    uibox_register(c);
    // Set last, so after a failed class_new a later call tries again.
    s_class = c;
}

} // namespace kiv::objects
