// The views a window shows besides its own: the root view that owns the
// frame, the view of the current tab, the view in the side drawer; and the
// menus a view pops up for its window (the tab action menu, a menu of the
// interface, the parent patchers). Main thread.
//
// The menus run loops of their own in which anything may be freed, the
// view too: nothing of the view is touched after one returns.
#include "view/patcherview_internal.h"

#include "app/console.h"
#include "app/interface.h"
#include "app/menudispatch.h"
#include "app/menus.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/utils.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_find.h"
#include "window/drawercontroller.h"
#include "window/jdesktop.h"
#include "window/patcherframe.h"
#include "window/patchertabs.h"
#include "window/tabmenu.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kiv::view {

namespace {

using V = _patcherview;

symbol *S(const char *s)
{
    return gensym(s);
}

bool is_view(object *o)
{
    return o && object_classname_compare(o, S("patcherview"));
}

PatcherFrameComponent *own_frame(V *x)
{
    return x ? static_cast<PatcherFrameComponent *>(x->pv_frame) : nullptr;
}

t_drawercontroller *controller_of(V *x)
{
    return x ? reinterpret_cast<t_drawercontroller *>(x->pv_drawercontroller) : nullptr;
}

// A point clamped onto the display nearest to it, so that a menu asked for
// off every display still opens where it can be seen.
_jpoint on_display(long x, long y)
{
    _jrect area{0, 0, 0, 0};
    jmonitor_getdisplayrect_forpoint(0, _jpoint{double(x), double(y)}, &area);
    if (area.width <= 0 || area.height <= 0)
        return _jpoint{double(x), double(y)};
    return _jpoint{std::clamp(double(x), area.x, area.x + area.width - 1),
                   std::clamp(double(y), area.y, area.y + area.height - 1)};
}

template <typename T>
void *answer(T *out, T value)
{
    if (out)
        *out = value;
    return reinterpret_cast<void *>(value);
}

void *pv_rootpatcherview(V *x, object **out)
{
    return answer(out, &root_view(x)->pv_ob);
}

void *pv_currenttabpatcherview(V *x, object **out)
{
    object *v = &x->pv_ob;
    if (PatcherFrameComponent *f = root_frame(x))
        if (PatcherTabbedComponent *tabs = f->getTabbedComponent())
            if (object *current = tabs->getCurrentTabPatcherview())
                v = current;
    return answer(out, v);
}

void *pv_getdrawerwidth(V *x, long *out)
{
    PatcherFrameComponent *f = root_frame(x);
    return answer(out, f ? long(f->getDrawerWidth()) : 0L);
}

void *pv_opendrawerwithpatcherview(V *x, object *view)
{
    patcherview_opendrawerwithpatcherview(x, view);
    return nullptr;
}

// Takes a view out of sight in the drawer: it is no longer the active
// view of the window, and it hides.
void deactivate_and_hide(object *view)
{
    const kiv::WeakWatch watch(view);
    if (zgetfn(view, S("activate")))
        object_method(view, S("activate"), reinterpret_cast<void *>(0));
    if (!watch.gone() && zgetfn(view, S("invis")))
        object_method(view, S("invis"));
}

bool shown(object *view)
{
    return view && object_attr_get(view, S("visible")) && object_attr_getlong(view, S("visible"));
}

void *pv_deactivatedrawerview(V *x)
{
    t_drawercontroller *dc = controller_of(root_view(x));
    if (dc && shown(dc->activeview))
        deactivate_and_hide(dc->activeview);
    return nullptr;
}

// "kivwindow": the console, in the drawer while the drawer is open.
void *pv_kivwindow(V *x)
{
    V *root = root_view(x);
    if (owner_of(root)) {
        jkivwindow_show();
        return nullptr;
    }
    if (t_drawercontroller *dc = controller_of(root)) {
        PatcherFrameComponent *f = own_frame(root);
        drawercontroller_kivwindow(dc, f && f->isDrawerOpen() ? 1 : 0);
    }
    return nullptr;
}

void *pv_tabmenu(V *x, const char *, long px, long py)
{
    const _jpoint at = on_display(px, py);
    tabmenu_popup(&x->pv_ob, long(at.x), long(at.y));
    return nullptr;
}

// "popupmenu" (menu, x, y): the menu for the view's window; the chosen
// command runs. The dispatch result, 0 when nothing was chosen.
void *pv_popupmenu(V *x, t_jmenu *menu, long px, long py)
{
    if (!menu)
        return nullptr;
    object *window = x->pv_window ? x->pv_window : &x->pv_ob;
    if (x->pv_window && zgetfn(x->pv_window, S("getwind")))
        if (auto *w = static_cast<object *>(object_method(x->pv_window, S("getwind"))))
            window = w;
    const _jpoint at = on_display(px, py);
    return reinterpret_cast<void *>(
        intptr_t(jmenu_popup(menu, window, long(at.x), long(at.y), nullptr)));
}

void *pv_listparents(V *x, t_jmenu *menu, t_jcommand *command)
{
    patcherview_listparents(x, menu, command);
    return nullptr;
}

} // namespace

