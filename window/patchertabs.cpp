/*
 * Shows a patcher's tab records as a tab bar and keeps bar, views and keyboard focus in step.
 * updateTabs matches the records against tabData_, reuses what it knows and adds a tab per record;
 * lookups then run from tab index to content component to TabData to view. Two flags,
 * menuClickActive_ and rebuilding_, mute currentTabChanged while the current tab moves for another
 * reason than a choice of tab. The buttons, the bar's mouse listener and the extras button route
 * clicks to the menus. A menu runs its own loop, so the code after one checks a SafePointer before
 * it touches the bar again.
 */
#include "window/patchertabs.h"

#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_tabs.h"
#include "patcher/jpatchercontroller.h"
#include "window/jpopupmenu.h"
#include "window/lookandfeel.h"
#include "window/tabmenu.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// The object writes its component through the pointer argument, so c starts null: a null object,
// or one without the message, gives null.
juce::Component *ask_component(object *o, const char *message)
{
    juce::Component *c = nullptr;
    if (o && zgetfn(o, S(message)))
        object_method(o, S(message), &c);
    return c;
}

// Unlike ask_component, the answer here is the method's return value.
object *ask_object(object *o, const char *message)
{
    if (!o || !zgetfn(o, S(message)))
        return nullptr;
    return static_cast<object *>(object_method(o, S(message)));
}

_jpatcher *patcher_of_view(object *view)
{
    return view ? reinterpret_cast<_jpatcher *>(patcherview_get_patcher(view)) : nullptr;
}

// The name alone makes a tab the action tab. A button reads it once, when built, which is enough
// because updateTabs clears the bar and makes new buttons.
const juce::String kMenuTab = "?";

// The two screen coordinates are cast to pointers so that each travels as one pointer-sized
// message argument.
void send_tabmenu(object *view, const char *name, long x, long y)
{
    // The view answers "tabmenu" with the action menu; one that does not
    // (yet) gets the menu all the same.
    if (view && zgetfn(view, S("tabmenu")))
        object_method(view, S("tabmenu"), name, reinterpret_cast<void *>(x),
                      reinterpret_cast<void *>(y));
    else
        tabmenu_popup(view, x, y);
}

// A function-local static is set up on first use, whatever the order in which static objects are
// built. Returning a reference lets setTabMenuFunction replace the pointer in place.
PatcherTabbedComponent::TabMenuFn &tabmenu_fn()
{
    static PatcherTabbedComponent::TabMenuFn fn = send_tabmenu;
    return fn;
}

_jpoint screen_point(int x, int y)
{
    return _jpoint{double(x), double(y)};
}

// JUCE's extras button runs JUCE's private menu on its click: this one
// paints the look's button and opens Kiv's menu instead.
class TabExtrasButton : public juce::Button {
public:
    explicit TabExtrasButton(juce::Button *look) : juce::Button("tabs"), look_(look)
    {
        if (look_) {
            // The inner button is there to be painted. Without this it would lie over the whole
            // area and take the press meant for mouseDown below.
            look_->setInterceptsMouseClicks(false, false);
            addAndMakeVisible(look_.get());
        }
        setWantsKeyboardFocus(false);
    }
    void resized() override
    {
        if (look_)
            look_->setBounds(getLocalBounds());
    }
    void paintButton(juce::Graphics &, bool, bool) override {}
    void mouseDown(const juce::MouseEvent &) override
    {
        if (auto *owner = findParentComponentOfClass<PatcherTabbedComponent>())
            owner->showExtraItemsMenu();
    }
    // Neither mouse method calls the base class, so juce::Button never completes a click and never
    // runs the click handler that JUCE's tab bar attaches to its extras button.
    void mouseUp(const juce::MouseEvent &) override {}

private:
    std::unique_ptr<juce::Button> look_;
};

class TabBarLook : public KivLookAndFeel {
public:
    juce::Button *createTabBarExtrasButton() override
    {
        return new TabExtrasButton(KivLookAndFeel::createTabBarExtrasButton());
    }
};

} // namespace

// ------------------------------------------------------------------ tab data

