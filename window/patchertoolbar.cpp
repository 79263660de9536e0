// The patcher toolbar, its pin, its margin item, the listener that slides
// a dynamic toolbar in and out, and its edit menu.
#include "window/patchertoolbar.h"

#include "app/activity.h"
#include "app/toolbars.h"
#include "files/translation.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "view/patcherview.h"
#include "window/barcontainer.h"
#include "window/jpopupmenu.h"
#include "window/jwind.h"
#include "window/patcherframe.h"
#include "window/toolbarcolours.h"
#include "window/toolbaritem.h"

#include <algorithm>

namespace {

using kiv::window::toolbar_colour;

symbol *S(const char *s)
{
    return gensym(s);
}

// Empty until set_toolbar_clock stores a function; an empty one makes toolbar_now read the real
// counter.
std::function<int64_t()> &clock_source()
{
    static std::function<int64_t()> source;
    return source;
}

// The patcher's attribute names and unpinned bits, by position.
const char *const kPinnedAttr[] = {"bottomtoolbarpinned", "toptoolbarpinned", "lefttoolbarpinned",
                                   "righttoolbarpinned"};
// Must stay in the order of kPinnedAttr, since one position indexes both. A saved mask of 10 is 8
// + 2 and unpins positions 0 and 1, the bottom and top toolbars.
constexpr long kUnpinnedBit[] = {8, 2, 1, 4};

// One test for two users: the pin ignores such a click and the editor mouse listener opens the
// edit menu for it, so the two never both act on one press.
bool contextual(const juce::MouseEvent &e)
{
    return e.mods.isRightButtonDown() || e.mods.isCtrlDown() || e.mods.isPopupMenu();
}

} // namespace

