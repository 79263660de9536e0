// Opening a slide-out beside a patcher view: its patcher, view and boxes,
// its place in the window, and the layout of its boxes.
#include "browser/views/patcherbrowser_internal.h"

#include "app/interface.h"
#include "app/menus.h"
#include "browser/categories/categoryowner.h"
#include "browser/search/browsermodel.h"
#include "files/prefkeys.h"
#include "patcher/jpatcher_accessors.h"
#include "view/patcherview_slideout.h"

namespace kiv::browser {

namespace {

// A null target, a view without a patcher and a missing or empty classnamespace all end in the
// "box" namespace. The result is therefore non-null and can go straight into the owner lookup and
// the base query.
symbol *namespace_of(object *target)
{
    object *patcher = target ? patcherview_get_patcher(target) : nullptr;
    symbol *ns = patcher ? object_attr_getsym(patcher, S("classnamespace")) : nullptr;
    return ns && *ns->name ? ns : S("box");
}

using owner_layout_fn = void *(*)(object *, object *, object *, object *, _jrect *);

// Null means there is no owner or it has no such method, and the slide-out then uses its own
// arrangement. A hook gets the owner, the slide-out, its patcher, its view and a rectangle, which
// it may change.
owner_layout_fn owner_method(t_patcherbrowser *x, const char *name)
{
    return x->owner ? kiv::fn_cast<owner_layout_fn>(zgetfn(x->owner, S(name))) : nullptr;
}

struct ResultsFields {
    symbol *classname;
    symbol *kind;
    long multiselect;
    _jrgba bg;
};

void fill_results(_dictionary *d, void *data)
{
    // data has to be the ResultsFields that make_results_boxes holds on its stack, so it is read
    // during the call and not kept.
    auto *fields = static_cast<ResultsFields *>(data);
    dictionary_appendsym(d, S("controllername"), controller_name());
    dictionary_appendsym(d, S("kind"), fields->kind);
    dictionary_appendfloat(d, S("fontsize"), 11);
    dictionary_appendsym(d, S("fontname"), preferences_getsystemfontname());
    dictionary_appendlong(d, S("multiselect"), fields->multiselect);
    append_rgba(d, "bgcolor", fields->bg);
}

void fill_tabs(_dictionary *d, void *)
{
    dictionary_appendsym(d, S("controllername"), controller_name());
    dictionary_appendfloat(d, S("fontsize"), 11);
    dictionary_appendsym(d, S("fontname"), preferences_getsystemfontname());
    // The prefix matches the filtertab_ names in the slide-out's method table. It keeps the tab
    // list's questions apart from the results_ ones, although both lists name the same controller.
    dictionary_appendsym(d, S("prefix"), S("filtertab"));
}

void fill_title(_dictionary *d, void *data)
{
    dictionary_appendsym(d, S("text"), static_cast<symbol *>(data));
    dictionary_appendfloat(d, S("fontsize"), 13);
    dictionary_appendsym(d, S("fontname"), preferences_getsystemfontname());
    append_rgba(d, "textcolor", {0.9, 0.9, 0.9, 1});
}

void fill_search(_dictionary *d, void *)
{
    dictionary_appendsym(d, S("emptytext"), symbol_tr(S("Search")));
    dictionary_appendfloat(d, S("fontsize"), 11);
    dictionary_appendsym(d, S("fontname"), preferences_getsystemfontname());
}

void fill_details(_dictionary *d, void *)
{
    dictionary_appendfloat(d, S("fontsize"), 11);
    dictionary_appendsym(d, S("fontname"), preferences_getsystemfontname());
}

// A line: a text button without text, only its border drawn.
void fill_divider(_dictionary *d, void *)
{
    dictionary_appendsym(d, S("text"), S(""));
    dictionary_appendfloat(d, S("border"), 1);
    append_rgba(d, "bordercolor", {0.4, 0.4, 0.4, 1});
}

// A patcher for the slide-out: locked, no scroll bars, no window of its own.
object *make_patcher(double width, double height)
{
    object *p = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    if (!p)
        return nullptr;
    const _jrect r{0, 0, width, height};
    jpatcher_set_rect(p, &r);
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setchar(p, S("enablehscroll"), 0);
    object_attr_setchar(p, S("enablevscroll"), 0);
    const _jrgba bg = named_colour("browser_background", {0.12, 0.12, 0.12, 1});
    jpatcher_set_bgcolor(p, &bg);
    return p;
}

object *make_view(object *patcher)
{
    atom a[2];
    atom_setobj(a, patcher);
    atom_setsym(a + 1, S(""));
    object *v = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 2, a));
    if (v)
        object_attr_setlong(v, S("locked"), 1);
    return v;
}

} // namespace

