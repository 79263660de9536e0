/*
 * Runs the sidebar of one patcher view: it makes the explorer, inspector, reference and console
 * views on demand and hands them to the patcher view to open. A tab click goes first to the
 * patcher's owner, if there is one, and then to the built-in function for that tab, which records
 * the tab's name and builds or reuses its view. The controller holds plain pointers to objects
 * that can be freed elsewhere, so it attaches to them and clears the pointers when their "free"
 * notice arrives. The drawer width is one preference shared by all controllers, unless a view
 * brings its own.
 */
#include "window/drawercontroller.h"

#include "app/console.h"
#include "files/preferences.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/command.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "window/displays.h"

#include <algorithm>
#include <string>

namespace {

using X = t_drawercontroller;

// Gives the one symbol for a name, which is why symbols can be compared with == below.
symbol *S(const char *s)
{
    return gensym(s);
}

// Also the mark that drawercontroller_initclass has run: it is set there after registration, and
// while it is null no controller can be made.
kivclass *s_class = nullptr;
// The translated titles, in the order drawercontroller_clicked relies on: 0 Explorer, 1 Inspector,
// 2 Reference, 3 Kiv.
symbol *s_tabs[DRAWERCONTROLLER_TABCOUNT];
char s_newpatchershowsdrawer = 1;
char s_helppatchershowsdrawer = 1;
// Kept as it was set, without limits; drawercontroller_getdrawerwidth applies them on reading, so
// a width chosen on a large display comes back when that display does.
long s_drawerwidth = DRAWERWIDTH_DEFAULT;

// The optional classes behind the tabs, each looked up once.
struct Optional {
    // Set only when the class was found. A miss is not remembered, so a class registered later is
    // picked up at the next call.
    bool looked = false;
    kivclass *c = nullptr;
};
kivclass *optional_class(Optional &o, const char *space, const char *name)
{
    if (!o.looked) {
        o.c = class_findbyname(S(space), S(name));
        o.looked = o.c != nullptr;
    }
    return o.c;
}
Optional s_explorer, s_reference, s_inspector;

object *view_patcher(X *x)
{
    return x->view ? patcherview_get_patcher(x->view) : nullptr;
}

// The patcher's owner when it answers "getassoc" with one, else null.
object *patcher_owner(X *x)
{
    object *p = view_patcher(x);
    if (!p || !zgetfn(p, S("getassoc")))
        return nullptr;
    object *owner = nullptr;
    object_method(p, S("getassoc"), &owner);
    return owner;
}

// Sends a message that answers through an out pointer. A null view, or one without the method,
// counts as the answer null.
object *ask_view(object *view, const char *message)
{
    if (!view || !zgetfn(view, S(message)))
        return nullptr;
    object *out = nullptr;
    object_method(view, S(message), &out);
    return out;
}

// The view of the tab in front when the patcher view has tabs to report, else the patcher view
// itself; null only when that is gone too.
object *current_tab_view(X *x)
{
    object *v = ask_view(x->view, "currenttabpatcherview");
    return v ? v : x->view;
}

// Takes the pointer by reference so that the holder's field is cleared with the close and cannot
// be used or closed again.
void forget_view(object *&v)
{
    if (v) {
        if (zgetfn(v, S("close")))
            object_method(v, S("close"));
        v = nullptr;
    }
}

void set_name(X *x, const char *name)
{
    x->activeviewname = S(name);
}

void dc_notify(X *x, symbol *, symbol *msg, void *sender, void *)
{
    if (msg != S("free"))
        return;
    if (sender && sender == x->activeview)
        x->activeview = nullptr;
    else if (sender && sender == x->view)
        x->view = nullptr;
    // These comparisons need no test for a null sender: null can only match a field that is
    // already null. They are separate from the chain above because the active view is often one of
    // these views as well, and both fields must then be cleared.
    if (sender == x->explorerView)
        x->explorerView = nullptr;
    if (sender == x->consoleView)
        x->consoleView = nullptr;
    if (sender == x->referenceView)
        x->referenceView = nullptr;
    if (sender == x->inspectorView)
        x->inspectorView = nullptr;
    // The inspector frees itself with the view it follows, which need not
    // be this drawer's own (a tab's view): its view goes with it.
    if (sender && sender == x->inspector) {
        x->inspector = nullptr;
        x->inspectorView = nullptr;
    }
}

// Detaches from the watched objects first, so that their end no longer notifies a controller being
// freed. The views are closed before the explorer and reference objects that made them are freed.
// The console object is shared, so only its view is closed here.
void dc_free(X *x)
{
    if (x->activeview)
        object_detach_byptr(&x->ob, x->activeview);
    x->activeview = nullptr;
    if (x->view)
        object_detach_byptr(&x->ob, x->view);
    forget_view(x->explorerView);
    forget_view(x->consoleView);
    forget_view(x->referenceView);
    if (x->explorer)
        object_free(x->explorer);
    if (x->reference)
        object_free(x->reference);
    // The inspector is detached and its field cleared before the free, so freeing it does not come
    // back through dc_notify. Its view is not closed separately, since it goes with the inspector.
    if (object *inspector = x->inspector) {
        object_detach_byptr(&x->ob, inspector);
        x->inspector = nullptr;
        object_free(inspector);
    }
}

// An owner with a "drawertabs" attribute replaces the whole list; otherwise the translated
// built-in titles are copied into atoms.
kiv_err get_tabs(X *x, object *, long *ac, atom **av)
{
    object *owner = patcher_owner(x);
    if (owner && object_attr_get(owner, S("drawertabs")))
        return object_attr_getvalueof(owner, S("drawertabs"), ac, av);
    char alloc = 0;
    if (atom_alloc_array(DRAWERCONTROLLER_TABCOUNT, ac, av, &alloc) != 0)
        return -1;
    for (int i = 0; i < DRAWERCONTROLLER_TABCOUNT; i++)
        atom_setsym(*av + i, s_tabs[i]);
    *ac = DRAWERCONTROLLER_TABCOUNT;
    return 0;
}

// Refuses a write with an error, as a second stop behind the not-settable flags of the "tabs"
// attribute.
kiv_err set_readonly(X *, object *, long, atom *)
{
    return -1;
}

kiv_err get_activeview(X *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setobj(*av, x->activeview);
    return 0;
}

// Moves the attachment from the old view to the new one, so that dc_notify hears when the new one
// is freed. An empty or non-object value just clears the view. The name follows only when the new
// view offers a non-empty "drawerviewname"; otherwise the last tab name stays.
kiv_err set_activeview(X *x, object *, long ac, atom *av)
{
    object *next = ac > 0 && av && atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av))
                                                             : nullptr;
    if (x->activeview)
        object_detach_byptr(&x->ob, x->activeview);
    x->activeview = next;
    if (next) {
        object_attach_byptr(&x->ob, next);
        if (object_attr_get(next, S("drawerviewname")))
            if (symbol *name = object_attr_getsym(next, S("drawerviewname")); name && name->name[0])
                x->activeviewname = name;
    }
    return 0;
}

