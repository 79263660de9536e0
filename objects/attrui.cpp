// The "attrui" box: an attribute's name (its "attr" attribute) beside a
// value. A value arriving in its inlet shows; a drag up or down on it in a
// locked view changes a number by one a pixel (0.01 for a float, a tenth
// of that with Shift) and sends "name value" out of its outlet, as does a
// bang with the value shown. Text values are shown, not edited.
#include "objects/uibox.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

#include "box/box.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/outlet.h"
#include "window/jdesktop.h"

namespace {

struct t_attrui {
    _juibox b;
    symbol *attr;     // the attribute's name; "" before one is chosen
    atom value;       // the value shown (a 0 until one arrives)
    double dragfrom;  // the number when the drag began
    double dragstart; // the pointer's y then
};

kivclass *s_class = nullptr;
constexpr double kIntStep = 1, kFloatStep = 0.01, kFineShare = 0.1;

bool is_number(const atom &a)
{
    return atom_gettype(&a) == A_LONG || atom_gettype(&a) == A_FLOAT;
}

void send(t_attrui *x)
{
    if (!x->attr || !x->attr->name[0])
        return;
    atom v = x->value;
    outlet_anything(x->b.u_outlet, x->attr, 1, &v);
}

// A value from the inlet: shown, not sent (it is what the attribute is).
void show(t_attrui *x, const atom &a)
{
    if (atom_gettype(&a) == A_FLOAT && !std::isfinite(atom_getfloat(&a)))
        return;
    x->value = a;
    jbox_redraw(&x->b.u_box);
}

void attrui_int(t_attrui *x, atom_long v)
{
    atom a;
    atom_setlong(&a, v);
    show(x, a);
}

void attrui_float(t_attrui *x, double v)
{
    atom a;
    atom_setfloat(&a, v);
    show(x, a);
}

void attrui_list(t_attrui *x, symbol *, long ac, atom *av)
{
    if (ac >= 1 && av)
        show(x, av[0]);
}

// "name value" arriving (the attribute's own answer) shows the value too.
void attrui_anything(t_attrui *x, symbol *s, long ac, atom *av)
{
    if (s == x->attr && ac >= 1 && av)
        show(x, av[0]);
}

void attrui_bang(t_attrui *x)
{
    send(x);
}

long attrui_mousedown(t_attrui *x, object *view, _jpoint pt, long)
{
    if (!kiv::objects::uibox_locked(view) || !is_number(x->value))
        return 0;
    x->dragfrom = atom_getfloat(&x->value);
    x->dragstart = pt.y;
    return 1;
}

long attrui_mousedrag(t_attrui *x, object *view, _jpoint pt, long modifiers)
{
    if (!kiv::objects::uibox_locked(view) || !is_number(x->value))
        return 0;
    const bool isfloat = atom_gettype(&x->value) == A_FLOAT;
    double step = isfloat ? kFloatStep : kIntStep;
    if (isfloat && (modifiers & KIV_KEYMOD_SHIFT))
        step *= kFineShare;
    const double v = x->dragfrom + (x->dragstart - pt.y) * step;
    atom a;
    if (isfloat)
        atom_setfloat(&a, v);
    else
        atom_setlong(&a, atom_long(std::trunc(v)));
    if (atom_getfloat(&a) == atom_getfloat(&x->value))
        return 1;
    x->value = a;
    jbox_redraw(&x->b.u_box);
    send(x);
    return 1;
}

std::string value_text(const atom &a)
{
    char text[64];
    switch (atom_gettype(&a)) {
    case A_LONG:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(atom_getlong(&a)));
        return text;
    case A_FLOAT:
        std::snprintf(text, sizeof text, "%.6g", atom_getfloat(&a));
        return text;
    case A_SYM:
        return atom_getsym(&a)->name;
    default:
        return "";
    }
}

void attrui_paint(t_attrui *x, object *view)
{
    _jrect r{};
    t_jgraphics *g = kiv::objects::uibox_graphics(&x->b, view, &r);
    if (!g)
        return;
    const _jrgba ink{0.1, 0.1, 0.1, 1}, rule{0.6, 0.6, 0.6, 1};
    kiv::objects::uibox_paintground(g, r);
    _jbox *b = &x->b.u_box;
    jgraphics_select_font_face(g, b->b_fontname ? b->b_fontname->name : "", 0, 0);
    jgraphics_set_font_size(g, b->b_fontsize > 0 ? b->b_fontsize : 12);
    const double half = r.width / 2;
    jgraphics_set_source_jrgba(g, &rule);
    jgraphics_move_to(g, half, 0);
    jgraphics_line_to(g, half, r.height);
    jgraphics_stroke(g);
    jgraphics_set_source_jrgba(g, &ink);
    double tw = 0, th = 0;
    const char *name = x->attr ? x->attr->name : "";
    jgraphics_text_measure(g, name, &tw, &th);
    const double baseline = (r.height + th) / 2 - th * 0.2;
    jgraphics_move_to(g, 4, baseline);
    jgraphics_show_text(g, name);
    const std::string v = value_text(x->value);
    jgraphics_move_to(g, half + 4, baseline);
    jgraphics_show_text(g, v.c_str());
}

void *attrui_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<t_attrui *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->attr = gensym("");
    atom_setlong(&x->value, 0);
    x->dragfrom = x->dragstart = 0;
    if (!kiv::objects::uibox_new(&x->b, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void attrui_free(t_attrui *x)
{
    kiv::objects::uibox_free(&x->b);
}

} // namespace

namespace kiv::objects {

using kiv::as_method;

void attrui_initclass()
{
    if (s_class)
        return;
    kivclass *c = class_new("attrui", as_method(attrui_new), as_method(attrui_free),
                            sizeof(t_attrui), nullptr, A_GIMME, 0);
    if (!c)
        return;
    uibox_setupclass(c);
    class_addmethod(c, as_method(attrui_bang), "bang", 0);
    class_addmethod(c, as_method(attrui_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(attrui_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(attrui_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(attrui_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(attrui_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(attrui_mousedrag), "mousedrag", A_CANT, 0);
    class_addmethod(c, as_method(attrui_paint), "paint", A_CANT, 0);
    class_addattr(c, attr_offset_new("attr", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_attrui, attr)));
    class_attr_addattr_parse(c, "attr", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "attr", "label", gensym("symbol"), 0, "Attribute");
    uibox_register(c);
    s_class = c;
}

} // namespace kiv::objects