_jrgba named_colour(const char *name, _jrgba fallback)
{
    // The lookup fills two colours and returns nonzero on failure. Callers want the first one, so
    // the second is dropped.
    _jrgba on = fallback, off = fallback;
    if (jcolor_getcolor(S(name), &on, &off) != 0)
        return fallback;
    return on;
}

long owner_long(t_patcherbrowser *x, const char *attr)
{
    return x->owner ? long(object_attr_getlong(x->owner, S(attr))) : 0;
}

symbol *owner_sym(t_patcherbrowser *x, const char *attr)
{
    // Null turns into the empty symbol, so callers can read its name or compare the pointer
    // without a check of their own.
    symbol *s = x->owner ? object_attr_getsym(x->owner, S(attr)) : nullptr;
    return s ? s : S("");
}

void append_rgba(_dictionary *d, const char *key, const _jrgba &c)
{
    // Writes four numbers as one four-atom entry, which is why make_box can send a rectangle
    // through it too: {94, 3, 143, 22} is stored as x, y, width and height in that order.
    atom v[4];
    atom_setfloat(v, c.red);
    atom_setfloat(v + 1, c.green);
    atom_setfloat(v + 2, c.blue);
    atom_setfloat(v + 3, c.alpha);
    dictionary_appendatoms(d, S(key), 4, v);
}

object *make_box(object *patcher, const char *classname, const _jrect &r,
                 void (*fill)(_dictionary *, void *), void *data)
{
    if (!patcher)
        return nullptr;
    _dictionary *box = dictionary_new();
    if (!box)
        return nullptr;
    dictionary_appendsym(box, S("kivclass"), S(classname));
    append_rgba(box, "patching_rect", {r.x, r.y, r.width, r.height});
    if (fill)
        fill(box, data);
    // The box description has to sit under a "box" key in an outer dictionary before it is handed
    // over. That wrapper is needed for the call alone and is freed right after it.
    _dictionary *d = dictionary_new();
    dictionary_appenddictionary(d, S("box"), reinterpret_cast<object *>(box));
    object *made = newobject_fromdictionary(patcher, d);
    object_free(reinterpret_cast<object *>(d));
    return made;
}

void set_box_rect(object *box, double x, double y, double w, double h)
{
    // layout passes several boxes here unchecked, and one that could not be made is null.
    if (!box)
        return;
    const _jrect r{x, y, w, h};
    jbox_set_patching_rect(box, &r);
}

void make_results_boxes(t_patcherbrowser *x)
{
    symbol *cls = owner_sym(x, "results_classname");
    // An owner that names no class gets the plain list. Symbols are interned, so comparing
    // pointers with S("results") further down is enough.
    if (!*cls->name)
        cls = S("results");
    ResultsFields fields{cls, owner_sym(x, "kind"), owner_long(x, "multiselect"),
                     named_colour("browser_background", {0.12, 0.12, 0.12, 1})};
    // The boxes find their controller by name while they are made, and
    // only then.
    controller_name()->thing = x;
    // The 10 by 10 rectangle is a placeholder. layout gives both boxes their real place, so it has
    // to run after this function.
    x->results = make_box(x->patcher, cls->name, {10, 10, 10, 10}, fill_results, &fields);
    if (x->results) {
        // The owner adjusts the new box before the slide-out attaches to it, so changes made in
        // results_customize come before the slide-out starts listening.
        if (x->owner)
            object_method(x->owner, S("results_customize"), x->results);
        object_attach_byptr(&x->ob, x->results);
    }
    x->filtertabs = nullptr;
    // The slide-out's own tab list goes with the plain list. With another results class, or an
    // owner that has a filtertab_layout method, filtertabs stays null and layout calls the owner's
    // hook if there is one.
    if (cls == S("results") && !owner_method(x, "filtertab_layout"))
        x->filtertabs = make_box(x->patcher, "results", {10, 10, 10, 10}, fill_tabs, nullptr);
    controller_name()->thing = nullptr;
}

void delete_results_boxes(t_patcherbrowser *x)
{
    for (object **box : {&x->results, &x->filtertabs}) {
        if (!*box)
            continue;
        // Detaching comes first so that the slide-out no longer listens to the box when the
        // patcher deletes it. The pointer is cleared afterwards, so a second call or a layout
        // finds nothing to touch.
        object_detach_byptr(&x->ob, *box);
        if (x->patcher)
            object_method(x->patcher, S("deleteobj"), x->patcher, *box);
        *box = nullptr;
    }
}

