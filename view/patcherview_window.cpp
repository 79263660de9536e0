// The view's side of the window protocol: what a window object asks of
// the view it shows (closing, the unsaved-changes question, saving, file
// types, the component) and the patcher's window messages the view passes
// on to its window. Main thread.
#include "view/patcherview_internal.h"
#include "view/patcherview_commands.h"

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

// The patcher's window messages, on to the window.
void *pv_window(V *x, object *patcher, long ac, atom *av)
{
    if (x->pv_window)
        object_method(x->pv_window, S("window"), patcher, reinterpret_cast<void *>(intptr_t(ac)),
                      av);
    return nullptr;
}

template <const char *Name>
void *pv_towindow(V *x, void *a, void *b)
{
    if (x->pv_window)
        object_method(x->pv_window, S(Name), a, b);
    return nullptr;
}
constexpr char kFullscreen[] = "fullscreen", kTopmost[] = "topmost",
               kSavewindow[] = "savewindow", kMoveifoffdisplay[] = "moveifoffdisplay";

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

// Activation follows the window: the window's command target becomes
// this view, and the component hears it.
void *pv_activate(V *x, long flag)
{
    const char active = flag ? 1 : 0;
    if ((x->pv_active ? 1 : 0) == active)
        return nullptr;
    if (x->pv_window && active && object_attr_get(x->pv_window, S("commandtarget"))) {
        auto *was = static_cast<object *>(object_attr_getobj(x->pv_window, S("commandtarget")));
        if (was && was != &x->pv_ob && has(was, "activate"))
            object_method(was, S("activate"), reinterpret_cast<void *>(intptr_t(0)));
        object_attr_setobj(x->pv_window, S("commandtarget"), &x->pv_ob);
    }
    x->pv_active = active;
    if (PatcherComponent *pc = component_of(x))
        pc->patcherviewnotify_activate(active != 0);
    if (active)
        frame_activated(x);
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
        {"fullscreen", kiv::as_method(pv_towindow<kFullscreen>)},
        {"topmost", kiv::as_method(pv_towindow<kTopmost>)},
        {"savewindow", kiv::as_method(pv_towindow<kSavewindow>)},
        {"moveifoffdisplay", kiv::as_method(pv_towindow<kMoveifoffdisplay>)},
        {"getwind", kiv::as_method(pv_getwind)},
        {"getsyswind", kiv::as_method(pv_getsyswind)},
        {"recreate_vis", kiv::as_method(pv_recreate<kRecreateVis>)},
        {"recreate_invis", kiv::as_method(pv_recreate<kRecreateInvis>)},
        {"activate", kiv::as_method(pv_activate)},
        {"processactive", kiv::as_method(pv_processactive)},
    };
    for (const Row &r : rows)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
    class_addmethod(c, kiv::as_method(pv_wclose), "wclose", 0);
    const method always = kiv::as_method(patcherview_always_enable);
    patcherview_addcommand(c, kiv::as_method(pv_windsave), always, "windsave", 0);
    patcherview_addcommand(c, kiv::as_method(pv_windsaveas), always, "windsaveas", 0);
}

} // namespace kiv::view
