// The view's side of the window protocol: what a window object asks of
// the view it shows (closing, the unsaved-changes question, saving, file
// types, the component) and the patcher's window messages the view passes
// on to its window. Main thread.
#include "view/patcherview_internal.h"
#include "view/eventcontextscope.h"
#include "view/patcherview_commands.h"
#include "window/patcherframe.h"

#include "data/linklist.h"
#include "files/filetype.h"
#include "files/workspace.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_document.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kiv::view {

namespace {

using V = _patcherview;

symbol *S(const char *s)
{
    return gensym(s);
}

bool has(object *o, const char *name)
{
    return o && zgetfn(o, S(name)) != nullptr;
}

_jpatcher *patcher_of(V *x)
{
    return x && x->pv_patcher && jpatcher_is(x->pv_patcher)
               ? reinterpret_cast<_jpatcher *>(x->pv_patcher)
               : nullptr;
}

long patcher_long(V *x, const char *attr)
{
    return x->pv_patcher ? object_attr_getlong(x->pv_patcher, S(attr)) : 0;
}

// Text typed into a box reaches the patcher only when its edit ends. A save
// or a close question asked while a box of the patcher is still edited in
// one of its views would otherwise write the box without that text (and
// call the patcher unchanged when the edit was the only change): the edits
// end first, as a click elsewhere would end them.
void end_edits(V *x)
{
    _jpatcher *p = patcher_of(x);
    if (!p)
        return;
    std::vector<object *> views;
    for (object *v = jpatcher_get_firstview(&p->p_ob); v; v = patcherview_get_nextview(v))
        views.push_back(v);
    for (object *v : views) {
        kiv::WeakWatch watch(v);
        if (PatcherComponent *pc = component_of(reinterpret_cast<V *>(v)))
            pc->endEditBox();
        if (watch.gone())
            break;
    }
}

// "close": a top-level patcher's only view takes its patcher with it;
// otherwise only the view goes.
void *pv_close(V *x)
{
    x->pv_closing = 1;
    _jpatcher *p = patcher_of(x);
    const bool held = p && (jpatcher_get_box(&p->p_ob) ||
                            (p->p_associatedowner && weakref_get(p->p_associatedowner)));
    if (p && patcher_long(x, "numviews") == 1 && (!p->p_editedabstraction || !held)) {
        kivworkspace_removeclient_sync(kivworkspace_getglobal(), &p->p_ob);
        patcherview_invis(x);
        object_free(&p->p_ob);
        return nullptr;
    }
    patcherview_invis(x);
    object_free(&x->pv_ob);
    return nullptr;
}

void *pv_wclose(V *x)
{
    if (x->pv_window)
        object_method(x->pv_window, S("close"));
    return nullptr;
}

void *pv_okclose(V *x, char *text, short *answer)
{
    end_edits(x);
    object *owner = owner_of(x);
    if (has(owner, "okclose")) {
        short a = 0;
        object_method(owner, S("okclose"), text, &a);
        if (a) {
            if (answer)
                *answer = a;
            return nullptr;
        }
    }
    if (answer)
        *answer = patcher_long(x, "numwindowviews") >= 2 ? 3 : 0;
    return nullptr;
}

void *pv_forbidclose(V *x)
{
    if (patcher_long(x, "numviews") >= 2 || !x->pv_patcher || !has(x->pv_patcher, "forbidclose"))
        return nullptr;
    return object_method(x->pv_patcher, S("forbidclose"));
}

void *pv_refcountoverride(V *x)
{
    _jpatcher *p = patcher_of(x);
    return reinterpret_cast<void *>(intptr_t(p && p->p_editedabstraction && p->p_path < 0 ? 1 : 0));
}

void *pv_getcomponent(V *x, juce::Component **out)
{
    object *owner = owner_of(x);
    juce::Component *c = nullptr;
    if (has(owner, "getcomponent"))
        object_method(owner, S("getcomponent"), &c);
    else if (!(c = frame_component(x)))
        c = component_of(x);
    if (out)
        *out = c;
    return c;
}

// "saveto" (name, folder, save-path flag): the patcher's writer; the old
// file stays whole on failure. The save-path flag says the name is the
// file of the patcher holding this one (a subpatcher's window has no file
// of its own): that patcher is written, never this one in its place.
void *pv_saveto(V *x, const char *name, long path, long usedsavepath)
{
    _jpatcher *p = patcher_of(x);
    if (!p || !name || !*name)
        return reinterpret_cast<void *>(intptr_t(-1));
    end_edits(x);
    return reinterpret_cast<void *>(intptr_t(
        jpatcher_saveto(p, &x->pv_ob, name, static_cast<short>(path), usedsavepath ? 1 : 0)));
}

void *pv_getdeftype(V *x, uint32_t *type)
{
    object *owner = owner_of(x);
    if (has(owner, "getdeftype"))
        return object_method(owner, S("getdeftype"), type);
    if (type)
        *type = patcher_of(x) ? jpatcher_filetype(patcher_of(x)) : 0;
    return nullptr;
}

void *pv_gettypelist(V *x, long *count, uint32_t **types)
{
    object *owner = owner_of(x);
    if (has(owner, "gettypelist"))
        return object_method(owner, S("gettypelist"), count, types);
    if (!count || !types)
        return nullptr;
    *types = static_cast<uint32_t *>(sysmem_newptr(long(sizeof(uint32_t))));
    *count = *types ? 1 : 0;
    if (*types)
        **types = patcher_of(x) ? jpatcher_filetype(patcher_of(x)) : 0;
    return nullptr;
}

// "getdefext" (text out, its size): the first suffix of the patcher's
// type, ".kivpat" when it has none; a help file's name keeps ".kivhelp".
void *pv_getdefext(V *x, char *text, long size)
{
    object *owner = owner_of(x);
    if (has(owner, "getdefext"))
        return object_method(owner, S("getdefext"), text, reinterpret_cast<void *>(intptr_t(size)));
    if (!text || size <= 0)
        return nullptr;
    _jpatcher *p = patcher_of(x);
    symbol *suffix = nullptr;
    if (p)
        fileformat_typetofirstsuffix(jpatcher_filetype(p), &suffix);
    const char *ext = suffix && *suffix->name ? suffix->name : ".kivpat";
    if (p && p->p_filename) {
        const char *dot = std::strrchr(p->p_filename->name, '.');
        if (dot && std::strcmp(dot, ".help") == 0)
            ext = ".kivhelp";
    }
    std::snprintf(text, size_t(size), "%s", ext);
    return nullptr;
}

// "seteventcontextparam": the object (a window object) is what events of
// its native window name as their window from now on: the property the
// view layer's event contexts read sits on the peer's component.
void *pv_seteventcontextparam(V *, object *o)
{
    if (!has(o, "getcomponentpeer"))
        return nullptr;
    juce::ComponentPeer *peer = nullptr;
    object_method(o, S("getcomponentpeer"), &peer);
    if (peer)
        setEventContextWindow(peer->getComponent(), o);
    return nullptr;
}

// The patcher's window messages, on to the window. "exec" may re-create
// the native window: the activation that follows it is no real one (no
// "active" object hears it), hiding meanwhile sends no "closebang", and
// the new native window names the window object in its events again.
void *pv_window(V *x, object *patcher, long ac, atom *av)
{
    if (!x->pv_window)
        return nullptr;
    const bool exec = x->pv_visible && ac > 0 && av && atom_gettype(av) == A_SYM &&
                      atom_getsym(av) == S("exec");
    const char wasRecreating = x->pv_recreating;
    if (exec) {
        x->pv_skipactivation = 1;
        x->pv_recreating = 1;
    }
    kiv::WeakWatch watch(&x->pv_ob);
    object_method(x->pv_window, S("window"), patcher, reinterpret_cast<void *>(intptr_t(ac)), av);
    if (!exec || watch.gone())
        return nullptr;
    if (x->pv_window)
        pv_seteventcontextparam(x, x->pv_window);
    x->pv_recreating = wasRecreating;
    return nullptr;
}

template <const char *Name>
void *pv_towindow(V *x, void *a, void *b)
{
    if (x->pv_window)
        object_method(x->pv_window, S(Name), a, b);
    return nullptr;
}
constexpr char kTopmost[] = "topmost", kSavewindow[] = "savewindow",
               kMoveifoffdisplay[] = "moveifoffdisplay";

// Full screen may give the window a new native window.
void *pv_fullscreen(V *x, void *a, void *b)
{
    if (!x->pv_window)
        return nullptr;
    kiv::WeakWatch watch(&x->pv_ob);
    object_method(x->pv_window, S("fullscreen"), a, b);
    if (!watch.gone() && x->pv_window)
        pv_seteventcontextparam(x, x->pv_window);
    return nullptr;
}

void *pv_getwind(V *x)
{
    if (x->pv_window && has(x->pv_window, "getwind"))
        return object_method(x->pv_window, S("getwind"));
    return x->pv_window ? x->pv_window : &x->pv_ob;
}

void *pv_getsyswind(V *x)
{
    return x->pv_window ? object_method(x->pv_window, S("getsyswind")) : nullptr;
}

// Every box hears the re-creation of the window with the view.
template <const char *Name>
void *pv_recreate(V *x)
{
    _jpatcher *p = patcher_of(x);
    if (!p || !p->p_boxes)
        return nullptr;
    std::vector<object *> boxes;
    for (linklistelem *e = p->p_boxes->head; e; e = e->next)
        if (e->thing && !e->marked)
            boxes.push_back(static_cast<object *>(e->thing));
    kiv::WeakWatch watch(&x->pv_ob);
    for (object *b : boxes) {
        if (watch.gone())
            break;
        if (has(b, Name))
            object_method(b, S(Name), x);
    }
    return nullptr;
}
constexpr char kRecreateVis[] = "recreate_vis", kRecreateInvis[] = "recreate_invis";

// Every "active" object of the view's own patcher (not of its
// subpatchers) hears the new state. Any of them may free the objects
// after it or the view itself: each is watched, and the view is checked
// after every call.
void call_active_objects(V *x, long active)
{
    _jpatcher *p = patcher_of(x);
    if (!p)
        return;
    std::vector<std::unique_ptr<kiv::WeakWatch>> watches;
    std::vector<object *> objects;
    auto collect = [&](object *o) {
        if (o && object_classname(o) == S("active")) {
            objects.push_back(o);
            watches.push_back(std::make_unique<kiv::WeakWatch>(o));
        }
        return 0L;
    };
    jpatcher_iterate(
        &p->p_ob,
        [](void *arg, object *o) -> long { return (*static_cast<decltype(collect) *>(arg))(o); },
        &collect, JPATCHER_ITERATE_NOEMPTY, nullptr);
    kiv::WeakWatch view(&x->pv_ob);
    for (size_t i = 0; i < objects.size(); i++) {
        if (watches[i]->gone())
            continue;
        object_method_long(objects[i], S("int"), active, nullptr);
        if (view.gone())
            return;
    }
}

// Activation follows the window: the window's command target becomes
// this view, the component hears it, the find bar follows the active
// view, a deactivated view's browser slide-out goes, and the patcher's
// "active" objects hear of the change.
void *pv_activate(V *x, long flag)
{
    const char active = flag ? 1 : 0;
    if ((x->pv_active ? 1 : 0) == active)
        return nullptr;
    kiv::WeakWatch watch(&x->pv_ob);
    if (x->pv_window && active && object_attr_get(x->pv_window, S("commandtarget"))) {
        auto *was = static_cast<object *>(object_attr_getobj(x->pv_window, S("commandtarget")));
        if (was && was != &x->pv_ob && has(was, "activate"))
            object_method(was, S("activate"), reinterpret_cast<void *>(intptr_t(0)));
        if (watch.gone())
            return nullptr;
        if (x->pv_window)
            object_attr_setobj(x->pv_window, S("commandtarget"), &x->pv_ob);
    }
    x->pv_active = active;
    if (PatcherComponent *pc = component_of(x))
        pc->patcherviewnotify_activate(active != 0);
    if (active) {
        frame_activated(x);
    } else if (juce::Process::isForegroundProcess()) {
        if (object *slideout = patcherbrowser_visiblefortarget(&x->pv_ob))
            object_free(slideout);
    }
    if (watch.gone())
        return nullptr;
    if (x->pv_skipactivation) {
        x->pv_skipactivation = 0;
        return nullptr;
    }
    if (!x->pv_closing)
        call_active_objects(x, active);
    return nullptr;
}

// "processactive": the view's temporary windows show while Kiv is the
// active program and hide while it is not.
void *pv_processactive(V *x, long flag)
{
    if (!x->pv_tempwindows)
        return nullptr;
    std::vector<object *> windows;
    for (linklistelem *e = x->pv_tempwindows->head; e; e = e->next)
        if (object *o = weak_get(static_cast<weakref *>(e->thing)))
            windows.push_back(o);
    kiv::WeakWatch watch(&x->pv_ob);
    for (object *o : windows) {
        if (watch.gone())
            break;
        object_method(o, S(flag ? "vis" : "invis"), x);
    }
    return nullptr;
}

// The File menu's Save and Save As reach the view as its owner commands.
// The menus send the item's id along; it plays no part. They are commands
// with an enabler, so that the menus offer them in every patcher window:
// a plain method has none, and the items stayed greyed.
long pv_windsave(V *x, symbol *, long, atom *, atom *)
{
    if (x->pv_window)
        object_method(x->pv_window, S("save"));
    return 0;
}

long pv_windsaveas(V *x, symbol *, long, atom *, atom *)
{
    if (x->pv_window)
        object_method(x->pv_window, S("saveas"));
    return 0;
}

// "nativewindow": the window's native window, else the X window of the
// component's peer.
void *pv_nativewindow(V *x, void **out)
{
    void *handle = nullptr;
    if (has(x->pv_window, "getsyswind"))
        handle = object_method(x->pv_window, S("getsyswind"));
    if (!handle)
        if (PatcherComponent *pc = component_of(x))
            if (juce::ComponentPeer *peer = pc->getPeer())
                handle = peer->getNativeHandle();
    if (out)
        *out = handle;
    return handle;
}

// Temporary windows (a popup a box shows over the view) show and hide with
// Kiv's activity ("processactive") and are forgotten when the view hides.
// The list holds weak references: a window freed meanwhile is skipped.
void *pv_addtempwindow(V *x, object *window)
{
    if (!window)
        return nullptr;
    if (!x->pv_tempwindows && !(x->pv_tempwindows = linklist_new()))
        return nullptr;
    for (linklistelem *e = x->pv_tempwindows->head; e; e = e->next)
        if (weak_get(static_cast<weakref *>(e->thing)) == window)
            return nullptr;
    if (weakref *r = weakref_new(window))
        linklist_append(x->pv_tempwindows, r);
    return nullptr;
}

void *pv_removetempwindow(V *x, object *window)
{
    if (!x->pv_tempwindows)
        return nullptr;
    // Dead references go too, so that the list never grows with windows
    // that were freed without being removed.
    std::vector<weakref *> drop;
    for (linklistelem *e = x->pv_tempwindows->head; e; e = e->next) {
        auto *r = static_cast<weakref *>(e->thing);
        object *o = weak_get(r);
        if (!o || o == window)
            drop.push_back(r);
    }
    for (weakref *r : drop) {
        linklist_chuckobject(x->pv_tempwindows, r);
        weakref_free(r);
    }
    return nullptr;
}

// The owner's answers, passed on.
void *pv_ownerdrawsresizer(V *x)
{
    object *owner = owner_of(x);
    return has(owner, "drawsresizer") ? object_method(owner, S("drawsresizer")) : nullptr;
}

// "rawsave" (answer out): an owner that saves in its own way sets the
// answer; without one the answer stays as the caller set it and -1 says
// the view did not save.
void *pv_rawsave(V *x, long *answer)
{
    object *owner = owner_of(x);
    if (!has(owner, "rawsave"))
        return reinterpret_cast<void *>(intptr_t(-1));
    if (answer)
        *answer = 1;
    return object_method(owner, S("rawsave"), answer);
}

void *pv_extension(V *x, void *text, void *length)
{
    if (has(x->pv_patcher, "extension"))
        return object_method(x->pv_patcher, S("extension"), text, length);
    return nullptr;
}

void *pv_updatelookandfeel(V *x)
{
    object *owner = owner_of(x);
    if (has(owner, "updatelookandfeel"))
        object_method(owner, S("updatelookandfeel"));
    return nullptr;
}

void *pv_getassoc(V *x)
{
    return &x->pv_ob;
}

template <const char *Attr>
void *pv_attrnotify(V *x)
{
    touch(x, Attr);
    return nullptr;
}
constexpr char kRect[] = "rect", kVisibleCanvasRect[] = "visiblecanvasrect";

// "addclickscreen" (object, top, left, bottom, right): the frame's content
// takes no click while the object works; a click tells it
// "clickinscreen".
void *pv_addclickscreen(V *x, object *target, long top, long left, long bottom, long right)
{
    if (auto *f = dynamic_cast<PatcherFrameComponent *>(frame_component(x)))
        f->addClickScreen(target, juce::BorderSize<int>(int(top), int(left), int(bottom),
                                                        int(right)));
    return nullptr;
}

void *pv_removeclickscreen(V *x)
{
    if (auto *f = dynamic_cast<PatcherFrameComponent *>(frame_component(x)))
        f->removeClickScreen();
    return nullptr;
}

// Messages the view takes and has nothing to do for.
void *pv_nothing(V *)
{
    return nullptr;
}

} // namespace

