// The font panel object: its targets and watched view, the notifications
// it follows and the fonts it sets. The font lists are in
// fontpanel_lists.cpp, the client-window attributes in
// fontpanel_client.cpp.
#include "controls/fontpanel.h"
#include "controls/fontpanel_internal.h"

#include <cstring>
#include <vector>

#include "app/panels.h"
#include "data/dictionary.h"
#include "graphics/jgraphics.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/systhread.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatchercontroller.h"

namespace {

using kiv::fontpanel::Panel;

// Names are compared by pointer throughout, which relies on gensym giving the same symbol for the
// same text.
symbol *sym(const char *s)
{
    return gensym(s);
}

// Stays null until the class is registered, so a failed fontpanel_initclass is tried again on the
// next call.
kivclass *s_class = nullptr;
Panel *s_instance = nullptr;

// Null while nothing is bound to the name "kiv"; callers test for it.
object *app()
{
    return static_cast<object *>(sym("kiv")->thing);
}

// --------------------------------------------------------- the targets

std::vector<object *> live_targets(Panel *x)
{
    // The result holds plain pointers that own nothing. They are good for immediate use; ask again
    // instead of keeping them across code that may free objects.
    std::vector<object *> out;
    if (!x->targets)
        return out;
    // A target freed meanwhile (a box deleted while selected) is dropped
    // here, before anyone reads it.
    auto &list = *x->targets;
    for (auto it = list.begin(); it != list.end();) {
        object *o = weakref_get(*it);
        if (!o) {
            // The list owns its weak references, so the reference is freed before its entry goes;
            // erase would drop only the pointer.
            weakref_free(*it);
            it = list.erase(it);
        } else {
            out.push_back(o);
            ++it;
        }
    }
    return out;
}

// Frees the references but keeps the vector, which set_targets and check_selection go on to use
// without testing it.
void clear_targets(Panel *x)
{
    if (!x->targets)
        return;
    for (weakref *r : *x->targets)
        weakref_free(r);
    x->targets->clear();
}

void set_targets(Panel *x, long ac, atom *av)
{
    // The new targets replace the old ones. Atoms that are no objects, null objects and objects
    // that get no weak reference are skipped, and a null av leaves the list empty.
    clear_targets(x);
    for (long i = 0; av && i < ac; i++)
        if (atom_gettype(av + i) == A_OBJ && atom_getobj(av + i))
            if (weakref *r = weakref_new(static_cast<object *>(atom_getobj(av + i))))
                x->targets->push_back(r);
}

// The view's "fonttarget" value becomes the targets; non-empty ones are
// shown in the font-panel window.
void check_selection(Panel *x)
{
    // Cleared before anything can fail, so without a view or a readable "fonttarget" the panel has
    // no targets instead of outdated ones.
    clear_targets(x);
    if (!x->view)
        return;
    long ac = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(x->view, sym("fonttarget"), &ac, &av) == 0) {
        set_targets(x, ac, av);
    }
    // The array is freed here, outside the success branch, so one handed out by a failing call is
    // not leaked. The targets keep weak references and do not need it.
    if (av)
        sysmem_freeptr(av);
    if (!x->targets->empty())
        fontpanel_refresh(&x->ob);
}

bool is_client(object *view)
{
    // Asks whether the attribute exists before reading it, since most views need not have it.
    return object_attr_get(view, sym("fontpanel_isclientwindow")) &&
           object_attr_getchar(view, sym("fontpanel_isclientwindow")) != 0;
}

void detach_view(Panel *x)
{
    if (x->view)
        object_detach_byptr(&x->ob, x->view);
    x->view = nullptr;
}

