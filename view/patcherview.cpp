// The patcher view object: creation, showing, hiding, freeing, the
// rectangles, the title and the attributes.
#include "view/patcherview.h"

#include "view/patcherview_commands.h"
#include "view/patcherview_inspector.h"
#include "view/patcherview_lock.h"
#include "view/patcherview_slideout.h"
#include "view/patcherview_image.h"
#include "view/patcherview_keycommands.h"
#include "view/patcherview_internal.h"
#include "view/boxlayer.h"
#include "view/viewlayer.h"

#include "app/appcommands.h"
#include "app/interface.h"
#include "app/legacy.h"
#include "box/box.h"
#include "data/linklist.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/registry.h"
#include "kernel/subclass.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "window/drawercontroller.h"
#include "window/jwind.h"

#include <unordered_map>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using kiv::view::PatcherComponent;
using kiv::view::component_of;
using kiv::view::owner_of;
using kiv::view::weak_get;
using kiv::view::weak_set;

namespace {

// Null until patcherview_initclass has registered the class; patcherview_new refuses to run before
// that. The pointer also serves as a type test: code that meets an arbitrary object compares
// object_class with s_class before it casts to _patcherview.
kivclass *s_class = nullptr;
// Raised as the last step of patcherview_new and lowered in patcherview_free, both through
// count_instance, so creations that return early leave it alone.
long s_instances = 0;

symbol *S(const char *s)
{
    return gensym(s);
}

// Through the application, which checks the menu item and tells every
// patcher; a program without it has the setting alone.
void set_snaptogrid(long on)
{
    if (auto *app = static_cast<t_kivobject *>(S("kiv")->thing))
        kiv_snaptogrid(app, on);
    else
        g_kiv_snaptogrid = on;
}

// Returns null for a null view or a view without a patcher, so callers test the result and need no
// separate test of the view.
_jpatcher *patcher_of(const _patcherview *x)
{
    return x ? reinterpret_cast<_jpatcher *>(x->pv_patcher) : nullptr;
}

// Keeps the published patcherview_instances value in step with the counter; changing s_instances
// directly would leave that value stale.
void count_instance(long delta)
{
    s_instances += delta;
    kivdebug_setformat(S("patcherview_instances"), "l", s_instances);
}

// Asked before optional messages, so that a box, owner or window which lacks the method is passed
// over and not sent something it doesn't know.
bool has_method(object *o, const char *name)
{
    return o && zgetfn(o, S(name)) != nullptr;
}

// The patcher's count of shown views; changed by atomic add.
void add_visible(_jpatcher *p, long delta)
{
    if (p)
        __atomic_add_fetch(&p->p_visibleviews, delta, __ATOMIC_SEQ_CST);
}

void send_workspace_change(_patcherview *x)
{
    if (object *p = x->pv_patcher; p && has_method(p, "notifykivworkspacechange"))
        object_method(p, S("notifykivworkspacechange"));
}

// The patcher's title when it has a non-empty one (explicit), else its
// name, else the empty symbol.
symbol *window_title(object *p, bool &explicit_title)
{
    // Cleared first because both later returns leave it false: a title taken from the patcher's
    // name doesn't count as explicit. The result is never null, since a missing name becomes the
    // empty symbol.
    explicit_title = false;
    symbol *t = p ? jpatcher_get_title(p) : nullptr;
    if (t && t->name && *t->name) {
        explicit_title = true;
        return t;
    }
    symbol *n = p ? jpatcher_get_name(p) : nullptr;
    return n && n->name ? n : S("");
}

// Works down a fixed order: the owner's title, the title set on this view, the patcher's own
// title, then its name. The first two are returned as they are; only what comes from the patcher
// goes through the bracket and fallback rules below.
symbol *attrgettitle(_patcherview *x)
{
    if (object *owner = owner_of(x); owner && object_attr_get(owner, S("title")))
        if (symbol *t = object_attr_getsym(owner, S("title")))
            return t;
    if (x->pv_title)
        return x->pv_title;
    bool explicit_title = false;
    symbol *t = window_title(x->pv_patcher, explicit_title);
    const bool empty = !t || !t->name || !*t->name;
    _jpatcher *p = patcher_of(x);
    // A patcher that sits in a box shows its name in brackets, unless it has an explicit title or
    // is an abstraction being edited. A name of foo gives [foo], and an empty name gives the
    // translated "sub patch" inside the brackets.
    if (!explicit_title && p && p->p_box && !p->p_editedabstraction) {
        const char *inner = empty ? str_tr("sub patch") : t->name;
        std::string s = std::string("[") + inner + "]";
        return gensym(s.c_str());
    }
    // A locked view outside presentation may answer an empty title. In the other states an empty
    // one is replaced by the translated "sub patch".
    if (x->pv_locked && !x->pv_presentation)
        return t ? t : S("");
    return empty ? gensym(str_tr("sub patch")) : t;
}

// The number of the patcher's views that have a window.
long window_views(_patcherview *x)
{
    // Counts by window and not by visibility: a hidden view that still has its window is included.
    // patcherview_invis uses the result to tell whether it is hiding the patcher's only such view.
    _jpatcher *p = patcher_of(x);
    long n = 0;
    if (p && p->p_views)
        for (linklistelem *e = p->p_views->head; e; e = e->next) {
            auto *v = static_cast<object *>(e->thing);
            // The list holds plain objects, so the class is checked before the cast that reads
            // pv_window.
            if (v && object_class(v) == s_class &&
                reinterpret_cast<_patcherview *>(v)->pv_window)
                n++;
        }
    return n;
}

void rect_of(const juce::Rectangle<int> &b, _jrect *r)
{
    r->x = b.getX();
    r->y = b.getY();
    r->width = b.getWidth();
    r->height = b.getHeight();
}

// A view made with an owner asks it first: its method answers non-zero
// when it took the call.
template <class... A>
bool owner_takes(_patcherview *x, const char *name, A... args)
{
    // The test covers three cases with one answer: no owner, an owner without the method, and an
    // owner whose method returned zero. In each of them the caller goes on with the view's own
    // handling.
    object *owner = owner_of(x);
    if (!owner || !has_method(owner, name))
        return false;
    return object_method(owner, S(name), args...) != nullptr;
}

void deferred_dovisible(_patcherview *x, symbol *, short ac, atom *av)
{
    // Without an argument the view comes to the front, the same as a plain "vis".
    patcherview_dovisible(x, ac > 0 ? atom_getlong(av) : 1);
}

void deferred_invis(_patcherview *x, symbol *, short, atom *)
{
    patcherview_invis(x);
}

} // namespace

namespace kiv::view {

kivclass *view_class()
{
    return s_class;
}

// Replaces the reference in a slot and frees the one it held, so a slot must be null or hold a
// live weakref when it gets here. Passing a null object just clears the slot, which is how
// patcherview_free empties them.
void weak_set(weakref **slot, object *o)
{
    if (!slot)
        return;
    weakref_free(*slot);
    *slot = o ? weakref_new(o) : nullptr;
}

// The deferred half of main_thread_or_defer: it sends the same message to the view again, now from
// the main thread, where the setter passes the thread check and does its work.
void resend_typed(_patcherview *x, symbol *s, short ac, atom *av)
{
    object_method_typed(&x->pv_ob, s, ac, av, nullptr);
}

// True means carry on. False means the call has been queued, and the setter must return success
// without changing anything. The symbol has to be the attribute's own name, because resend_typed
// sends it to the view as a message to get back into the same setter.
bool main_thread_or_defer(_patcherview *x, symbol *s, long ac, atom *av)
{
    if (systhread_ismainthread())
        return true;
    defer_low(x, kiv::as_method(resend_typed), s, static_cast<short>(ac), av);
    return false;
}

// For calls that hand back a result at once. Such a call can't be queued, as the caller would have
// gone on before the answer existed, so off the main thread it posts an error and fails.
bool main_thread_or_refuse(const char *name)
{
    if (systhread_ismainthread())
        return true;
    error("patcherview: %s needs the main thread", name);
    return false;
}

void touch(_patcherview *x, const char *attr)
{
    object_attr_touch(&x->pv_ob, S(attr));
}

// Call this after the fields a title depends on have changed. Locking and presentation both do,
// because attrgettitle treats an empty name differently in those states.
void update_title(_patcherview *x)
{
    touch(x, "title");
    send_workspace_change(x);
}

} // namespace kiv::view

/* ------------------------------------------------------------ creation */

