// The inspector controller: builds the inspector patcher for the target
// view's selection, follows the active window and the selection, and keeps
// the inspector's preferences. Main thread.
#include "dataview/inspectorcontroller.h"
#include "dataview/inspectorcontroller_internal.h"

#include <cstdio>

#include "kiv.h"
#include <map>
#include <string>
#include <vector>

#include "app/interface.h"
#include "data/dictionary.h"
#include "dataview/jdataview.h"
#include "dataview/jinspector.h"
#include "dataview/objectlist.h"
#include "files/preferences.h"
#include "kernel/attr.h"
#include "kernel/obex.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "files/translation.h"
#include "dataview/jinspector_internal.h"
#include "patcher/jpatcher_accessors.h"
#include "files/jpatcher_load.h"
#include "kernel/method_cast.h"
#include "window/clue.h"

using namespace kiv_inspector;

namespace {

// Keeps an inspector patcher in step with whatever is selected in a target patcher view. A shared
// controller serves the separate window and one more per holder serves a drawer; controller_setup
// rebuilds the inspector box, tab and line for a list of objects, and inspectorcontroller_vis then
// shows and lays them out. News comes in through ic_notify: window and selection changes lead, at
// once or queued, to inspectorcontroller_checkselection, which compares the selection with the
// list held and calls controller_setup where they differ. inspectorcontroller_initclass has to run
// first, as it registers the class, defines the preferences and makes the shared controller.
kivclass *s_class = nullptr;
// Null until the end of inspectorcontroller_initclass, and null again once ic_free has run for it;
// code that uses it has to allow for both.
InspectorController *s_shared = nullptr;
// Holder → its drawer controller. A holder has at most one.
std::map<object *, InspectorController *> *s_holders = nullptr;

// Left, top, width and height. A width of 0 means that no rectangle was saved, and make_patcher
// then takes kDefaultRect.
double s_savedrect[4] = {0, 0, 0, 0};
// The index of the tab used last, or -1 while none is known, which makes choose_first_tab pick one
// from the attributes at hand.
long s_lasttab = -1;
char s_showattrnames = 0;
char s_showcolumnheader = 0;
char s_showpatcherinspector = 0;

constexpr double kTabHeight = 30;
// The window's first rectangle when none was saved.
constexpr double kDefaultRect[4] = {200, 200, 500, 400};

// Makes the map on first use. ic_free and ic_notify look at s_holders directly instead, so that
// taking an entry out does not create an empty map.
std::map<object *, InspectorController *> &holders()
{
    if (!s_holders)
        s_holders = new std::map<object *, InspectorController *>;
    return *s_holders;
}

object *obj(InspectorController *x)
{
    return &x->ob;
}

void rgba_of(const char *id, _jrgba *c)
{
    *c = {0.5, 0.5, 0.5, 1};
    // The grey set above is the starting value, so the caller has a defined colour even if the
    // lookup leaves c alone.
    jcolor_getcolor(S(id), c, nullptr);
}

// Quotes a text holding a blank, so it stays one atom when parsed.
std::string quoted(const char *s)
{
    std::string t = s ? s : "";
    return t.find(' ') == std::string::npos ? t : "\"" + t + "\"";
}

// A box made in the patcher from "@name value..." text plus extra atoms.
object *make_box(object *patcher, const std::string &text, symbol *extrakey = nullptr,
                 long extrac = 0, atom *extrav = nullptr)
{
    long ac = 0;
    atom *av = nullptr;
    // Text that does not parse gives no box, and callers have to handle null.
    if (atom_setparse(&ac, &av, text.c_str()) != 0 || !av)
        return nullptr;
    _dictionary *b = dictionary_new();
    attr_args_dictionary(b, short(ac), av);
    sysmem_freeptr(av);
    if (extrakey)
        dictionary_appendatoms(b, extrakey, extrac, extrav);
    _dictionary *d = dictionary_new();
    // The attributes go in as the "box" entry of an outer dictionary, the form handed to
    // newobject_fromdictionary. From here b belongs to d, so only d is freed.
    dictionary_appenddictionary(d, S("box"), reinterpret_cast<object *>(b));
    object *box = newobject_fromdictionary(patcher, d);
    object_free(d);
    return box;
}

// Takes the size from the view if there is one, else from the patcher, else from the default
// rectangle, so that boxes made before the inspector is shown still get a usable size.
void patcher_size(InspectorController *x, double *w, double *h)
{
    _jrect r{0, 0, kDefaultRect[2], kDefaultRect[3]};
    if (x->inspectorview)
        patcherview_get_rect(x->inspectorview, &r);
    else if (x->inspectorpatcher)
        jpatcher_get_rect(x->inspectorpatcher, &r);
    *w = r.width;
    *h = r.height;
}

void set_rect(object *box, double x0, double y0, double w, double h)
{
    const _jrect r{x0, y0, w, h};
    jbox_set_patching_rect(box, &r);
    jbox_set_rect(box, &r);
}

void free_child(InspectorController *x, object **child)
{
    if (!*child)
        return;
    // The field is cleared and the attachment dropped before the deletion, so ic_notify does not
    // have to deal with the end of a child this controller removes itself. A box inside a patcher
    // has to be deleted by that patcher; a plain free is for when there is none.
    object *b = *child;
    *child = nullptr;
    object_detach_byptr(obj(x), b);
    if (x->inspectorpatcher)
        object_method(x->inspectorpatcher, S("deleteobj"), x->inspectorpatcher, b);
    else
        object_free(b);
}

void make_patcher(InspectorController *x)
{
    // The patcher outlives single setups: later calls find it here and controller_setup changes
    // just the boxes in it.
    if (x->inspectorpatcher)
        return;
    const double *r = s_savedrect[2] != 0 ? s_savedrect : kDefaultRect;
    _jrgba bg;
    rgba_of("inspector_background", &bg);
    char text[512];
    // The name insp given as defaultfocusbox is the varname that make_inspector_box later sets on
    // its box; change both together.
    std::snprintf(text, sizeof(text),
                  "@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f "
                  "@presentation 0 @noedit 1 @toolbarid %s @defaultfocusbox insp",
                  r[0], r[1], r[2], r[3], quoted(gensym_tr("inspector")->name).c_str(), bg.red,
                  bg.green, bg.blue, bg.alpha, x->sidebar ? "inspector" : "inspectorwindow");
    object *p = static_cast<object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    if (!p)
        return;
    long ac = 0;
    atom *av = nullptr;
    if (atom_setparse(&ac, &av, text) == 0 && av) {
        attr_args_process(p, short(ac), av);
        sysmem_freeptr(av);
    }
    const _jrect rect{r[0], r[1], r[2], r[3]};
    jpatcher_set_rect(p, &rect);
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setchar(p, S("enablehscroll"), 0);
    object_attr_setchar(p, S("enablevscroll"), 0);
    atom a;
    atom_setsym(&a, S("nomenu"));
    object_method_typed(p, S("window"), 1, &a, nullptr);
    atom_setsym(&a, S("exec"));
    object_method_typed(p, S("window"), 1, &a, nullptr);
    x->inspectorpatcher = p;
    // Attached so that ic_notify hears when the patcher is freed, for instance with its window,
    // and can drop each pointer into it.
    object_attach_byptr(obj(x), p);
}

void make_inspector_box(InspectorController *x, long n, object **objects)
{
    double w = 0, h = 0;
    patcher_size(x, &w, &h);
    _jrgba fr, br;
    rgba_of("inspector_background", &fr);
    rgba_of("refbar_stripe2", &br);
    char text[1024];
    // boxtarget is 0 when the patcher itself is inspected and 1 for boxes, so patcherinspected
    // must be set before the setup that leads here.
    std::snprintf(text, sizeof(text),
                  "@kivclass inspector @patching_rect %.6f %.6f %.6f %.6f @autosize 1 "
                  "@fontname %s @fontsize 14. @rowheight 24. @frgba %.3f %.3f %.3f %.3f "
                  "@brgba %.3f %.3f %.3f %.3f @boxtarget %ld @attrvisible %ld",
                  0.0, x->tabheight, w, h - x->tabheight, quoted(systemfontname()).c_str(),
                  fr.red, fr.green, fr.blue, fr.alpha, br.red, br.green, br.blue, br.alpha,
                  long(x->patcherinspected ? 0 : 1), long(s_showattrnames));
    // The box learns its objects only as single-use tokens, never as
    // addresses a file could forge.
    std::vector<atom> tokens(size_t(n > 0 ? n : 0));
    // Leaves inspectorbox null. The early return in controller_setup asks for a box, so a later
    // call with the same objects tries again.
    if (n > 0 && objectlist_tokens(n, objects, tokens.data()) != 0)
        return;
    object *box = make_box(x->inspectorpatcher, text, S("inspectees"), n, tokens.data());
    if (!box) {
        object_error(obj(x), "could not make inspector");
        return;
    }
    // Work goes on with the object inside the box where there is one, else with the box itself.
    // The varname below is set on the outer box, the other attributes on this object.
    x->inspectorbox = jbox_get_object(box);
    if (!x->inspectorbox)
        x->inspectorbox = box;
    x->setups++;
    object_attach_byptr(obj(x), x->inspectorbox);
    object_attr_setobj(x->inspectorbox, S("controller"), obj(x));
    object_attr_setsym(box, S("varname"), S("insp"));
    object_attr_setchar(x->inspectorbox, S("objtype"), 1);
    object_attr_setchar(x->inspectorbox, S("showsaveable"), 1);
    object_attr_setlong(x->inspectorbox, S("top_inset"), 0);
    object_attr_setlong(x->inspectorbox, S("bottom_inset"), 0);
    object_attr_setchar(x->inspectorbox, S("savelasttab"), 1);
}

symbol *common_tab_name(InspectorController *x)
{
    // Layout is the answer if the message leaves name alone. Asking by message keeps the tab's
    // label and ic_getcommontabname in one place.
    symbol *name = S("Layout");
    object_method(obj(x), S("getcommontabname"), &name);
    return name;
}

void make_tab(InspectorController *x)
{
    double w = 0, h = 0;
    patcher_size(x, &w, &h);
    char text[1024];
    // A strip 2 high that starts one above the tab's lower edge: with a tab height of 30 it covers
    // 29 to 31, as in controller_layout.
    std::snprintf(text, sizeof(text),
                  "@kivclass quil.line @patching_rect 0. %.2f %.2f 2. "
                  "@linecolor 0.5 0.5 0.5 1.0",
                  x->tabheight - 1, w);
    if (object *line = make_box(x->inspectorpatcher, text)) {
        x->line = line;
        object_attach_byptr(obj(x), line);
    }
    _jrgba off, tabc;
    rgba_of("toolbar_enabled_off", &off);
    rgba_of("inspector_tab", &tabc);
    // The order fixes the tab numbers: Basic 0, the common tab 1, Recent 2, All 3.
    // choose_first_tab and the saved last tab rely on them. Quoting keeps a translated name with a
    // blank from becoming two tabs.
    const std::string tabs = quoted(gensym_tr("Basic")->name) + " " +
                             quoted(common_tab_name(x)->name) + " " +
                             quoted(gensym_tr("Recent")->name) + " " +
                             quoted(gensym_tr("All")->name);
    std::snprintf(text, sizeof(text),
                  "@kivclass tab @patching_rect 0. 0. %.6f %.6f @fontsize 11.6 "
                  "@tabcolor %.2f %.2f %.2f 1. @fontname %s @fontface bold @tabs %s @mode 1 "
                  "@htabcolor %.2f %.2f %.2f 1. @valign 1 @segmented 1 @colorselectedtext 1 "
                  "@annotation_name %s @annotation %s",
                  w, x->tabheight, off.red, off.green, off.blue,
                  quoted(systemfontname()).c_str(), tabs.c_str(), tabc.red, tabc.green,
                  tabc.blue, quoted(gensym_tr("View Selector")->name).c_str(),
                  quoted(gensym_tr("Use this tab to filter the attributes you are viewing")->name)
                      .c_str());
    object *tabbox = make_box(x->inspectorpatcher, text);
    if (!tabbox)
        return;
    x->tab = jbox_get_object(tabbox) ? jbox_get_object(tabbox) : tabbox;
    object_attach_byptr(obj(x), x->tab);
    // The callback gets the inspector box as its argument, which is why make_inspector_box has to
    // run before make_tab.
    if (x->inspectorbox)
        object_method(x->tab, S("setdragcallback"), kiv::as_method(jinspector_tabcallback),
                      x->inspectorbox);
}

void choose_first_tab(InspectorController *x)
{
    if (!x->tab || !x->inspectorbox)
        return;
    // The first tab found wins: the one remembered for a single object, then the one for a class
    // that all the objects share, then the tab used last. With none of these, tab 1 is taken if an
    // editor shows an object attribute, else tab 0.
    symbol *name = nullptr;
    if (objectlist_count(x->objects) == 1)
        name = objectlist_objecttab(objectlist_getfirst(x->objects));
    if ((!name || !name->name[0]) && objectlist_sameclass(x->objects))
        name = objectlist_classtab(objectlist_classname(x->objects));
    if (name && name->name[0]) {
        object_method(x->tab, S("symbol"), name);
        return;
    }
    long tab = s_lasttab;
    if (tab < 0) {
        long n = 0;
        object **eds = nullptr;
        // The editor array is allocated for the caller, so it is freed below once the search is
        // done.
        jinspector_geteditors(x->inspectorbox, &n, &eds);
        tab = 0;
        for (long i = 0; i < n; i++)
            if (attreditor_objectattr(eds[i]))
                tab = 1;
        if (eds)
            sysmem_freeptr(eds);
    }
    object_method(x->tab, S("int"), tab);
}

void set_title(InspectorController *x)
{
    if (!x->inspectorpatcher)
        return;
    symbol *name = objectlist_objectname(x->objects, x->patcherinspected ? 0 : 1, x->sidebar);
    std::string title;
    if (!name || !name->name[0]) {
        title = gensym_tr("inspector")->name;
    } else if (name == S("multiple objects")) {
        // This name stands alone as the title; other names are put into the translated "%s
        // inspector" pattern.
        title = name->name;
    } else {
        char buf[512];
        std::snprintf(buf, sizeof(buf), gensym_tr("%s inspector")->name, name->name);
        title = buf;
    }
    object_attr_setsym(x->inspectorpatcher, S("title"), gensym(title.c_str()));
}

void refresh_toolbars(object *view, symbol *, short, atom *)
{
    // The call is deferred and the view may be of a kind that lacks this method, so it is looked
    // up before the message is sent.
    if (zgetfn(view, S("refreshtoolbars")))
        object_method(view, S("refreshtoolbars"));
}

void set_target(InspectorController *x, object *view)
{
    // Returning here also leaves dragging as it is, so naming the same view again in the middle of
    // a drag does not end the drag.
    if (x->target == view)
        return;
    if (x->target)
        object_detach_byptr(obj(x), x->target);
    x->target = view;
    if (view)
        object_attach_byptr(obj(x), view);
    // A new target's selection was made before any gesture we heard:
    // take it as it stands.
    x->dragging = 0;
}

void selection_qfn(InspectorController *x)
{
    // Runs from the queue element, so several selection changes in a row cost one check. By then
    // the selection is read afresh from the target, and nothing about the change itself needs to
    // be kept.
    inspectorcontroller_checkselection(obj(x), 0);
}

} // namespace

