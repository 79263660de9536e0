// The "attrui" box: an attribute's name (its "attr" attribute) beside a
// value. A value arriving in its inlet shows; a drag up or down on it in a
// locked view changes a number by one a pixel (0.01 for a float, a tenth
// of that with Shift) and sends "name value" out of its outlet, as does a
// bang with the value shown. In a locked view any value, text or number,
// is typed in place: a double click edits the value shown, a character
// typed into the box that has the keys starts a new one; Return sends it
// (text that reads as one number or word is that atom, other text one
// symbol of it all), Escape or the focus leaving drops it.
#include "objects/uibox.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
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

// Bytes of a value typed in place, its terminator included.
constexpr size_t kEditBytes = 256;

struct t_attrui {
    _juibox b;
    symbol *attr;          // the attribute's name; "" before one is chosen
    atom value;            // the value shown (a 0 until one arrives)
    double dragfrom;       // the number when the drag began
    double dragstart;      // the pointer's y then
    char editing;          // typing a value in place
    char edit[kEditBytes]; // what has been typed, terminated
};

kivclass *s_class = nullptr;
constexpr double kIntStep = 1, kFloatStep = 0.01, kFineShare = 0.1;

bool is_number(const atom &a)
{
    return atom_gettype(&a) == A_LONG || atom_gettype(&a) == A_FLOAT;
}

bool has_attr(t_attrui *x)
{
    return x->attr && x->attr->name[0];
}

void send(t_attrui *x)
{
    if (!has_attr(x))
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
    if (x->editing)
        return 1;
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

std::string value_text(const atom &a);

void begin_edit(t_attrui *x, const std::string &text)
{
    x->editing = 1;
    std::snprintf(x->edit, sizeof x->edit, "%s", text.c_str());
    // A value longer than the entry holds is cut before a character it
    // would split.
    const size_t n = std::strlen(x->edit);
    size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(x->edit[lead - 1]) & 0xC0) == 0x80)
        lead--;
    if (lead > 0) {
        const auto c = static_cast<unsigned char>(x->edit[lead - 1]);
        const size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n - (lead - 1) < want)
            x->edit[lead - 1] = 0;
    }
    jbox_redraw(&x->b.u_box);
}

void end_edit(t_attrui *x)
{
    if (!x->editing)
        return;
    x->editing = 0;
    x->edit[0] = 0;
    jbox_redraw(&x->b.u_box);
}

// The typed text as the value: one number or word as that atom, anything
// else (several words, an empty entry) one symbol of the whole text.
atom typed_value(const char *text)
{
    atom read[2];
    short ac = 0;
    atom a;
    if (text_toatoms_n(text, &ac, read, 2) == 0 && ac == 1 &&
        (atom_gettype(read) == A_LONG || atom_gettype(read) == A_SYM ||
         (atom_gettype(read) == A_FLOAT && std::isfinite(atom_getfloat(read)))))
        return read[0];
    atom_setsym(&a, gensym(text));
    return a;
}

void commit_edit(t_attrui *x)
{
    const atom a = typed_value(x->edit);
    end_edit(x);
    x->value = a;
    jbox_redraw(&x->b.u_box);
    send(x);
}

bool printable(long c)
{
    return c >= 32 && c != 127;
}

long attrui_mousedoubleclick(t_attrui *x, object *view, _jpoint, long)
{
    if (!kiv::objects::uibox_locked(view) || !has_attr(x))
        return 0;
    begin_edit(x, value_text(x->value));
    return 1;
}

long attrui_key(t_attrui *x, object *view, long keycode, long modifiers, long textchar)
{
    if (!kiv::objects::uibox_locked(view) || !has_attr(x) ||
        (modifiers & (KIV_KEYMOD_COMMAND | KIV_KEYMOD_CONTROL | KIV_KEYMOD_OPTION)))
        return 0;
    if (!x->editing) {
        if (!printable(textchar))
            return 0;
        begin_edit(x, "");
    }
    kiv::objects::uibox_entry_type(x, keycode, textchar, printable, commit_edit, end_edit);
    // While typing every other key is the box's, so that it does not
    // reach the window's commands half-typed.
    return 1;
}

void attrui_focuslost(t_attrui *x, object *)
{
    end_edit(x);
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
    const std::string v = x->editing ? std::string(x->edit) + "_" : value_text(x->value);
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
    class_addmethod(c, as_method(attrui_mousedoubleclick), "mousedoubleclick", A_CANT, 0);
    class_addmethod(c, as_method(attrui_key), "key", A_CANT, 0);
    class_addmethod(c, as_method(attrui_focuslost), "focuslost", A_CANT, 0);
    class_addmethod(c, as_method(attrui_paint), "paint", A_CANT, 0);
    class_addattr(c, attr_offset_new("attr", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_attrui, attr)));
    class_attr_addattr_parse(c, "attr", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "attr", "label", gensym("symbol"), 0, "Attribute");
    uibox_register(c);
    s_class = c;
}

} // namespace kiv::objects