extern "C" void *patcherview_new(symbol *, long argc, atom *argv)
{
    // The arguments are the patcher, then optionally either an owner object or a window class
    // symbol with arguments for that window. With an owner the class stays jwind, so the view
    // still gets a window of its own. All arguments are checked before anything is allocated, so a
    // refusal leaves nothing to undo.
    if (!s_class || argc < 1 || !argv || atom_gettype(argv) != A_OBJ)
        return nullptr;
    auto *patcher = static_cast<object *>(atom_getobj(argv));
    if (!patcher || !jpatcher_is(patcher))
        return nullptr;
    // Only registered window classes: the default, or none.
    symbol *wclass = S("jwind");
    object *owner = nullptr;
    long wargc = 0;
    atom *wargv = nullptr;
    if (argc > 1) {
        if (atom_gettype(argv + 1) == A_OBJ) {
            owner = static_cast<object *>(atom_getobj(argv + 1));
        } else if (atom_gettype(argv + 1) == A_SYM) {
            wclass = atom_getsym(argv + 1);
            wargc = argc - 2;
            wargv = argv + 2;
        } else {
            return nullptr;
        }
    }
    // An empty symbol is accepted and means a view without a window. Symbols are unique, so
    // comparing pointers is enough.
    if (wclass != S("jwind") && wclass != S("") && wclass != S("jpatcherholder") &&
        wclass != S("jpopupholder"))
        return nullptr;
    // Refused and not deferred, because the caller needs the new view as the return value.
    if (!systhread_ismainthread()) {
        error("patcherview: %s needs the main thread", "new");
        return nullptr;
    }

    auto *x = reinterpret_cast<_patcherview *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Clears from pv_patcher to the end of the record and leaves the fields before it as
    // object_alloc set them. It has to come before any later field is filled in. The weak_set call
    // further down relies on it too, since it frees whatever it finds in the slot.
    std::memset(reinterpret_cast<char *>(x) + offsetof(_patcherview, pv_patcher), 0,
                sizeof(_patcherview) - offsetof(_patcherview, pv_patcher));
    // Registration comes first because the attachments that follow work between registered
    // objects. The view attaches to its patcher and also to itself, so that its notify method
    // hears changes on both; patcherview_free takes both attachments down again.
    object_register(S("nobox"), symbol_unique(), &x->pv_ob);
    object_attach_byptr_register(&x->pv_ob, patcher, S("nobox"));
    object_attach_byptr(&x->pv_ob, &x->pv_ob);
    x->pv_patcher = patcher;
    object_obex_store(x, S("#P"), patcher);
    _jpatcher *p = patcher_of(x);

    weak_set(&x->pv_owner, owner);
    // The patcher only supplies starting values here. From now on the view has its own lock and
    // presentation state, so two views of one patcher can differ.
    x->pv_locked = jpatcher_get_locked(patcher);
    x->pv_presentation = jpatcher_get_presentation(patcher);
    x->pv_hscroll = p->p_enablehscroll ? 1 : 0;
    x->pv_vscroll = p->p_enablevscroll ? 1 : 0;
    x->pv_listwindow = 1;
    x->pv_grid = p->p_gridonopen ? 1 : 0;
    // "Snap to Grid on Open" turns the application's snapping on.
    x->pv_gridsnap = 0;
    if (p->p_gridsnaponopen)
        set_snaptogrid(1);
    x->pv_snaptoobjects = p->p_objectsnaponopen ? 1 : 0;
    x->pv_toolbarvisible = p->p_toolbarvisible ? 1 : 0;
    // The second argument is true just for a view that makes its own default document window, the
    // same condition that gives it a frame below.
    x->pv_toolbarid = kiv::view::toolbarid_for(patcher, wclass == S("jwind") && wargc == 0);
    x->pv_currentmatch = -1;

    auto *pc = new PatcherComponent(patcher, &x->pv_ob);
    x->pv_component = pc;
    pc->getViewport()->setScrollBarsShown(x->pv_vscroll != 0, x->pv_hscroll != 0);

    _jrect r{0, 0, 0, 0};
    jpatcher_get_defrect(patcher, &r);
    // A help patcher opens at 100, 100 whatever position it was saved with; its saved width and
    // height still apply.
    if (p->p_ishelpfile)
        r.x = r.y = 100;
    // The saved rectangle holds doubles and the component takes whole pixels. Rounding keeps 99.7
    // at 100, where a plain cast would give 99.
    pc->setBounds(static_cast<int>(std::lround(r.x)), static_cast<int>(std::lround(r.y)),
                  static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)));

    // A document window shows the view inside its frame; a view shown in
    // a window handed to it uses that window's frame.
    if (wclass == S("jwind") && wargc == 0)
        kiv::view::make_frame(x);

    // The window: a handed-in one is used, not owned; else one is made
    // unless the class is the empty symbol.
    if (wclass == S("jwind") && wargc > 0 && atom_gettype(wargv) == A_OBJ) {
        // pv_ownswindow stays 0 for a window handed in, and that flag is what keeps
        // patcherview_invis from hiding it and patcherview_free from freeing it.
        x->pv_window = static_cast<object *>(atom_getobj(wargv));
    } else if (wclass != S("")) {
        // The view itself is the first argument the window gets, which leaves room for 15 more.
        // With 20 window arguments the first 15 are passed and the rest dropped.
        atom wa[16];
        long n = 1;
        atom_setobj(wa, x);
        for (long i = 0; i < wargc && n < 16; i++)
            wa[n++] = wargv[i];
        x->pv_window = static_cast<object *>(object_new_typed(S("nobox"), wclass, n, wa));
        if (x->pv_window) {
            x->pv_ownswindow = 1;
            if (jpatcher_get_parentpatcher(patcher))
                object_method(x->pv_window, S("retain"));
            object_obex_store(x->pv_window, S("#P"), patcher);
            // Events of the window's native window carry the window.
            object_method(&x->pv_ob, S("seteventcontextparam"), x->pv_window);
        }
    }

    // The view joins the patcher's list only once it has its component and, where one was made,
    // its window. A walk over p_views, such as the one in window_views, therefore finds these
    // fields already filled in.
    jpatcher_linkview(p, &x->pv_ob);
    pc->initFromPatcher();
    pc->initBoundsAndVisibility();
    kiv::view::frame_opened(x);
    count_instance(1);
    return x;
}

// The view the drawer shows borrows this view's window: it hides and
// forgets the window before the window goes with this view.
static void release_drawer_view(_patcherview *x)
{
    // Three conditions must hold before the drawer's view is touched: it is a patcherview other
    // than this one, it doesn't own its window, and that window is this view's. Otherwise it has
    // nothing to lose when this view's window goes.
    auto *dc = reinterpret_cast<t_drawercontroller *>(x->pv_drawercontroller);
    object *shown = dc ? dc->activeview : nullptr;
    if (!shown || shown == &x->pv_ob || !object_classname_compare(shown, S("patcherview")))
        return;
    auto *v = reinterpret_cast<_patcherview *>(shown);
    if (v->pv_ownswindow || !x->pv_window || v->pv_window != x->pv_window)
        return;
    // Hiding comes before the window is forgotten, because patcherview_invis still reads
    // pv_window, for instance when it counts the patcher's views with a window.
    patcherview_invis(v);
    v->pv_window = nullptr;
}

extern "C" void patcherview_free(_patcherview *x)
{
    // Set before hiding, because patcherview_invis reads it: the window is then told that this is
    // a final close, and the component's place on screen isn't restored.
    x->pv_closing = 1;
    patcherview_invis(x);
    // The window must not go on sending commands to a freed view. The target is cleared only if it
    // is still this view, so another view that has taken over in the same window keeps its place.
    if (x->pv_active && x->pv_window &&
        object_attr_getobj(x->pv_window, S("commandtarget")) == &x->pv_ob)
        object_attr_setobj(x->pv_window, S("commandtarget"), nullptr);
    // The borrowed view has to let go of the window while the drawer controller still exists to
    // name it, so this precedes freeing the controller.
    if (x->pv_drawercontroller) {
        release_drawer_view(x);
        object_free(x->pv_drawercontroller);
    }
    if (x->pv_findqelem)
        qelem_free(static_cast<kiv_qelem *>(x->pv_findqelem));
    x->pv_findqelem = nullptr;
    kiv::view::free_find_results(x);
    // Listeners go before the component they listen to.
    kiv::view::free_mouse_listeners(x);
    // patcherview_invis returns at once for a view that is already hidden, so the owned window
    // gets its closing message here as well.
    if (x->pv_window && x->pv_ownswindow)
        object_method(x->pv_window, S("invis"), reinterpret_cast<void *>(1));
    // The component goes while the view, its patcher and its window still exist. The frame follows
    // it, then the link to the patcher, and the window last.
    delete component_of(x);
    x->pv_component = nullptr;
    kiv::view::free_frame(x);
    if (_jpatcher *p = patcher_of(x))
        jpatcher_unlinkview(p, &x->pv_ob);
    if (x->pv_window && x->pv_ownswindow)
        object_free(x->pv_window);
    x->pv_window = nullptr;
    count_instance(-1);
    if (x->pv_tempwindows) {
        // The list holds weak references and not the windows, so each reference is freed by hand
        // before the list. The windows themselves aren't touched.
        for (linklistelem *e = x->pv_tempwindows->head; e; e = e->next)
            weakref_free(static_cast<weakref *>(e->thing));
        object_free(x->pv_tempwindows);
    }
    for (weakref **w : {&x->pv_owner, &x->pv_findmaster, &x->pv_keydelegate,
                        &x->pv_explorertarget, &x->pv_captionowner})
        weak_set(w, nullptr);
    // Undoes the two attachments of patcherview_new, and unregisters last, once nothing is
    // attached through the registration any more.
    if (x->pv_patcher)
        object_detach_byptr(&x->pv_ob, x->pv_patcher);
    object_detach_byptr(&x->pv_ob, &x->pv_ob);
    object_unregister(&x->pv_ob);
}

