// The cord's own menu: a right click on a cord of an unlocked view adds or
// removes its watchpoint (one undo step each) and opens the Watchpoints
// window.
#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"
#include "view/tapwindow.h"
#include "view/wiretap.h"

#include "files/translation.h"
#include "kernel/object.h"
#include "patcher/jpatcher_accessors.h"
#include "window/jpopupmenu.h"

namespace kiv::view {

namespace {

enum CordMenuItem { kAdd = 1, kRemove, kWindow };

void show_cord_menu(PatchlineComponent *component, juce::Point<int> at)
{
    auto *cord = static_cast<object *>(component->getObject());
    if (!cord)
        return;
    const bool watched = jpatchline_get_wiretap(cord) != nullptr;
    // With every id taken a new watchpoint would have none to show.
    const long id = wiretap_freeid();
    t_jpopupmenu *menu = jpopupmenu_create();
    if (watched)
        jpopupmenu_additem(menu, kRemove, str_tr("Remove Watchpoint"), nullptr, 0, 0, nullptr);
    else
        jpopupmenu_additem(menu, kAdd, str_tr("Add Watchpoint"), nullptr, 0, id == 0 ? 1 : 0,
                           nullptr);
    jpopupmenu_addseperator(menu);
    jpopupmenu_additem(menu, kWindow, str_tr("Watchpoints"), nullptr, 0, 0, nullptr);
    juce::Component::SafePointer<PatchlineComponent> alive(component);
    const int chosen = jpopupmenu_popup(menu, _jpoint{double(at.x), double(at.y)}, 0);
    jpopupmenu_destroy(menu);
    // The menu ran a loop of its own: the cord may be gone.
    if (!alive || !(cord = static_cast<object *>(alive->getObject())))
        return;
    if (chosen == kAdd && !jpatchline_get_wiretap(cord) && wiretap_freeid() != 0)
        tapwindow_setcordwatch(cord, wiretap_freeid(), WIRETAP_FLAG_WATCH, "Add Watchpoint");
    else if (chosen == kRemove && jpatchline_get_wiretap(cord))
        tapwindow_setcordwatch(cord, 0, 0, "Remove Watchpoint");
    else if (chosen == kWindow)
        tapcontroller_show();
}

} // namespace

void PatcherComponent::lineContextualMenu(const juce::MouseEvent &e)
{
    long segment = 0;
    PatchlineComponent *cord = getPatchLineForMouseEvent(e, &segment);
    if (cord)
        cordMenuLater(cord, e.getScreenPosition());
}

void PatcherComponent::cordMenuLater(PatchlineComponent *cord, juce::Point<int> at)
{
    // A view on no screen has nowhere to show a menu.
    if (!cord || getLocked() || !cord->isShowing())
        return;
    // Shown once the press that asked for it has ended everywhere.
    juce::Component::SafePointer<PatchlineComponent> alive(cord);
    juce::MessageManager::callAsync([alive, at] {
        if (alive)
            show_cord_menu(alive.getComponent(), at);
    });
}

} // namespace kiv::view
