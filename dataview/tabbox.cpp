// Two small boxes of the inspector's patcher: "tab", a row of named
// segments of which one is active, and "quil.line", a separator line.
#include <cstring>
#include <string>
#include <vector>

#include "kiv.h"
#include "box/box.h"
#include "dataview/jinspector_internal.h"
#include "graphics/jgraphics_draw.h"
#include "graphics/jgraphics_text.h"
#include "kernel/attr.h"
#include "kernel/method_cast.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patcherview.h"

using namespace kiv_inspector;

namespace {

// Registers and runs two box classes whose class pointers, kept here, the constructors need before
// they can make an instance. A tab box holds its active tab twice, as an index and as a name, and
// the functions that change one set the other with it. Clicks, integers and symbols all go through
// tab_int, which selects through choose and then reports "activetab". Painting and hit testing
// share tab_width, so a press lands on the segment drawn under it. The line box only paints.
kivclass *s_tab = nullptr;
kivclass *s_line = nullptr;

// Names a tab box shows; more would not fit a box anyway.
constexpr long kMaxTabs = 64;

using DragCallback = void (*)(object *client, object *tabbox, symbol *tab, double left);

// The box part comes first because the same pointer is used as the box and as the TabBox. The
// attributes registered in tab_initclass reach the fields by their offsets, so a field's type must
// match the type registered for it.
struct TabBox {
    _jbox box;
    symbol *tabs[kMaxTabs];
    // Also the count field of the "tabs" attribute; only tabs[0] to tabs[ntabs - 1] hold names.
    long ntabs;
    long mode;
    long valign;            // stored only: the look of one kind of tab row
    long segmented;
    long colorselectedtext;
    // -1 when no tab is active, otherwise below ntabs.
    long activetab;
    symbol *activetabname;
    double tabcolor[4];
    double htabcolor[4];
    DragCallback callback;
    object *callbackclient;
    void *outlet;
};

_jrect rect_in(_jbox *b, object *view)
{
    // When the view has no rectangle for the box, its patching rectangle stands in, so callers get
    // a size either way.
    _jrect r{};
    if (jbox_get_rect_for_view(&b->b_ob, view, &r) != 0)
        r = b->b_patching_rect;
    return r;
}

// Makes the tab of that index active, notifying "activetab" when it
// changes; out of range does nothing.
void choose(TabBox *x, long index)
{
    if (index < 0 || index >= x->ntabs)
        return;
    x->activetabname = x->tabs[index];
    x->activetab = index;
    jbox_redraw(&x->box);
}

// The index is checked against the names present at that moment, so "tabs" has to be set before
// "activetab": with ntabs still 0, even index 0 is ignored. A rejected value still answers 0.
kiv_err tab_setactive(TabBox *x, object *, long ac, atom *av)
{
    if (ac < 1 || !av)
        return 0;
    const long v = long(atom_getlong(av));
    if (v < 0 || v >= x->ntabs)
        return 0;
    x->activetab = v;
    x->activetabname = x->tabs[v];
    return 0;
}

kiv_err tab_settabs(TabBox *x, object *, long ac, atom *av)
{
    // The old names go first, so a null or empty list leaves no tabs. Atoms that are not symbols
    // are skipped without leaving a gap: a 3 b gives two tabs, a and b.
    x->ntabs = 0;
    for (long i = 0; av && i < ac && x->ntabs < kMaxTabs; i++) {
        if (atom_gettype(av + i) == A_SYM)
            x->tabs[x->ntabs++] = atom_getsym(av + i);
    }
    // The active tab is kept by position, not by name. With index 3 active and two new names it
    // falls back to 0, with no names to -1; an index of -1 stays -1 even when names arrive.
    if (x->activetab >= x->ntabs)
        x->activetab = x->ntabs ? 0 : -1;
    x->activetabname = x->activetab >= 0 ? x->tabs[x->activetab] : S("");
    jbox_redraw(&x->box);
    return 0;
}

// Answers a newly allocated copy of the names. The count is written last, so an empty box or a
// failed allocation leaves 0 and null behind; only the failure answers -1.
kiv_err tab_gettabs(TabBox *x, object *, long *ac, atom **av)
{
    if (!ac || !av)
        return -1;
    *ac = 0;
    *av = nullptr;
    if (!x->ntabs)
        return 0;
    *av = static_cast<atom *>(sysmem_newptr(long(x->ntabs * sizeof(atom))));
    if (!*av)
        return -1;
    for (long i = 0; i < x->ntabs; i++)
        atom_setsym(*av + i, x->tabs[i]);
    *ac = x->ntabs;
    return 0;
}

// The notification goes out whatever choose did, so an index out of range also reports the tab
// that was already active.
void tab_int(TabBox *x, long n)
{
    choose(x, n);
    // Setting the same tab again still reports it, as a click would.
    object_notify(&x->box.b_ob, S("attr_modified"), object_attr_get(&x->box.b_ob, S("activetab")));
}

void tab_symbol(TabBox *x, symbol *s)
{
    // Symbols are compared by address. If a name occurs twice the first one is chosen, and a null
    // symbol matches nothing.
    for (long i = 0; s && i < x->ntabs; i++)
        if (x->tabs[i] == s) {
            tab_int(x, i);
            return;
        }
}

void tab_setdragcallback(TabBox *x, method fn, object *client)
{
    // The function is called through this type later, so it must have exactly the DragCallback
    // signature. A new pair replaces the earlier one.
    x->callback = kiv::fn_cast<DragCallback>(fn);
    x->callbackclient = client;
}

// Four tabs in a width of 200 get 50 each. Without tabs the whole width is answered, which avoids
// dividing by zero.
double tab_width(TabBox *x, double width)
{
    return x->ntabs ? width / double(x->ntabs) : width;
}

// White names on dark tabs and dark names on light ones: the colours come
// from the colour table, whose tabs may be either.
void set_name_colour(t_jgraphics *g, const double *fill)
{
    const _jrgba behind = {fill[0], fill[1], fill[2], 1};
    const _jrgba white = {1, 1, 1, 1}, ink = {0, 0, 0, 1};
    // On equal contrast white wins.
    const _jrgba &c =
        contrast_ratio(white, behind) >= contrast_ratio(ink, behind) ? white : ink;
    jgraphics_set_source_rgba(g, c.red, c.green, c.blue, 1);
}

void tab_paint(TabBox *x, object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    const _jrect r = rect_in(&x->box, view);
    const double w = tab_width(x, r.width);
    // The whole row is filled in the inactive colour first and the active segment painted over it.
    // Both fills are opaque: the fourth value of the colours is not used here.
    jgraphics_set_source_rgba(g, x->tabcolor[0], x->tabcolor[1], x->tabcolor[2], 1);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
    for (long i = 0; i < x->ntabs; i++) {
        if (i == x->activetab) {
            jgraphics_set_source_rgba(g, x->htabcolor[0], x->htabcolor[1], x->htabcolor[2], 1);
            jgraphics_rectangle(g, i * w, 0, w, r.height);
            jgraphics_fill(g);
        }
        set_name_colour(g, i == x->activetab ? x->htabcolor : x->tabcolor);
        // The name starts 6 units inside its segment, at 0.65 of the height: 15.6 in a box 24
        // high.
        jgraphics_move_to(g, i * w + 6, r.height * 0.65);
        jgraphics_show_text(g, x->tabs[i]->name);
    }
}

long tab_index_at(TabBox *x, object *view, double px)
{
    const _jrect r = rect_in(&x->box, view);
    const double w = tab_width(x, r.width);
    // Negative positions must be caught before the division, because the conversion to long rounds
    // towards zero and would turn -10 / 50 into tab 0.
    if (w <= 0 || px < 0)
        return -1;
    // With four tabs in 200, a press at 120 gives tab 2, while one at 200 gives 4 and so -1.
    // Without tabs every index fails the test.
    const long i = long(px / w);
    return i < x->ntabs ? i : -1;
}

// A press on no tab leaves the selection alone but still reaches the callback, with a null name
// and a left edge of 0. On the third of four tabs in 200 the left edge passed is 100.
void tab_mousedown(TabBox *x, object *view, _jpoint pt, long)
{
    const long i = tab_index_at(x, view, pt.x);
    const _jrect r = rect_in(&x->box, view);
    if (i >= 0)
        tab_int(x, i);
    // The client may free this box from its callback (a menu it shows may
    // rebuild the inspector): nothing is read after the call.
    if (x->callback && x->callbackclient)
        x->callback(x->callbackclient, &x->box.b_ob, i >= 0 ? x->tabs[i] : nullptr,
                    i >= 0 ? i * tab_width(x, r.width) : 0);
}

void *tab_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = box_dictionary(argc, argv);
    if (!d || !s_tab)
        return nullptr;
    auto *x = reinterpret_cast<TabBox *>(object_alloc(s_tab));
    if (!x)
        return nullptr;
    // These defaults are set before attr_dictionary_process, so that attributes in the dictionary
    // override them.
    x->activetab = -1;
    x->activetabname = S("");
    x->tabcolor[0] = x->tabcolor[1] = x->tabcolor[2] = 0.3;
    x->htabcolor[0] = x->htabcolor[1] = x->htabcolor[2] = 0.5;
    jbox_new(&x->box, 0, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    x->outlet = outlet_new(x, nullptr);
    attr_dictionary_process(&x->box.b_ob, d);
    // Comes last, once the box and its attributes are set up.
    jbox_ready(&x->box);
    return x;
}

void tab_free(TabBox *x)
{
    jbox_free(&x->box);
}

// ---- quil.line

struct LineBox {
    _jbox box;
    double linecolor[4];
};

void line_paint(LineBox *x, object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    const _jrect r = rect_in(&x->box, view);
    // Unlike the tab colours, the line colour is drawn with its own alpha, which is why line_new
    // sets the fourth value to 1.
    jgraphics_set_source_rgba(g, x->linecolor[0], x->linecolor[1], x->linecolor[2],
                              x->linecolor[3]);
    jgraphics_set_line_width(g, 1);
    // Half the height centres the stroke: in a box 2 high the line of width 1 covers 0.5 to 1.5.
    jgraphics_move_to(g, 0, r.height / 2);
    jgraphics_line_to(g, r.width, r.height / 2);
    jgraphics_stroke(g);
}

void *line_new(symbol *, long argc, atom *argv)
{
    _dictionary *d = box_dictionary(argc, argv);
    if (!d || !s_line)
        return nullptr;
    auto *x = reinterpret_cast<LineBox *>(object_alloc(s_line));
    if (!x)
        return nullptr;
    x->linecolor[0] = x->linecolor[1] = x->linecolor[2] = 0.5;
    x->linecolor[3] = 1;
    jbox_new(&x->box, 0, argc, argv);
    x->box.b_firstin = &x->box.b_ob;
    attr_dictionary_process(&x->box.b_ob, d);
    jbox_ready(&x->box);
    return x;
}

void line_free(LineBox *x)
{
    jbox_free(&x->box);
}

// The offset must be that of an array of four doubles in the instance struct, as the attribute
// reads and writes all four.
void add_colour(kivclass *c, const char *name, size_t offset)
{
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, nullptr, 0,
                                           long(offset)));
    class_attr_addattr_parse(c, name, "style", S("symbol"), 0, "rgba");
}

} // namespace