TabData::TabData(object *owner, object *record)
    : ownerView(owner), tabObject(record), tabView(nullptr), tabViewRef(nullptr),
      tabComponent(nullptr)
{
    _jpatcher *patcher = patcher_of_view(owner);
    auto *tabPatcher = static_cast<object *>(object_attr_getobj(record, S("tabpatcher")));
    if (tabPatcher && tabPatcher == &patcher->p_ob) {
        tabView = owner;
    } else if (tabPatcher) {
        // The new view gets its patcher, then "jwind" paired with the owner view's holder, which
        // is null when the owner does not answer "getholder".
        atom a[3];
        atom_setobj(a, tabPatcher);
        atom_setsym(a + 1, S("jwind"));
        atom_setobj(a + 2, ask_object(owner, "getholder"));
        tabView = static_cast<object *>(object_new_typed(S("nobox"), S("patcherview"), 3, a));
        if (tabView && zgetfn(tabView, S("vis")))
            object_method(tabView, S("vis"));
    }
    // Made only for a view created above, so a null tabViewRef also marks a view that is not this
    // tab's to free.
    if (tabView && tabView != owner)
        tabViewRef = weakref_new(tabView);
    // Without a view the component is null as well; dataForTab then finds nothing for the tab, and
    // the lookups built on it treat it as showing no view.
    tabComponent = ask_component(tabView, "patchercomponent");
}

// The reference reads null when the view went earlier with its patcher, which prevents a second
// free. The reference itself is freed in both cases.
TabData::~TabData()
{
    if (!tabViewRef)
        return;
    if (object *v = static_cast<object *>(weakref_get(tabViewRef)))
        object_free(v);
    weakref_free(tabViewRef);
}

// ---------------------------------------------------------------- tab button

PatcherTabBarButton::PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar)
    : juce::TabBarButton(name, bar), isMenuTab_(name == kMenuTab)
{
}

void PatcherTabBarButton::mouseDown(const juce::MouseEvent &e)
{
    // The action tab acts on the press; a right click is a context click
    // on any tab.
    if (isMenuTab_ && !e.mods.isPopupMenu()) {
        clicked(e.mods);
        return;
    }
    juce::TabBarButton::mouseDown(e);
}

void PatcherTabBarButton::clicked(const juce::ModifierKeys &modifiers)
{
    // The bar passes popupMenuClickOnTab on to PatcherTabbedComponent, which opens the action
    // menu. The base clicked is skipped, so the action tab does not turn current the ordinary way.
    if (isMenuTab_) {
        if (!modifiers.isPopupMenu())
            owner.popupMenuClickOnTab(getIndex(), getButtonText());
        return;
    }
    juce::TabBarButton::clicked(modifiers);
}

// ----------------------------------------------------------- mouse listener

TabbedButtonBarMouseListener::TabbedButtonBarMouseListener(PatcherTabbedComponent *owner,
                                                           juce::TabbedButtonBar *bar)
    : owner_(owner), bar_(bar)
{
    // With true the listener also hears presses on the tab buttons inside the bar; mouseDown
    // filters those out by originalComponent.
    bar_->addMouseListener(this, true);
}

// The bar must still exist here, which is why PatcherTabbedComponent resets the listener first in
// its destructor.
TabbedButtonBarMouseListener::~TabbedButtonBarMouseListener()
{
    bar_->removeMouseListener(this);
}

void TabbedButtonBarMouseListener::mouseDown(const juce::MouseEvent &e)
{
    // A context click on a tab is the tab's own (and does nothing).
    if (e.originalComponent != bar_)
        return;
    if (e.mods.isPopupMenu() || e.mods.isCtrlDown())
        owner_->showRootPatcherMenu();
}

// ------------------------------------------------------------ tab component