// Changes the watched view. The same view again does nothing, and null drops both view and
// targets. With check the targets are read from the view's selection; fontpanel_set passes false
// because it brings its own.
void set_view(Panel *x, object *view, bool check)
{
    if (x->view) {
        if (view == x->view)
            return;
        // An inspector of the present targets keeps them.
        if (view) {
            std::vector<object *> targets = live_targets(x);
            std::vector<atom> atoms(targets.size());
            for (size_t i = 0; i < targets.size(); i++)
                atom_setobj(&atoms[i], targets[i]);
            // The new window's owner is asked whether it inspects exactly these targets. If it
            // says yes, the return comes before detach_view, so the old view stays watched and the
            // user can pick fonts from the inspector without losing the selection.
            object *owner = static_cast<object *>(object_attr_getobj(view, sym("owner")));
            if (owner && zgetfn(owner, sym("matchinspectees")) &&
                object_method(owner, sym("matchinspectees"), reinterpret_cast<void *>(intptr_t(atoms.size())),
                              atoms.empty() ? nullptr : atoms.data()))
                return;
        }
        detach_view(x);
    }
    if (!view) {
        clear_targets(x);
        return;
    }
    // The old view is already detached at this point, so x->view is null after this return
    // although the targets remain.
    if (object_classname(view) != sym("patcherview") && !is_client(view))
        return;  // not watched; the targets stay
    x->view = view;
    // From here on the view's notifications arrive in fontpanel_notify, which recognises them by
    // comparing the sender with x->view.
    object_attach_byptr_register(&x->ob, view, sym("nobox"));
    if (check)
        check_selection(x);
}

// -------------------------------------------------------- setting fonts

bool same_value(long ac, atom *av, long bc, atom *bv)
{
    if (ac != bc)
        return false;
    for (long i = 0; i < ac; i++) {
        const atom &a = av[i], &b = bv[i];
        // Integers and floats are compared as numbers, so a size of 12 equals 12.0 and makes no
        // needless undo step. Otherwise the types must match, and symbols and objects must be the
        // same pointer.
        const bool an = a.type == A_LONG || a.type == A_FLOAT, bn = b.type == A_LONG || b.type == A_FLOAT;
        if (an && bn) {
            if (atom_getfloat(&a) != atom_getfloat(&b))
                return false;
        } else if (a.type != b.type || (a.type == A_SYM && a.value.sym != b.value.sym) ||
                   (a.type == A_OBJ && a.value.obj != b.value.obj)) {
            return false;
        }
    }
    return true;
}

// Gives the controller of the patcher that holds the box. Null, for anything that is not a box or
// has no patcher, makes fontpanel_setattr set the values directly.
_jpatchercontroller *controller_of(object *box)
{
    if (!box || object_namespace(box) != sym("box"))
        return nullptr;
    object *patcher = nullptr;
    if (object_obex_lookup(box, sym("#P"), &patcher) != 0 || !patcher)
        return nullptr;
    return jpatcher_getcontroller(reinterpret_cast<_jpatcher *>(patcher));
}

void tell_targets(Panel *x)
{
    // The loop runs over a copy of the list, so a target whose handler changes the panel's targets
    // does not disturb it. Targets without the method are passed over.
    for (object *o : live_targets(x))
        if (zgetfn(o, sym("fontinfochanged")))
            object_method(o, sym("fontinfochanged"));
}

// --------------------------------------------------- notifications

void on_app_attr(Panel *x, symbol *name)
{
    object *a = app();
    if (!a)
        return;
    if (name == sym("activewindow")) {
        // With no active window, or one without "getassoc", assoc is null and set_view clears the
        // view and its targets.
        auto *win = static_cast<object *>(object_attr_getobj(a, name));
        object *assoc = win && zgetfn(win, sym("getassoc")) ? static_cast<object *>(object_method(win, sym("getassoc")))
                                                           : nullptr;
        set_view(x, assoc, true);
        return;
    }
    if (name == sym("quitting")) {
        if (object_attr_getlong(a, name))
            cocoa_utils_fontpanel_show(0);
        return;
    }
    bool changed = false;
    atom v;
    if (name == sym("fontpanelfontname")) {
        symbol *font = object_attr_getsym(a, name);
        // The font joins the recent list before it is applied, so it is remembered even if there
        // is no target to take it.
        fontpanel_addrecent(font);
        atom_setsym(&v, font);
        changed = fontpanel_setattr(&x->ob, sym("fontname"), 1, &v) != 0;
    } else if (name == sym("fontpanelfontsize")) {
        atom_setfloat(&v, object_attr_getfloat(a, name));
        changed = fontpanel_setattr(&x->ob, sym("fontsize"), 1, &v) != 0;
    } else if (name == sym("fontpanelfontface")) {
        atom_setlong(&v, object_attr_getlong(a, name));
        changed = fontpanel_setattr(&x->ob, sym("fontface"), 1, &v) != 0;
    } else if (name == sym("fontpanelfontcolor")) {
        long ac = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(a, name, &ac, &av) == 0 && ac > 0)
            changed = fontpanel_setattr(&x->ob, sym("textcolor"), ac, av) != 0;
        if (av)
            sysmem_freeptr(av);
    } else {
        return;
    }
    // Targets hear of the change only if a value was really set; picking the font that all boxes
    // already have ends quietly.
    if (changed)
        tell_targets(x);
}

