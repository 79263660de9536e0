// The "number" (integer) and "flonum" (float) boxes: they show their value;
// a number arriving sets it and sends it, a bang sends it, "set" sets it
// without sending. In a locked view a vertical drag changes it (one unit a
// pixel for "number", 0.01 for "flonum"; with Shift a tenth of that) and
// sends every change. "minimum" and "maximum", when given, bound it.
// Numbers that are not finite are ignored. In a locked view a double click,
// or a digit typed into the box that has the focus, starts typing a value
// in place: Return sends it, Escape or the focus leaving drops it. Text
// that is not a finite number sends nothing and stays to be mended.
#include "objects/uibox.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "box/box.h"
#include "data/dictionary.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "kernel/post.h"
#include "kernel/sysmem.h"
#include "window/jdesktop.h"

namespace {

struct t_number {
    _juibox b;
    double value;
    double minimum, maximum;
    char hasmin, hasmax;
    char isfloat;
    double dragfrom;  // the value when the drag began
    double dragstart; // the pointer's y then
    char editing;     // typing a value in place
    char edit[40];    // what has been typed, terminated
};

kivclass *s_number = nullptr;
kivclass *s_flonum = nullptr;

// The change a pixel of drag makes, and the share of it with Shift.
constexpr double kIntStep = 1, kFloatStep = 0.01, kFineShare = 0.1;
// Integers beyond this are not exact in a double: the box stays inside.
constexpr double kIntLimit = 9007199254740992.0; // 2^53

double bounded(t_number *x, double v)
{
    if (x->hasmin && v < x->minimum)
        v = x->minimum;
    if (x->hasmax && v > x->maximum)
        v = x->maximum;
    if (!x->isfloat)
        v = std::trunc(std::fmax(-kIntLimit, std::fmin(kIntLimit, v)));
    return v;
}

void send(t_number *x)
{
    if (x->isfloat)
        outlet_float(x->b.u_outlet, x->value);
    else
        outlet_int(x->b.u_outlet, atom_long(x->value));
}

// Sets the shown value (bounded); false for a number that is not finite.
bool set_value(t_number *x, double v)
{
    if (!std::isfinite(v))
        return false;
    x->value = bounded(x, v);
    jbox_redraw(&x->b.u_box);
    return true;
}

void number_int(t_number *x, atom_long v)
{
    if (set_value(x, double(v)))
        send(x);
}

void number_float(t_number *x, double v)
{
    if (set_value(x, v))
        send(x);
}

void number_bang(t_number *x)
{
    send(x);
}

void number_set(t_number *x, symbol *, long ac, atom *av)
{
    if (ac >= 1 && av && atom_gettype(av) != A_SYM)
        set_value(x, atom_getfloat(av));
}

// A list sets and sends its first number.
void number_list(t_number *x, symbol *, long ac, atom *av)
{
    if (ac >= 1 && av && atom_gettype(av) != A_SYM)
        number_float(x, atom_getfloat(av));
}

long number_mousedown(t_number *x, object *view, _jpoint pt, long)
{
    if (!kiv::objects::uibox_locked(view))
        return 0;
    x->dragfrom = x->value;
    x->dragstart = pt.y;
    return 1;
}

long number_mousedrag(t_number *x, object *view, _jpoint pt, long modifiers)
{
    if (!kiv::objects::uibox_locked(view))
        return 0;
    double step = x->isfloat ? kFloatStep : kIntStep;
    if ((modifiers & KIV_KEYMOD_SHIFT) && x->isfloat)
        step *= kFineShare;
    const double v = bounded(x, x->dragfrom + (x->dragstart - pt.y) * step);
    if (v != x->value) {
        x->value = v;
        jbox_redraw(&x->b.u_box);
        send(x);
    }
    return 1;
}

bool typable(long c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

void begin_edit(t_number *x, long first)
{
    x->editing = 1;
    x->edit[0] = first ? char(first) : 0;
    x->edit[1] = 0;
    jbox_redraw(&x->b.u_box);
}

void end_edit(t_number *x)
{
    if (!x->editing)
        return;
    x->editing = 0;
    x->edit[0] = 0;
    jbox_redraw(&x->b.u_box);
}

// Return: the typed text, when it is all one finite number, becomes the
// value and is sent; anything else is said and left in the box.
void commit_edit(t_number *x)
{
    char *end = nullptr;
    const double v = std::strtod(x->edit, &end);
    if (!x->edit[0] || !end || *end || !std::isfinite(v)) {
        object_error(&x->b.u_box.b_ob, "\"%s\" is not a number", x->edit);
        return;
    }
    end_edit(x);
    number_float(x, v);
}

long number_mousedoubleclick(t_number *x, object *view, _jpoint, long)
{
    if (!kiv::objects::uibox_locked(view))
        return 0;
    begin_edit(x, 0);
    return 1;
}

long number_key(t_number *x, object *view, long keycode, long modifiers, long textchar)
{
    if (!kiv::objects::uibox_locked(view) ||
        (modifiers & (KIV_KEYMOD_COMMAND | KIV_KEYMOD_CONTROL | KIV_KEYMOD_OPTION)))
        return 0;
    if (!x->editing) {
        if (!(textchar >= '0' && textchar <= '9') && textchar != '-' && textchar != '.')
            return 0;
        begin_edit(x, textchar);
        return 1;
    }
    kiv::objects::uibox_entry_type(x, keycode, textchar, typable, commit_edit, end_edit);
    // While typing every other key is the box's, so that it does not
    // reach the window's commands half-typed.
    return 1;
}

void number_focuslost(t_number *x, object *)
{
    end_edit(x);
}

// The value as the box shows it: an integer plainly, a float with up to
// six significant digits and always a point.
void format(t_number *x, char *text, size_t size)
{
    if (!x->isfloat) {
        std::snprintf(text, size, "%lld", static_cast<long long>(x->value));
        return;
    }
    std::snprintf(text, size, "%.6g", x->value);
    bool point = false;
    for (const char *c = text; *c; c++)
        point = point || *c == '.' || *c == 'e' || *c == 'n' || *c == 'i';
    if (!point)
        std::snprintf(text, size, "%.6g.", x->value);
}

void number_paint(t_number *x, object *view)
{
    _jrect r{};
    t_jgraphics *g = kiv::objects::uibox_graphics(&x->b, view, &r);
    if (!g)
        return;
    const _jrgba ink{0.1, 0.1, 0.1, 1};
    kiv::objects::uibox_paintground(g, r);
    // The triangle that marks a number box, then the value.
    const double h = r.height;
    jgraphics_set_source_jrgba(g, &ink);
    jgraphics_move_to(g, 2, h * 0.25);
    jgraphics_line_to(g, 2 + h * 0.3, h * 0.5);
    jgraphics_line_to(g, 2, h * 0.75);
    jgraphics_fill(g);
    char text[64];
    if (x->editing)
        std::snprintf(text, sizeof text, "%s_", x->edit);
    else
        format(x, text, sizeof text);
    _jbox *b = &x->b.u_box;
    jgraphics_select_font_face(g, b->b_fontname ? b->b_fontname->name : "", 0, 0);
    jgraphics_set_font_size(g, b->b_fontsize > 0 ? b->b_fontsize : 12);
    double tw = 0, th = 0;
    jgraphics_text_measure(g, text, &tw, &th);
    jgraphics_move_to(g, 4 + h * 0.3, (h + th) / 2 - th * 0.2);
    jgraphics_show_text(g, text);
}

// "minimum" and "maximum": one number, or nothing (no bound).
kiv_err get_bound(t_number *x, double t_number::*value, char t_number::*has, long *ac, atom **av)
{
    if (!(x->*has)) {
        *ac = 0;
        return 0;
    }
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    if (x->isfloat)
        atom_setfloat(*av, x->*value);
    else
        atom_setlong(*av, atom_long(x->*value));
    *ac = 1;
    return 0;
}

void set_bound(t_number *x, double t_number::*value, char t_number::*has, long ac, atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) == A_SYM || !std::isfinite(atom_getfloat(av))) {
        x->*has = 0;
        return;
    }
    x->*has = 1;
    x->*value = atom_getfloat(av);
    x->value = bounded(x, x->value);
    jbox_redraw(&x->b.u_box);
}