PatcherTabbedComponent::PatcherTabbedComponent(object *view)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop),
      holder_(ask_object(view, "getholder")), view_(view)
{
    setOutline(0);
    barLook_ = std::make_unique<TabBarLook>();
    getTabbedButtonBar().setLookAndFeel(barLook_.get());
    tabMouseListener_ = std::make_unique<TabbedButtonBarMouseListener>(this, &getTabbedButtonBar());
    // Delivers every keyboard focus change in the application to globalFocusChanged, which picks
    // out those inside the current tab.
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PatcherTabbedComponent::~PatcherTabbedComponent()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    tabMouseListener_.reset();
    // The tabs' components belong to their views: none is deleted here,
    // and each leaves the tab bar before its view may go.
    clearTabs();
    tabData_.clear();
    // The bar belongs to the base class and outlives barLook_, so it must let go of the look
    // before the members are destroyed.
    getTabbedButtonBar().setLookAndFeel(nullptr);
}

juce::TabBarButton *PatcherTabbedComponent::createTabButton(const juce::String &name, int)
{
    return new PatcherTabBarButton(name, getTabbedButtonBar());
}

// Matches by component because tabData_ need not be in tab order: kept entries stay in place and
// new ones go to the end. When records A, B become C, A, the tabs read C, A but tabData_ ends as
// A, C.
TabData *PatcherTabbedComponent::dataForTab(int index) const
{
    juce::Component *content = getTabContentComponent(index);
    if (!content)
        return nullptr;
    for (const auto &d : tabData_)
        if (d->tabComponent == content)
            return d.get();
    return nullptr;
}

object *PatcherTabbedComponent::getPatcherviewForTab(int index) const
{
    TabData *d = dataForTab(index);
    return d ? d->tabView : nullptr;
}

object *PatcherTabbedComponent::getCurrentTabPatcherview() const
{
    return getNumTabs() > 0 ? getPatcherviewForTab(getCurrentTabIndex()) : nullptr;
}

// A null view matches no tab, not even one without a view. The result is then -1, which updateTabs
// turns into the first tab.
int PatcherTabbedComponent::getIndexForPatcherview(object *view) const
{
    for (int i = 0; i < getNumTabs(); i++)
        if (view && getPatcherviewForTab(i) == view)
            return i;
    return -1;
}

// Compares the record's own "tabpatcher" attribute, not the patcher of the view shown.
int PatcherTabbedComponent::getIndexForPatcher(object *patcher) const
{
    for (int i = 0; i < getNumTabs(); i++)
        if (TabData *d = dataForTab(i))
            if (patcher && object_attr_getobj(d->tabObject, S("tabpatcher")) == patcher)
                return i;
    return -1;
}

void PatcherTabbedComponent::updateTabs()
{
    _jpatcher *p = patcher_of_view(view_);
    if (!p)
        return;
    // Read before clearTabs, which forgets the current index.
    object *current = getCurrentTabPatcherview();
    // Every entry is marked first; the loop over the records clears the mark on those still
    // listed, and what stays marked is erased after the loop. Kept views, and the focus remembered
    // in them, thus survive a rebuild.
    for (auto &d : tabData_)
        d->pendingFree = true;
    // The bar turns its first tab current as it is added back: a rebuild
    // (a renamed tab, say) must not activate the window for that.
    rebuilding_ = true;
    clearTabs();
    tabsAdded_ = 0;
    const long n = p->p_tabs ? long(linklist_getsize(p->p_tabs)) : 0;
    for (long i = 0; i < n; i++) {
        auto *record = static_cast<object *>(linklist_getindex(p->p_tabs, i));
        if (!record)
            continue;
        symbol *name = object_attr_getsym(record, S("tabname"));
        TabData *data = nullptr;
        for (auto &d : tabData_)
            if (d->tabObject == record) {
                data = d.get();
                data->pendingFree = false;
                break;
            }
        if (!data) {
            tabData_.push_back(std::make_unique<TabData>(view_, record));
            data = tabData_.back().get();
        }
        // False keeps JUCE from deleting the component with the tab, since its view owns it.
        // tabsAdded_ is the insert position instead of i, because null records are skipped and
        // leave no gap.
        addTab(juce::String::fromUTF8(name ? name->name : ""), juce::Colours::white, data->tabComponent,
               false, tabsAdded_);
        tabsAdded_ += 1;
    }
    // The last first: a record's view may be the only thing keeping an
    // earlier record's patcher shown.
    for (size_t i = tabData_.size(); i-- > 0;)
        if (tabData_[i]->pendingFree)
            tabData_.erase(tabData_.begin() + long(i));
    // The view in current may have been freed just above. From here on it is compared as a pointer
    // and never sent a message.
    int index = getIndexForPatcherview(current);
    if (index < 0)
        index = 0;
    if (getNumTabs() > 0)
        setCurrentTabIndex(index, true);
    rebuilding_ = false;
    // Only a tab shown in place of the one that went (or the first tab of
    // all) is activated.
    if (getNumTabs() > 0 && getCurrentTabPatcherview() != current)
        activateCurrentTabPatcherview();
}