void *fontpanel_notify(Panel *x, symbol *, symbol *msg, void *sender, void *data)
{
    // A view being freed is forgotten without detaching from it. Its targets go too, as they came
    // from a view that no longer exists.
    if (msg == sym("free")) {
        if (x->view && sender == x->view) {
            x->view = nullptr;
            clear_targets(x);
        }
        return nullptr;
    }
    if (msg == sym("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(static_cast<object *>(data), sym("getname")));
        // The application is tested first because its attributes are the user's picks, while the
        // view's only tell that the selection may have moved. During a drag the latter are
        // ignored, and "enddrag" reads the selection once instead.
        if (sender == app())
            on_app_attr(x, name);
        else if (sender == x->view && !x->dragging &&
                 (name == sym("fonttarget") || name == sym("selectedboxes") || name == sym("editbox")))
            check_selection(x);
        return nullptr;
    }
    if (sender == x->view && msg == sym("startdrag")) {
        x->dragging = 1;
    } else if (sender == x->view && msg == sym("enddrag")) {
        x->dragging = 0;
        check_selection(x);
    }
    return nullptr;
}

// "Show Fonts" in the menu: the panel takes the front window's targets
// and shows them.
void *fontpanel_showcommand(Panel *x, symbol *, long, atom *)
{
    if (object *a = app()) {
        auto *win = static_cast<object *>(object_attr_getobj(a, sym("activewindow")));
        object *assoc = win && zgetfn(win, sym("getassoc")) ? static_cast<object *>(object_method(win, sym("getassoc")))
                                                           : nullptr;
        if (assoc)
            set_view(x, assoc, true);
        // set_view returns early for a view already watched, so its selection is read again here.
        // The comparison leaves out a window that set_view declined to watch.
        if (x->view && x->view == assoc)
            check_selection(x);
    }
    fontpanel_show(&x->ob);
    return nullptr;
}

// The messages; "set" takes a count, object atoms and the view.
void fontpanel_set_msg(Panel *x, long count, atom *targets, object *view)
{
    fontpanel_set(&x->ob, count, targets, view);
}

void fontpanel_free(Panel *x)
{
    // Both attachments end before the members go, so no notification can reach a half-freed panel.
    detach_view(x);
    if (object *a = app())
        object_detach_byptr(&x->ob, a);
    clear_targets(x);
    delete x->targets;
    x->targets = nullptr;
    if (x->recent)
        object_free(x->recent);
    if (x->favorites)
        object_free(x->favorites);
    x->recent = x->favorites = nullptr;
    if (s_instance == x)
        s_instance = nullptr;
    // The name is cleared only if it still points to this panel, so another object bound to it in
    // the meantime is left alone.
    if (sym("#fontpanel")->thing == &x->ob)
        sym("#fontpanel")->thing = nullptr;
}

void *fontpanel_new()
{
    auto *x = reinterpret_cast<Panel *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Zeroes from the member targets to the end of Panel. What lies before it was filled in by
    // object_alloc and must not be wiped.
    std::memset(reinterpret_cast<char *>(x) + offsetof(Panel, targets), 0,
                sizeof(Panel) - offsetof(Panel, targets));
    // The vector must exist before the panel attaches to the application, since the notifications
    // lead to code that uses it untested.
    x->targets = new std::vector<weakref *>;
    object_register(sym("nobox"), symbol_unique(), &x->ob);
    // The menu's "Show Fonts" reaches the panel by this name.
    sym("#fontpanel")->thing = &x->ob;
    if (object *a = app())
        object_attach_byptr_register(&x->ob, a, sym("nobox"));
    x->recent = kiv::fontpanel::read_list_file(kiv::fontpanel::kRecentFile);
    x->favorites = kiv::fontpanel::read_list_file(kiv::fontpanel::kFavoritesFile);
    return x;
}

Panel *panel(object *x)
{
    return reinterpret_cast<Panel *>(x);
}

} // namespace