/* ------------------------------------------------- showing and hiding */

extern "C" void patcherview_dovisible(_patcherview *x, long front)
{
    // A non-zero front also brings the window forward and moves the keyboard focus; with 0 the
    // view is only shown. Calling it on a visible view is allowed and is how one is brought to the
    // front.
    if (!x)
        return;
    if (!systhread_ismainthread()) {
        atom a;
        atom_setlong(&a, front);
        defer_low(x, kiv::as_method(deferred_dovisible), nullptr, 1, &a);
        return;
    }
    _jpatcher *p = patcher_of(x);
    PatcherComponent *pc = component_of(x);
    // The flag and the patcher's count change together and only on the way from hidden to shown.
    // Showing a visible view twice therefore adds 1 to p_visibleviews and not 2, which matches the
    // single subtraction in patcherview_invis.
    if (!x->pv_visible) {
        x->pv_visible = 1;
        add_visible(p, 1);
    }
    if (p)
        jpatcher_redrawpendingnow(p);
    juce::Component *focus = nullptr;
    if (x->pv_window) {
        object_method(x->pv_window, S("vis"), reinterpret_cast<void *>(front));
        // The native window may only now exist: it is told the window
        // object its events carry.
        if (x->pv_ownswindow)
            object_method(&x->pv_ob, S("seteventcontextparam"), x->pv_window);
        // The window may name a component of its own for the focus. If it does, that one wins over
        // the patcher's default focus box further down.
        if (front && has_method(x->pv_window, "getdefaultfocuscomponent"))
            object_method(x->pv_window, S("getdefaultfocuscomponent"), &focus);
    }
    // The methods called on boxes are foreign code and may free this view. The watch notices that,
    // and it has to be asked before x is used after such a call.
    kiv::WeakWatch watch(&x->pv_ob);
    if (p && p->p_boxes)
        for (object *box : [&] {
                 // Collects the boxes first and calls them afterwards, so a method that adds or
                 // removes boxes doesn't disturb the walk over the list. Marked elements are left
                 // out.
                 std::vector<object *> v;
                 for (linklistelem *e = p->p_boxes->head; e; e = e->next)
                     if (e->thing && !e->marked)
                         v.push_back(static_cast<object *>(e->thing));
                 return v;
             }()) {
            if (watch.gone())
                return;
            if (has_method(box, "patcherview_vis"))
                object_method(box, S("patcherview_vis"), x);
        }
    // Checked once more after the loop, because the last box called could have freed the view and
    // the check inside the loop runs only before a call.
    if (watch.gone() || !pc)
        return;
    pc->patcherviewnotify_viewspan();
    if (x->pv_window && front) {
        if (focus) {
            focus->grabKeyboardFocus();
        } else {
            if (!has_method(x->pv_window, "focusonvis") ||
                object_method(x->pv_window, S("focusonvis")) == nullptr)
                return;
            // The canvas takes the focus unless the patcher names a default box. That name is
            // tried as a scripting name first and then as an id, and if the box has no component
            // in this view the canvas remains the choice.
            juce::Component *candidate = pc->getContentComponent();
            symbol *name = p ? p->p_defaultfocusbox : nullptr;
            if (name && name->name && *name->name) {
                _jbox *b = jpatcher_getboxfromvarname(p, name);
                if (!b)
                    b = jpatcher_getboxfromid(p, name);
                if (auto *bc = b ? pc->boxComponentFromBox(&b->b_ob) : nullptr)
                    candidate = bc;
            }
            // JUCE gives the keyboard focus only to a component that is showing, so a hidden
            // candidate is passed over.
            if (candidate && candidate->isShowing())
                candidate->grabKeyboardFocus();
        }
    }
    kiv::view::touch(x, "visible");
    send_workspace_change(x);
}

extern "C" void patcherview_vis(_patcherview *x)
{
    patcherview_dovisible(x, 1);
}

extern "C" void patcherview_invis(_patcherview *x)
{
    if (!x)
        return;
    // Hiding sends messages to the owner, the patcher, the window and the boxes, so off the main
    // thread the whole call is queued and nothing is changed yet.
    if (!systhread_ismainthread()) {
        defer_low(x, kiv::as_method(deferred_invis), nullptr, 0, nullptr);
        return;
    }
    // Makes a second call harmless: patcherview_free can hide a view that is already hidden
    // without closing the patcher or lowering its count again.
    if (!x->pv_visible)
        return;
    _jpatcher *p = patcher_of(x);
    kiv::WeakWatch watch(&x->pv_ob);
    // The rectangle is stored only when one view of the patcher has a window; with several, no
    // single one speaks for the patcher. An empty rectangle is ignored, so a component that never
    // got a size can't wipe out the stored one.
    if (p && window_views(x) == 1) {
        _jrect r{0, 0, 0, 0};
        // The patcher shows again at this rectangle and saves it while
        // hidden: it leaves out the room a shown bar takes.
        if (patcherview_getsaverect(x, &r) == 0 && r.width > 0 && r.height > 0)
            object_attr_setdouble_array(&p->p_ob, S("defrect"), 4, &r.x);
    }
    if (object *owner = owner_of(x); owner && has_method(owner, "patcherview_invis"))
        object_method(owner, S("patcherview_invis"), x);
    if (watch.gone())
        return;
    // pv_recreating suppresses this, so a view that is only being made again doesn't announce the
    // patcher as closed.
    if (!x->pv_recreating && p && has_method(&p->p_ob, "closebang"))
        object_method(&p->p_ob, S("closebang"));
    if (watch.gone())
        return;
    // From here the view counts as hidden. Both this and the count come before the window and the
    // boxes are told, so code they run sees the new state.
    x->pv_visible = 0;
    add_visible(p, -1);
    patcherview_update_jpatcher_toolbars_unpinned_last_save_attr(x);
    if (x->pv_window && x->pv_ownswindow) {
        // The outermost component of the view keeps its place on screen.
        juce::Component *pc = kiv::view::frame_component(x);
        if (!pc)
            pc = component_of(x);
        // Read before the window hides, since afterwards the component may have no parent and its
        // old screen position would be lost.
        const juce::Rectangle<int> keep = pc ? pc->getScreenBounds() : juce::Rectangle<int>();
        object_method(x->pv_window, S("invis"), reinterpret_cast<void *>(x->pv_closing ? 1 : 0));
        // A component without a parent is positioned in screen coordinates, so giving it the noted
        // screen bounds makes patcherview_getrect go on answering the old place. One that still
        // has a parent is left alone, because its bounds are relative to that parent.
        if (pc && !x->pv_closing && !pc->getParentComponent())
            pc->setBounds(keep);
    }
    if (p && p->p_boxes) {
        // Copied first for the same reason as when showing: a box's method may change the
        // patcher's list. The view is checked before each call because such a method may also free
        // it.
        std::vector<object *> boxes;
        for (linklistelem *e = p->p_boxes->head; e; e = e->next)
            if (e->thing && !e->marked)
                boxes.push_back(static_cast<object *>(e->thing));
        for (object *box : boxes) {
            if (watch.gone())
                return;
            if (has_method(box, "patcherview_invis"))
                object_method(box, S("patcherview_invis"), x);
        }
    }
    if (watch.gone())
        return;
    kiv::view::touch(x, "visible");
    if (x->pv_tempwindows) {
        for (linklistelem *e = x->pv_tempwindows->head; e; e = e->next)
            weakref_free(static_cast<weakref *>(e->thing));
        object_free(x->pv_tempwindows);
        x->pv_tempwindows = nullptr;
    }
    send_workspace_change(x);
}

/* -------------------------------------------------- drawing context */