void update_viewcontrol(t_patcherbrowser *x)
{
    // gridlabel stands for the whole group of view controls: without it the icons and the other
    // label are left alone too. layout uses the same test.
    if (!x->gridlabel)
        return;
    // With "results" as the owner's class the list side is marked: listicon gets 1, gridicon 0,
    // and the list label turns parchment while the grid label is white. Otherwise the marks are
    // swapped.
    const bool list = owner_sym(x, "results_classname") == S("results");
    const _jrgba white{1, 1, 1, 1}, parchment = named_colour("parchment", {0.9, 0.85, 0.7, 1});
    object_method(x->listicon, S("int"), long(list ? 1 : 0));
    object_method(x->gridicon, S("int"), long(list ? 0 : 1));
    object_attr_setvalueof(x->gridlabel, S("textcolor"), 0, nullptr);
    const _jrgba &grid = list ? white : parchment, &lst = list ? parchment : white;
    atom g[4], l[4];
    for (int i = 0; i < 4; i++) {
        // Reads the channels by index starting at red, so red, green, blue and alpha have to stay
        // adjacent and in that order in _jrgba.
        atom_setfloat(g + i, (&grid.red)[i]);
        atom_setfloat(l + i, (&lst.red)[i]);
    }
    object_attr_setvalueof(x->gridlabel, S("textcolor"), 4, g);
    object_attr_setvalueof(x->listlabel, S("textcolor"), 4, l);
}

void view_size(t_patcherbrowser *x, double *width, double *height)
{
    patcherview_slideout_size(x->view, width, height);
    // The size in the window counts when both measures are positive. Otherwise the patcher's
    // rectangle stands in, or the default width and height if there is no patcher.
    if (*width > 0 && *height > 0)
        return;
    _jrect r{0, 0, PATCHERBROWSER_WIDTH, PATCHERBROWSER_HEIGHT};
    if (x->patcher)
        jpatcher_get_rect(x->patcher, &r);
    *width = r.width;
    *height = r.height;
}

void relayout(t_patcherbrowser *x)
{
    double w = 0, h = 0;
    view_size(x, &w, &h);
    layout(x, w, h);
}

void layout(t_patcherbrowser *x, double W, double H)
{
    const double D = double(owner_long(x, "detailsheight"));
    double T = 0;
    if (owner_layout_fn option = owner_method(x, "option_layout")) {
        // The option row starts at 54 below the view controls, or at 30 without them, and the
        // owner may move it through o. If o.y stays 54, the lists start at 54 + 29 = 83, one unit
        // below the 28-high row.
        _jrect o{0, x->viewcontrol ? 54.0 : 30.0, 240, 28};
        option(x->owner, &x->ob, x->patcher, x->view, &o);
        T = o.y + 29;
    } else {
        T = x->viewcontrol ? 55 : 31;
    }
    if (x->title) {
        object_attr_setsym(x->title, S("text"), owner_sym(x, "label"));
        set_box_rect(x->title, 5, 3, 70, 20);
    }
    // The field ends 3 units short of the right edge: at W = 240 it is 143 wide.
    set_box_rect(x->searchfield, 94, 3, W - 97, 22);
    // B is the height left for the lists between T and the details. With H = 460, D = 60 and T =
    // 55 it is 460 - 60 - 10 - 55 = 335, so the lists end at 390, the divider sits at 399 and the
    // details start at 400.
    const double B = H - D - (D != 0 ? 10 : 0) - T;
    if (x->filtertabs) {
        set_box_rect(x->filtertabs, 5, T, 115, B);
    } else if (owner_layout_fn tabs = owner_method(x, "filtertab_layout")) {
        _jrect r{5, T, 115, B};
        tabs(x->owner, &x->ob, x->patcher, x->view, &r);
    }
    if (x->results) {
        // A plain list starts where the tab column ends, at 5 + 115 = 120. A box of another class
        // gets the full width.
        if (object_classname(x->results) == S("results"))
            set_box_rect(x->results, 120, T, W - 120, B);
        else
            set_box_rect(x->results, 0, T, W, B);
    }
    if (D != 0) {
        set_box_rect(x->details, 5, H - D, W - 10, D);
        set_box_rect(x->divider, 5, H - D - 1, W - 10, 1);
    } else {
        // Without a details height the two boxes are kept but parked outside the view, so a later
        // layout with D set can bring them back.
        set_box_rect(x->details, -100, -100, 10, 10);
        set_box_rect(x->divider, -100, -100, 1, 1);
    }
    if (x->gridlabel) {
        set_box_rect(x->gridlabel, 22, 31, 98, 24);
        set_box_rect(x->listlabel, 142, 31, 98, 24);
        set_box_rect(x->gridicon, 7, 36, 12, 12);
        set_box_rect(x->listicon, 127, 36, 12, 12);
        set_box_rect(x->gridarea, 0, 31, 120, 24);
        set_box_rect(x->listarea, 120, 31, 120, 24);
    }
}

} // namespace kiv::browser