void PatcherTabbedComponent::currentTabChanged(int, const juce::String &)
{
    // The "?" tab turns current only while its menu is up.
    if (menuClickActive_ || rebuilding_)
        return;
    activateCurrentTabPatcherview();
}

// Activates the current tab's view, or the frame's own view when there is no tab data, then
// restores the focus last seen in that tab.
void PatcherTabbedComponent::activateCurrentTabPatcherview()
{
    TabData *d = getNumTabs() > 0 ? dataForTab(getCurrentTabIndex()) : nullptr;
    object *target = d ? d->tabView : view_;
    if (target && zgetfn(target, S("activate")))
        object_method(target, S("activate"), reinterpret_cast<void *>(1));
    // "activewindow" is moved to this holder only if some window is already set there; an empty
    // value is left empty.
    if (object *kiv = static_cast<object *>(S("kiv")->thing))
        if (object_attr_get(kiv, S("activewindow")))
            object_attr_setobj(kiv, S("activewindow"), holder_);
    // lastFocused reads null once its component is deleted, and a component that is not showing
    // cannot take the keyboard focus.
    if (d && d->lastFocused && d->lastFocused->isShowing())
        d->lastFocused->grabKeyboardFocus();
}

void PatcherTabbedComponent::popupMenuClickOnTab(int index, const juce::String &name)
{
    // The flag also refuses a second press of "?" while the first menu is still up.
    if (menuClickActive_ || name != kMenuTab)
        return;
    TabData *d = dataForTab(index);
    auto *button = getTabbedButtonBar().getTabButton(index);
    if (!d || !button)
        return;
    const auto at = button->getScreenBounds();
    const int previous = getCurrentTabIndex();
    // Set before the index moves, because the bar reports the switch through currentTabChanged
    // even when no change message is asked for. It is cleared only after the previous tab is back,
    // so opening and closing the menu activates nothing.
    menuClickActive_ = true;
    getTabbedButtonBar().setCurrentTabIndex(index, false);
    // The menu runs a loop of its own in which anything may go, this bar
    // too.
    juce::Component::SafePointer<PatcherTabbedComponent> self(this);
    tabmenu_fn()(d->ownerView, name.toRawUTF8(), at.getX(), at.getBottom());
    if (!self)
        return;
    // An entry of the menu may have chosen a tab itself (the tab list):
    // that one stays, and is activated now that the menu is gone.
    const bool chosenMeanwhile = getCurrentTabIndex() != index;
    if (!chosenMeanwhile)
        getTabbedButtonBar().setCurrentTabIndex(previous, false);
    menuClickActive_ = false;
    if (chosenMeanwhile)
        activateCurrentTabPatcherview();
}

// isParentOf is true only for components inside the tab's component, so focus on that component
// itself, elsewhere or nowhere keeps the earlier memory.
void PatcherTabbedComponent::globalFocusChanged(juce::Component *focused)
{
    TabData *d = getNumTabs() > 0 ? dataForTab(getCurrentTabIndex()) : nullptr;
    if (d && focused && d->tabComponent && d->tabComponent->isParentOf(focused))
        d->lastFocused = focused;
}