kiv_err get_min(t_number *x, object *, long *ac, atom **av)
{
    return get_bound(x, &t_number::minimum, &t_number::hasmin, ac, av);
}
kiv_err set_min(t_number *x, object *, long ac, atom *av)
{
    set_bound(x, &t_number::minimum, &t_number::hasmin, ac, av);
    return 0;
}
kiv_err get_max(t_number *x, object *, long *ac, atom **av)
{
    return get_bound(x, &t_number::maximum, &t_number::hasmax, ac, av);
}
kiv_err set_max(t_number *x, object *, long ac, atom *av)
{
    set_bound(x, &t_number::maximum, &t_number::hasmax, ac, av);
    return 0;
}

// The bounds are saved only when given, so that a box without them saves
// back as it was read.
void number_jsave(t_number *x, _dictionary *d)
{
    object *self = &x->b.u_box.b_ob;
    for (const char *name : {"minimum", "maximum"}) {
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(self, gensym(name), &ac, &av) == 0 && ac == 1)
            dictionary_appendatom(d, gensym(name), av);
        if (av)
            sysmem_freeptr(av);
    }
}

void *make(kivclass *c, bool isfloat, long argc, atom *argv)
{
    auto *x = reinterpret_cast<t_number *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->value = 0;
    x->minimum = x->maximum = 0;
    x->hasmin = x->hasmax = 0;
    x->isfloat = isfloat ? 1 : 0;
    x->dragfrom = x->dragstart = 0;
    x->editing = 0;
    x->edit[0] = 0;
    if (!kiv::objects::uibox_new(&x->b, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    // A click in a locked view gives the box the keys, for typing.
    x->b.u_box.b_canhilite = 1;
    return x;
}

void *number_new(symbol *, long argc, atom *argv)
{
    return make(s_number, false, argc, argv);
}

void *flonum_new(symbol *, long argc, atom *argv)
{
    return make(s_flonum, true, argc, argv);
}

void number_free(t_number *x)
{
    kiv::objects::uibox_free(&x->b);
}

kivclass *setup(const char *name, method fn)
{
    using kiv::as_method;
    kivclass *c = class_new(name, fn, as_method(number_free), sizeof(t_number), nullptr, A_GIMME,
                            0);
    if (!c)
        return nullptr;
    kiv::objects::uibox_setupclass(c);
    class_addmethod(c, as_method(number_bang), "bang", 0);
    class_addmethod(c, as_method(number_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(number_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(number_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(number_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(number_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(number_mousedrag), "mousedrag", A_CANT, 0);
    class_addmethod(c, as_method(number_mousedoubleclick), "mousedoubleclick", A_CANT, 0);
    class_addmethod(c, as_method(number_key), "key", A_CANT, 0);
    class_addmethod(c, as_method(number_focuslost), "focuslost", A_CANT, 0);
    class_addmethod(c, as_method(number_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(number_jsave), "uibox_saveextra", A_CANT, 0);
    class_addattr(c, attribute_new("minimum", gensym("atom"), 0, as_method(get_min),
                                   as_method(set_min)));
    class_addattr(c, attribute_new("maximum", gensym("atom"), 0, as_method(get_max),
                                   as_method(set_max)));
    kiv::objects::uibox_register(c);
    return c;
}

} // namespace

namespace kiv::objects {

void number_initclass()
{
    if (!s_number)
        s_number = setup("number", kiv::as_method(number_new));
    if (!s_flonum)
        s_flonum = setup("flonum", kiv::as_method(flonum_new));
}

} // namespace kiv::objects