// The slots of other objects painted through as views (image export, the
// box tests' views): a patcher view keeps its own in its record.
std::unordered_map<object *, t_jgraphics *> &other_slots()
{
    // Allocated once and not destroyed at exit, so an object that clears its slot late in shutdown
    // still finds a valid map.
    static auto *m = new std::unordered_map<object *, t_jgraphics *>;
    return *m;
}

extern "C" t_jgraphics *patcherview_get_jgraphics(object *view)
{
    // Off the main thread the answer is null even when a context is set, which a caller must treat
    // as having nothing to draw into.
    if (!view || !systhread_ismainthread())
        return nullptr;
    if (object_class(view) == s_class)
        return reinterpret_cast<_patcherview *>(view)->pv_jgraphics;
    const auto it = other_slots().find(view);
    return it == other_slots().end() ? nullptr : it->second;
}

extern "C" long patcherview_set_jgraphics(object *view, t_jgraphics *g)
{
    if (!view)
        return -1;
    // The view stores only the pointer. Whoever sets a context has to set null again when painting
    // ends, or later callers would get one that no longer exists.
    if (object_class(view) == s_class) {
        reinterpret_cast<_patcherview *>(view)->pv_jgraphics = g;
    } else if (g) {
        other_slots()[view] = g;
    } else {
        // A cleared slot is forgotten: a freed object leaves nothing behind.
        other_slots().erase(view);
    }
    return 0;
}

extern "C" void patcherview_get_zoomtable(object *, long *count, double *values)
{
    // Either pointer may be null, so a caller can ask for the count alone. The values array must
    // have room for PATCHERVIEW_ZOOMSTEPS doubles, as the whole table is copied.
    static const double steps[PATCHERVIEW_ZOOMSTEPS] = {25, 50, 75, 100, 125, 150, 200, 300, 400};
    if (count)
        *count = PATCHERVIEW_ZOOMSTEPS;
    if (values)
        std::memcpy(values, steps, sizeof steps);
}

/* -------------------------------------------------------- rectangles */

extern "C" kiv_err patcherview_getrect(_patcherview *x, _jrect *r)
{
    if (!x || !r)
        return -1;
    // The owner is asked first, then the component's place on screen is used, and only a view
    // without a component falls back to the patcher's stored rectangle.
    if (owner_takes(x, "getrect", r))
        return 0;
    if (PatcherComponent *pc = component_of(x)) {
        rect_of(pc->getScreenBounds(), r);
        return 0;
    }
    return jpatcher_get_defrect(x->pv_patcher, r);
}

extern "C" kiv_err patcherview_getsaverect(_patcherview *x, _jrect *r)
{
    // Starts from the same rectangle as patcherview_getrect and lets the frame correct it. On
    // failure the rectangle is returned without the correction.
    const kiv_err err = patcherview_getrect(x, r);
    if (err == 0)
        kiv::view::frame_adjust_save_rect(x, r);
    return err;
}

extern "C" kiv_err patcherview_setrect(_patcherview *x, const _jrect *r)
{
    if (!x || !r)
        return -1;
    if (owner_takes(x, "setrect", r))
        return 0;
    // A view without a window has nothing to move. That counts as success, so setting the
    // attribute on such a view raises no error.
    if (!x->pv_window)
        return 0;
    _jrect rounded{std::round(r->x), std::round(r->y), std::round(r->width),
                   std::round(r->height)};
    object_method(x->pv_window, S("setrect"), &rounded);
    return 0;
}

static kiv_err getwindowrect(_patcherview *x, _jrect *r)
{
    if (owner_takes(x, "getwindowrect", r))
        return 0;
    PatcherComponent *pc = component_of(x);
    if (!pc)
        return -1;
    // Measures the native window around the view when there is one, while patcherview_getrect
    // measures the view alone. Without a native window the two answers are the same.
    juce::Component *top = pc->getTopLevelComponent();
    if (auto *peer = top->getPeer()) {
        const auto b = peer->getBounds();
        rect_of(b, r);
        return 0;
    }
    rect_of(pc->getScreenBounds(), r);
    return 0;
}

static kiv_err setwindowrect(_patcherview *x, const _jrect *r)
{
    if (owner_takes(x, "setwindowrect", r))
        return 0;
    PatcherComponent *pc = component_of(x);
    if (!pc)
        return -1;
    juce::Component *top = pc->getTopLevelComponent();
    // Moves the native window directly if it exists; otherwise the window object gets the rounded
    // rectangle. Without either, nothing happens and the call still succeeds.
    if (auto *peer = top->getPeer()) {
        peer->setBounds(juce::Rectangle<int>(int(std::lround(r->x)), int(std::lround(r->y)),
                                             int(std::lround(r->width)),
                                             int(std::lround(r->height))),
                        false);
        return 0;
    }
    if (x->pv_window) {
        _jrect rounded{std::round(r->x), std::round(r->y), std::round(r->width),
                       std::round(r->height)};
        object_method(x->pv_window, S("setrect"), &rounded);
    }
    return 0;
}

extern "C" kiv_err patcherview_getviewspan(_patcherview *x, _jrect *r)
{
    PatcherComponent *pc = component_of(x);
    if (!pc || !r)
        return -1;
    juce::Component *shown = pc->getViewport()->getViewedComponent();
    const int w = pc->getViewport()->getViewWidth(), h = pc->getViewport()->getViewHeight();
    const int vx = pc->getViewport()->getViewPositionX(),
              vy = pc->getViewport()->getViewPositionY();
    double x0, y0, x1, y1;
    // Converts both corners and subtracts, so the width and height come out in canvas units and
    // follow the zoom. Scaling the pixel size separately would repeat the conversion and could
    // drift from it.
    pc->componentPositionToCanvas(shown, vx, vy, x0, y0);
    pc->componentPositionToCanvas(shown, vx + w, vy + h, x1, y1);
    *r = _jrect{x0, y0, x1 - x0, y1 - y0};
    return 0;
}

static void canvas_rect_of(PatcherComponent *pc, juce::Rectangle<int> area, _jrect *r)
{
    juce::Component *content = pc->getViewport()->getViewedComponent();
    double x0, y0, x1, y1;
    pc->componentPositionToCanvas(content, area.getX(), area.getY(), x0, y0);
    pc->componentPositionToCanvas(content, area.getRight(), area.getBottom(), x1, y1);
    *r = _jrect{x0, y0, x1 - x0, y1 - y0};
}

extern "C" kiv_err patcherview_getvisiblecanvasrect(_patcherview *x, _jrect *r)
{
    if (!r)
        return -1;
    *r = _jrect{0, 0, 0, 0};
    // A view without a component or content answers an empty rectangle and success, where
    // patcherview_getviewspan reports an error.
    PatcherComponent *pc = component_of(x);
    if (!pc || !pc->getViewport()->getViewedComponent())
        return 0;
    canvas_rect_of(pc, pc->getViewport()->getViewArea(), r);
    return 0;
}

static kiv_err getunclippedcanvasrect(_patcherview *x, _jrect *r)
{
    *r = _jrect{0, 0, 0, 0};
    PatcherComponent *pc = component_of(x);
    if (!pc || !pc->getViewport()->getViewedComponent())
        return 0;
    // The view area, cut down by every ancestor's bounds.
    juce::Component *content = pc->getViewport()->getViewedComponent();
    juce::Rectangle<int> area = pc->getViewport()->getViewArea();
    // Begins with the viewport itself and climbs to the top. Each ancestor's bounds are brought
    // into the content's coordinates before the intersection, because rectangles from different
    // components can't be compared directly. If nothing overlaps, the width and height end up 0.
    for (juce::Component *a = pc->getViewport(); a; a = a->getParentComponent())
        area = area.getIntersection(content->getLocalArea(a, a->getLocalBounds()));
    canvas_rect_of(pc, area, r);
    return 0;
}

extern "C" kiv_err patcherview_setvisiblecanvasrect(_patcherview *x, const _jrect *r)
{
    PatcherComponent *pc = component_of(x);
    // Writing !(width > 0) also turns away NaN, which width <= 0 would let through. The sizes are
    // divisors below, so zero must not pass.
    if (!pc || !r || !(r->width > 0) || !(r->height > 0) || !std::isfinite(r->x) ||
        !std::isfinite(r->y))
        return -1;
    auto *vp = pc->getViewport();
    const double W = vp->getWidth(), H = vp->getHeight(), t = vp->getScrollBarThickness();
    _jrect span{0, 0, 0, 0};
    patcherview_getviewspan(x, &span);
    double Hp = H, Wp = W;
    // A bar takes room only if the rectangle doesn't cover the present span in that direction. A
    // horizontal bar costs height and a vertical one costs width, which is why the x test changes
    // Hp and the y test changes Wp.
    if (x->pv_hscroll && (r->x > span.x || r->x + r->width < span.x + span.width))
        Hp = H - t;
    if (x->pv_vscroll && (r->y > span.y || r->y + r->height < span.y + span.height))
        Wp = W - t;
    const double z = std::min(H / r->height, W / r->width);
    const double zp = std::min(Hp / r->height, Wp / r->width);
    // Keeps the zoom at 1 when only a scroll bar's thickness would push it below. In a 400 by 300
    // viewport with bars of 10, a rectangle of 396 by 250 gives z = 400/396, about 1.01. With the
    // vertical bar counted, zp = 390/396, about 0.98, so 1 is used.
    pc->ZoomTo(zp < 1 && z > 1 ? 1.0 : zp, false, 0, 0);
    // Scrolls after zooming, since the canvas position to scroll to maps to a different pixel
    // offset at each zoom.
    pc->scrollViewportTo(r->x, r->y, false);
    return 0;
}