namespace kiv_inspector {

InspectorController *as_controller(object *x)
{
    // Answers null for null, for an object of another class and before the class exists, so the
    // public functions can take a plain object pointer and test the result once.
    return x && s_class && object_classname(x) == S("inspectorcontroller")
               ? reinterpret_cast<InspectorController *>(x)
               : nullptr;
}

void controller_setup(InspectorController *x, object *view, long n, atom *atoms)
{
    // The shared controller is made before the application object may be.
    if (!x->application && S("kiv")->thing) {
        x->application = static_cast<object *>(S("kiv")->thing);
        object_attach_byptr(obj(x), x->application);
    }
    // Keeps just the atoms that hold a non-null object and counts again, so n below is the number
    // of usable objects and may be smaller than the argument.
    std::vector<object *> objects;
    for (long i = 0; i < n && atoms; i++)
        if (atom_gettype(atoms + i) == A_OBJ && atom_getobj(atoms + i))
            objects.push_back(static_cast<object *>(atom_getobj(atoms + i)));
    n = long(objects.size());
    // The same objects in the same order with a box in place need no rebuild. This return and the
    // next come before the holder and target are updated, so a caller that must change the target
    // calls set_target first.
    if (n > 0 && x->objects && objectlist_count(x->objects) == n) {
        bool same = true;
        for (long i = 0; i < n && same; i++)
            same = objectlist_getnth(x->objects, i) == objects[size_t(i)];
        if (same && x->inspectorbox)
            return;
    }
    // An empty setup does not clear a patcher that is on show as the inspected object. A caller
    // that does want it cleared has to null patcherinspected beforehand, as
    // inspectorcontroller_checkselection does.
    if (n == 0 && (x->showpatcherinspector || !x->sidebar) && x->patcherinspected &&
        objectlist_getfirst(x->objects) == x->patcherinspected)
        return;

    if (x->inspectorbox) {
        // The box's own undo step ends with it.
        free_child(x, &x->inspectorbox);
    }
    free_child(x, &x->tab);
    free_child(x, &x->line);

    object *holder = view && zgetfn(view, S("getholder"))
                         ? static_cast<object *>(object_method(view, S("getholder")))
                         : nullptr;
    // A view without a holder, or no view, keeps the holder known so far.
    x->holder = holder ? holder : x->holder;
    set_target(x, view);
    make_patcher(x);
    if (!x->inspectorpatcher)
        return;

    // The old list goes after the box that showed it and is replaced at once by a new one, empty
    // for n = 0, so x->objects can be counted without a null test.
    if (x->objects)
        object_free(x->objects);
    x->objects = objectlist_new(n, objects.data());
    if (n > 0) {
        make_inspector_box(x, n, objects.data());
        make_tab(x);
        choose_first_tab(x);
        set_title(x);
        // Widths that ic_patcherview_invis stored when the view was hidden are put back, since the
        // box and its data view are new.
        if (x->inspectorbox && x->columnwidths)
            if (t_jdataview *dv = jinspector_getdataview(x->inspectorbox))
                jdataview_restorecolumnwidths(dv, x->columnwidths);
    } else {
        object_attr_setsym(x->inspectorpatcher, S("title"), gensym_tr("inspector"));
        jclue_clear();
    }
    // Put off until the current work is done, so the toolbars are refreshed against the finished
    // boxes.
    if (x->inspectorview)
        defer_low(x->inspectorview, kiv::as_method(refresh_toolbars), nullptr, 0, nullptr);
}

void controller_layout(InspectorController *x)
{
    if (!x->inspectorview)
        return;
    _jrect r{};
    if (patcherview_get_rect(x->inspectorview, &r) != 0)
        return;
    // With a tab height of 30 and a view of 500 by 400, the tab takes 0 to 30, the line starts at
    // 29 and the inspector box starts at 30 with a height of 370.
    const double h = x->tabheight;
    if (x->tab)
        set_rect(x->tab, 0, 0, r.width, h);
    if (x->line)
        set_rect(x->line, 0, h - 1, r.width, 2);
    if (x->inspectorbox)
        set_rect(x->inspectorbox, 0, h, r.width, r.height - h);
}

void controller_selection_changed(InspectorController *x)
{
    // Just marks the check as due; setting the element again before it runs does not add a second
    // run.
    if (x->check)
        qelem_set(x->check);
}

} // namespace kiv_inspector

