// The "textbutton" box: a button showing "text" (or "texton" while a
// toggle is on). A push button (mode 0) sends a bang when released; a
// toggle (mode 1) flips "state" and sends it. Attached objects hear
// "mousedown" and "mouseup" either way.
#include "browser/boxes/minimalboxes_internal.h"

#include <algorithm>

#include "kiv.h"

namespace kiv::browser {

namespace {

// The box header b must stay first: textbutton_press casts a plain object pointer to this type.
struct TextButton {
    _juibox b;
    symbol *text;
    symbol *texton;
    symbol *annotation;
    atom_long mode;
    atom_long state;
    double border;
    _jrgba textcolor;
    _jrgba bordercolor;
    // Set by press and cleared by release. It darkens the button while held and lets release
    // ignore a mouse-up that had no mouse-down.
    char pressed;
};

kivclass *s_class = nullptr;

// Sends nothing from the outlet; the output waits for release.
void press(TextButton *x)
{
    x->pressed = 1;
    jbox_redraw(&x->b.u_box);
    object_notify(&x->b.u_box.b_ob, gensym("mousedown"), nullptr);
}

// Clears pressed first, then flips, sends and redraws, and notifies last. An object that hears
// "mouseup" therefore already finds the new state in place.
void release(TextButton *x)
{
    if (!x->pressed)
        return;
    x->pressed = 0;
    if (x->mode == 1) {
        // Any non-zero state counts as on and becomes 0.
        x->state = x->state ? 0 : 1;
        outlet_int(x->b.u_outlet, x->state);
    } else {
        outlet_bang(x->b.u_outlet);
    }
    jbox_redraw(&x->b.u_box);
    object_notify(&x->b.u_box.b_ob, gensym("mouseup"), nullptr);
}

long textbutton_mousedown(TextButton *x, object *view, _jpoint, long)
{
    if (!kiv::objects::uibox_locked(view))
        return 0;
    press(x);
    return 1;
}

// The point is not looked at, so letting go outside the rectangle still completes the click.
void textbutton_mouseup(TextButton *x, object *, _jpoint, long)
{
    release(x);
}

// Acts like a finished click, but without the pressed look and without the two mouse notices. In
// mode 1 a state of 0 becomes 1 and 1 is sent.
void textbutton_bang(TextButton *x)
{
    if (x->mode == 1) {
        x->state = x->state ? 0 : 1;
        jbox_redraw(&x->b.u_box);
        outlet_int(x->b.u_outlet, x->state);
    } else {
        outlet_bang(x->b.u_outlet);
    }
}

// Stores only 0 or 1, so an incoming 5 is kept and sent as 1. A push button passes the number on
// too, since mode is not tested.
void textbutton_int(TextButton *x, atom_long v)
{
    x->state = v ? 1 : 0;
    jbox_redraw(&x->b.u_box);
    outlet_int(x->b.u_outlet, x->state);
}

// As "int", but nothing leaves the outlet, so a patch can update the button without a feedback
// loop.
void textbutton_set(TextButton *x, atom_long v)
{
    x->state = v ? 1 : 0;
    jbox_redraw(&x->b.u_box);
}

void textbutton_paint(TextButton *x, object *view)
{
    _jrect r{};
    t_jgraphics *g = kiv::objects::uibox_graphics(&x->b, view, &r);
    if (!g)
        return;
    // The dark ground shows during a press in either mode, and for as long as a toggle is on. A
    // push button ignores its state here.
    if (x->pressed || (x->mode == 1 && x->state)) {
        const _jrgba on{0.55, 0.55, 0.55, 1};
        jgraphics_set_source_jrgba(g, &on);
        jgraphics_rectangle(g, 0, 0, r.width, r.height);
        jgraphics_fill(g);
    }
    if (x->border > 0) {
        jgraphics_set_source_jrgba(g, &x->bordercolor);
        jgraphics_set_line_width(g, x->border);
        // A stroke lies half on each side of its path, so the path is moved in by half the width.
        // A border of 2 on a 100 by 20 box draws the rectangle 1, 1, 98, 18 and stays inside the
        // box.
        jgraphics_rectangle(g, x->border / 2, x->border / 2, r.width - x->border,
                            r.height - x->border);
        jgraphics_stroke(g);
    }
    // A toggle that is on with an empty "texton" shows no text; it does not fall back to "text".
    symbol *shown = x->mode == 1 && x->state ? x->texton : x->text;
    if (!shown || !*shown->name)
        return;
    double w = 0, h = 0;
    jgraphics_text_measure(g, shown->name, &w, &h);
    jgraphics_set_source_jrgba(g, &x->textcolor);
    // Centres the text but keeps it at least 2 from the left: in a width of 100, a text 40 wide
    // starts at 30 and one 120 wide at 2. For a height of 20 and a text height of 12 the baseline
    // is (20 + 12) / 2 - 3 = 13.
    jgraphics_move_to(g, std::max(2.0, (r.width - w) / 2), (r.height + h) / 2 - 3);
    jgraphics_show_text(g, shown->name);
}

void *textbutton_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<TextButton *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    symbol *empty = gensym("");
    // The same values stand as default strings in textbutton_initclass; keep the two in step.
    x->text = gensym("Button");
    x->texton = gensym("Button On");
    x->annotation = empty;
    x->mode = 0;
    x->state = 0;
    x->border = 1;
    x->textcolor = {0, 0, 0, 1};
    x->bordercolor = {0.5, 0.5, 0.5, 1};
    x->pressed = 0;
    if (!kiv::objects::uibox_new(&x->b, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void textbutton_free(TextButton *x)
{
    kiv::objects::uibox_free(&x->b);
}

} // namespace

// A whole click in one call, with no test for a locked view: a toggle flips once and both notices
// go out. Objects of another class are ignored.
void textbutton_press(object *box)
{
    if (!box || !s_class || object_class(box) != s_class)
        return;
    press(reinterpret_cast<TextButton *>(box));
    release(reinterpret_cast<TextButton *>(box));
}

void textbutton_initclass()
{
    if (s_class)
        return;
    kivclass *c = class_new("textbutton", as_method(textbutton_new), as_method(textbutton_free),
                            sizeof(TextButton), nullptr, A_GIMME, 0);
    if (!c)
        return;
    kiv::objects::uibox_setupclass(c);
    class_addmethod(c, as_method(textbutton_bang), "bang", 0);
    class_addmethod(c, as_method(textbutton_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(textbutton_set), "set", A_LONG, 0);
    class_addmethod(c, as_method(textbutton_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(textbutton_mouseup), "mouseup", A_CANT, 0);
    class_addmethod(c, as_method(textbutton_paint), "paint", A_CANT, 0);
    add_sym_attr(c, "text", offsetof(TextButton, text), "Button");
    // The inner quotes keep the two words together as one symbol when the default is parsed.
    add_sym_attr(c, "texton", offsetof(TextButton, texton), "\"Button On\"");
    add_sym_attr(c, "annotation", offsetof(TextButton, annotation), nullptr);
    add_long_attr(c, "mode", offsetof(TextButton, mode), "0");
    add_long_attr(c, "state", offsetof(TextButton, state), "0");
    add_double_attr(c, "border", offsetof(TextButton, border), "1.");
    add_rgba_attr(c, "textcolor", offsetof(TextButton, textcolor), "0. 0. 0. 1.");
    add_rgba_attr(c, "bordercolor", offsetof(TextButton, bordercolor), "0.5 0.5 0.5 1.");
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 100. 20.");
    kiv::objects::uibox_register(c);
    // Set only when the class is complete; a failed class_new leaves it null and the next call
    // starts over.
    s_class = c;
}

} // namespace kiv::browser

extern "C" void textbutton_click(object *box)
{
    kiv::browser::textbutton_press(box);
}