/* ------------------------------------------------------- presentation */

static void setpresentation(_patcherview *x, long flag)
{
    if (!x->pv_patcher)
        return;
    // The field is set before the component and the other listeners are told, because they read
    // the new state back from the view.
    x->pv_presentation = flag ? 1 : 0;
    if (PatcherComponent *pc = component_of(x))
        pc->patcherviewnotify_presentation();
    kiv::view::update_title(x);
    jpatcher_viewnotify(patcher_of(x), S("presentation"), S("presentation"), x, nullptr);
}

static void setlocked(_patcherview *x, long flag)
{
    // Locking or unlocking also ends any unlocked interaction, so that state doesn't carry over
    // from one lock state into the next.
    x->pv_locked = flag ? 1 : 0;
    x->pv_unlockedinteraction = 0;
    if (PatcherComponent *pc = component_of(x))
        pc->patcherviewnotify_locked(true);
    kiv::view::touch(x, "locked");
    kiv::view::update_title(x);
}

extern "C" long patcherview_isboxselected(object *view, object *box)
{
    // Reads the lock through the attribute and not the field, because the view may be an object of
    // another class. A locked view has no selected boxes as far as callers are concerned.
    if (!view || !box || object_attr_getlong(view, S("locked")))
        return 0;
    if (object_class(view) == s_class) {
        PatcherComponent *pc = component_of(reinterpret_cast<_patcherview *>(view));
        kiv::view::SelectableComponent *c = pc ? pc->boxComponentFromBox(box) : nullptr;
        if (!c || !pc->getSelectedBoxSet().isSelected(c))
            return 0;
        // A box the format palette edits is shown as it is, unselected.
        symbol *target = S("formatpalette_istarget");
        // The method is looked up before it is called, as a view need not have it. A box that is
        // selected and also the palette's target answers 0.
        return zgetfn(view, target) && object_method(view, target, box) ? 0 : 1;
    }
    // Any other view (one a box hosts, a test's) answers by its
    // "selectedboxes".
    long n = 0;
    atom *av = nullptr;
    long found = 0;
    // The attribute call allocates the atoms for this caller, so they are freed after the search.
    // The search stops at the first match.
    if (object_attr_get(view, S("selectedboxes")) &&
        object_attr_getvalueof(view, S("selectedboxes"), &n, &av) == 0 && av) {
        for (long i = 0; i < n && !found; i++)
            found = atom_gettype(av + i) == A_OBJ && atom_getobj(av + i) == box;
        sysmem_freeptr(av);
    }
    return found;
}

extern "C" long patcherview_instancecount(void)
{
    return s_instances;
}

/* ------------------------------------------------------- attributes */

namespace {

using V = _patcherview;

V *as_view(object *o)
{
    return reinterpret_cast<V *>(o);
}

// Getters answer one value (or an array) in the caller's atoms or new
// ones; setters read the first atom.
kiv_err answer(long *ac, atom **av, long n, const std::function<void(atom *)> &fill)
{
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc) != 0)
        return -1;
    fill(*av);
    return 0;
}

kiv_err answer_rect(long *ac, atom **av, const _jrect &r)
{
    return answer(ac, av, 4, [&](atom *a) {
        atom_setfloat(a, r.x);
        atom_setfloat(a + 1, r.y);
        atom_setfloat(a + 2, r.width);
        atom_setfloat(a + 3, r.height);
    });
}

bool read_rect(long ac, atom *av, _jrect &r)
{
    // Fewer than four atoms are refused as a whole, so a partial rectangle never replaces part of
    // an old one. Further atoms are ignored.
    if (ac < 4 || !av)
        return false;
    r = _jrect{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2),
               atom_getfloat(av + 3)};
    return true;
}

kiv_err answer_obj(long *ac, atom **av, object *o)
{
    return answer(ac, av, 1, [&](atom *a) { atom_setobj(a, o); });
}

kiv_err answer_sym(long *ac, atom **av, symbol *s)
{
    return answer(ac, av, 1, [&](atom *a) { atom_setsym(a, s ? s : gensym("")); });
}

// An empty list is answered as zero atoms with success, which callers can tell from one atom
// holding a null object. The array pointer is left as it was in that case.
kiv_err answer_objects(long *ac, atom **av, const std::vector<object *> &objs)
{
    if (objs.empty()) {
        *ac = 0;
        return 0;
    }
    return answer(ac, av, static_cast<long>(objs.size()), [&](atom *a) {
        for (size_t i = 0; i < objs.size(); i++)
            atom_setobj(a + i, objs[i]);
    });
}

#define GETTER(name) kiv_err name(object *o, object *, long *ac, atom **av)
#define SETTER(name) kiv_err name(object *o, object *, long ac, atom *av)

SETTER(set_visible)
{
    if (ac < 1 || !av)
        return -1;
    // This doesn't write pv_visible itself. The show and hide functions do, and they use the old
    // value to decide whether the patcher's count has to change; they also move the call to the
    // main thread when needed.
    if (atom_getlong(av))
        patcherview_vis(as_view(o));
    else
        patcherview_invis(as_view(o));
    return 0;
}

SETTER(set_locked)
{
    if (ac < 1 || !av)
        return -1;
    // Off the main thread the setter reports success although the lock changes later, when the
    // message comes round again.
    if (!kiv::view::main_thread_or_defer(as_view(o), S("locked"), ac, av))
        return 0;
    setlocked(as_view(o), atom_getlong(av));
    return 0;
}

SETTER(set_presentation)
{
    if (ac < 1 || !av)
        return -1;
    if (!kiv::view::main_thread_or_defer(as_view(o), S("presentation"), ac, av))
        return 0;
    setpresentation(as_view(o), atom_getlong(av) != 0);
    return 0;
}

GETTER(get_zoomfactor)
{
    PatcherComponent *pc = component_of(as_view(o));
    return answer(ac, av, 1, [&](atom *a) { atom_setfloat(a, pc ? pc->getZoomFactor() : 1.0); });
}

SETTER(set_zoomfactor)
{
    if (ac < 1 || !av)
        return -1;
    const double z = atom_getfloat(av);
    // Tested before the clamp, because NaN compares false with both limits and would come out of
    // std::clamp unchanged.
    if (!std::isfinite(z))
        return -1;
    if (!kiv::view::main_thread_or_defer(as_view(o), S("zoomfactor"), ac, av))
        return 0;
    if (PatcherComponent *pc = component_of(as_view(o)))
        pc->ZoomTo(std::clamp(z, PATCHERVIEW_MINZOOM, PATCHERVIEW_MAXZOOM), false, 0, 0);
    return 0;
}

GETTER(get_nextview)
{
    _jpatcher *p = patcher_of(as_view(o));
    object *next = nullptr;
    // Finds this view in the patcher's list and answers its successor. The last view answers null,
    // so a caller can walk from view to view until it gets nothing.
    if (p && p->p_views)
        for (linklistelem *e = p->p_views->head; e; e = e->next)
            if (e->thing == o) {
                next = e->next ? static_cast<object *>(e->next->thing) : nullptr;
                break;
            }
    return answer_obj(ac, av, next);
}

// The rectangle attributes: each reads or writes through its function.
template <kiv_err (*Get)(_patcherview *, _jrect *)>
GETTER(get_rect_of)
{
    // Zeroed first because the function's error code isn't passed on: a view without a component
    // answers its viewspan as 0, 0, 0, 0.
    _jrect r{0, 0, 0, 0};
    Get(as_view(o), &r);
    return answer_rect(ac, av, r);
}

template <kiv_err (*Set)(_patcherview *, const _jrect *)>
SETTER(set_rect_of)
{
    _jrect r;
    if (!read_rect(ac, av, r))
        return -1;
    // Unlike reading, writing does pass on the function's result, so a refused rectangle reaches
    // the caller as an error.
    return Set(as_view(o), &r);
}