namespace kiv_inspector {

void tab_initclass()
{
    // A second call does nothing. The pointer is set only after registration, so if class_new
    // fails it stays null and a later call tries again.
    if (!s_tab) {
        kivclass *c = class_new("tab", kiv::as_method(tab_new), kiv::as_method(tab_free),
                                sizeof(TabBox), nullptr, A_GIMME, 0);
        if (c) {
            c->flags |= CLASS_FLAG_NEWDICTIONARY;
            jbox_initclass(c, 0);
            // A_CANT marks methods that take raw C arguments, such as the view pointer here, and
            // so cannot be sent as ordinary messages.
            class_addmethod(c, kiv::as_method(tab_paint), "paint", A_CANT, 0);
            class_addmethod(c, kiv::as_method(tab_mousedown), "mousedown", A_CANT, 0);
            class_addmethod(c, kiv::as_method(tab_setdragcallback), "setdragcallback", A_CANT, 0);
            class_addmethod(c, kiv::as_method(tab_int), "int", A_LONG, 0);
            class_addmethod(c, kiv::as_method(tab_symbol), "symbol", A_SYM, 0);
            // The array has its own getter and setter, because the setter also has to keep ntabs
            // and the active tab in step with the names.
            class_addattr(c, attr_offset_array_new("tabs", S("symbol"), kMaxTabs, 0,
                                                   kiv::as_method(tab_gettabs),
                                                   kiv::as_method(tab_settabs),
                                                   long(offsetof(TabBox, ntabs)),
                                                   long(offsetof(TabBox, tabs))));
            class_addattr(c, attr_offset_new("mode", S("long"), 0, nullptr, nullptr,
                                             long(offsetof(TabBox, mode))));
            for (auto [name, off] : {std::pair{"valign", offsetof(TabBox, valign)},
                                     std::pair{"segmented", offsetof(TabBox, segmented)},
                                     std::pair{"colorselectedtext",
                                               offsetof(TabBox, colorselectedtext)}})
                class_addattr(c, attr_offset_new(name, S("long"), 0, nullptr, nullptr, long(off)));
            class_addattr(c, attr_offset_new("activetab", S("long"), 0, nullptr,
                                             kiv::as_method(tab_setactive),
                                             long(offsetof(TabBox, activetab))));
            // Not settable from outside, since it follows activetab.
            class_addattr(c, attr_offset_new("activetabname", S("symbol"),
                                             ATTR_FLAG_NOT_SETTABLE, nullptr, nullptr,
                                             long(offsetof(TabBox, activetabname))));
            add_colour(c, "tabcolor", offsetof(TabBox, tabcolor));
            add_colour(c, "htabcolor", offsetof(TabBox, htabcolor));
            class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0,
                                     "0. 0. 200. 24.");
            class_register(S("box"), c);
            s_tab = c;
        }
    }
    // Tested apart from the tab class, so a failure of one does not keep the other from being
    // registered.
    if (!s_line) {
        kivclass *c = class_new("quil.line", kiv::as_method(line_new), kiv::as_method(line_free),
                                sizeof(LineBox), nullptr, A_GIMME, 0);
        if (c) {
            c->flags |= CLASS_FLAG_NEWDICTIONARY;
            jbox_initclass(c, 0);
            class_addmethod(c, kiv::as_method(line_paint), "paint", A_CANT, 0);
            add_colour(c, "linecolor", offsetof(LineBox, linecolor));
            class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0,
                                     "0. 0. 200. 2.");
            class_register(S("box"), c);
            s_line = c;
        }
    }
}

} // namespace kiv_inspector