extern "C" {

long patcherbrowser_hasowner(symbol *category)
{
    // Asks in the "box" namespace, as there is no target here. patcherbrowser_open uses the target
    // patcher's namespace, so the two can answer differently for a patcher with another one.
    object *owner = nullptr;
    return category && categoryowner_lookup(category, gensym("box"), &owner) == 0 && owner ? 1 : 0;
}

t_patcherbrowser *patcherbrowser_open(object *target, symbol *category)
{
    using namespace kiv::browser;
    if (!target || !category || patcherbrowser_initclass() != 0)
        return nullptr;
    symbol *ns = namespace_of(target);
    object *owner = nullptr;
    // This test stands before the old slide-out is freed, so a category without an owner leaves
    // the open one in place.
    if (categoryowner_lookup(category, ns, &owner) != 0 || !owner)
        return nullptr;
    // The table maps a view to one slide-out, so the old one has to go before the new one is
    // registered.
    if (t_patcherbrowser *old = slideout_for(target))
        object_free(&old->ob);
    auto *x = static_cast<t_patcherbrowser *>(object_new_typed(S("box"), S("patcherbrowser"), 0, nullptr));
    if (!x)
        return nullptr;
    x->category = category;
    x->classnamespace = ns;
    x->owner = owner;

    object *model = shared_model();
    // A missing model does not stop the opening: the attachment and the base query are skipped.
    if (model) {
        object_attach_byptr_register(&x->ob, model, S("nobox"));
        // The owner's tabs come from its base queries, run once.
        browsermodel_basequery(reinterpret_cast<t_browsermodel *>(model), category, ns);
    }

    x->patcher = make_patcher(PATCHERBROWSER_WIDTH, PATCHERBROWSER_HEIGHT);
    x->view = x->patcher ? make_view(x->patcher) : nullptr;
    // A failed patcher ends here too, since the view is then null. x is neither registered nor
    // shown yet, so there is no table entry or window place to undo.
    if (!x->view) {
        object_free(&x->ob);
        return nullptr;
    }
    x->title = make_box(x->patcher, "comment", {5, 3, 70, 20}, fill_title, owner_sym(x, "label"));
    x->searchfield = make_box(x->patcher, "searchentry", {94, 3, 143, 22}, fill_search, nullptr);
    x->details = make_box(x->patcher, "markup", {5, 400, 230, 60}, fill_details, nullptr);
    x->divider = make_box(x->patcher, "textbutton", {5, 399, 230, 1}, fill_divider, nullptr);
    object_attach_byptr_register(&x->ob, x->patcher, S("nobox"));
    object_attach_byptr_register(&x->ob, x->view, S("nobox"));
    if (x->searchfield)
        object_attach_byptr(&x->ob, x->searchfield);

    // The target is set and the slide-out registered before it is shown, so slideout_for already
    // finds it while the window makes room.
    x->target = target;
    register_slideout(x);
    object_attach_byptr_register(&x->ob, target, S("nobox"));
    patcherview_slideout_show(target, x->view, &x->ob, PATCHERBROWSER_WIDTH);
    jmenu_command_setstate(category, 1);

    // The order matters from here on: the results boxes must exist before relayout can place them,
    // and the view must already be shown for view_size to get its size in the window. The first
    // query follows once the boxes are in place.
    updatefiltertabs(x);
    make_results_boxes(x);
    update_viewcontrol(x);
    relayout(x);
    initquery(x);
    return x;
}

void patcherbrowser_toggle(object *target, symbol *category)
{
    using namespace kiv::browser;
    // With category A open, toggling A closes it, while toggling B goes on to patcherbrowser_open,
    // which frees A's slide-out and opens B's.
    if (t_patcherbrowser *open = slideout_for(target); open && open->category == category) {
        object_free(&open->ob);
        return;
    }
    patcherbrowser_open(target, category);
}

void patcherbrowser_layout(t_patcherbrowser *x, double width, double height)
{
    if (x)
        kiv::browser::layout(x, width, height);
}

} // extern "C"