// Reports the width in effect, with the view's own width and the limits applied, unlike
// pref_width_get, which gives the stored number.
kiv_err get_width(X *x, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setlong(*av, drawercontroller_getdrawerwidth(x));
    return 0;
}

kiv_err set_width(X *x, object *, long ac, atom *av)
{
    if (ac > 0 && av)
        drawercontroller_setdrawerwidth(x, long(atom_getlong(av)));
    return 0;
}

kiv_err pref_width_get(object *, object *, long *ac, atom **av)
{
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setlong(*av, s_drawerwidth);
    return 0;
}

kiv_err pref_width_set(object *, object *, long ac, atom *av)
{
    if (ac > 0 && av)
        s_drawerwidth = long(atom_getlong(av));
    return 0;
}

// The upper limit for the drawer width: with displays 1280 and 1920 wide it is 1920. It never
// falls below DRAWERWIDTH_MIN, because std::clamp needs its lower bound not to exceed its upper
// one.
long widest_display()
{
    long w = 0;
    for (const auto &d : kiv::window::displays().areas)
        w = std::max<long>(w, d.total.getWidth());
    return std::max<long>(w, DRAWERWIDTH_MIN);
}

// Answers 0 for no own width, so a view whose attribute holds 0 follows the shared preference too.
long view_own_width(X *x)
{
    if (!x->view || !object_attr_get(x->view, S("drawerwidth")))
        return 0;
    return long(object_attr_getlong(x->view, S("drawerwidth")));
}

} // namespace