void add_tab_messages(kivclass *c)
{
    struct Row {
        const char *name;
        method fn;
    };
    const Row rows[] = {
        {"rootpatcherview", kiv::as_method(pv_rootpatcherview)},
        {"currenttabpatcherview", kiv::as_method(pv_currenttabpatcherview)},
        {"getdrawerwidth", kiv::as_method(pv_getdrawerwidth)},
        {"opendrawerwithpatcherview", kiv::as_method(pv_opendrawerwithpatcherview)},
        {"deactivatedrawerview", kiv::as_method(pv_deactivatedrawerview)},
        {"kivwindow", kiv::as_method(pv_kivwindow)},
        {"tabmenu", kiv::as_method(pv_tabmenu)},
        {"popupmenu", kiv::as_method(pv_popupmenu)},
        {"listparents", kiv::as_method(pv_listparents)},
    };
    for (const Row &r : rows)
        class_addmethod(c, r.fn, r.name, A_CANT, 0);
}

} // namespace kiv::view

extern "C" long patcherview_showtab(_patcherview *x)
{
    if (!x || !x->pv_window)
        return -1;
    _patcherview *root = kiv::view::root_view(x);
    const kiv::WeakWatch watch(&x->pv_ob);
    patcherview_dovisible(root, 1);
    if (watch.gone())
        return -1;
    PatcherFrameComponent *f = kiv::view::own_frame(root);
    PatcherTabbedComponent *tabs = f ? f->getTabbedComponent() : nullptr;
    const int index = tabs ? tabs->getIndexForPatcherview(&x->pv_ob) : -1;
    if (index < 0)
        return -1;
    tabs->setCurrentTabIndex(index, true);
    return 0;
}

extern "C" void patcherview_opendrawerwithpatcherview(_patcherview *x, object *view)
{
    using namespace kiv::view;
    if (!x)
        return;
    _patcherview *root = root_view(x);
    PatcherFrameComponent *f = own_frame(root);
    if (!f)
        return;
    t_drawercontroller *dc = controller_of(root);
    if (!view && dc)
        view = dc->activeview;
    if (!view) {
        if (!dc)
            return;
        auto *p = reinterpret_cast<_jpatcher *>(root->pv_patcher);
        if (p && p->p_ishelpfile)
            drawercontroller_reference(dc, 1);
        else
            drawercontroller_clicked(dc, drawercontroller_defaulttab(dc));
        return;
    }
    const kiv::WeakWatch rootWatch(&root->pv_ob), viewWatch(view);
    if (dc && dc->activeview && dc->activeview != view && shown(dc->activeview))
        deactivate_and_hide(dc->activeview);
    if (rootWatch.gone() || viewWatch.gone())
        return;
    if (is_view(view)) {
        auto *v = reinterpret_cast<_patcherview *>(view);
        if (!v->pv_frame) {
            make_frame(v);
            // A view shown in the drawer is the root window's: its window
            // is never its own to free.
            if (!v->pv_ownswindow)
                v->pv_window = root->pv_window;
        }
        patcherview_dovisible(v, 0);
    } else if (zgetfn(view, S("makevisible"))) {
        object_method(view, S("makevisible"));
    }
    if (rootWatch.gone() || viewWatch.gone())
        return;
    juce::Component *content = nullptr;
    if (zgetfn(view, S("getcomponent")))
        object_method(view, S("getcomponent"), &content);
    f->openDrawer(content);
    if (dc) {
        object_attr_setobj(&dc->ob, S("activeview"), view);
        f->updateDrawerButtonState(dc->activeviewname);
    }
    touch(root, "patcherdraweropen");
}

extern "C" void patcherview_listparents(_patcherview *x, t_jmenu *menu, t_jcommand *command)
{
    if (!x || !menu || !command || !x->pv_patcher)
        return;
    std::vector<object *> parents;
    for (object *p = jpatcher_get_parentpatcher(x->pv_patcher); p; p = jpatcher_get_parentpatcher(p))
        parents.push_back(p);
    if (parents.empty())
        return;
    // The outermost first; each item's value is its distance less one.
    for (size_t i = parents.size(); i-- > 0;) {
        object *p = parents[i];
        symbol *name = jpatcher_get_name(p);
        if (!name || !name->name[0])
            name = jpatcher_get_windowtitle(reinterpret_cast<_jpatcher *>(p), nullptr);
        std::string text = name ? name->name : "";
        debracket(text.data());
        text.resize(std::strlen(text.c_str()));
        t_jmenuitem *item = nullptr;
        jmenu_addenum2(menu, command, text.c_str(), &item);
        if (item)
            item->data = atom_long(i);
    }
    jmenu_addseparator(menu);
}