extern "C" {

object *inspectorcontroller_shared(void)
{
    return s_shared ? obj(s_shared) : nullptr;
}

object *inspectorcontroller_setup(object *view, long n, atom *atoms, long sidebar)
{
    if (inspectorcontroller_initclass() != 0)
        return nullptr;
    InspectorController *x = s_shared;
    if (sidebar) {
        object *holder = view && zgetfn(view, S("getholder"))
                             ? static_cast<object *>(object_method(view, S("getholder")))
                             : nullptr;
        // One controller per holder: a second view of the same holder gets the existing one, which
        // controller_setup below moves to the new view.
        auto it = holders().find(holder);
        if (it != holders().end()) {
            x = it->second;
        } else {
            atom a;
            atom_setobj(&a, view);
            // ic_new enters the new controller into the holder map when it is given the view, so
            // nothing is stored here.
            x = as_controller(static_cast<object *>(
                object_new_typed(S("nobox"), S("inspectorcontroller"), view ? 1 : 0, &a)));
        }
    }
    if (!x)
        return nullptr;
    controller_setup(x, view, n, atoms);
    return obj(x);
}

object *inspectorcontroller_vis(object *controller, long editname)
{
    InspectorController *x = as_controller(controller);
    if (!x)
        return nullptr;
    if (x->inspectorpatcher) {
        if (!x->sidebar) {
            object_method(x->inspectorpatcher, S("ownervis"), obj(x));
            // Read after ownervis, because showing the patcher can give it a view that differs
            // from the one held; the attachment then moves to the new view so that its rect and
            // visible changes are heard.
            object *view = jpatcher_get_firstview(x->inspectorpatcher);
            if (view && view != x->inspectorview) {
                if (x->inspectorview)
                    object_detach_byptr(obj(x), x->inspectorview);
                x->inspectorview = view;
                object_attach_byptr(obj(x), view);
            }
            long ac = 0;
            atom *av = nullptr;
            if (atom_setparse(&ac, &av, "constraincontent 310 280 3000 3000") == 0 && av) {
                object_method_typed(x->inspectorpatcher, S("window"), short(ac), av, nullptr);
                sysmem_freeptr(av);
            }
        } else if (!x->inspectorview) {
            // A drawer has no window of its own, so the view is made here once and kept, then
            // handed to the root view of the target to be opened in its drawer.
            atom args[2];
            atom_setobj(args, x->inspectorpatcher);
            atom_setsym(args + 1, S(""));
            object *view = static_cast<object *>(
                object_new_typed(S("nobox"), S("patcherview"), 2, args));
            if (view) {
                object_attr_setobj(view, S("owner"), obj(x));
                x->inspectorview = view;
                object_attach_byptr(obj(x), view);
            }
        }
        if (x->sidebar && x->inspectorview && x->target) {
            object *root = zgetfn(x->target, S("rootpatcherview"))
                               ? static_cast<object *>(object_method(x->target, S("rootpatcherview")))
                               : x->target;
            if (root && zgetfn(root, S("opendrawerwithpatcherview")))
                object_method(root, S("opendrawerwithpatcherview"), x->inspectorview);
        }
        controller_layout(x);
    }
    if (x->inspectorbox && editname) {
        // Switches to the unfiltered tab first, so that the varname row is not left out by the
        // filter of another tab when its editing starts.
        if (x->tab)
            object_method(x->tab, S("int"), long(JINSPECTOR_VIEW_ALL));
        object_method(x->inspectorbox, S("editattr"), S("varname"), 0L);
    }
    return x->inspectorview;
}

void inspectorcontroller_checkselection(object *controller, long force)
{
    InspectorController *x = as_controller(controller);
    if (!x)
        return;
    // A drawer that is not showing skips the work; ic_notify runs this check when its view becomes
    // visible. The shared controller goes on regardless.
    if (x != s_shared && !(x->inspectorview && patcherview_get_visible(x->inspectorview)))
        return;
    // This call does the queued check's work, so a pending one is cancelled.
    if (x->check)
        qelem_unset(x->check);
    long ac = 0;
    atom *av = nullptr;
    if (x->target)
        object_attr_getvalueof(x->target, S("selectedboxes"), &ac, &av);
    if (ac > 0 && av) {
        // Cleared before the empty setup below, which would otherwise keep an inspected patcher on
        // show.
        x->patcherinspected = nullptr;
        // Order counts as well as content: {A, B} against {B, A} is a difference. With force set,
        // or another count, the loop does not run at all.
        bool differs = force != 0 || !x->objects || objectlist_count(x->objects) != ac;
        for (long i = 0; !differs && i < ac; i++)
            differs = objectlist_getnth(x->objects, i) != atom_getobj(av + i);
        if (differs) {
            t_jdataview *dv = x->inspectorbox ? jinspector_getdataview(x->inspectorbox) : nullptr;
            // A forced rebuild shows the same kind of content again, so the open and closed
            // sections are remembered here and put back on the new data view.
            char *open = nullptr;
            if (force && dv)
                jdataview_getsectionopenness(dv, &open);
            // Emptying the list first makes the second setup see a different count, so it cannot
            // return early and does build a new box.
            if (objectlist_count(x->objects) > 0 || force)
                controller_setup(x, x->target, 0, nullptr);
            controller_setup(x, x->target, ac, av);
            controller_layout(x);
            // Fetched again, because the data view read earlier went with the old box.
            dv = x->inspectorbox ? jinspector_getdataview(x->inspectorbox) : nullptr;
            if (open) {
                if (dv)
                    jdataview_setsectionopenness(dv, open);
                sysmem_freeptr(open);
            }
        }
        sysmem_freeptr(av);
        return;
    }
    // No boxes are selected, yet the query may still have allocated an array.
    if (av)
        sysmem_freeptr(av);
    object *p = x->target ? patcherview_get_patcher(x->target) : nullptr;
    if (x->showpatcherinspector || !x->sidebar) {
        if (p && x->patcherinspected == p && objectlist_getfirst(x->objects) == p && !force)
            return;
        if (p) {
            controller_setup(x, x->target, 0, nullptr);
            // Set after the old content is cleared and before the new setup, which reads it for
            // boxtarget and for the title.
            x->patcherinspected = p;
            atom a;
            atom_setobj(&a, p);
            controller_setup(x, x->target, 1, &a);
            controller_layout(x);
            return;
        }
    }
    // Without this the empty setup could take the patcher for one that is to stay on show, and
    // leave it there.
    x->patcherinspected = nullptr;
    controller_setup(x, x->target, 0, nullptr);
}

object *inspectorcontroller_getbox(object *c)
{
    InspectorController *x = as_controller(c);
    return x ? x->inspectorbox : nullptr;
}

object *inspectorcontroller_getpatcher(object *c)
{
    InspectorController *x = as_controller(c);
    return x ? x->inspectorpatcher : nullptr;
}

object *inspectorcontroller_gettarget(object *c)
{
    InspectorController *x = as_controller(c);
    return x ? x->target : nullptr;
}

object *inspectorcontroller_gettab(object *c)
{
    InspectorController *x = as_controller(c);
    return x ? x->tab : nullptr;
}

long inspectorcontroller_setupcount(object *c)
{
    InspectorController *x = as_controller(c);
    return x ? x->setups : 0;
}

} // extern "C"