GETTER(get_patcher)
{
    return answer_obj(ac, av, as_view(o)->pv_patcher);
}

object *topview_of(V *x)
{
    PatcherComponent *pc = component_of(x);
    if (!pc)
        return nullptr;
    PatcherComponent *top = pc->getTopLevelPatcherComponent();
    return top ? top->getView() : nullptr;
}

GETTER(get_topview)
{
    return answer_obj(ac, av, topview_of(as_view(o)));
}

GETTER(get_viewownswindow)
{
    V *x = as_view(o);
    // Looks at the class as well as the flag. A view in a holder window it made has pv_ownswindow
    // set and still answers 0 here, because that window isn't a jwind.
    const bool owns = x->pv_ownswindow && x->pv_window &&
                      object_classname(x->pv_window) == S("jwind");
    return answer(ac, av, 1, [&](atom *a) { atom_setlong(a, owns ? 1 : 0); });
}

// The object-valued attributes kept as weak references.
template <weakref *V::*F>
GETTER(get_weak)
{
    return answer_obj(ac, av, weak_get(as_view(o)->*F));
}

// One setter for several fields, chosen by the member pointer. An atom that isn't an object clears
// the reference, and the object given isn't kept alive by it.
template <weakref *V::*F>
SETTER(set_weak)
{
    if (ac < 1 || !av)
        return -1;
    weak_set(&(as_view(o)->*F), atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av))
                                                          : nullptr);
    return 0;
}

SETTER(set_explorertarget)
{
    if (ac < 1 || !av)
        return -1;
    V *x = as_view(o);
    // The old target is fetched before its reference is replaced, so that it can be redrawn
    // without its mark. It need not be a box, hence the check before the cast.
    object *was = weak_get(x->pv_explorertarget);
    weak_set(&x->pv_explorertarget,
             atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av)) : nullptr);
    if (was && jbox_isbox(was))
        jbox_redraw(reinterpret_cast<_jbox *>(was));
    return 0;
}

kiv_err set_scroll_named(object *o, object *attr, long ac, atom *av)
{
    // Only an integer atom is accepted here; a float or a symbol is an error and changes nothing.
    if (ac < 1 || !av || atom_gettype(av) != A_LONG)
        return -1;
    V *x = as_view(o);
    symbol *name = reinterpret_cast<_attr *>(attr)->name;
    const char v = atom_getlong(av) ? 1 : 0;
    // Each direction has two attribute names that share one field, so enablehscroll and
    // hashorizscroll always read the same. The setter is common to all four and tells them apart
    // by the attribute it was called for.
    if (name == S("enablehscroll") || name == S("hashorizscroll"))
        x->pv_hscroll = v;
    else
        x->pv_vscroll = v;
    if (PatcherComponent *pc = component_of(x)) {
        pc->getViewport()->setScrollBarsShown(x->pv_vscroll != 0, x->pv_hscroll != 0);
        // Showing or hiding a bar changes the room left for the canvas, so the component is asked
        // to work out its bounds again.
        pc->updateBoundsLater();
    }
    return 0;
}

GETTER(get_selectedboxes)
{
    V *x = as_view(o);
    symbol *name = S("selectedboxes");
    // An owner with this attribute decides the selection. Atoms that aren't objects are skipped,
    // and if reading the owner fails the component's own selection is used.
    if (object *owner = owner_of(x); owner && object_attr_get(owner, name)) {
        long n = 0;
        atom *got = nullptr;
        if (object_attr_getvalueof(owner, name, &n, &got) == 0) {
            std::vector<object *> objs;
            for (long i = 0; i < n; i++)
                if (atom_gettype(got + i) == A_OBJ)
                    objs.push_back(static_cast<object *>(atom_getobj(got + i)));
            sysmem_freeptr(got);
            return answer_objects(ac, av, objs);
        }
    }
    PatcherComponent *pc = component_of(x);
    return answer_objects(ac, av, pc ? pc->getSelectedBoxes() : std::vector<object *>{});
}

SETTER(set_selectedboxes)
{
    PatcherComponent *pc = component_of(as_view(o));
    return pc ? pc->setSelectedBoxes(ac, av) : -1;
}

GETTER(get_fonttarget)
{
    V *x = as_view(o);
    PatcherComponent *pc = component_of(x);
    // The first that applies wins: the box being edited, then the selected boxes, then the patcher
    // itself. Font commands therefore act on the patcher when nothing is selected.
    if (pc && pc->getEditBox())
        return answer_obj(ac, av, pc->getEditBox());
    std::vector<object *> sel = pc ? pc->getSelectedBoxes() : std::vector<object *>{};
    if (sel.empty())
        return answer_obj(ac, av, x->pv_patcher);
    return answer_objects(ac, av, sel);
}

GETTER(get_selectedlines)
{
    PatcherComponent *pc = component_of(as_view(o));
    return answer_objects(ac, av, pc ? pc->getSelectedLines() : std::vector<object *>{});
}

SETTER(set_selectedlines)
{
    PatcherComponent *pc = component_of(as_view(o));
    return pc ? pc->setSelectedLines(ac, av) : -1;
}

GETTER(get_editbox)
{
    PatcherComponent *pc = component_of(as_view(o));
    object *b = pc ? pc->getEditBox() : nullptr;
    // No box in editing is answered as zero atoms and not as a null object.
    if (!b) {
        *ac = 0;
        return 0;
    }
    return answer_obj(ac, av, b);
}

GETTER(get_dirty)
{
    V *x = as_view(o);
    char d = 0;
    if (object *owner = owner_of(x); owner && object_attr_get(owner, S("dirty")))
        d = object_attr_getchar(owner, S("dirty"));
    else if (x->pv_patcher)
        d = jpatcher_get_dirty(x->pv_patcher);
    return answer(ac, av, 1, [&](atom *a) { atom_setlong(a, d); });
}

SETTER(set_dirty)
{
    if (ac < 1 || !av)
        return -1;
    V *x = as_view(o);
    // The owner gets the first chance. If it has no such attribute, or setting it fails, the
    // patcher is marked instead.
    if (object *owner = owner_of(x); owner && object_attr_get(owner, S("dirty")) &&
                                     object_attr_setchar(owner, S("dirty"),
                                                         atom_getlong(av) ? 1 : 0) == 0)
        return 0;
    // The patcher's own "dirty" is computed: it is marked by message.
    if (x->pv_patcher)
        object_method(x->pv_patcher, S(atom_getlong(av) ? "dirty" : "clean"));
    return 0;
}

GETTER(get_title)
{
    return answer_sym(ac, av, attrgettitle(as_view(o)));
}

SETTER(set_title)
{
    if (ac < 1 || !av)
        return -1;
    V *x = as_view(o);
    // Anything but a symbol, and the empty symbol too, removes the view's title, after which
    // attrgettitle falls back to the patcher's title or name.
    x->pv_title = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    if (x->pv_title && !*x->pv_title->name)
        x->pv_title = nullptr;
    send_workspace_change(x);
    return 0;
}

GETTER(get_titleoverride)
{
    V *x = as_view(o);
    bool explicit_title = false;
    window_title(x->pv_patcher, explicit_title);
    object *owner = owner_of(x);
    // Follows the first steps of attrgettitle. It is 0 exactly when the title shown would come
    // from the patcher's name.
    const bool over = (owner && object_attr_get(owner, S("title"))) || x->pv_title ||
                      explicit_title;
    return answer(ac, av, 1, [&](atom *a) { atom_setlong(a, over ? 1 : 0); });
}

// "name", "filepath", "savefilepath", "filename": the owner's, else the
// patcher's.
kiv_err get_docsym(object *o, object *attr, long *ac, atom **av)
{
    V *x = as_view(o);
    // The name is taken from the attribute that was asked for, so one getter serves all four. The
    // owner and the patcher are then asked for an attribute of that same name.
    symbol *name = reinterpret_cast<_attr *>(attr)->name;
    if (object *owner = owner_of(x); owner && object_attr_get(owner, name))
        return answer_sym(ac, av, object_attr_getsym(owner, name));
    return answer_sym(ac, av, x->pv_patcher ? object_attr_getsym(x->pv_patcher, name) : nullptr);
}

GETTER(get_bgcolor)
{
    V *x = as_view(o);
    // Opaque black is the answer if there is no patcher. The colour itself belongs to the patcher,
    // so setting it through one view changes it for the others.
    double c[4] = {0, 0, 0, 1};
    if (x->pv_patcher)
        object_attr_getdouble_array(x->pv_patcher, S("locked_bgcolor"), 4, c);
    return answer(ac, av, 4, [&](atom *a) {
        for (int i = 0; i < 4; i++)
            atom_setfloat(a + i, c[i]);
    });
}