namespace kiv::window {

// c starts as the fallback, so the fallback is what comes back whenever the lookup leaves c
// untouched.
juce::Colour toolbar_colour(const char *name, juce::Colour fallback)
{
    juce::Colour c = fallback;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

// In milliseconds. JUCE's counter has 32 bits and starts again from 0 after about 49.7 days;
// widening it to 64 bits does not change that.
int64_t toolbar_now()
{
    if (clock_source())
        return clock_source()();
    return int64_t(juce::Time::getMillisecondCounter());
}

void set_toolbar_clock(std::function<int64_t()> clock)
{
    clock_source() = std::move(clock);
}

} // namespace kiv::window

// ----------------------------------------------------------------- toolbar

PatcherToolbarComponent::PatcherToolbarComponent(PatcherFrameComponent *frame, int position)
    : frame_(frame), position_(position)
{
    // Only the thickness is fixed here; the length stays 0 until the toolbar is laid out.
    if (!isHorizontal()) {
        setVertical(true);
        setBounds(0, 0, kThickness, 0);
    } else {
        setBounds(0, 0, 0, kThickness);
    }
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(true);
    setInterceptsMouseClicks(true, true);
    setStyle(juce::Toolbar::iconsOnly);
    toolbarChanged();
    patcherMouseListener_ = std::make_unique<PatcherToolbarPatcherComponentMouseListener>(this);
    editorMouseListener_ = std::make_unique<PatcherToolbarEditorMouseListener>(this);
    setToolbarPinned(getPatcherToolbarPinnedAttribute(), false);
}

// Stops whatever could call back first: the timer, then the sleep registered under this pointer.
// The listeners detach from the frame and the toolbar while both can still be reached, and the
// items go before their factory.
PatcherToolbarComponent::~PatcherToolbarComponent()
{
    stopTimer();
    kiv::activity_forget(this);
    pin_.reset();
    patcherMouseListener_.reset();
    editorMouseListener_.reset();
    clear();
    factory_.reset();
}

void PatcherToolbarComponent::setThickness(int t)
{
    if (isHorizontal())
        setSize(getWidth(), t);
    else
        setSize(t, getHeight());
}

// Mode none hides and mode always shows, whatever the pin says; the pin decides in the remaining
// mode.
bool PatcherToolbarComponent::shouldToolbarBeShowing() const
{
    const int mode = frame_ ? frame_->getToolbarMode() : toolbarModeNone;
    if (mode == toolbarModeNone)
        return false;
    if (mode == toolbarModeAlways)
        return true;
    return pinned_;
}

// The saved pin has three states: 1 is pinned, 2 is unpinned, and any other value falls back to
// this position's bit in "toolbars_unpinned_last_save". Without a patcher, or with a position
// outside 0 to 3, the answer is pinned.
bool PatcherToolbarComponent::getPatcherToolbarPinnedAttribute() const
{
    object *view = frame_ ? frame_->getView() : nullptr;
    object *p = view ? patcherview_get_patcher(view) : nullptr;
    if (!p || position_ < 0 || position_ > 3)
        return true;
    const long v = object_attr_getlong(p, S(kPinnedAttr[position_]));
    if (v == 1)
        return true;
    if (v == 2)
        return false;
    // Anything else counts as not set.
    return (object_attr_getlong(p, S("toolbars_unpinned_last_save")) & kUnpinnedBit[position_]) == 0;
}

// Rebuilds all items for the active view's "toolbarid". Item components from before the call are
// deleted, so no pointer to one may be kept across it.
void PatcherToolbarComponent::toolbarChanged()
{
    // The items go before the factory that describes them.
    clear();
    factory_.reset();
    object *view = frame_ ? frame_->getActivePatcherview() : nullptr;
    symbol *id = view ? object_attr_getsym(view, S("toolbarid")) : nullptr;
    toolbarId_ = id ? id : S("");
    init();
    // An empty toolbar is hidden, which also keeps updateTimer from starting the poll for it.
    if (frame_)
        setVisible(getNumItems() > 0);
    // Called by hand because new items do not change the toolbar's size, so JUCE would not send
    // it.
    resized();
}

// A set factory_ means the items are built, so repeated calls do nothing; toolbarChanged resets it
// to force a rebuild.
void PatcherToolbarComponent::init()
{
    if (factory_)
        return;
    factory_ = std::make_unique<PatcherToolbarItemFactory>(this, toolbarId_, position_);
    // The pin exists only while there are items, so a missing pin means the toolbar was empty
    // until now. A rebuild from items to items keeps the pin component, and with it the current
    // pinned state instead of the saved one.
    const bool hadNone = !pin_;
    addDefaultItems(*factory_);
    if (getNumItems() > 0) {
        // A toolbar that gets its first items takes the pin the patcher
        // saved for it.
        if (hadNone && pinned_ != getPatcherToolbarPinnedAttribute())
            pinned_ = dynamicShown_ = !pinned_;
        if (!pin_)
            pin_ = std::make_unique<PatcherToolbarPinComponent>(this);
        addAndMakeVisible(pin_.get());
        // The pin overlaps the edge of the icons, so it has to lie above the items just added.
        pin_->toFront(false);
    } else {
        pin_.reset();
    }
    for (int i = 0; i < getNumItems(); i++)
        if (auto *c = getItemComponent(i)) {
            c->setMouseClickGrabsKeyboardFocus(true);
            c->setWantsKeyboardFocus(false);
        }
}

void PatcherToolbarComponent::updateToolbar()
{
    if (factory_)
        factory_->updateToolbar();
}

// Symbols are unique per name, so comparing pointers compares names. Spacers and other items fail
// the cast and are passed over.
PatcherToolbarItemComponent *PatcherToolbarComponent::getToolbarItemComponent(symbol *name) const
{
    for (int i = 0; i < getNumItems(); i++)
        if (auto *c = dynamic_cast<PatcherToolbarItemComponent *>(getItemComponent(i)))
            if (c->getItem() && c->getItem()->name == name)
                return c;
    return nullptr;
}

juce::Component *PatcherToolbarComponent::getItemComponentForCommand(symbol *name) const
{
    return getToolbarItemComponent(name);
}

// Decides whether the toolbar polls: it must be visible, in an active window and outside a
// controller transaction. It is safe to call repeatedly, since a running timer is left alone. When
// polling ends, a dynamic toolbar slides out too, unless it is pinned or locked.
void PatcherToolbarComponent::updateTimer()
{
    object *view = frame_ ? frame_->getActivePatcherview() : nullptr;
    object *p = view ? patcherview_get_patcher(view) : nullptr;
    object *controller = p ? jpatcher_get_controller(p) : nullptr;
    const bool inside =
        controller && jpatchercontroller_insidetransaction(
                          reinterpret_cast<_jpatchercontroller *>(controller)) != 0;
    if (isVisible() && isWindowActive() && !inside) {
        if (!isTimerRunning()) {
            asleep_ = false;
            // Drops a sleep still registered from an earlier poll, so that it cannot wake a
            // toolbar that is already polling.
            kiv::activity_forget(this);
            activitySeen_ = kiv::activity_count();
            startTimer(kPollMs);
        }
        return;
    }
    // One last refresh, so that the items do not keep stale states; it is skipped in a
    // transaction, when the patcher is halfway through a change.
    if (!inside)
        updateToolbar();
    hideDynamicToolbar(true);
    stopTimer();
    asleep_ = false;
    kiv::activity_forget(this);
}

void PatcherToolbarComponent::timerCallback()
{
    // The states can only have changed through something that happened:
    // after a period with nothing, one more poll would find what the last
    // one found, so the poll sleeps until the next activity. What the poll
    // itself sets off (a repaint's X events) keeps it up one period more.
    const uint64_t now = kiv::activity_count();
    updateToolbar();
    // now was read before the refresh, so activity caused by the refresh counts as new at the next
    // tick. If the count was 7 at the start, a tick reading 9 stores 9 and goes on; the next tick,
    // still reading 9, stops the timer.
    if (now != activitySeen_) {
        activitySeen_ = now;
        return;
    }
    stopTimer();
    asleep_ = true;
    juce::Component::SafePointer<PatcherToolbarComponent> self(this);
    kiv::activity_sleep(
        now,
        [self] {
            // The wake may come after updateTimer has restarted or ended the poll; asleep_ is
            // false then and the wake does nothing. On a real wake updateTimer checks all
            // conditions again.
            if (self && self->asleep_) {
                self->asleep_ = false;
                self->updateTimer();
            }
        },
        this);
}

// The nearest top-level window decides, and the search goes no further up. A floating window
// counts as active even when another window has the focus.
bool PatcherToolbarComponent::isWindowActive() const
{
    for (auto *c = getParentComponent(); c; c = c->getParentComponent())
        if (auto *w = dynamic_cast<juce::TopLevelWindow *>(c)) {
            if (w->isActiveWindow())
                return true;
            auto *top = static_cast<juce::Component *>(w);
            return jwind_isactivenonfloatingwindow(top) || jwind_isfloating(top);
        }
    return false;
}

bool PatcherToolbarComponent::captionWouldBeOverTabs() const
{
    return position_ == top && frame_ && (frame_->isFindVisible() || frame_->isFormatPaletteVisible());
}

void PatcherToolbarComponent::paint(juce::Graphics &g)
{
    const bool active = isWindowActive();
    if (active != windowWasActive_) {
        // Stored at once, before the deferred call runs, so further paints in the same state do
        // not queue it again.
        windowWasActive_ = active;
        // Told from within a paint: the timer and the states change after
        // it, never the component tree during it.
        juce::Component::SafePointer<PatcherToolbarComponent> self(this);
        juce::MessageManager::callAsync([self] {
            if (self) {
                self->updateTimer();
                self->updateToolbar();
            }
        });
    }
    g.fillAll(active ? toolbar_colour("toolbar_background_active", juce::Colour(0xff333333))
                     : toolbar_colour("toolbar_background_inactive", juce::Colour(0xff4a4a4a)));
}

void PatcherToolbarComponent::resized()
{
    // A resize can be what first builds the items, since init does nothing when they exist.
    if (!factory_)
        init();
    updateToolbar();
    juce::Toolbar::resized();
    positionPin();
}

void PatcherToolbarComponent::moved()
{
    positionPin();
}

// ------------------------------------------------------------------- pins

void PatcherToolbarComponent::setToolbarPinned(bool pinned, bool notify)
{
    // A toolbar without items refuses a pin change; init reads the saved pin when items arrive.
    if (pinned == pinned_ || getNumItems() == 0)
        return;
    if (frame_)
        frame_->cancelCurrentWindowAnimation();
    // The shown state follows the pin: pinning counts as slid in, unpinning as slid out. Nothing
    // moves here; the frame is told of the change when notify is set.
    pinned_ = dynamicShown_ = pinned;
    if (notify && frame_)
        frame_->notifyToolbarPinChanged(this);
}

// Toolbars that are missing, empty or already in the wanted state are passed over, so the frame
// hears only of real changes.
void PatcherToolbarComponent::setAllToolbarsPinned(bool pinned)
{
    if (!frame_)
        return;
    for (int p : {0, 1, 2, 3})
        if (auto *t = frame_->getPatcherToolbarComponent(p))
            t->setToolbarPinned(pinned, true);
}

// Finds a place near the middle where the pin covers no icon. With length 400 the middle is 200:
// an icon from 190 to 222 gives 190, its nearer edge, a fixed spacer from 180 to 240 gives its own
// middle, 210, and a flexible spacer or bare background gives 200.
int PatcherToolbarComponent::findMidpointSpaceBetweenIcons() const
{
    const int length = isHorizontal() ? getWidth() : getHeight();
    int m = length / 2;
    auto *child = const_cast<PatcherToolbarComponent *>(this)->getComponentAt(getLocalBounds().getCentre());
    auto *item = dynamic_cast<juce::ToolbarItemComponent *>(child);
    if (!child || child == this || !item || item->getItemId() == juce::ToolbarItemFactory::flexibleSpacerId)
        return m;
    const auto b = item->getBounds();
    const int start = isHorizontal() ? b.getX() : b.getY();
    const int end = isHorizontal() ? b.getRight() : b.getBottom();
    if (item->getItemId() == juce::ToolbarItemFactory::spacerId)
        return (start + end) / 2;
    return m - start < end - m ? start : end;
}

// Puts the pin on the edge facing the patcher: the top edge of the bottom toolbar, the right edge
// of the left one, and so on. L and D swap for the vertical toolbars, so the pin lies along the
// edge.
void PatcherToolbarComponent::positionPin()
{
    if (!pin_)
        return;
    const int m = findMidpointSpaceBetweenIcons();
    const int L = PatcherToolbarPinComponent::kLength, D = PatcherToolbarPinComponent::kDepth;
    switch (position_) {
    case bottom:
        pin_->setBounds(m - D, 0, L, D);
        break;
    case top:
        pin_->setBounds(m - D, getHeight() - D, L, D);
        break;
    case left:
        pin_->setBounds(getWidth() - D, m - D, D, L);
        break;
    default:
        pin_->setBounds(0, m - D, D, L);
        break;
    }
}

void PatcherToolbarComponent::setMouseOverToolbar(bool over)
{
    if (over == mouseOverToolbar_)
        return;
    mouseOverToolbar_ = over;
    repaint();
    if (pin_)
        pin_->repaint();
}

// --------------------------------------------------------- dynamic toolbars

juce::Rectangle<int> PatcherToolbarComponent::getBoundsForDynamicLayout() const
{
    if (!frame_)
        return getBounds();
    // All results are in the frame's coordinates. A hidden toolbar keeps its size and lies just
    // outside this area: with a bottom edge at 600, the bottom toolbar starts at 600 - T when
    // shown and at 600 when hidden.
    const auto A = frame_->getBoundsForPatcherAndVisibleBars();
    const int T = kThickness;
    switch (position_) {
    case bottom:
        return {A.getX(), dynamicShown_ ? A.getBottom() - T : A.getBottom(), A.getWidth(), T};
    case top:
        // The hidden top toolbar goes up further, by the height of the bars that hide with it.
        return {A.getX(),
                dynamicShown_ ? A.getY()
                              : A.getY() - T - frame_->getHeightOfTopBarsThatShouldHideWithTheTopPatcherToolbar(),
                A.getWidth(), T};
    case left:
        return {dynamicShown_ ? A.getX() : A.getX() - T, A.getY(), T, A.getHeight()};
    default:
        return {dynamicShown_ ? A.getRight() - T : A.getRight(), A.getY(), T, A.getHeight()};
    }
}

// A time below 1 ms places the toolbar at once. The target depends on dynamicShown_, so callers
// set that flag first.
void PatcherToolbarComponent::updateToolbarBounds(int ms)
{
    const auto target = getBoundsForDynamicLayout();
    if (ms < 1) {
        setBounds(target);
        return;
    }
    FrameAnimator::get().animate(this, target, ms, 3.0, 0.0);
}

void PatcherToolbarComponent::showDynamicToolbar(bool animate)
{
    if (dynamicShown_ || !isVisible() || !isWindowActive())
        return;
    dynamicShown_ = true;
    toFront(false);
    updateToolbarBounds(animate ? kSlideMs : 0);
}

void PatcherToolbarComponent::hideDynamicToolbar(bool animate)
{
    // A lock, for example, keeps the toolbar in view whoever asks to hide it.
    if (!dynamicShown_ || lockCount_ != 0)
        return;
    const int mode = frame_ ? frame_->getToolbarMode() : toolbarModeNone;
    // In mode none even a pinned toolbar is hidden, since the pin counts only in auto-hide mode.
    if (mode == toolbarModeAlways || (mode == toolbarModeAutoHide && pinned_))
        return;
    dynamicShown_ = false;
    updateToolbarBounds(animate ? kSlideMs : 0);
}

// Locks are counted, so two locks need two unlocks before the toolbar may hide; an unlock without
// a lock is ignored and the count never drops below 0.
void PatcherToolbarComponent::lockDynamicToolbar(bool lock)
{
    if (lock)
        lockCount_++;
    else if (lockCount_ > 0)
        lockCount_--;
}

// --------------------------------------------------------------- edit menu

PatcherToolbarComponent::EditMenu
PatcherToolbarComponent::editMenuFor(PatcherToolbarItemComponent *item) const
{
    EditMenu m;
    object *view = frame_ ? frame_->getActivePatcherview() : nullptr;
    if (!view)
        return m;
    // A view with an owner gets no edit menu unless the owner's class is "quilowner"; the menu is
    // then returned unfilled.
    if (object_attr_get(view, S("owner"))) {
        auto *owner = static_cast<object *>(object_attr_getobj(view, S("owner")));
        if (owner && object_classname(owner) != S("quilowner"))
            return m;
    }
    // Items in the command group "permanent" cannot be removed.
    if (item && item->getItem() && !jcommandgroup_contains(S("permanent"), item->getItem()->name))
        m.removable = item->getItem();
    // Until the view answers which items it shows, every item shows and
    // none can be added.
    if (factory_ && zgetfn(view, S("toolbarcommandvisible")))
        if (t_jtoolbar *t = jtoolbar_lookup(factory_->getResolvedToolbarId())) {
            std::vector<t_jtoolbaritem *> all;
            // The callback is a plain function without captures, so the vector reaches it through
            // the argument pointer.
            jtoolbar_funall(
                t,
                [](t_jtoolbaritem *i, void *arg) -> long {
                    static_cast<std::vector<t_jtoolbaritem *> *>(arg)->push_back(i);
                    return 0;
                },
                &all);
            for (t_jtoolbaritem *i : all) {
                // The view is asked twice for each item, with 0 and then with 1 as the last
                // argument. An item can be added when the first answer is yes and the second no:
                // allowed, but not shown now.
                const bool may = object_method(view, S("toolbarcommandvisible"), i->name,
                                               reinterpret_cast<void *>(0)) != nullptr;
                const bool shown = object_method(view, S("toolbarcommandvisible"), i->name,
                                                 reinterpret_cast<void *>(1)) != nullptr;
                if (may && !shown)
                    m.addable.push_back(i);
            }
        }
    // Window managers take Alt+click: pinning all toolbars also has an
    // entry here.
    m.pinAll = frame_->getToolbarMode() == toolbarModeAutoHide && getNumItems() > 0;
    m.offered = m.removable || !m.addable.empty() || m.pinAll;
    return m;
}

// Ids from 1 up count through the addable items, so id 2 means addable[1]; removing and pinning
// have ids of their own. An unknown id, or no patcher, changes nothing.
void PatcherToolbarComponent::editMenuChosen(const EditMenu &menu, int id)
{
    object *view = frame_ ? frame_->getActivePatcherview() : nullptr;
    object *p = view ? patcherview_get_patcher(view) : nullptr;
    if (id == kPinAllId) {
        setAllToolbarsPinned(!pinned_);
        return;
    }
    symbol *name = nullptr;
    symbol *message = nullptr;
    if (id == kRemoveId && menu.removable) {
        name = menu.removable->name;
        message = S("excludetoolbaritem");
    } else if (id >= 1 && size_t(id) <= menu.addable.size()) {
        name = menu.addable[size_t(id - 1)]->name;
        message = S("includetoolbaritem");
    }
    if (!name || !p)
        return;
    // One undoable change of the patcher's two lists, which also marks
    // the patcher edited; without a controller the lists change alone.
    auto *controller = reinterpret_cast<_jpatchercontroller *>(reinterpret_cast<_jpatcher *>(p)->p_controller);
    if (controller) {
        // The lists are saved with 0 before the message and with 1 after it, inside one
        // transaction. Both must be saved on both sides of the change, since adding or removing an
        // item may touch either list.
        jpatchercontroller_begintransaction_localized(controller, S("patcherattrchange"));
        for (const char *attr : {"toolbaradditions", "toolbarexclusions"})
            jpatchercontroller_savepatcherattr(controller, 0, S(attr));
    }
    object_method(p, message, name);
    if (controller) {
        for (const char *attr : {"toolbaradditions", "toolbarexclusions"})
            jpatchercontroller_savepatcherattr(controller, 1, S(attr));
        jpatchercontroller_endtransaction(controller);
    }
    toolbarChanged();
}

// The menu is built from one EditMenu, and the same copy later decodes the chosen id, so ids and
// items match even if the view's answers change while the menu is open.
void PatcherToolbarComponent::showEditMenu(juce::Point<int> screen, PatcherToolbarItemComponent *item)
{
    const EditMenu m = editMenuFor(item);
    if (!m.offered)
        return;
    t_jpopupmenu *menu = jpopupmenu_create();
    jpopupmenu_setstandardstyle(menu, 1, 0, 11);
    // An item with a missing or empty label is listed under its name.
    auto label = [](t_jtoolbaritem *i) {
        symbol *l = nullptr;
        jtoolbaritem_getlabel(i, &l);
        return l && l->name[0] ? l->name : i->name->name;
    };
    char text[512];
    if (m.removable) {
        snprintf_tr(text, sizeof(text), "Remove %s from Toolbar", label(m.removable));
        jpopupmenu_additem(menu, kRemoveId, text, nullptr, 0, 0, nullptr);
    }
    if (m.removable && !m.addable.empty())
        jpopupmenu_addseperator(menu);
    for (size_t k = 0; k < m.addable.size(); k++) {
        snprintf_tr(text, sizeof(text), "Add %s", label(m.addable[k]));
        jpopupmenu_additem(menu, int(k + 1), text, nullptr, 0, 0, nullptr);
    }
    if (m.pinAll) {
        // A separator is added only when something stands above it, so the menu never begins with
        // one.
        if (m.removable || !m.addable.empty())
            jpopupmenu_addseperator(menu);
        jpopupmenu_additem(menu, kPinAllId,
                           gensym_tr(pinned_ ? "Unpin All Toolbars" : "Pin All Toolbars")->name,
                           nullptr, 0, 0, nullptr);
    }
    const auto sb = getScreenBounds();
    juce::Component::SafePointer<PatcherToolbarComponent> self(this);
    int chosen = 0;
    // The menu opens on the side facing the patcher and follows the mouse along the toolbar: above
    // the bottom toolbar, below the top one, to the right of the left one and to the left of the
    // right one.
    switch (position_) {
    case bottom:
        chosen = jpopupmenu_popup_aboverect(menu, {double(screen.x), double(sb.getY()), 1, 1}, 0);
        break;
    case top:
        chosen = jpopupmenu_popup_belowrect(menu, {double(screen.x), double(sb.getBottom()), 1, 1}, 0);
        break;
    case left:
        chosen = jpopupmenu_popup_belowrect(menu, {double(sb.getRight()), double(screen.y), 50, 1}, 0);
        break;
    default:
        chosen = jpopupmenu_popup_leftofpt(menu, {double(sb.getX() - 2), double(screen.y)}, 0, 0);
        break;
    }
    jpopupmenu_destroy(menu);
    // The menu ran a loop of its own: the toolbar may have gone meanwhile.
    if (self && chosen > 0)
        self->editMenuChosen(m, chosen);
}

// ---------------------------------------------------------------- captions

ToolbarCaptionContainer::~ToolbarCaptionContainer() = default;

void ToolbarCaptionContainer::hideCaption()
{
    caption_.reset();
}

// The container owns its caption, so setting a new one destroys the one before.
void ToolbarCaptionContainer::setCaption(std::unique_ptr<ToolbarCaptionComponent> c)
{
    caption_ = std::move(c);
}

// --------------------------------------------------------------------- pin

PatcherToolbarPinComponent::PatcherToolbarPinComponent(PatcherToolbarComponent *toolbar)
    : toolbar_(toolbar)
{
}

// Drawn only in auto-hide mode while the mouse is over the toolbar. The triangle has its base on
// the edge facing the patcher and its tip towards the outer edge.
void PatcherToolbarPinComponent::paint(juce::Graphics &g)
{
    auto *frame = toolbar_->getFrame();
    if (!frame || frame->getToolbarMode() != PatcherToolbarComponent::toolbarModeAutoHide ||
        !toolbar_->isMouseOverToolbar())
        return;
    const float w = float(getWidth()), h = float(getHeight());
    juce::Path p;
    switch (toolbar_->getPosition()) {
    case PatcherToolbarComponent::bottom:
        p.addTriangle(0, 0, w, 0, w / 2, h);
        break;
    case PatcherToolbarComponent::top:
        p.addTriangle(0, h, w, h, w / 2, 0);
        break;
    case PatcherToolbarComponent::left:
        p.addTriangle(w, 0, w, h, 0, h / 2);
        break;
    default:
        p.addTriangle(0, 0, 0, h, w, h / 2);
        break;
    }
    g.setColour(isMouseOver() ? toolbar_colour("yellowpin", juce::Colour(0xffffd23c))
                              : toolbar_colour("toolbar_background_active", juce::Colour(0xff333333)).brighter(0.25f));
    g.fillPath(p);
}

void PatcherToolbarPinComponent::mouseDown(const juce::MouseEvent &e)
{
    auto *frame = toolbar_->getFrame();
    if (!frame || frame->getToolbarMode() != PatcherToolbarComponent::toolbarModeAutoHide ||
        contextual(e))
        return;
    // With Alt all toolbars take the opposite of this toolbar's state; they are not toggled one by
    // one. If this one is pinned and the others are mixed, all end up unpinned.
    if (e.mods.isAltDown())
        toolbar_->setAllToolbarsPinned(!toolbar_->isPinned());
    else
        toolbar_->setToolbarPinned(!toolbar_->isPinned(), true);
    repaint();
}

// The caption names what a click would do, so a pinned toolbar reads "Unpin toolbar". It is not
// refreshed by the click itself, only when the mouse enters again.
void PatcherToolbarPinComponent::mouseEnter(const juce::MouseEvent &)
{
    auto *frame = toolbar_->getFrame();
    if (!frame || frame->getToolbarMode() != PatcherToolbarComponent::toolbarModeAutoHide)
        return;
    repaint();
    auto caption = std::make_unique<ToolbarCaptionComponent>(
        this, juce::String::fromUTF8(gensym_tr(toolbar_->isPinned() ? "Unpin toolbar" : "Pin toolbar")->name),
        getScreenBounds(), toolbar_->getPosition(), frame->getScreenBounds(),
        toolbar_colour("yellowpin", juce::Colour(0xffffd23c)),
        toolbar_colour("toolbar_background_active", juce::Colour(0xff333333)), toolbar_->captionWouldBeOverTabs());
    setCaption(std::move(caption));
    getCaptionComponent()->show(false);
}

void PatcherToolbarPinComponent::mouseExit(const juce::MouseEvent &)
{
    auto *frame = toolbar_->getFrame();
    if (frame && frame->getToolbarMode() == PatcherToolbarComponent::toolbarModeAutoHide)
        repaint();
    // Outside the mode test, so that a caption goes away even if the mode changed while it was up.
    hideCaption();
}

// ------------------------------------------------------------------ margin

PatcherToolbarMarginComponent::PatcherToolbarMarginComponent(PatcherToolbarComponent *toolbar)
    : juce::ToolbarItemComponent(kItemId, "margin", false), toolbar_(toolbar)
{
}

// Equal preferred, least and greatest sizes make a fixed square that the toolbar's layout cannot
// stretch.
bool PatcherToolbarMarginComponent::getToolbarItemSizes(int, bool, int &preferred, int &min, int &max)
{
    preferred = min = max = PatcherToolbarComponent::kThickness;
    return true;
}

// --------------------------------------------------- patcher mouse listener

PatcherToolbarPatcherComponentMouseListener::PatcherToolbarPatcherComponentMouseListener(
    PatcherToolbarComponent *toolbar)
    : toolbar_(toolbar)
{
    // Listens to the frame and everything inside it, since the pointer comes near a hidden toolbar
    // over the patcher, not over the toolbar. The destructor needs the same frame to detach from.
    if (auto *f = toolbar_->getFrame()) {
        f->addMouseListener(this, true);
        f->addComponentListener(this);
    }
}

PatcherToolbarPatcherComponentMouseListener::~PatcherToolbarPatcherComponentMouseListener()
{
    stopTimer();
    if (auto *f = toolbar_->getFrame()) {
        f->removeMouseListener(this);
        f->removeComponentListener(this);
    }
}

// Tells whether the pointer is near enough to keep or bring a toolbar in. For a hidden bottom
// toolbar below an edge at 600, the area runs from 600 - M to 600 + T + M and is then cut at 600 +
// M by the frame's own area, if T is positive: a strip along the edge.
bool PatcherToolbarPatcherComponentMouseListener::isScreenPositionInActivationArea(juce::Point<int> screen) const
{
    auto *f = toolbar_->getFrame();
    if (!f || f->getToolbarMode() != PatcherToolbarComponent::toolbarModeAutoHide || toolbar_->isPinned())
        return false;
    const int M = PatcherToolbarComponent::kActivationMargin;
    auto area = toolbar_->getBoundsForDynamicLayout().expanded(M);
    area.setSize(std::max(0, area.getWidth()), std::max(0, area.getHeight()));
    if (toolbar_->getPosition() == PatcherToolbarComponent::top)
        area.setBottom(area.getBottom() +
                       (toolbar_->isDynamicShown() ? f->getHeightOfAllTopBars()
                                                   : f->getHeightOfTopBarsThatShouldHideWithTheTopPatcherToolbar()));
    area = area.getIntersection(f->getBoundsForPatcherAndVisibleBars().expanded(M));
    return area.contains(f->getLocalPoint(nullptr, screen));
}

// One timer serves both delays and pendingShow_ tells which one runs. Coming back to a shown
// toolbar cancels a waiting hide. Leaving before a show is due does not stop the timer;
// timerCallback checks the position again instead.
void PatcherToolbarPatcherComponentMouseListener::pointerAt(juce::Point<int> screen, bool leftDown)
{
    auto *f = toolbar_->getFrame();
    // While the window or the toolbar is moving, its bounds are no measure of where the pointer
    // is.
    if (!f || toolbar_->isPinned() || f->isWindowAnimating() || FrameAnimator::get().isAnimating(toolbar_))
        return;
    if (isScreenPositionInActivationArea(screen)) {
        if (toolbar_->isDynamicShown()) {
            stopTimer();
            return;
        }
        // A held left button starts no show, so dragging in the patcher along the edge does not
        // bring the toolbar in.
        if (leftDown || isTimerRunning())
            return;
        pendingShow_ = true;
        startTimer(kShowDelayMs);
        return;
    }
    // The keyboard focus in the toolbar or in a top bar keeps the toolbar in, even when the
    // pointer is far away.
    if (!toolbar_->isDynamicShown() || isTimerRunning() || toolbar_->hasKeyboardFocus(true) ||
        f->anyTopBarsHaveFocus())
        return;
    pendingShow_ = false;
    startTimer(kHideDelayMs);
}

// Events come from any component in the frame, so the position is taken in screen coordinates and
// converted to the toolbar's own.
void PatcherToolbarPatcherComponentMouseListener::overToolbar(const juce::MouseEvent &e)
{
    toolbar_->setMouseOverToolbar(
        toolbar_->getLocalBounds().contains(toolbar_->getLocalPoint(nullptr, e.getScreenPosition())));
}

void PatcherToolbarPatcherComponentMouseListener::mouseMove(const juce::MouseEvent &e)
{
    pointerAt(e.getScreenPosition(), e.mods.isLeftButtonDown());
}

void PatcherToolbarPatcherComponentMouseListener::mouseEnter(const juce::MouseEvent &e)
{
    pointerAt(e.getScreenPosition(), e.mods.isLeftButtonDown());
    overToolbar(e);
}

void PatcherToolbarPatcherComponentMouseListener::mouseExit(const juce::MouseEvent &e)
{
    overToolbar(e);
}

// A resize slides an unpinned toolbar out, but not while the frame animates its window, when the
// size changes on every step.
void PatcherToolbarPatcherComponentMouseListener::componentMovedOrResized(juce::Component &, bool,
                                                                          bool wasResized)
{
    auto *f = toolbar_->getFrame();
    if (wasResized && f && f->getToolbarMode() == PatcherToolbarComponent::toolbarModeAutoHide &&
        !f->isWindowAnimating())
        toolbar_->hideDynamicToolbar(true);
}

void PatcherToolbarPatcherComponentMouseListener::timerCallback()
{
    // JUCE timers repeat, so this one is stopped to act as a single delay.
    stopTimer();
    if (pendingShow_) {
        pendingShow_ = false;
        // The pointer may have moved on since the timer started, so its present position decides.
        if (isScreenPositionInActivationArea(juce::Desktop::getMousePosition()))
            toolbar_->showDynamicToolbar(true);
        return;
    }
    toolbar_->hideDynamicToolbar(true);
}

// ---------------------------------------------------- editor mouse listener

PatcherToolbarEditorMouseListener::PatcherToolbarEditorMouseListener(PatcherToolbarComponent *toolbar)
    : toolbar_(toolbar)
{
    toolbar_->addMouseListener(this, true);
}

PatcherToolbarEditorMouseListener::~PatcherToolbarEditorMouseListener()
{
    toolbar_->removeMouseListener(this);
}

void PatcherToolbarEditorMouseListener::mouseDown(const juce::MouseEvent &e)
{
    if (!contextual(e))
        return;
    PatcherToolbarItemComponent *item = nullptr;
    // The press may land on a child inside an item, so the search climbs from the pressed
    // component to the toolbar. On bare toolbar the item stays null and the menu offers nothing to
    // remove.
    for (auto *c = e.eventComponent; c && c != toolbar_; c = c->getParentComponent())
        if ((item = dynamic_cast<PatcherToolbarItemComponent *>(c)))
            break;
    toolbar_->showEditMenu(e.getScreenPosition(), item);
}