void PatcherTabbedComponent::paint(juce::Graphics &g)
{
    auto *look = dynamic_cast<KivLookAndFeel *>(&getTabbedButtonBar().getLookAndFeel());
    if (!look)
        return;
    const auto bar = getTabbedButtonBar().getBounds();
    juce::Graphics::ScopedSaveState state(g);
    g.reduceClipRegion(bar);
    // The look paints from 0, 0, so the origin moves to the bar's corner; the saved state undoes
    // the shift and the clip.
    g.setOrigin(bar.getPosition());
    bool active = false;
    if (auto *top = findParentComponentOfClass<juce::TopLevelWindow>())
        active = top->isActiveWindow();
    look->paintBarBackground(g, bar.getWidth(), bar.getHeight(), false, active);
}

// JUCE hides the buttons that do not fit, so an invisible button marks an extra tab. With tabs 3
// and 4 hidden the ids are 4 and 5; the shift by one leaves 0 free for a menu closed without a
// choice.
std::vector<PatcherTabbedComponent::ExtraItem> PatcherTabbedComponent::extraItems() const
{
    std::vector<ExtraItem> items;
    auto &bar = getTabbedButtonBar();
    for (int i = 0; i < bar.getNumTabs(); i++) {
        auto *button = bar.getTabButton(i);
        const juce::String name = bar.getTabNames()[i];
        if (!button || button->isVisible() || name == kMenuTab)
            continue;
        items.push_back({i + 1, name, i == bar.getCurrentTabIndex()});
    }
    return items;
}

void PatcherTabbedComponent::showExtraItemsMenu()
{
    const auto items = extraItems();
    if (items.empty())
        return;
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 24, 10.5);
    for (const auto &item : items)
        jpopupmenu_additem(menu, item.id, item.name.toRawUTF8(), nullptr, item.ticked ? 1 : 0, 0,
                           nullptr);
    // The whole bar is the fallback position; the extras button replaces it when the bar has one.
    juce::Rectangle<int> where = getTabbedButtonBar().getScreenBounds();
    for (auto *c : getTabbedButtonBar().getChildren())
        if (dynamic_cast<TabExtrasButton *>(c))
            where = c->getScreenBounds();
    juce::Component::SafePointer<PatcherTabbedComponent> self(this);
    const int chosen = jpopupmenu_popup_belowrect(
        menu, _jrect{double(where.getX()), double(where.getY()), double(where.getWidth()),
                     double(where.getHeight())},
        0);
    jpopupmenu_destroy(menu);
    // The range is checked again because tabs may have gone while the menu was open.
    if (self && chosen > 0 && chosen <= getNumTabs())
        setCurrentTabIndex(chosen - 1, true);
}

// Goes through the patcher's controller; without one nothing changes. The atom holds the new
// value: 0 when the attribute is set, 1 when it is not.
void PatcherTabbedComponent::toggleShowRootPatcherOnTab()
{
    _jpatcher *p = patcher_of_view(view_);
    if (!p)
        return;
    auto *controller = reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(&p->p_ob));
    atom a;
    atom_setlong(&a, object_attr_getlong(&p->p_ob, S("showrootpatcherontab")) ? 0 : 1);
    if (controller)
        jpatchercontroller_setpatcherattr(controller, S("showrootpatcherontab"), 1, &a);
}

void PatcherTabbedComponent::showRootPatcherMenu()
{
    _jpatcher *p = patcher_of_view(view_);
    if (!p)
        return;
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 24, 10.5);
    jpopupmenu_additem(menu, 1, str_tr("Show Root Patcher on Tab"), nullptr,
                       object_attr_getlong(&p->p_ob, S("showrootpatcherontab")) ? 1 : 0, 0, nullptr);
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().toInt();
    juce::Component::SafePointer<PatcherTabbedComponent> self(this);
    const int chosen = jpopupmenu_popup(menu, screen_point(mouse.x, mouse.y), 0);
    jpopupmenu_destroy(menu);
    if (self && chosen == 1)
        toggleShowRootPatcherOnTab();
}

// A null function restores the default, send_tabmenu.
void PatcherTabbedComponent::setTabMenuFunction(TabMenuFn fn)
{
    tabmenu_fn() = fn ? fn : send_tabmenu;
}