namespace kiv::fontpanel {

// Compares each target with the first and answers a bit mask: 1 for differing names, 2 for faces,
// 4 for sizes. Three targets with one name, faces 0, 0, 1 and sizes 12, 14, 12 give 6. The loop
// ends early at 7, when nothing more can be added, and fewer than two targets give 0.
long mixed_mask(const std::vector<object *> &targets)
{
    if (targets.empty())
        return 0;
    object *first = targets[0];
    symbol *name = object_attr_getsym(first, sym("fontname"));
    const long face = object_attr_getlong(first, sym("fontface"));
    const double size = object_attr_getfloat(first, sym("fontsize"));
    long mixed = 0;
    for (size_t i = 1; i < targets.size() && mixed != 7; i++) {
        if (object_attr_getsym(targets[i], sym("fontname")) != name)
            mixed |= 1;
        if (object_attr_getlong(targets[i], sym("fontface")) != face)
            mixed |= 2;
        if (object_attr_getfloat(targets[i], sym("fontsize")) != size)
            mixed |= 4;
    }
    return mixed;
}

} // namespace kiv::fontpanel

extern "C" {

void fontpanel_initclass(void)
{
    if (s_class)
        return;
    kivclass *c = class_new("fontpanel", kiv::as_method(fontpanel_new), kiv::as_method(fontpanel_free),
                            sizeof(Panel), nullptr, 0);
    if (!c)
        return;
    class_obexoffset_set(c, long(offsetof(Panel, obex)));
    class_addmethod(c, kiv::as_method(fontpanel_notify), "notify", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fontpanel_show), "show", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fontpanel_hide), "hide", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fontpanel_set_msg), "set", A_CANT, 0);
    class_addmethod(c, kiv::as_method(fontpanel_showcommand), "showfontpanel", A_GIMME, 0);
    class_register(sym("nobox"), c);
    s_class = c;
}

// The panel is made on first use. If that fails the answer is null and the next call tries again,
// as it does after fontpanel_free has cleared s_instance.
object *fontpanel_getinstance(void)
{
    if (!s_instance) {
        fontpanel_initclass();
        if (s_class)
            s_instance = static_cast<Panel *>(fontpanel_new());
    }
    return s_instance ? &s_instance->ob : nullptr;
}

void fontpanel_show(object *x)
{
    // The window must be shown first, because fontpanel_refresh does nothing while it is not
    // visible.
    cocoa_utils_fontpanel_show(1);
    if (x && !live_targets(panel(x)).empty())
        fontpanel_refresh(x);
}

void fontpanel_hide(object *)
{
    cocoa_utils_fontpanel_show(0);
}

void fontpanel_set(object *x, long count, atom *targets, object *view)
{
    if (!x)
        return;
    // The view comes before the targets: set_view with a null view clears the list, which would
    // throw away targets set earlier.
    set_view(panel(x), view, false);
    set_targets(panel(x), count, targets);
    if (count > 0)
        fontpanel_refresh(x);
}

void fontpanel_refresh(object *x)
{
    if (!x || !cocoa_utils_fontpanel_isvisible())
        return;
    std::vector<object *> targets = live_targets(panel(x));
    if (targets.empty())
        return;
    object *first = targets[0];
    symbol *name = object_attr_getsym(first, sym("fontname"));
    const long face = object_attr_getlong(first, sym("fontface"));
    const double size = object_attr_getfloat(first, sym("fontsize"));
    // Only a font-panel client is asked whether it wants fixed-width fonts; for other targets the
    // answer is 0.
    const long fixedonly = is_client(first) ? object_attr_getchar(first, sym("fontpanel_isfixedwidth")) : 0;
    // Opaque black stands in when the first target has no "textcolor" or gives fewer than four
    // components.
    _jrgba color{0, 0, 0, 1};
    double c[4];
    if (object_attr_get(first, sym("textcolor")) && object_attr_getdouble_array(first, sym("textcolor"), 4, c) == 4)
        color = {c[0], c[1], c[2], c[3]};
    const long mixed = kiv::fontpanel::mixed_mask(targets);
    // Without a font name the window keeps what it shows. The face is handed over by its own call,
    // since the selection call takes none.
    if (name && name->name[0]) {
        kiv::app::fontpanel_setface(face);
        cocoa_utils_fontpanel_setselection(name->name, color, fixedonly, mixed, size);
    }
}

