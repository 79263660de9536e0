// The "radiogroup" box: a column of "size" radio buttons (itemtype 0, the
// value is the chosen row) or check boxes (itemtype 1, the value holds one
// bit per row). A click in a locked view changes the value, sends it and
// notifies "modified" once; "set" changes it silently.
#include "browser/boxes/minimalboxes_internal.h"

#include <algorithm>
#include <cmath>

#include "kiv.h"

namespace kiv::browser {

namespace {

// The most rows one group shows; a larger "size" is taken as this.
constexpr atom_long kMaxItems = 64;

// The box header b must stay the first member: object pointers are cast straight to RadioGroup and
// back.
struct RadioGroup {
    _juibox b;
    atom_long itemtype;
    atom_long size;
    // Kept as given by "int" and "set", with no clamping to the rows: a radio group of 2 rows
    // holding 5 simply draws no button as chosen.
    atom_long value;
    _jrgba activecolor;
    // Number of labels in items, written by the "items" attribute. Above zero it also decides the
    // row count, in place of size.
    long nitems;
    atom items[kMaxItems];
};

kivclass *s_class = nullptr;

// Labels win over size: 3 labels with size 2 make 3 rows. Without labels, size 0 gives 1 and size
// 100 gives 64. The result is at least 1, so callers may divide by it, and at most 64, so a row
// number is a valid shift of a 64-bit value.
atom_long rows_of(const RadioGroup *x)
{
    const atom_long n = x->nitems > 0 ? x->nitems : x->size;
    return std::clamp<atom_long>(n, 1, kMaxItems);
}

// The value leaves the outlet before the notice goes out, so attached objects hear "modified"
// after the patch has received the number.
void send(RadioGroup *x)
{
    outlet_int(x->b.u_outlet, x->value);
    object_notify(&x->b.u_box.b_ob, gensym("modified"), nullptr);
}

void radiogroup_set(RadioGroup *x, atom_long v)
{
    x->value = v;
    jbox_redraw(&x->b.u_box);
}

// Sends and notifies even when v equals the present value; the test for an unchanged choice is
// made in choose.
void radiogroup_int(RadioGroup *x, atom_long v)
{
    radiogroup_set(x, v);
    send(x);
}

// Repeats the value from the outlet without a "modified" notice, since nothing changed.
void radiogroup_bang(RadioGroup *x)
{
    outlet_int(x->b.u_outlet, x->value);
}

// The row at y in a box of height h, then the value it makes.
void choose(RadioGroup *x, double y, double h)
{
    const atom_long rows = rows_of(x);
    // A box without height counts as rows one unit high, which avoids dividing by zero.
    const double rowh = h > 0 ? h / double(rows) : 1;
    // With h 40 and 2 rows a row is 20 high: y 25 gives floor(1.25) = 1. The clamp catches the
    // edges, where y 40 would give row 2 and a negative y a row below 0.
    const atom_long row = std::clamp<atom_long>(atom_long(std::floor(y / rowh)), 0, rows - 1);
    // Check boxes flip the bit of the clicked row: value 5 (rows 0 and 2) becomes 7 after a click
    // on row 1, or 1 after a click on row 2. A lone check box just switches between 0 and 1. A
    // radio group takes the row number itself.
    atom_long v = x->value;
    if (x->itemtype == 1)
        v = rows == 1 ? (v ? 0 : 1) : (v ^ (atom_long(1) << row));
    else
        v = row;
    // Clicking the radio button already chosen sends nothing and gives no notice.
    if (v == x->value && x->itemtype != 1)
        return;
    radiogroup_int(x, v);
}

// Answers 0 and leaves the value alone when the view is not locked, 1 once the click has been
// used.
long radiogroup_mousedown(RadioGroup *x, object *view, _jpoint pt, long)
{
    if (!kiv::objects::uibox_locked(view))
        return 0;
    // When the view has no rectangle for the box, the patching rectangle stands in; only its
    // height matters here.
    _jrect r{};
    if (jbox_get_rect_for_view(&x->b.u_box.b_ob, view, &r) != 0)
        r = x->b.u_box.b_patching_rect;
    choose(x, pt.y, r.height);
    return 1;
}

void radiogroup_paint(RadioGroup *x, object *view)
{
    _jrect r{};
    t_jgraphics *g = kiv::objects::uibox_graphics(&x->b, view, &r);
    if (!g)
        return;
    const atom_long rows = rows_of(x);
    const double rowh = r.height / double(rows);
    // The mark leaves 6 units of the row free, within 4 to 12: a row of 20 gives 12, a row of 14
    // gives 8, a row of 8 gives 4.
    const double side = std::min(12.0, std::max(4.0, rowh - 6));
    const _jrgba frame{0.5, 0.5, 0.5, 1};
    for (atom_long i = 0; i < rows; i++) {
        // Centres the mark in its row: with rows of 20 and a side of 12, row 0 starts at 4 and row
        // 1 at 24.
        const double top = i * rowh + (rowh - side) / 2, left = 3;
        const bool on = x->itemtype == 1 ? ((x->value >> i) & 1) != 0 : x->value == i;
        jgraphics_set_line_width(g, 1);
        jgraphics_set_source_jrgba(g, &frame);
        if (x->itemtype == 1)
            jgraphics_rectangle(g, left, top, side, side);
        else
            jgraphics_ellipse(g, left, top, side, side);
        jgraphics_stroke(g);
        if (on) {
            jgraphics_set_source_jrgba(g, &x->activecolor);
            if (x->itemtype == 1)
                jgraphics_rectangle(g, left + 3, top + 3, side - 6, side - 6);
            else
                jgraphics_ellipse(g, left + 3, top + 3, side - 6, side - 6);
            jgraphics_fill(g);
        }
        // Rows that come from size alone have no label. The colour is set again because a chosen
        // row has just switched it to activecolor.
        if (i < x->nitems) {
            const char *label = atom_getsym(x->items + i)->name;
            jgraphics_set_source_jrgba(g, &frame);
            jgraphics_move_to(g, left + side + 5, top + side - 2);
            jgraphics_show_text(g, label);
        }
    }
}

void *radiogroup_new(symbol *, long argc, atom *argv)
{
    auto *x = reinterpret_cast<RadioGroup *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // These values repeat the default strings given in radiogroup_initclass; change both together.
    x->itemtype = 0;
    x->size = 2;
    x->value = 0;
    x->activecolor = {0.2, 0.2, 0.2, 1};
    x->nitems = 0;
    if (!kiv::objects::uibox_new(&x->b, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    return x;
}

void radiogroup_free(RadioGroup *x)
{
    kiv::objects::uibox_free(&x->b);
}

} // namespace

// Works without a view, so there is no test for a locked one, and y is measured against the
// patching rectangle's height. An object of another class is ignored.
void radiogroup_click_at(object *box, double y)
{
    if (!box || !s_class || object_class(box) != s_class)
        return;
    auto *x = reinterpret_cast<RadioGroup *>(box);
    choose(x, y, x->b.u_box.b_patching_rect.height);
}

// s_class is set last, so if class_new fails a later call tries again.
void radiogroup_initclass()
{
    if (s_class)
        return;
    kivclass *c = class_new("radiogroup", as_method(radiogroup_new), as_method(radiogroup_free),
                            sizeof(RadioGroup), nullptr, A_GIMME, 0);
    if (!c)
        return;
    kiv::objects::uibox_setupclass(c);
    class_addmethod(c, as_method(radiogroup_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(radiogroup_set), "set", A_LONG, 0);
    class_addmethod(c, as_method(radiogroup_bang), "bang", 0);
    class_addmethod(c, as_method(radiogroup_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(radiogroup_paint), "paint", A_CANT, 0);
    add_long_attr(c, "itemtype", offsetof(RadioGroup, itemtype), "0");
    add_long_attr(c, "size", offsetof(RadioGroup, size), "2");
    add_long_attr(c, "value", offsetof(RadioGroup, value), "0");
    add_rgba_attr(c, "activecolor", offsetof(RadioGroup, activecolor), "0.2 0.2 0.2 1.");
    // Takes two offsets, the count first and then the array. The limit kMaxItems is the length of
    // items, so the two must change together. The shared helpers make no arrays of atoms, hence
    // the separate "save" below.
    class_addattr(c, attr_offset_array_new("items", gensym("atom"), kMaxItems, 0, nullptr, nullptr,
                                           long(offsetof(RadioGroup, nitems)),
                                           long(offsetof(RadioGroup, items))));
    class_attr_addattr_parse(c, "items", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 100. 40.");
    kiv::objects::uibox_register(c);
    s_class = c;
}

} // namespace kiv::browser