SETTER(set_bgcolor)
{
    V *x = as_view(o);
    if (ac < 4 || !av || !x->pv_patcher)
        return -1;
    return object_attr_setvalueof(x->pv_patcher, S("locked_bgcolor"), ac, av);
}

// Snapping to the grid is the application's one setting ("snaptogrid",
// the check mark of Edit > Snap to Grid): every view reads and sets it.
GETTER(get_gridsnap)
{
    return answer(ac, av, 1, [](atom *a) { atom_setlong(a, g_kiv_snaptogrid ? 1 : 0); });
}

SETTER(set_gridsnap)
{
    if (ac < 1 || !av)
        return -1;
    set_snaptogrid(atom_getlong(av) ? 1 : 0);
    return 0;
}

SETTER(set_grid)
{
    if (ac < 1 || !av)
        return -1;
    V *x = as_view(o);
    const char v = atom_getlong(av) ? 1 : 0;
    // Both sides are reduced to 0 or 1, so setting 5 on a grid that is already on isn't a change
    // and causes no repaint.
    if (v == (x->pv_grid ? 1 : 0))
        return 0;
    x->pv_grid = v;
    if (PatcherComponent *pc = component_of(x))
        pc->getContentComponent()->repaint();
    return 0;
}

SETTER(set_toolbarid)
{
    if (ac < 1 || !av)
        return -1;
    symbol *id = atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    if (id == as_view(o)->pv_toolbarid)
        return 0;
    // Stored before the frame is told, because the frame receives only the view and has to read
    // the new id from it.
    as_view(o)->pv_toolbarid = id;
    kiv::view::frame_toolbarchanged(as_view(o));
    return 0;
}

SETTER(set_toolbarvisible)
{
    if (ac < 1 || !av)
        return -1;
    const bool visible = atom_getlong(av) != 0;
    // The frame has the last word: the field changes only when it accepts, so toolbarvisible
    // doesn't claim a state the frame refused.
    if (kiv::view::frame_toolbarvisible(as_view(o), visible))
        as_view(o)->pv_toolbarvisible = visible ? 1 : 0;
    return 0;
}

SETTER(set_fitinwindow)
{
    if (ac < 1 || !av)
        return -1;
    // The number is kept as given and not reduced to 0 or 1, unlike the other flags here.
    as_view(o)->pv_fitinwindow = static_cast<char>(atom_getlong(av));
    return 0;
}

GETTER(get_drawerwidth)
{
    V *x = as_view(o);
    long w = x->pv_drawerwidth;
    // For a window that can't grow, the stored width gives way to the room between the view and
    // the right edge of the display, less 40. On a display ending at 1920, a view at 100 with a
    // width of 800 gets 1920 - 940 = 980.
    if (x->pv_window && object_attr_get(x->pv_window, S("hasgrow")) &&
        object_attr_getlong(x->pv_window, S("hasgrow")) == 0) {
        _jrect r{0, 0, 0, 0};
        patcherview_getrect(x, &r);
        const juce::Point<int> centre(int(r.x + r.width / 2), int(r.y + r.height / 2));
        if (const auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(centre))
            w = static_cast<long>(d->totalArea.getRight() - (r.x + r.width + 40));
    }
    return answer(ac, av, 1, [&](atom *a) { atom_setlong(a, w); });
}

SETTER(set_drawercontroller)
{
    if (ac < 1 || !av)
        return -1;
    // A plain pointer, not a weak reference. The view frees this object when it is freed itself,
    // so whoever sets it hands it over.
    as_view(o)->pv_drawercontroller =
        atom_gettype(av) == A_OBJ ? static_cast<object *>(atom_getobj(av)) : nullptr;
    return 0;
}

GETTER(get_drawercontroller)
{
    return answer_obj(ac, av, as_view(o)->pv_drawercontroller);
}

constexpr long kReadOnly = ATTR_FLAG_NOT_SETTABLE | ATTR_FLAG_USER_NOT_SETTABLE; // 514

void add_attr(kivclass *c, const char *name, const char *type, long flags, method get,
              method set, long offset = -1)
{
    // With an offset, the value lives in the record and a null getter or setter means plain access
    // to that field. Without one there is no storage behind the attribute, so it needs a getter to
    // answer anything.
    object *a = offset >= 0 ? attr_offset_new(name, S(type), flags, get, set, offset)
                            : attribute_new(name, S(type), flags, get, set);
    if (a)
        class_addattr(c, a);
}

void add_rect_attr(kivclass *c, const char *name, long flags, method get, method set)
{
    add_attr(c, name, "float64", flags, get, set);
}

#define OFF(f) static_cast<long>(offsetof(V, f))
#define M(f) kiv::as_method(f)

void add_attributes(kivclass *c)
{
    // Where only a setter is given, reading goes straight to the field, so the setter or the
    // function it calls must keep that field up to date.
    add_attr(c, "visible", "char", 0, nullptr, M(set_visible), OFF(pv_visible));
    add_attr(c, "locked", "char", 0, nullptr, M(set_locked), OFF(pv_locked));
    add_attr(c, "unlockedinteraction", "char", 0, nullptr, nullptr, OFF(pv_unlockedinteraction));
    add_attr(c, "presentation", "char", 0, nullptr, M(set_presentation), OFF(pv_presentation));
    add_attr(c, "zoomfactor", "float64", 0, M(get_zoomfactor), M(set_zoomfactor));
    add_attr(c, "nextview", "object", kReadOnly, M(get_nextview), nullptr);
    add_rect_attr(c, "rect", 0, M(get_rect_of<patcherview_getrect>), M(set_rect_of<patcherview_setrect>));
    add_rect_attr(c, "windowrect", 0, M(get_rect_of<getwindowrect>), M(set_rect_of<setwindowrect>));
    // What the patcher saves: the rectangle with the room a shown bar
    // takes from the patcher given back.
    add_rect_attr(c, "saverect", kReadOnly, M(get_rect_of<patcherview_getsaverect>), nullptr);
    add_rect_attr(c, "viewspan", kReadOnly, M(get_rect_of<patcherview_getviewspan>), nullptr);
    if (object *a = attr_offset_array_new("minimumviewspan", S("float64"), 4, 0, nullptr,
                                          nullptr, 0, OFF(pv_minimumviewspan)))
        class_addattr(c, a);
    add_rect_attr(c, "visiblecanvasrect", 0, M(get_rect_of<patcherview_getvisiblecanvasrect>),
                  M(set_rect_of<patcherview_setvisiblecanvasrect>));
    add_rect_attr(c, "unclippedcanvasrect", kReadOnly, M(get_rect_of<getunclippedcanvasrect>), nullptr);
    add_attr(c, "patcher", "object", kReadOnly, M(get_patcher), nullptr);
    add_attr(c, "topview", "object", kReadOnly, M(get_topview), nullptr);
    add_attr(c, "viewownswindow", "object", kReadOnly, M(get_viewownswindow), nullptr);
    add_attr(c, "owner", "object", 0, M(get_weak<&V::pv_owner>), M(set_weak<&V::pv_owner>));
    add_attr(c, "listwindow", "char", 0, nullptr, nullptr, OFF(pv_listwindow));
    // This pair and the next are two sets of names for the same two fields, so the offset is
    // picked by name and the setter is shared.
    for (const char *n : {"enablehscroll", "enablevscroll"})
        add_attr(c, n, "char", 0, nullptr, M(set_scroll_named),
                 std::strcmp(n, "enablehscroll") == 0 ? OFF(pv_hscroll) : OFF(pv_vscroll));
    for (const char *n : {"hashorizscroll", "hasvertscroll"})
        add_attr(c, n, "char", 0, nullptr, M(set_scroll_named),
                 std::strcmp(n, "hashorizscroll") == 0 ? OFF(pv_hscroll) : OFF(pv_vscroll));
    add_attr(c, "selectedboxes", "atom", 0, M(get_selectedboxes), M(set_selectedboxes));
    add_attr(c, "fonttarget", "atom", kReadOnly, M(get_fonttarget), nullptr);
    add_attr(c, "selectedlines", "atom", 0, M(get_selectedlines), M(set_selectedlines));
    add_attr(c, "editbox", "object", kReadOnly, M(get_editbox), nullptr);
    add_attr(c, "dirty", "char", 0, M(get_dirty), M(set_dirty));
    add_attr(c, "title", "symbol", 0, M(get_title), M(set_title));
    add_attr(c, "titleoverride", "char", kReadOnly, M(get_titleoverride), nullptr);
    for (const char *n : {"name", "filepath", "savefilepath", "filename"})
        add_attr(c, n, "symbol", kReadOnly, M(get_docsym), nullptr);
    add_attr(c, "bgcolor", "float64", 0, M(get_bgcolor), M(set_bgcolor));
    add_attr(c, "active", "char", 0, nullptr, nullptr, OFF(pv_active));
    add_attr(c, "showcpuusage", "char", 0, nullptr, nullptr, OFF(pv_showcpuusage));
    add_attr(c, "grid", "char", 0, nullptr, M(set_grid), OFF(pv_grid));
    add_attr(c, "gridsnap", "char", 0, M(get_gridsnap), M(set_gridsnap));
    add_attr(c, "snaptoobjects", "char", 0, nullptr, nullptr, OFF(pv_snaptoobjects));
    add_attr(c, "toolbarid", "symbol", 0, nullptr, M(set_toolbarid), OFF(pv_toolbarid));
    add_attr(c, "toolbarvisible", "char", 0, nullptr, M(set_toolbarvisible),
             OFF(pv_toolbarvisible));
    add_attr(c, "keydelegate", "object", 0, M(get_weak<&V::pv_keydelegate>),
             M(set_weak<&V::pv_keydelegate>));
    add_attr(c, "explorertarget", "object", 0, M(get_weak<&V::pv_explorertarget>),
             M(set_explorertarget));
    add_attr(c, "captionowner", "object", 0, M(get_weak<&V::pv_captionowner>),
             M(set_weak<&V::pv_captionowner>));
    add_attr(c, "fitinwindow", "char", 0, nullptr, M(set_fitinwindow), OFF(pv_fitinwindow));
    add_attr(c, "drawerwidth", "long", 0, M(get_drawerwidth), nullptr, OFF(pv_drawerwidth));
    add_attr(c, "overridelockedcommandenable", "char", 0, nullptr, nullptr,
             OFF(pv_overridelockedcommandenable));
    add_attr(c, "findmaster", "object", 0, M(get_weak<&V::pv_findmaster>),
             M(set_weak<&V::pv_findmaster>));
    add_attr(c, "drawercontroller", "object", 0, M(get_drawercontroller),
             M(set_drawercontroller));
}