// Passing null for out just counts the live targets. The caller owns the array but not the objects
// in it.
long fontpanel_gettargets(object *x, object ***out)
{
    if (out)
        *out = nullptr;
    if (!x)
        return 0;
    std::vector<object *> targets = live_targets(panel(x));
    if (out && !targets.empty()) {
        *out = static_cast<object **>(sysmem_newptr(long(targets.size() * sizeof(object *))));
        if (*out)
            std::memcpy(*out, targets.data(), targets.size() * sizeof(object *));
    }
    return long(targets.size());
}

object *fontpanel_getview(object *x)
{
    return x ? panel(x)->view : nullptr;
}

long fontpanel_setattr(object *x, symbol *attr, long ac, atom *av)
{
    if (!x || !attr)
        return 0;
    std::vector<object *> targets = live_targets(panel(x));
    if (targets.empty())
        return 0;
    // The first target decides for all of them: if it is a box with a controller, the whole change
    // goes through that controller as one transaction.
    if (_jpatchercontroller *c = controller_of(targets[0])) {
        std::vector<atom> changed;
        for (object *t : targets) {
            long tc = 0;
            atom *tv = nullptr;
            const bool has = object_attr_getvalueof(t, attr, &tc, &tv) == 0;
            // A target whose value cannot be read counts as differing and is included.
            if (!has || !same_value(tc, tv, ac, av)) {
                atom a;
                atom_setobj(&a, t);
                changed.push_back(a);
            }
            if (tv)
                sysmem_freeptr(tv);
        }
        // Leaving before the transaction begins keeps an empty step out of the undo history, and
        // the 0 tells the caller that nothing changed.
        if (changed.empty())
            return 0;
        // Named from the translations; without an entry the step still
        // says what it undoes.
        const char *name = jpatchercontroller_localizedname(sym("changefont"));
        jpatchercontroller_begintransaction(c, name && name[0] ? name : "Change Font");
        // A new font refits text boxes; the font set back by an undo
        // refits them again, to a width that need not be the one they had.
        // Both rectangles go into the step, around the font, so that undo
        // and redo give each box exactly the rectangle it had.
        auto save_rects = [&](long do_list) {
            for (const char *which : {"patching_rect", "presentation_rect"})
                jpatchercontroller_dosaveboxrects(c, nullptr, do_list, sym(which),
                                                  long(changed.size()), changed.data());
        };
        // The two calls must stand on either side of the font change: 0 saves the rectangles for
        // undo, 1 saves the refitted ones for redo.
        save_rects(0);
        jpatchercontroller_setattr(c, long(changed.size()), changed.data(), attr, 0, ac, av);
        save_rects(1);
        jpatchercontroller_endtransaction(c);
        return 1;
    }
    // Without a controller there is no undo step and no comparison: each target gets the value,
    // and the answer is 1 even if it had that value before.
    for (object *t : targets)
        object_attr_setvalueof(t, attr, ac, av);
    return 1;
}

// Looks at s_instance directly, because fontpanel_getinstance would make a panel just to write its
// lists.
void fontpanel_shutdown(void)
{
    // Without a panel this run the lists were never read: the files stay.
    if (s_instance)
        kiv::fontpanel::write_lists(s_instance);
}

symbol *fontpanel_enforce_fixedwidth(symbol *name)
{
    // Null and the empty name are sorted out before the font is looked up, and both lead to the
    // default family.
    if (name && name->name[0] && jfont_isfixedwidth(name->name))
        return name;
    return gensym(jfont_get_default_fixedwidth_name());
}

} // extern "C"