void drawercontroller_initclass(void)
{
    // Makes repeated calls harmless; drawercontroller_new calls this each time. If class_new
    // failed, the next call tries again.
    if (s_class)
        return;
    kivclass *c = class_new("drawercontroller", nullptr, kiv::as_method(dc_free),
                            sizeof(t_drawercontroller), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, kiv::as_method(dc_notify), "notify", A_CANT, 0);
    const long readonly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE;
    class_addattr(c, attribute_new("tabs", S("symbol"), readonly, kiv::as_method(get_tabs),
                                   kiv::as_method(set_readonly)));
    class_addattr(c, attribute_new("activeview", S("object"), 0, kiv::as_method(get_activeview),
                                   kiv::as_method(set_activeview)));
    class_addattr(c, attr_offset_new("activeviewname", S("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_drawercontroller, activeviewname)));
    class_addattr(c, attribute_new("drawerwidth", S("long"), 0, kiv::as_method(get_width),
                                   kiv::as_method(set_width)));
    class_register(S("nobox"), c);
    // The order must stay in step with the s_tabs indices in drawercontroller_clicked. Lessons and
    // Snapshots have no branch there, so only a patcher's owner can react to them.
    const char *titles[DRAWERCONTROLLER_TABCOUNT] = {"Explorer", "Inspector", "Reference",
                                                     "Kiv",      "Lessons",   "Snapshots"};
    for (int i = 0; i < DRAWERCONTROLLER_TABCOUNT; i++)
        s_tabs[i] = gensym_tr(titles[i]);
    s_class = c;
    preferences_defineoption("newpatchershowsdrawer", "New Patcher Shows Sidebar", "Interface",
                             &s_newpatchershowsdrawer, nullptr, 0);
    preferences_defineoption("helppatchershowsdrawer", "Help Patcher Shows Sidebar", "Interface",
                             &s_helppatchershowsdrawer, nullptr, 0);
    // Goes through accessors on s_drawerwidth rather than an address like the two options above,
    // and is hidden from the user because dragging the drawer sets it.
    preferences_define("drawerwidth", "long", "Patcher Drawer Width", nullptr, "Drawer", 0,
                       kiv::as_method(pref_width_get), kiv::as_method(pref_width_set),
                       PREFERENCES_FLAG_INVISIBLE);
}

t_drawercontroller *drawercontroller_new(object *view)
{
    drawercontroller_initclass();
    if (!s_class)
        return nullptr;
    auto *x = reinterpret_cast<X *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The view is not owned, only watched: attaching brings its "free" notice to dc_notify, which
    // clears this field. A null view is allowed, and the functions that need one then do nothing
    // or fall back.
    x->view = view;
    x->explorerView = x->consoleView = x->inspectorView = x->referenceView = nullptr;
    x->activeview = x->explorer = x->reference = x->inspector = nullptr;
    x->activeviewname = S("");
    if (view)
        object_attach_byptr(&x->ob, view);
    return x;
}

long drawercontroller_getdrawerwidth(t_drawercontroller *x)
{
    // A view's own width is returned as it is, without limits. Otherwise the shared one is
    // clamped: a stored 5000 on a widest display of 1920 gives 1920. A null controller gets the
    // shared width.
    if (const long own = x ? view_own_width(x) : 0)
        return own;
    return std::clamp<long>(s_drawerwidth, DRAWERWIDTH_MIN, widest_display());
}

void drawercontroller_setdrawerwidth(t_drawercontroller *x, long width)
{
    // A view with its own width keeps the user's change to its frame.
    if (x && view_own_width(x) != 0)
        return;
    // The static is assigned as well, so the next read sees the new width without depending on the
    // preference's setter having run.
    preferences_setlong("drawerwidth", width);
    s_drawerwidth = width;
}

// Returns the untranslated name, which drawercontroller_clicked accepts beside the translated
// title. A view whose "dialog" command is enabled gets the Inspector, others the Kiv console.
symbol *drawercontroller_defaulttab(t_drawercontroller *x)
{
    if (x && x->view && object_commandenabled(x->view, S("dialog")))
        return S("Inspector");
    return S("Kiv");
}

// Does nothing for a null view, so callers can pass on a view that could not be made without
// testing it first.
void drawercontroller_openview(t_drawercontroller *x, object *view)
{
    if (!x || !x->view || !view || !zgetfn(x->view, S("opendrawerwithpatcherview")))
        return;
    object_method(x->view, S("opendrawerwithpatcherview"), view);
}

void drawercontroller_clicked(t_drawercontroller *x, symbol *tab)
{
    if (!x || !tab)
        return;
    // The owner gets the first say and reports through handled whether it dealt with the tab; at 0
    // the built-in branches below still run. The name is recorded before the call, so the owner's
    // handler already sees the new tab as active.
    if (object *owner = patcher_owner(x)) {
        x->activeviewname = tab;
        long handled = 0;
        if (zgetfn(owner, S("drawertabclicked")))
            object_method(owner, S("drawertabclicked"), x->view, tab, &handled);
        if (handled)
            return;
    }
    // Each tab matches by its plain name, as drawercontroller_defaulttab gives it, or by its
    // translated title, as the tab list shows it. A tab matching neither is ignored.
    if (tab == S("Explorer") || tab == s_tabs[0])
        drawercontroller_objectexplorer(x, 1, 0, 0);
    else if (tab == S("Inspector") || tab == s_tabs[1])
        drawercontroller_inspector(x, 1, nullptr);
    else if (tab == S("Reference") || tab == s_tabs[2])
        drawercontroller_reference(x, 1);
    else if (tab == S("Kiv") || tab == s_tabs[3])
        drawercontroller_kivwindow(x, 1);
}

void drawercontroller_objectexplorer(t_drawercontroller *x, long indrawer, long px, long py)
{
    if (!x)
        return;
    // The arguments of "settarget": the patcher view, then the position.
    atom a[3];
    atom_setobj(a, x->view);
    atom_setlong(a + 1, px);
    atom_setlong(a + 2, py);
    if (indrawer) {
        set_name(x, "Explorer");
        if (!x->explorerView) {
            if (!optional_class(s_explorer, "box", "explorer"))
                return;
            // An explorer whose view was freed is still here and is asked for a new view instead
            // of being made again.
            if (!x->explorer)
                x->explorer = static_cast<object *>(object_new_typed(S("box"), S("explorer"), 0, nullptr));
            if (!x->explorer)
                return;
            if (zgetfn(x->explorer, S("show")))
                x->explorerView = static_cast<object *>(
                    object_method(x->explorer, S("show"), reinterpret_cast<void *>(1)));
            if (object_attr_get(x->explorer, S("ownerpatcherview")))
                object_attr_setobj(x->explorer, S("ownerpatcherview"), x->view);
        }
        // Sent at each opening, not only the first, because the target position can differ while
        // the view is reused.
        if (x->explorer)
            object_method_typed(x->explorer, S("settarget"), 3, a, nullptr);
        drawercontroller_openview(x, x->explorerView);
        return;
    }
    if (!optional_class(s_explorer, "box", "explorer"))
        return;
    // Outside the drawer, one explorer serves all controllers. It is kept in the thing field of
    // the symbol "##explorer##", so dc_free, which frees only the controller's own explorer,
    // leaves it alone.
    object *shared = static_cast<object *>(S("##explorer##")->thing);
    if (!shared) {
        shared = static_cast<object *>(object_new_typed(S("box"), S("explorer"), 0, nullptr));
        if (!shared)
            return;
        S("##explorer##")->thing = shared;
    }
    object_method_typed(shared, S("settarget"), 3, a, nullptr);
    object_method_typed(shared, S("show"), 0, nullptr, nullptr);
}

void drawercontroller_kivwindow(t_drawercontroller *x, long indrawer)
{
    if (!x)
        return;
    if (!indrawer) {
        jkivwindow_show();
        return;
    }
    set_name(x, "Kiv");
    // The console is made for its view only once its class can make one:
    // until then the tab stays empty and no console is made by the way.
    kivclass *consoleClass = class_findbyname(S("nobox"), S("jkivwindow"));
    if (!x->consoleView && consoleClass && class_method(consoleClass, S("makeview"))) {
        auto *console = reinterpret_cast<object *>(jkivwindow_getinstance());
        if (console && zgetfn(console, S("makeview")))
            x->consoleView = static_cast<object *>(
                object_method(console, S("makeview"), S(""), reinterpret_cast<void *>(1)));
    }
    drawercontroller_openview(x, x->consoleView);
}

// Makes the inspector once per controller, then on each call hands it the front tab's view with
// the current selection and asks it for the view to show. The optional extra object is passed on
// with "vis"; a tab click gives null.
void drawercontroller_inspector(t_drawercontroller *x, long indrawer, object *extra)
{
    if (!x)
        return;
    object *view = current_tab_view(x);
    if (indrawer)
        set_name(x, "Inspector");
    if (!optional_class(s_inspector, "nobox", "inspectorcontroller"))
        return;
    // A drawer whose view is gone has no holder to serve.
    if (!x->inspector && !x->view)
        return;
    if (!x->inspector) {
        atom a;
        atom_setobj(&a, x->view);
        x->inspector = static_cast<object *>(
            object_new_typed(S("nobox"), S("inspectorcontroller"), 1, &a));
        // Attached so that dc_notify can clear both inspector fields when the inspector frees
        // itself; without this the next call would use a dead pointer.
        if (x->inspector)
            object_attach_byptr_register(&x->ob, x->inspector, S("nobox"));
    }
    if (!x->inspector)
        return;
    // Starting from 0 and null lets the attribute getter allocate the atoms, which must then be
    // freed here. They are freed only at the end, after the inspector's calls.
    long ac = 0;
    atom *av = nullptr;
    if (view)
        object_attr_getvalueof(view, S("selectedboxes"), &ac, &av);
    if (zgetfn(x->inspector, S("setup")))
        object_method(x->inspector, S("setup"), view, reinterpret_cast<void *>(ac), av,
                      reinterpret_cast<void *>(indrawer));
    object *shown = nullptr;
    if (zgetfn(x->inspector, S("vis")))
        object_method(x->inspector, S("vis"), extra, &shown);
    x->inspectorView = shown;
    // Only for an empty selection, and after "vis", once the inspector's view has been asked for.
    if (ac == 0 && zgetfn(x->inspector, S("checkselection")))
        object_method(x->inspector, S("checkselection"));
    if (av)
        sysmem_freeptr(av);
}

// Works out a page name, then reuses, replaces or makes the reference view. A page name drops the
// present view so that a new one is built for it; an empty one keeps and reopens the view that is
// there.
void drawercontroller_reference(t_drawercontroller *x, long indrawer)
{
    if (!x)
        return;
    if (indrawer)
        set_name(x, "Reference");
    object *view = current_tab_view(x);
    long ac = 0;
    atom *av = nullptr;
    if (view)
        object_attr_getvalueof(view, S("selectedboxes"), &ac, &av);
    std::string page;
    object *selected = nullptr;
    // Only the first selected box counts, and with an object selected the page name stays empty.
    if (ac > 0 && atom_gettype(av) == A_OBJ) {
        selected = jbox_get_object(static_cast<object *>(atom_getobj(av)));
        // The help-file name of an object is empty in this system.
    } else if (object *p = view_patcher(x)) {
        symbol *file = jpatcher_get_filename(p);
        if (file && file->name[0]) {
            page = file->name;
            for (const char *suffix : {".kivpat", ".kivhelp", ".kivproj", ".kivtut", ".txt", ".json"}) {
                const std::string s = suffix;
                // Strips one suffix at most: "intro.kivhelp" gives "intro" and "a.kivpat.txt"
                // gives "a.kivpat". A name that consists of the suffix alone is kept whole.
                if (page.size() > s.size() && page.compare(page.size() - s.size(), s.size(), s) == 0) {
                    page.resize(page.size() - s.size());
                    break;
                }
            }
        }
    }
    (void)selected;
    if (av)
        sysmem_freeptr(av);
    if (!page.empty() && x->referenceView) {
        // The view is closed before the reference object that made it is freed, and both fields
        // end up null, so the code below builds a fresh pair.
        forget_view(x->referenceView);
        if (x->reference)
            object_free(x->reference);
        x->reference = nullptr;
    } else if (page.empty() && x->referenceView) {
        set_name(x, "Reference");
        drawercontroller_openview(x, x->referenceView);
        return;
    }
    if (!optional_class(s_reference, "nobox", "refbarwindow"))
        return;
    atom a[4];
    atom_setsym(a, S(page.c_str()));
    atom_setsym(a + 1, S(""));
    atom_setlong(a + 2, 0);
    atom_setobj(a + 3, x->view);
    if (!x->reference)
        x->reference = static_cast<object *>(object_new_typed(S("nobox"), S("refbarwindow"), 4, a));
    if (x->reference && zgetfn(x->reference, S("makepatcherview")))
        x->referenceView = static_cast<object *>(
            object_method(x->reference, S("makepatcherview"), reinterpret_cast<void *>(1)));
    set_name(x, "Reference");
    // When no view could be made, the patcher view is told to deactivate its drawer view instead,
    // if it has that method.
    if (x->referenceView)
        drawercontroller_openview(x, x->referenceView);
    else if (x->view && zgetfn(x->view, S("deactivatedrawerview")))
        object_method(x->view, S("deactivatedrawerview"), x->referenceView);
}

// Help files open on the Reference tab directly, without asking the patcher's owner. Other
// patchers go through drawercontroller_clicked, where the owner can still take over the default
// tab.
void drawercontroller_opendefault(t_drawercontroller *x)
{
    object *p = x ? view_patcher(x) : nullptr;
    if (p && reinterpret_cast<_jpatcher *>(p)->p_ishelpfile)
        drawercontroller_reference(x, 1);
    else if (x)
        drawercontroller_clicked(x, drawercontroller_defaulttab(x));
}