/* --------------------------------------------------------- messages */

void pv_vis(V *x)
{
    patcherview_dovisible(x, 1);
}

void pv_makevisible(V *x)
{
    patcherview_dovisible(x, 0);
}

void pv_invis(V *x)
{
    patcherview_invis(x);
}

// Answers the holder and takes no argument: the patcher asks without one,
// and an out-argument read from a call that passed none would be a stray
// pointer.
object *pv_getholder(V *x)
{
    // The window stays the view's: a caller must not free it, and it is null for a view made
    // without one.
    if (!kiv::view::main_thread_or_refuse("getholder"))
        return nullptr;
    return x->pv_window;
}

void *pv_patchercomponent(V *x, juce::Component **out)
{
    if (!kiv::view::main_thread_or_refuse("patchercomponent"))
        return nullptr;
    // The component is handed over both through the argument and as the result, so either way of
    // asking works, and the argument may be null.
    if (out)
        *out = component_of(x);
    return component_of(x);
}

void *pv_patchercontentcomponent(V *x, juce::Component **out)
{
    if (!kiv::view::main_thread_or_refuse("patchercontentcomponent"))
        return nullptr;
    juce::Component *c = component_of(x) ? component_of(x)->getContentComponent() : nullptr;
    if (out)
        *out = c;
    return c;
}

void pv_getvisiblecanvasrect(V *x, _jrect *r)
{
    if (!kiv::view::main_thread_or_refuse("getvisiblecanvasrect"))
        return;
    patcherview_getvisiblecanvasrect(x, r);
}

// For the walks over every window's patchers: the view shows one patcher.
object *pv_patcher(V *x)
{
    return x->pv_patcher;
}

object *pv_subpatcher(V *x, long index, void *)
{
    // Only index 0 has a patcher, so a walk that counts upwards ends at its second step.
    return index == 0 ? x->pv_patcher : nullptr;
}

void pv_canvastoscreen(V *x, double cx, double cy, long *sx, long *sy)
{
    PatcherComponent *pc = component_of(x);
    if (!pc || !kiv::view::main_thread_or_refuse("canvastoscreen"))
        return;
    // Converted into locals first, so either output pointer may be null when a caller wants just
    // one coordinate.
    int px = 0, py = 0;
    pc->canvasToScreen(cx, cy, px, py);
    if (sx)
        *sx = px;
    if (sy)
        *sy = py;
}

void pv_screentocanvas(V *x, long sx, long sy, double *cx, double *cy)
{
    PatcherComponent *pc = component_of(x);
    if (!pc || !kiv::view::main_thread_or_refuse("screentocanvas"))
        return;
    double a = 0, b = 0;
    pc->screenToCanvas(static_cast<int>(sx), static_cast<int>(sy), a, b);
    if (cx)
        *cx = a;
    if (cy)
        *cy = b;
}

// The window a closing view's window sends: hides the view.
void pv_hidewindow(V *x)
{
    patcherview_invis(x);
}

void add_messages(kivclass *c)
{
    // The notifications are A_GIMME and take atoms, so they can be sent as ordinary messages.
    // Those marked A_CANT get raw C arguments, and a typed message must not reach them.
    class_addmethod(c, M(kiv::view::patcherview_patchernotify), "patchernotify", A_GIMME, 0);
    class_addmethod(c, M(kiv::view::patcherview_boxnotify), "boxnotify", A_GIMME, 0);
    class_addmethod(c, M(kiv::view::patcherview_linenotify), "linenotify", A_GIMME, 0);
    class_addmethod(c, M(kiv::view::patcherview_notify), "notify", A_CANT, 0);
    class_addmethod(c, M(pv_vis), "vis", A_CANT, 0);
    // Shares its function with "vis", so both bring the window to the front; "makevisible" is the
    // one that leaves the order of windows and the focus alone.
    class_addmethod(c, M(pv_vis), "makefrontmost", A_CANT, 0);
    class_addmethod(c, M(pv_makevisible), "makevisible", A_CANT, 0);
    class_addmethod(c, M(pv_invis), "invis", A_CANT, 0);
    class_addmethod(c, M(pv_hidewindow), "hidewindow", A_CANT, 0);
    class_addmethod(c, M(pv_getholder), "getholder", A_CANT, 0);
    class_addmethod(c, M(pv_patchercomponent), "patchercomponent", A_CANT, 0);
    class_addmethod(c, M(pv_patchercontentcomponent), "patchercontentcomponent", A_CANT, 0);
    class_addmethod(c, M(pv_getvisiblecanvasrect), "getvisiblecanvasrect", A_CANT, 0);
    class_addmethod(c, M(pv_patcher), "patcher", A_CANT, 0);
    class_addmethod(c, M(pv_subpatcher), "subpatcher", A_CANT, 0);
    class_addmethod(c, M(pv_canvastoscreen), "canvastoscreen", A_CANT, 0);
    class_addmethod(c, M(pv_screentocanvas), "screentocanvas", A_CANT, 0);
    kiv::view::add_mouse_methods(c);
    patcherview_keycommands_register(c);
    kiv::view::add_boxlayer_methods(c);
    kiv::view::add_window_messages(c);
    kiv::view::add_frame_messages(c);
    kiv::view::add_command_messages(c);
    kiv::view::add_object_menu_messages(c);
    kiv::view::add_lock_command(c);
    kiv::view::add_slideout_commands(c);
    kiv::view::add_inspector_command(c);
    kiv::view::add_service_messages(c);
    kiv::view::add_drop_messages(c);
    kiv::view::add_image_messages(c);
    kiv::view::add_editbox_methods(c);
    kiv::view::add_tab_messages(c);
    kiv::view::add_toolbar_messages(c);
}

} // namespace

extern "C" long patcherview_initclass(void)
{
    // Makes repeated calls harmless. s_class is set only at the end, so after a failure the next
    // call tries again from the start.
    if (s_class)
        return 0;
    patcherview_initjuce();
    // The box layer's class comes first, and if it can't be made this one isn't registered either.
    if (boxlayer_initclass() != 0)
        return -1;
    kivclass *c = class_new("patcherview", kiv::as_method(patcherview_new),
                            kiv::as_method(patcherview_free), sizeof(_patcherview), nullptr,
                            A_GIMME, 0);
    if (!c)
        return -1;
    // Tells the kernel where the record keeps its obex, which patcherview_new relies on when it
    // stores the patcher under #P. It is set before the class is registered and any view can be
    // made.
    class_obexoffset_set(c, static_cast<long>(offsetof(_patcherview, pv_obex)));
    add_messages(c);
    add_attributes(c);
    class_register(S("nobox"), c);
    s_class = c;
    jwind_initclass();
    return 0;
}