// ---- the class: made, freed, notified

namespace {

void *ic_new(symbol *, long ac, atom *av)
{
    auto *x = reinterpret_cast<InspectorController *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Starts as though a drag were under way; set_target clears this when the first target
    // arrives.
    x->dragging = 1;
    x->showpatcherinspector = s_showpatcherinspector;
    x->tabheight = kTabHeight;
    x->objects = objectlist_new(0, nullptr);
    x->check = qelem_new(x, kiv::as_method(selection_qfn));
    // May be null this early. controller_setup looks again on each call and attaches to the
    // application once it exists.
    x->application = static_cast<object *>(S("kiv")->thing);
    if (x->application)
        object_attach_byptr(obj(x), x->application);
    // Made by name with a view: a drawer's controller, serving the view's
    // holder.
    if (ac > 0 && av && atom_gettype(av) == A_OBJ && atom_getobj(av)) {
        object *view = static_cast<object *>(atom_getobj(av));
        x->sidebar = 1;
        x->holder = zgetfn(view, S("getholder"))
                        ? static_cast<object *>(object_method(view, S("getholder")))
                        : nullptr;
        holders()[x->holder] = x;
    }
    return x;
}

void ic_free(InspectorController *x)
{
    // Goes first, so that no queued selection_qfn can run on a controller that is half taken down.
    if (x->check)
        qelem_free(x->check);
    if (x != s_shared && s_holders) {
        auto it = s_holders->find(x->holder);
        // The entry is removed only if it points to this controller, since another may have been
        // registered for the same holder.
        if (it != s_holders->end() && it->second == x)
            s_holders->erase(it);
    }
    if (x == s_shared)
        s_shared = nullptr;
    if (x->target)
        object_detach_byptr(obj(x), x->target);
    if (x->inspectorview)
        object_detach_byptr(obj(x), x->inspectorview);
    if (x->application)
        object_detach_byptr(obj(x), x->application);
    object *p = x->inspectorpatcher;
    if (p) {
        // Detached, and with the child pointers cleared, before the free: the patcher takes its
        // boxes with it, and any news of that must not match a field here.
        object_detach_byptr(obj(x), p);
        x->inspectorpatcher = nullptr;
        x->inspectorbox = nullptr;
        x->tab = nullptr;
        x->line = nullptr;
        object_free(p);
    }
    if (x->objects)
        object_free(x->objects);
    if (x->columnwidths)
        object_free(x->columnwidths);
}

symbol *attr_name(void *data)
{
    object *attr = static_cast<object *>(data);
    return attr ? attr_getname(reinterpret_cast<_attr *>(attr)) : nullptr;
}

void follow_active_window(InspectorController *x)
{
    // The caller has checked that the application is not null.
    object *w = static_cast<object *>(object_attr_getobj(x->application, S("activewindow")));
    object *a = w && zgetfn(w, S("getassoc")) ? static_cast<object *>(object_method(w, S("getassoc")))
                                             : nullptr;
    if (x->sidebar) {
        object *h = a && zgetfn(a, S("getholder"))
                        ? static_cast<object *>(object_method(a, S("getholder")))
                        : nullptr;
        // A drawer follows just the windows of its own holder; moving to a window of another one
        // leaves its target as it was.
        if (h != x->holder)
            return;
    }
    if (!w)
        return;
    // A value is being changed in the inspector: the window switch ends that change and nothing
    // else, so the edit is not lost to a rebuild.
    if (x->inspectorbox && as_inspector(x->inspectorbox)->changing) {
        object_method(x->inspectorbox, S("value_endchange"), S("value"), nullptr);
        return;
    }
    // Clicking the inspector itself makes its own view the active one. Were that taken as the
    // target, the inspector would inspect itself.
    if (!x->inspectorpatcher || !a || a == x->inspectorview || a == x->target)
        return;
    const char modal = x->inspectorbox ? object_attr_getchar(x->inspectorbox, S("modal")) : 0;
    if (object_classname(a) == S("patcherview")) {
        // A locked patcher or a modal inspector keeps the present target.
        if (patcherview_get_locked(a) || modal)
            return;
        object *p = patcherview_get_patcher(a);
        object *panel = nullptr;
        if (p && object_obex_lookup(p, S("colorpanel"), &panel) == 0 && panel)
            return;
        // The target moves before the check, which reads the selection from x->target. In a hidden
        // drawer the check returns at once, but the new target stays for when it is shown.
        set_target(x, a);
        inspectorcontroller_checkselection(obj(x), 0);
        return;
    }
    if (modal)
        return;
    // The active window is not a patcher view, so there is nothing to inspect: the target is
    // dropped and the content emptied, here and in the shared controller.
    set_target(x, nullptr);
    inspectorcontroller_checkselection(obj(x), 0);
    if (s_shared)
        controller_setup(s_shared, nullptr, 0, nullptr);
}

kiv_err ic_notify(InspectorController *x, symbol *, symbol *msg, void *sender, void *data)
{
    object *from = static_cast<object *>(sender);
    if (msg == S("free")) {
        // The box, tab and line are compared in turn and just their field is cleared; the object
        // is already on its way out, so nothing may be sent to it.
        if (from == x->inspectorbox) {
            x->inspectorbox = nullptr;
        } else if (from == x->tab) {
            x->tab = nullptr;
        } else if (from == x->line) {
            x->line = nullptr;
        } else if (from && from == x->inspectorpatcher) {
            if (x->inspectorview) {
                // The window's place is read now, while the view is still held, to become the
                // saved rectangle. Drawers have no place of their own to keep.
                if (!x->sidebar) {
                    long ac = 0;
                    atom *av = nullptr;
                    if (object_attr_getvalueof(x->inspectorview, S("windowrect"), &ac, &av) == 0 &&
                        ac >= 4 && av) {
                        for (int i = 0; i < 4; i++)
                            s_savedrect[i] = atom_getfloat(av + i);
                    }
                    if (av)
                        sysmem_freeptr(av);
                }
            }
            object_detach_byptr(obj(x), from);
            x->inspectorpatcher = nullptr;
            x->inspectorbox = nullptr;
            x->line = nullptr;
            x->tab = nullptr;
            x->patcherinspected = nullptr;
            if (x->inspectorview) {
                object_detach_byptr(obj(x), x->inspectorview);
                x->inspectorview = nullptr;
            }
            if (x->target) {
                set_target(x, nullptr);
                if (x != s_shared && s_holders)
                    s_holders->erase(x->holder);
            }
            if (x->objects)
                object_free(x->objects);
            // An empty list rather than null, because other functions count x->objects without
            // testing it.
            x->objects = objectlist_new(0, nullptr);
        } else if (from && from == x->inspectorview) {
            x->inspectorview = nullptr;
        } else if (from && from == x->target) {
            x->target = nullptr;
            if (x == s_shared) {
                // Both are dropped before the setup: a null view would keep the old holder, and an
                // inspected patcher would stop the empty setup from clearing the box.
                x->holder = nullptr;
                x->patcherinspected = nullptr;
                controller_setup(x, nullptr, 0, nullptr);
            } else {
                // A drawer's controller ends with its target, but it is running its own notify
                // method here, so the free is deferred until that has returned.
                defer_low(obj(x), kiv::as_method(+[](object *c, symbol *, short, atom *) {
                              object_free(c);
                          }),
                          nullptr, 0, nullptr);
            }
        } else if (from && from == x->application) {
            x->application = nullptr;
        }
        return 0;
    }
    if (msg == S("attr_modified")) {
        symbol *name = attr_name(data);
        if (from && from == x->application && name == S("activewindow")) {
            follow_active_window(x);
        } else if (from && from == x->target && name == S("selectedboxes")) {
            // While boxes are dragged the selection is left unchecked; enddrag queues one check
            // for the whole gesture.
            if (x->dragging)
                return 0;
            if (x->intransaction) {
                // Inside a transaction the change is just noted, and endtransaction acts on it.
                x->pendingcheck = 1;
                return 0;
            }
            controller_selection_changed(x);
        } else if (from && from == x->tab && name == S("activetab")) {
            x->currentview = object_attr_getlong(x->tab, S("activetab"));
            if (x->inspectorbox) {
                // The search text belongs to the tab being left, so it is emptied before the new
                // view is selected.
                jinspector_setsearchtext(x->inspectorbox, S(""));
                object_method(x->inspectorbox, S("selectview"), x->currentview);
                if (object_attr_getchar(x->inspectorbox, S("savelasttab")))
                    s_lasttab = x->currentview;
            }
        } else if (from && from == x->inspectorview) {
            // Makes up for the checks that were skipped while the view was hidden, then fits the
            // boxes to the view.
            if (name == S("visible") && patcherview_get_visible(from)) {
                inspectorcontroller_checkselection(obj(x), 0);
                controller_layout(x);
            } else if (name == S("rect")) {
                controller_layout(x);
            }
        }
        return 0;
    }
    if (from && from == x->target) {
        if (msg == S("startdrag")) {
            x->dragging = 1;
        } else if (msg == S("enddrag")) {
            x->dragging = 0;
            controller_selection_changed(x);
        } else if (msg == S("begintransaction")) {
            x->intransaction = 1;
            x->pendingcheck = 0;
        } else if (msg == S("endtransaction")) {
            x->intransaction = 0;
            // A selection change noted during the transaction forces a rebuild, even if the same
            // boxes are selected at the end. Without one, the check still runs but rebuilds only
            // on a difference.
            const long force = x->pendingcheck;
            x->pendingcheck = 0;
            inspectorcontroller_checkselection(obj(x), force);
        }
        return 0;
    }
    if (from && from == x->inspectorbox && msg == S("redraw"))
        object_method(x->inspectorbox, S("selectview"), x->currentview);
    return 0;
}

// ---- messages the inspector box and the drawer send

void ic_getcommontabname(InspectorController *, symbol **s)
{
    if (s)
        *s = S("Layout");
}

void ic_getcommontabfiltermethod(InspectorController *, jinspector_filter_fn *fn)
{
    if (fn)
        *fn = jinspector_layoutfilter;
}

void ic_checkselection(InspectorController *x, long force)
{
    inspectorcontroller_checkselection(obj(x), force);
}

// The drawer's calls: set this controller up and show it.
void ic_setup(InspectorController *x, object *view, long n, atom *atoms, long)
{
    controller_setup(x, view, n, atoms);
}

void ic_vis(InspectorController *x, object *extra, object **out)
{
    // extra serves as a flag: any non-null pointer asks for editing of the varname to start.
    object *v = inspectorcontroller_vis(obj(x), extra != nullptr);
    if (out)
        *out = v;
}

long ic_matchinspectees(InspectorController *x, long n, object **objects)
{
    return x->objects ? objectlist_matchlist(x->objects, n, objects) : 0;
}

object *ic_getfontview(InspectorController *x)
{
    return x->target;
}

void ic_performsearch(InspectorController *x, symbol *text)
{
    if (x->inspectorbox)
        jinspector_setsearchtext(x->inspectorbox, text ? text : S(""));
}

void ic_patcherview_invis(InspectorController *x)
{
    t_jdataview *dv = x->inspectorbox ? jinspector_getdataview(x->inspectorbox) : nullptr;
    if (!dv)
        return;
    // The earlier widths are freed and the field nulled before the new ones are stored, so nothing
    // leaks and no freed dictionary is left in the field.
    if (x->columnwidths)
        object_free(x->columnwidths);
    x->columnwidths = nullptr;
    jdataview_savecolumnwidths(dv, &x->columnwidths);
    jdataview_obscuring(dv, x->inspectorview);
}

void ic_updatelookandfeel(InspectorController *x)
{
    if (x->tab)
        object_attr_setsym(x->tab, S("fontname"), systemfontsym());
}

long ic_toolbarcommandvisible(InspectorController *x, symbol *cmd)
{
    // True while the patcher is what the inspector shows; other commands are always visible.
    if (cmd == S("sidebarpatcherinspector"))
        return x->patcherinspected && objectlist_getfirst(x->objects) == x->patcherinspected;
    return 1;
}

// ---- preferences

kiv_err pref_rect_get(object *, object *, long *ac, atom **av)
{
    char alloc = 0;
    // A null or failed allocation reports -1 and leaves the saved rectangle out of the answer.
    if (atom_alloc_array(4, ac, av, &alloc) != 0)
        return -1;
    for (int i = 0; i < 4; i++)
        atom_setfloat(*av + i, s_savedrect[i]);
    *ac = 4;
    return 0;
}

kiv_err pref_rect_set(object *, object *, long ac, atom *av)
{
    // Fewer than four atoms change nothing, and the answer is still 0.
    if (ac >= 4 && av)
        for (int i = 0; i < 4; i++)
            s_savedrect[i] = atom_getfloat(av + i);
    return 0;
}

// The variable is a template argument, so each preference gets a plain function of its own and
// needs no extra data to find its value. The cast to long lets char and long settings share the
// code.
template <typename T, T *V>
kiv_err pref_long_get(object *, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setlong(*av, long(*V));
    return 0;
}

template <typename T, T *V>
kiv_err pref_long_set(object *, object *, long ac, atom *av)
{
    if (ac > 0 && av)
        *V = T(atom_getlong(av));
    return 0;
}

} // namespace