void add_window_messages(kivclass *c)
{
    struct Row {
        const char *name;
        method fn;
    };
    const Row rows[] = {
        {"close", kiv::as_method(pv_close)},
        {"okclose", kiv::as_method(pv_okclose)},
        {"forbidclose", kiv::as_method(pv_forbidclose)},
        {"refcountoverride", kiv::as_method(pv_refcountoverride)},
        {"getcomponent", kiv::as_method(pv_getcomponent)},
        {"saveto", kiv::as_method(pv_saveto)},
        {"getdeftype", kiv::as_method(pv_getdeftype)},
        {"gettypelist", kiv::as_method(pv_gettypelist)},
        {"getdefext", kiv::as_method(pv_getdefext)},
        {"window", kiv::as_method(pv_window)},
        {"fullscreen", kiv::as_method(pv_fullscreen)},
        {"topmost", kiv::as_method(pv_towindow<kTopmost>)},
        {"savewindow", kiv::as_method(pv_towindow<kSavewindow>)},
        {"moveifoffdisplay", kiv::as_method(pv_towindow<kMoveifoffdisplay>)},
        {"getwind", kiv::as_method(pv_getwind)},
        {"getsyswind", kiv::as_method(pv_getsyswind)},
        {"recreate_vis", kiv::as_method(pv_recreate<kRecreateVis>)},
        {"recreate_invis", kiv::as_method(pv_recreate<kRecreateInvis>)},
        {"activate", kiv::as_method(pv_activate)},
        {"processactive", kiv::as_method(pv_processactive)},
        {"seteventcontextparam", kiv::as_method(pv_seteventcontextparam)},
        {"nativewindow", kiv::as_method(pv_nativewindow)},
        {"addtempwindow", kiv::as_method(pv_addtempwindow)},
        {"removetempwindow", kiv::as_method(pv_removetempwindow)},
        {"ownerdrawsresizer", kiv::as_method(pv_ownerdrawsresizer)},
        {"rawsave", kiv::as_method(pv_rawsave)},
        {"extension", kiv::as_method(pv_extension)},
        {"updatelookandfeel", kiv::as_method(pv_updatelookandfeel)},
        {"getassoc", kiv::as_method(pv_getassoc)},
        {"resizenotify", kiv::as_method(pv_attrnotify<kRect>)},
        {"visiblecanvasrectnotify", kiv::as_method(pv_attrnotify<kVisibleCanvasRect>)},
        {"addclickscreen", kiv::as_method(pv_addclickscreen)},
        {"removeclickscreen", kiv::as_method(pv_removeclickscreen)},
    };
    for (const Row &r : rows)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
    class_addmethod(c, kiv::as_method(pv_wclose), "wclose", 0);
    for (const char *n : {"toolbarclick", "atbclick", "saveboxprototype", "listprototypes",
                          "listboxprototype", "applyboxprototype", "listboxcontextitems",
                          "boxcontextitems"})
        class_addmethod(c, kiv::as_method(pv_nothing), n, A_CANT, 0);
    const method always = kiv::as_method(patcherview_always_enable);
    patcherview_addcommand(c, kiv::as_method(pv_windsave), always, "windsave", 0);
    patcherview_addcommand(c, kiv::as_method(pv_windsaveas), always, "windsaveas", 0);
}

} // namespace kiv::view

extern "C" void patcherview_activate(_patcherview *x, long flag)
{
    if (x)
        kiv::view::pv_activate(x, flag);
}
