/*
 * Fills the Window menu with the open windows and carries out the window commands chosen from the
 * menus. Filling stores each owner's address in its menu item; a later choice finds the item by
 * id, checks that the owner is still in the window list, and only then messages its window. The
 * handlers that take atoms ask on_main_thread first and return at once when it says no, leaving
 * the work to the deferred call. A choice ends by passing the item's position to the object bound
 * to "menubar".
 */
#include "app/windowmenu.h"

#include "app/appcommands.h"
#include "window/clue.h"
#include "app/legacy.h"
#include "app/menus.h"
#include "app/sysqueries.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/post.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"
#include "window/windowlist.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// An owner's Window-menu title, as its window-list entry gives it.
std::string menu_title(object *owner)
{
    char text[512] = "";
    // The entry exists only to produce the title, and is freed before the text is copied into the
    // result.
    if (t_windowitem *item = windowitem_new(owner, nullptr)) {
        windowitem_makemenutitle(item, text, sizeof text);
        object_free(item);
    }
    return text;
}

// The owners of the last Window-menu enumeration.
std::vector<object *> s_windowlist;

long collect_listed(object *owner, void *arg, object *)
{
    auto *list = static_cast<std::vector<object *> *>(arg);
    if (owner && object_attr_getlong(owner, gensym("listwindow")) &&
        object_attr_getlong(owner, gensym("visible")))
        list->push_back(owner);
    return 0;
}

// Matches by address alone and never dereferences owner, so it can be asked about an object that
// may be gone. The caller takes a non-zero traversal result as "still listed".
long is_owner(object *owner, void *arg, object *)
{
    return owner == arg ? 1 : 0;
}

using kiv::app::on_main_thread;

// Deferred form of kiv_window, which cannot be deferred itself because it returns a long and takes
// a result atom; the result is given up here.
void *window_again(t_kivobject *x, symbol *s, long ac, atom *av)
{
    kiv_window(x, s, ac, av, nullptr);
    return nullptr;
}

// The id of a command sent from the menus: its first atom when it has any.
void report_choice(long ac, atom *av)
{
    if (ac >= 1 && av)
        interface_menubar_process(long(atom_getlong(av)));
}

} // namespace

extern "C" {

void interface_listwindows(t_jmenu *menu, t_jcommand *command)
{
    // Cleared before the argument check, so a call without a menu or command also drops the owners
    // of the previous enumeration.
    s_windowlist.clear();
    if (!menu || !command)
        return;
    // Without this, each refill would add the windows again below the old items.
    jmenu_clearenums(menu, command);
    windowlist_traverse(collect_listed, &s_windowlist);
    // Titles are fetched once, before sorting, so comparisons need no window-list entries. "Zebra"
    // comes before "apple", since 'Z' (0x5A) is less than 'a' (0x61); equal titles keep their
    // traversal order.
    std::vector<std::pair<std::string, object *>> items;
    items.reserve(s_windowlist.size());
    for (object *owner : s_windowlist)
        items.emplace_back(menu_title(owner), owner);
    // Byte-wise, as the titles compare.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[title, owner] : items) {
        // Stays null when no item was handed back; there is then nowhere to store the owner.
        t_jmenuitem *item = nullptr;
        jmenu_addenum2(menu, command, title.c_str(), &item);
        if (item)
            item->data = atom_long(intptr_t(owner));
    }
    cocoa_utils_updatewindowsmenu();
}

void interface_selectwindow_fromcmd(long id)
{
    // An id without an item gives a null owner, which skips the window part below.
    t_jmenuitem *item = jmenuitem_fromid(id);
    auto *owner = item ? reinterpret_cast<object *>(intptr_t(item->data)) : nullptr;
    // The item keeps the owner from when the menu was filled: a window
    // closed since then must not be touched.
    if (owner && windowlist_traverse(is_owner, owner)) {
        if (auto *wind = static_cast<object *>(object_method(owner, gensym("getwind")))) {
            if (OptionKeyDown())
                object_method(wind, gensym("movetomainscreen"));
            object_method(wind, gensym("bringtofront"));
        }
    }
    // Looks the item up by id again rather than reusing the pointer from above, which was fetched
    // before the window handled its messages.
    interface_menubar_process(id);
}

void interface_menubar_process(long id)
{
    t_jmenuitem *item = jmenuitem_fromid(id);
    auto *menubar = static_cast<object *>(gensym("menubar")->thing);
    if (!item || !menubar)
        return;
    atom position;
    atom_setlong(&position, item->position);
    object_method_typed(menubar, gensym("windowmenuindex"), 1, &position, nullptr);
}

void *kiv_listwindows(t_kivobject *, t_jmenu *menu, t_jcommand *command)
{
    interface_listwindows(menu, command);
    return nullptr;
}

long kiv_window(t_kivobject *x, symbol *s, long ac, atom *av, atom *)
{
    if (!on_main_thread(x, kiv::as_method(window_again), s, ac, av))
        return 0;
    // The item id is the second atom here, unlike the handlers that use report_choice, which read
    // it from the first. With fewer than two atoms nothing happens.
    if (ac >= 2 && av)
        interface_selectwindow_fromcmd(long(atom_getlong(av + 1)));
    return 0;
}

long kiv_subwindow(t_kivobject *x, symbol *s, long ac, atom *av, atom *rv)
{
    return kiv_window(x, s, ac, av, rv);
}

void *kiv_kivwindow(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_kivwindow), s, ac, av))
        return nullptr;
    post_shownew();
    report_choice(ac, av);
    return nullptr;
}

void *kiv_hidesubs(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_hidesubs), s, ac, av))
        return nullptr;
    windowlist_hidesubwindows();
    report_choice(ac, av);
    return nullptr;
}

void *kiv_showclue(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_showclue), s, ac, av))
        return nullptr;
    jclue_show();
    report_choice(ac, av);
    return nullptr;
}

void *kiv_closeall(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_closeall), s, ac, av))
        return nullptr;
    // The method is called without an object, as it concerns the class and not one window. If the
    // class is not registered, the choice is still reported.
    if (kivclass *c = class_findbyname(gensym("nobox"), gensym("jwind")))
        kiv::fn_cast<void *(*)(void)>(class_method(c, gensym("closeall")))();
    report_choice(ac, av);
    return nullptr;
}

void *kiv_bringalltofront(t_kivobject *x, symbol *s, long ac, atom *av)
{
    if (!on_main_thread(x, kiv::as_method(kiv_bringalltofront), s, ac, av))
        return nullptr;
    // Every shown Kiv window, the back one first so that the order stays.
    std::vector<juce::Component::SafePointer<juce::TopLevelWindow>> shown;
    // With three windows the indices run 2, 1, 0, so window 0 is raised last and ends in front.
    // The list is complete before a window moves, because raising them can change the order being
    // read.
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto *w = juce::TopLevelWindow::getTopLevelWindow(i); w && w->isVisible())
            shown.emplace_back(w);
    // Raising one window can run code that deletes another; its SafePointer then turns null and is
    // skipped. Passing false raises without asking for keyboard focus.
    for (auto &w : shown)
        if (w)
            w->toFront(false);
    report_choice(ac, av);
    return nullptr;
}

} // extern "C"