extern "C" long inspectorcontroller_initclass(void)
{
    if (s_class)
        return 0;
    if (jinspector_initclass() != 0)
        return -1;
    kivclass *c = class_new("inspectorcontroller", kiv::as_method(ic_new),
                            kiv::as_method(ic_free), sizeof(InspectorController), nullptr,
                            A_GIMME, 0);
    if (!c)
        return -1;
    // These methods take raw C arguments, such as the symbol ** of getcommontabname, so they are
    // registered as A_CANT and not as messages with typed atoms.
    auto cant = [c](method m, const char *name) { class_addmethod(c, m, name, A_CANT, 0); };
    cant(kiv::as_method(ic_notify), "notify");
    cant(kiv::as_method(ic_getcommontabname), "getcommontabname");
    cant(kiv::as_method(ic_getcommontabfiltermethod), "getcommontabfiltermethod");
    cant(kiv::as_method(ic_checkselection), "checkselection");
    cant(kiv::as_method(ic_setup), "setup");
    cant(kiv::as_method(ic_vis), "vis");
    cant(kiv::as_method(ic_matchinspectees), "matchinspectees");
    cant(kiv::as_method(ic_getfontview), "getfontview");
    cant(kiv::as_method(ic_patcherview_invis), "patcherview_invis");
    cant(kiv::as_method(ic_toolbarcommandvisible), "toolbarcommandvisible");
    class_addmethod(c, kiv::as_method(ic_performsearch), "performsearch", A_SYM, 0);
    class_addmethod(c, kiv::as_method(ic_updatelookandfeel), "updatelookandfeel", 0);
    inspectorcontroller_addcommands(c);
    class_register(S("nobox"), c);
    // Set before the shared controller is made below, because ic_new allocates from s_class and
    // as_controller answers null without it.
    s_class = c;

    preferences_define("inspectorwindow_rect", "atom", "Inspector Location", "rect", "Inspector",
                       0, kiv::as_method(pref_rect_get), kiv::as_method(pref_rect_set), 1);
    preferences_define("inspector_tab", "long", "Inspector Tab", nullptr, "Inspector", 0,
                       kiv::as_method(pref_long_get<long, &s_lasttab>),
                       kiv::as_method(pref_long_set<long, &s_lasttab>), 1);
    preferences_define("inspector_showattrs", "long", "Inspector Show Attribute Names", nullptr,
                       "Inspector", 0, kiv::as_method(pref_long_get<char, &s_showattrnames>),
                       kiv::as_method(pref_long_set<char, &s_showattrnames>), 1);
    preferences_define("inspector_showcolumnheader", "long", "Inspector Show Column Header",
                       nullptr, "Inspector", 0,
                       kiv::as_method(pref_long_get<char, &s_showcolumnheader>),
                       kiv::as_method(pref_long_set<char, &s_showcolumnheader>), 1);

    // Made without a view, so ic_new neither marks it as a drawer nor enters it into the holder
    // map.
    s_shared = static_cast<InspectorController *>(
        object_new_typed(S("nobox"), S("inspectorcontroller"), 0, nullptr));
    return 0;
}

namespace kiv_inspector {

char &showattrnames()
{
    return s_showattrnames;
}

char &showcolumnheader()
{
    return s_showcolumnheader;
}

// A reference, so callers can write the setting. ic_new copies it into each new controller; a
// change here does not by itself reach those already made.
char &showpatcherinspector()
{
    return s_showpatcherinspector;
}

} // namespace kiv_inspector
