/*
 * Holds a patcher view's component in a window, together with four toolbars, three sliding bars, a
 * drawer with its divider, optional tabs and a click screen. layout() places the toolbars,
 * content, divider and drawer: it takes the room of bars and toolbars from roomNow() and gives the
 * content what is left. A change that may resize the window sets animatingComponent_ or
 * animateAllToolbars_ and calls updateWindowBounds(), which animates either the top-level window
 * or just the content. Size changes on the way run layout() again, and changeListenerCallback()
 * clears the animation flags at the end and lays out once more. Those flags steer most of the
 * geometry, so set them before the call that reads them.
 */
#include "window/patcherframe.h"

#include "app/objectreveal.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_obtrusive.h"
#include "view/patchercomponent.h"
#include "window/displays.h"
#include "window/favoritesave.h"
#include "window/findbar.h"
#include "window/jdesktop.h"
#include "window/patchertabs.h"
#include "window/toplevelwindow.h"

#include <algorithm>

namespace {

// gensym() gives one symbol for one text, so results can be compared by pointer, as
// setToolbarMode() does with the toolbar id.
symbol *S(const char *s)
{
    return gensym(s);
}

// The method answers through a pointer argument. The result stays null when the object is null or
// has no such method, so callers must be ready for null.
juce::Component *ask_component(object *o, const char *message)
{
    juce::Component *c = nullptr;
    if (o && zgetfn(o, S(message)))
        object_method(o, S(message), &c);
    return c;
}

// Neither the patcher component's own width nor its height goes below 0
// while the frame shrinks.
int at_least_0(int v)
{
    return std::max(0, v);
}

// X has no word for "the user is dragging this window's edge": the window
// manager sizes the window itself and only reports the new sizes. A size
// change while a mouse button is held that no Kiv component took (the
// press went to the manager's frame) is that drag.
FrameSizing sizing_from_x_server(const juce::Component &window)
{
    if (!window.isOnDesktop())
        return {};
    const t_keymodifiers held = jkeyboard_getcurrentmodifiers_realtime();
    if (!(held & (KIV_KEYMOD_LEFTBUTTON | KIV_KEYMOD_RIGHTBUTTON | KIV_KEYMOD_MIDDLEBUTTON)))
        return {};
    // A dragging mouse source means that one of our own components took the press, for example the
    // divider. The size change is then not the user pulling the window's edge.
    if (juce::Desktop::getInstance().getNumDraggingMouseSources() > 0)
        return {};
    return {true, (held & KIV_KEYMOD_COMMAND) != 0};
}

// A static inside the function is built at its first use and is shared by all frames.
PatcherFrameComponent::SizingSource &sizing_source()
{
    static PatcherFrameComponent::SizingSource source;
    return source;
}

} // namespace

// ------------------------------------------------------------------ drawer

DrawerComponent::DrawerComponent(PatcherFrameComponent *frame) : frame_(frame)
{
    object *view = frame ? frame->getView() : nullptr;
    if (view && object_attr_get(view, S("drawercontroller")))
        controller_ = static_cast<object *>(object_attr_getobj(view, S("drawercontroller")));
    // The width is read only if the controller has the attribute; otherwise remembered_ keeps its
    // initial value, as it does for a stored width of zero or less.
    if (controller_ && object_attr_get(controller_, S("drawerwidth"))) {
        const long w = object_attr_getlong(controller_, S("drawerwidth"));
        // Capped at 1048576 before the cast, so a huge stored long can't overflow the int.
        if (w > 0)
            remembered_ = int(std::min<long>(w, 1 << 20));
    }
    // The height stays 0 until openDrawer() and layout() give the drawer the frame's height.
    setSize(remembered_, 0);
}

void DrawerComponent::setContent(juce::Component *content)
{
    // The former content is only taken out of the drawer, not deleted: whoever made it still owns
    // it. Passing the same content again leaves it where it is.
    if (content_ && content_ != content)
        removeChildComponent(content_);
    content_ = content;
    if (content)
        addAndMakeVisible(content);
    // Swapping the content doesn't change the drawer's own size, so JUCE would not call this by
    // itself and the new content would keep its old bounds.
    resized();
}

void DrawerComponent::resized()
{
    if (content_)
        content_->setBounds(getLocalBounds());
}

DividerComponent::DividerComponent(DrawerComponent *drawer) : drawer_(drawer)
{
    setSize(kWidth, 0);
    // With both focus settings off, a drag of the divider leaves the keyboard focus where it was,
    // for example in a text being edited.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void DividerComponent::paint(juce::Graphics &g)
{
    const juce::Colour light(202, 202, 202);
    const float w = float(getWidth()), h = float(getHeight());
    g.setGradientFill(juce::ColourGradient(light, 0.0f, 0.0f, light.darker(0.3f), w - 1.0f, 0.0f, false));
    g.fillAll();
    // The knob's radius is 0.4 of the shorter side, so a divider 10 wide in a taller frame gets a
    // knob of radius 4 at its centre.
    const float r = std::min(w, h) * 0.4f, cx = w * 0.5f, cy = h * 0.5f;
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, cx + 0.1f * r, cy + r,
                                           juce::Colours::black, cx, cy - 4.0f * r, true));
    g.fillEllipse(cx - r, cy - r, 2.0f * r, 2.0f * r);
}

void DividerComponent::mouseEnter(const juce::MouseEvent &)
{
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

void DividerComponent::mouseExit(const juce::MouseEvent &)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

void DividerComponent::mouseDown(const juce::MouseEvent &)
{
    // The listener goes first because the frame hides its dynamic toolbars there. The bounds kept
    // afterwards are the base for the whole drag.
    if (listener_)
        listener_->dividerBarDragStart();
    dragStartBounds_ = drawer_->getBounds();
}

void DividerComponent::mouseDrag(const juce::MouseEvent &e)
{
    const int most = getParentComponent() ? getParentComponent()->getWidth() - getWidth() : 0;
    // The drawer lies to the right of the divider, so a drag to the left widens it: from a width
    // of 300, a distance of -40 gives 340. Each step counts from the starting width, so hitting a
    // limit leaves no error behind. The inner max() keeps the upper limit from falling below the
    // lower one, which std::clamp does not allow.
    const int w = std::clamp(dragStartBounds_.getWidth() - e.getDistanceFromDragStartX(), 0,
                             std::max(0, most));
    // layout() takes the drawer's current width as the wish, so it has to be set before that call.
    // layout() may still cut it to leave the patcher its minimum width.
    drawer_->setSize(w, drawer_->getHeight());
    // The patcher gives or takes the width beside it; the frame's own
    // openings and closings size the drawer with the window instead.
    if (auto *frame = dynamic_cast<PatcherFrameComponent *>(getParentComponent()))
        frame->layout();
}

void DividerComponent::mouseUp(const juce::MouseEvent &)
{
    if (listener_)
        listener_->dividerBarDragStop(dragStartBounds_);
}

// ---------------------------------------------------------- focus container

PatcherFrameComponentFocusContainer::PatcherFrameComponentFocusContainer(PatcherFrameComponent *frame)
    : frame_(frame)
{
    // The container lies over the whole frame: clicks that hit none of its children pass through
    // it, while the children still get theirs.
    setInterceptsMouseClicks(false, true);
    setWantsKeyboardFocus(true);
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PatcherFrameComponentFocusContainer::~PatcherFrameComponentFocusContainer()
{
    // The desktop keeps a plain pointer to each listener, so leaving this one registered would
    // have the next focus change call a dead object.
    juce::Desktop::getInstance().removeFocusChangeListener(this);
}

void PatcherFrameComponentFocusContainer::globalFocusChanged(juce::Component *focused)
{
    // Focus moving to another window, to nothing or to the container itself does not overwrite the
    // memory, so focusGained() can return to the place last used inside this frame.
    if (focused && focused != this && isParentOf(focused))
        lastFocused_ = focused;
}

void PatcherFrameComponentFocusContainer::focusGained(FocusChangeType)
{
    // The container passes the focus on instead of keeping it. The remembered component may have
    // been deleted since and then reads as null, so the active patcher component takes its place.
    // A component that isn't showing can't take the focus, hence the last check.
    juce::Component *to = lastFocused_.getComponent();
    if (!to)
        to = frame_->getActivePatcherComponent();
    if (to && to != this && to->isShowing())
        to->grabKeyboardFocus();
}

void PatcherFrameComponentFocusContainer::focusOfChildComponentChanged(FocusChangeType)
{
    // This is called when a child loses the focus as well as when it gains it. If the focus is now
    // outside the container there is nothing to activate.
    juce::Component *now = juce::Component::getCurrentlyFocusedComponent();
    if (!now || !isParentOf(now))
        return;
    // With tabs up this is the current tab's view. Testing its "active" attribute first keeps
    // focus moves between children from activating the same view over and over.
    object *view = frame_->getActivePatcherview();
    if (view && !object_attr_getlong(view, S("active")) && zgetfn(view, S("activate")))
        object_method(view, S("activate"), reinterpret_cast<void *>(1));
}

// ------------------------------------------------------------ click screen

PatcherFrameClickScreenComponent::PatcherFrameClickScreenComponent(PatcherFrameComponent *frame,
                                                                   object *target)
    : frame_(frame), target_(target ? weakref_new(target) : nullptr)
{
    // The screen takes the clicks meant for what lies beneath it; mouseDown() reports them to the
    // target.
    setInterceptsMouseClicks(true, false);
}

PatcherFrameClickScreenComponent::~PatcherFrameClickScreenComponent()
{
    if (auto *p = getParentComponent())
        p->removeChildComponent(this);
    // The weak reference belongs to this component, the target does not. The target may go away
    // while the screen is up, and mouseDown() then finds null and does nothing.
    if (target_)
        weakref_free(target_);
}

void PatcherFrameClickScreenComponent::mouseDown(const juce::MouseEvent &)
{
    if (object *t = target_ ? weakref_get(target_) : nullptr)
        object_method(t, S("clickinscreen"));
}

// ------------------------------------------------------------------- frame

PatcherFrameComponent::PatcherFrameComponent(object *view) : view_(view)
{
    setWantsKeyboardFocus(false);
    // Made first because the patcher component, the toolbars and the bars all become its children.
    // The drawer and divider are children of the frame itself.
    focusContainer_ = std::make_unique<PatcherFrameComponentFocusContainer>(this);
    addAndMakeVisible(focusContainer_.get());
    patcherComponent_ = ask_component(view, "patchercomponent");
    if (patcherComponent_)
        focusContainer_->addAndMakeVisible(patcherComponent_);
    // The toolbars don't exist yet. Without animation the call only stores the mode, so nothing in
    // it reaches for them.
    setToolbarMode(view && object_attr_getlong(view, S("toolbarvisible")) ? 2 : 0, false);
    // The second argument is the position: 0 bottom, 1 top, 2 left, 3 right.
    // getPatcherToolbarComponent() and the tables in notifyToolbarPinChanged() rely on the same
    // numbers.
    bottomToolbar_ = std::make_unique<PatcherToolbarComponent>(this, 0);
    topToolbar_ = std::make_unique<PatcherToolbarComponent>(this, 1);
    leftToolbar_ = std::make_unique<PatcherToolbarComponent>(this, 2);
    rightToolbar_ = std::make_unique<PatcherToolbarComponent>(this, 3);
    for (auto *t : {bottomToolbar_.get(), topToolbar_.get(), leftToolbar_.get(), rightToolbar_.get()})
        focusContainer_->addChildComponent(t);

    // The bar containers form a chain from top to bottom: each one gets the component above it, so
    // format hangs on the top toolbar, find on format and message on find. They must be built in
    // this order, and the destructor takes them down in reverse.
    formatBarContainer_ = std::make_unique<PatcherFrameBarContainerComponent>(
        this, leftToolbar_.get(), topToolbar_.get(), rightToolbar_.get(), nullptr);
    findBar_ = std::make_unique<FindComponent>(true);
    findBarContainer_ = std::make_unique<PatcherFrameBarContainerComponent>(
        this, leftToolbar_.get(), formatBarContainer_.get(), rightToolbar_.get(), findBar_.get());
    messageBar_ = std::make_unique<MessageBarComponent>();
    messageBarContainer_ = std::make_unique<PatcherFrameBarContainerComponent>(
        this, leftToolbar_.get(), findBarContainer_.get(), rightToolbar_.get(), messageBar_.get());
    messageBar_->addListener(this);

    // A toolbar without items stays invisible, and toolbarTakesSpace() then gives it no room.
    for (auto *t : {bottomToolbar_.get(), topToolbar_.get(), leftToolbar_.get(), rightToolbar_.get()})
        t->setVisible(t->getNumItems() > 0);

    // Back to front: content, left, right, message, find, format, top,
    // bottom; the top toolbar covers the bars while they slide.
    for (auto *c : std::initializer_list<juce::Component *>{
             messageBarContainer_.get(), findBarContainer_.get(), formatBarContainer_.get()})
        focusContainer_->addAndMakeVisible(c);
    // Each toFront() puts its component above those before it, so the order of this list is the
    // stacking order.
    for (auto *c : std::initializer_list<juce::Component *>{
             leftToolbar_.get(), rightToolbar_.get(), messageBarContainer_.get(),
             findBarContainer_.get(), formatBarContainer_.get(), topToolbar_.get(),
             bottomToolbar_.get()})
        c->toFront(false);

    // The animator resizes the content directly when the window keeps its size; this listener is
    // how the frame learns of it and lays out again.
    if (patcherComponent_)
        patcherComponent_->addComponentListener(this);
    // The broadcaster is kept so that the destructor leaves the very one that was joined here. Its
    // messages lead to changeListenerCallback(), which finishes an animation.
    listenedAnimator_ = FrameAnimator::get().broadcaster();
    if (listenedAnimator_)
        listenedAnimator_->addChangeListener(this);
}

PatcherFrameComponent::~PatcherFrameComponent()
{
    // The listeners come off while everything they are registered with still exists. Otherwise a
    // late callback could run layout() in a frame that is partly gone.
    if (listenedAnimator_)
        listenedAnimator_->removeChangeListener(this);
    messageBar_->removeListener(this);
    if (patcherComponent_) {
        patcherComponent_->removeComponentListener(this);
        // The view owns its component.
        if (patcherComponent_->getParentComponent() == focusContainer_.get())
            focusContainer_->removeChildComponent(patcherComponent_);
    }
    favoriteSave_.reset();
    // The frame made the tabs with new in updateTabs() and owns them, though it holds them by a
    // pointer that only watches them.
    if (tabbedComponent_) {
        tabbedComponent_->removeComponentListener(this);
        delete tabbedComponent_.getComponent();
    }
    clickScreen_.reset();
    // The containers' positioners listen to the toolbars and to each
    // other: the containers go, the last one first, before the toolbars.
    messageBarContainer_.reset();
    findBarContainer_.reset();
    formatBarContainer_.reset();
    // The containers were given pointers to these two bars, so the bars go after them.
    findBar_.reset();
    messageBar_.reset();
    // The divider holds a pointer to the drawer and goes before it.
    divider_.reset();
    drawer_.reset();
    bottomToolbar_.reset();
    topToolbar_.reset();
    leftToolbar_.reset();
    rightToolbar_.reset();
    focusContainer_.reset();
}

object *PatcherFrameComponent::patcher() const
{
    return view_ ? patcherview_get_patcher(view_) : nullptr;
}

void PatcherFrameComponent::setToolbarMode(int mode, bool animate)
{
    // A running animation is finished first, so its flags don't mix with those of the change that
    // follows.
    cancelCurrentWindowAnimation();
    if (mode == PatcherToolbarComponent::toolbarModeAutoHide) {
        symbol *id = view_ ? object_attr_getsym(view_, S("toolbarid")) : nullptr;
        // Auto-hide is kept for these two toolbar ids only. Any other id, or a frame without a
        // view, gets toolbars that always show.
        if (id != S("patchereditor") && id != S("quileditor9"))
            mode = PatcherToolbarComponent::toolbarModeAlways;
    }
    toolbarMode_ = mode;
    if (animate) {
        // While the window animates, this flag makes every visible toolbar count as taking room,
        // also one about to hide, and lets layout() share the spare width between the two sides.
        // It must be set before updateWindowBounds() starts the animation.
        animateAllToolbars_ = true;
        updateWindowBounds();
    }
}

PatcherToolbarComponent *PatcherFrameComponent::getPatcherToolbarComponent(int position) const
{
    switch (position) {
    case 0:
        return bottomToolbar_.get();
    case 1:
        return topToolbar_.get();
    case 2:
        return leftToolbar_.get();
    case 3:
        return rightToolbar_.get();
    default:
        return nullptr;
    }
}

juce::Component *PatcherFrameComponent::getToolbarItemForCommand(symbol *command) const
{
    // The toolbars are searched bottom, top, left, right; the first one that has an item for the
    // command wins.
    for (int p : {0, 1, 2, 3})
        if (auto *t = getPatcherToolbarComponent(p))
            if (juce::Component *c = t->getItemComponentForCommand(command))
                return c;
    return nullptr;
}

void PatcherFrameComponent::invalidateToolbar()
{
    for (int p : {0, 1, 2, 3})
        getPatcherToolbarComponent(p)->updateToolbar();
}

void PatcherFrameComponent::toolbarChanged()
{
    for (int p : {0, 1, 2, 3})
        getPatcherToolbarComponent(p)->toolbarChanged();
}

void PatcherFrameComponent::updateToolbarTimers()
{
    for (int p : {0, 1, 2, 3})
        getPatcherToolbarComponent(p)->updateTimer();
}

void PatcherFrameComponent::notifyToolbarPinChanged(PatcherToolbarComponent *toolbar)
{
    // The patcher keeps the pins for its next opening: the changed
    // toolbar's own attribute and the bit set of all unpinned ones. A pin
    // is the window's state, not an edit: the patcher is not marked.
    if (auto *p = reinterpret_cast<_jpatcher *>(patcher()); p && toolbar) {
        // Indexed by toolbar position, like own[] below. With the bottom and left toolbars
        // unpinned and the others pinned, the set is 8 | 1 = 9.
        static constexpr char kBit[] = {8, 2, 1, 4};
        char *own[] = {&p->p_bottomtoolbarpinned, &p->p_toptoolbarpinned, &p->p_lefttoolbarpinned,
                       &p->p_righttoolbarpinned};
        const int at = toolbar->getPosition();
        // The toolbar's own attribute holds 1 for pinned and 2 for unpinned.
        if (at >= 0 && at < 4)
            *own[at] = toolbar->isPinned() ? 1 : 2;
        // The set starts from its last value, so a toolbar without items keeps the bit it had
        // instead of being counted as pinned.
        char bits = p->p_toolbars_unpinned_last_save;
        for (int pos : {0, 1, 2, 3})
            if (auto *t = getPatcherToolbarComponent(pos); t && t->getNumItems() > 0)
                bits = char(t->isPinned() ? bits & ~kBit[pos] : bits | kBit[pos]);
        p->p_toolbars_unpinned_last_save = bits;
    }
    // Names the toolbar that layout() treats specially while the window grows or shrinks. It has
    // to be set before updateWindowBounds().
    animatingComponent_ = toolbar;
    updateWindowBounds();
}

object *PatcherFrameComponent::getActivePatcherview() const
{
    // Falls back to the frame's own view when there are no tabs or the current tab has no view to
    // give.
    if (auto *tabs = getTabbedComponent())
        if (object *v = tabs->getCurrentTabPatcherview())
            return v;
    return view_;
}

juce::Component *PatcherFrameComponent::getActivePatcherComponent() const
{
    object *v = getActivePatcherview();
    if (v == view_)
        return patcherComponent_.getComponent();
    return ask_component(v, "patchercomponent");
}

juce::Component *PatcherFrameComponent::contentComponent() const
{
    // What layout() and the animations size: the tabs when they are up, otherwise the patcher
    // component alone.
    if (tabbedComponent_)
        return tabbedComponent_.getComponent();
    return patcherComponent_.getComponent();
}

bool PatcherFrameComponent::isFindVisible() const
{
    return findBarContainer_ && findBarContainer_->isShowingBar();
}

bool PatcherFrameComponent::isFormatPaletteVisible() const
{
    return formatBarContainer_ && formatBarContainer_->isShowingBar();
}

bool PatcherFrameComponent::toolbarTakesSpace(PatcherToolbarComponent *t) const
{
    if (!t || !t->isVisible())
        return false;
    // A toolbar that is sliding counts as taking room until the animation ends, whether it is
    // coming or going. Without this the content would jump at the start of a hide.
    if (windowAnimating_ && (animateAllToolbars_ || t == animatingComponent_))
        return true;
    return t->shouldToolbarBeShowing();
}

int PatcherFrameComponent::getToolbarHeightForLayout(PatcherToolbarComponent *t) const
{
    // A vertical toolbar has no height to give here, nor a horizontal one any width in the next
    // method, so a layout sum can't count the wrong dimension.
    return t && t->isHorizontal() && toolbarTakesSpace(t) ? t->getHeight() : 0;
}

int PatcherFrameComponent::getToolbarWidthForLayout(PatcherToolbarComponent *t) const
{
    return t && !t->isHorizontal() && toolbarTakesSpace(t) ? t->getWidth() : 0;
}

int PatcherFrameComponent::getHeightOfTopBarsThatCurrentlyConsumePatcherSpace() const
{
    auto h = [](PatcherFrameBarContainerComponent *c) {
        return c && c->isShowingBar() ? c->getHeight() : 0;
    };
    const int F = h(findBarContainer_.get()), M = h(messageBarContainer_.get()),
              P = h(formatBarContainer_.get());
    // Under an unpinned top toolbar only the message bar pushes the patcher down. With find 30,
    // message 20 and format 40, the result is 20 when unpinned and 90 when pinned or when toolbars
    // are off.
    if (topToolbar_ && toolbarMode_ != 0 && !topToolbar_->isPinned())
        return M;
    return F + M + P;
}

// Unlike the method above, this counts each showing bar whatever the pin says. The click screen
// uses it to leave the bars uncovered.
int PatcherFrameComponent::getHeightOfAllTopBars() const
{
    int sum = 0;
    for (auto *c : {findBarContainer_.get(), messageBarContainer_.get(), formatBarContainer_.get()})
        if (c && c->isShowingBar())
            sum += c->getHeight();
    return sum;
}

bool PatcherFrameComponent::anyTopBarsHaveFocus() const
{
    for (auto *c : {findBarContainer_.get(), messageBarContainer_.get(), formatBarContainer_.get()})
        if (c && c->hasKeyboardFocus(true))
            return true;
    return false;
}

bool PatcherFrameComponent::isFullScreen() const
{
    // JUCE's own full screen is the window's zoom here ("zoomed"), which
    // keeps every toolbar.
    if (auto *w = dynamic_cast<kiv::window::KivTopLevelWindow *>(getTopLevelComponent()))
        return w->isReallyFullScreen();
    return false;
}

void PatcherFrameComponent::setSizingSource(SizingSource source)
{
    // The source serves every frame. An empty one brings sizingNow() back to the X server's
    // answer.
    sizing_source() = std::move(source);
}

FrameSizing PatcherFrameComponent::sizingNow(const juce::Component &window)
{
    if (sizing_source())
        return sizing_source()(window);
    return sizing_from_x_server(window);
}

// layout() and the window-bounds methods take their margins from here, so the size asked for the
// window agrees with what the layout then uses.
PatcherFrameComponent::Room PatcherFrameComponent::roomNow() const
{
    Room r;
    r.bars = getHeightOfTopBarsThatCurrentlyConsumePatcherSpace();
    // In full screen the top and side toolbars take no room and the
    // bottom one takes none from the patcher.
    if (isFullScreen())
        return r;
    r.top = getToolbarHeightForLayout(topToolbar_.get());
    r.left = getToolbarWidthForLayout(leftToolbar_.get());
    r.right = getToolbarWidthForLayout(rightToolbar_.get());
    r.bottom = getToolbarHeightForLayout(bottomToolbar_.get());
    return r;
}

// From left to right come left toolbar, content, right toolbar, divider and drawer; from top to
// bottom top toolbar, bars, content and bottom toolbar. With W 1000, left toolbar 40, divider 10
// and drawer 250, the content gets 700, the divider starts at 740 and the drawer at 750.
void PatcherFrameComponent::layout()
{
    if (!focusContainer_)
        return;
    const int W = getWidth(), Hf = getHeight();
    const Room room = roomNow();
    const int T = room.top, B = room.bottom, H = room.bars;
    int L = room.left, R = room.right;
    const int Dw = divider_ ? divider_->getWidth() : 0;
    int Ww = drawer_ ? drawer_->getWidth() : 0;
    juce::Component *K = contentComponent();

    // Undoes any shift that an earlier step of a window animation gave the container further down.
    focusContainer_->setBounds(getLocalBounds());
    const bool FS = isFullScreen();
    // Visibility is touched only when full screen begins or ends. Doing it on each layout would
    // hide a closing drawer at once, since drawerOpen_ is already false while it slides away.
    if (FS != lastFullScreen_) {
        if (divider_)
            divider_->setVisible(!FS && drawerOpen_);
        if (drawer_)
            drawer_->setVisible(!FS && drawerOpen_);
        lastFullScreen_ = FS;
    }
    const bool hideDrawer = !drawerOpen_ || FS;
    // The user sizing the window with Command held gives the change to the
    // drawer and keeps the patcher's width.
    bool keepPatcher = patcherAnimating_, resizeSave = false;
    // Window edges are looked at only when the frame sits in a window and no animation of ours is
    // changing that window's size.
    if (!hideDrawer && !windowAnimating_ && getTopLevelComponent() != this) {
        const FrameSizing sizing = sizingNow(*getTopLevelComponent());
        if (sizing.userSizing && sizing.commandHeld)
            keepPatcher = resizeSave = true;
    }

    int cw = 0, ch = 0;
    if (K) {
        // While the window animates the content keeps its size, and the toolbar that is sliding
        // absorbs the difference.
        if (windowAnimating_) {
            cw = K->getWidth();
            ch = K->getHeight();
            // The moving side gets what is left over. With W 930, drawer 200, divider 10, no right
            // toolbar and content 700, the left side is 20 wide at this step. If all toolbars
            // move, the left and right sides share the rest equally.
            if (!hideDrawer) {
                if (animatingComponent_ == leftToolbar_.get())
                    L = W - (Ww + Dw + R + cw);
                else if (animatingComponent_ == rightToolbar_.get())
                    R = W - (Ww + Dw + L + cw);
                else if (animateAllToolbars_)
                    L = R = int((W - (Ww + Dw + cw)) * 0.5);
            }
        } else if (keepPatcher) {
            // The content's width is given, by the animator or by the user's Command drag, and the
            // drawer takes the remainder.
            cw = K->getWidth();
            Ww = W - (L + Dw + R + cw);
            // A drawer shrinking to 49 or less in a Command drag stops, and the content gives way
            // instead. With W 800, left 40, divider 10 and content 710, the drawer would get 40;
            // if it is 60 wide now, it stays 60 and the content becomes 690.
            if (!patcherAnimating_ && Ww <= 49 && drawer_ && Ww < drawer_->getWidth()) {
                Ww = drawer_->getWidth();
                cw = W - L - R - (Ww + Dw);
            }
        } else {
            cw = W - L - R;
            if (!hideDrawer)
                cw -= Ww + Dw;
        }
        // While the window animates the height was taken from the content above and must stay.
        if (!windowAnimating_)
            ch = Hf - T - H - B;
        // The content keeps its minimum width beside an open drawer, or the whole room if that is
        // less, and the drawer gets what remains, possibly 0. Animations are left out, as they
        // pass through widths of their own.
        if (!hideDrawer && !windowAnimating_ && !patcherAnimating_) {
            const int room = at_least_0(W - L - R - Dw);
            const int least = std::min(kMinPatcherWidthBesideDrawer, room);
            if (cw < least) {
                cw = least;
                Ww = room - cw;
            }
        }
        cw = at_least_0(cw);
        ch = at_least_0(ch);
        // The frame listens to this component, so a new size comes back through
        // componentMovedOrResized() and runs layout() again inside this call. Setting the same
        // bounds a second time raises no event, which ends the nesting.
        K->setBounds(L, T + H, cw, ch);

        // Keeps the content still on the screen while the window's edge moves. If it should be at
        // screen x 500 and stands at 510, the container goes to x -10 and grows by 10.
        // savedPatcherScreenBounds_ comes from updateWindowBounds(). A drawer opens at the right
        // edge and needs no such shift.
        if (windowAnimating_ && animatingComponent_ != drawer_.get()) {
            const auto d = K->getScreenPosition() - savedPatcherScreenBounds_.getPosition();
            const auto fc = focusContainer_->getBounds();
            focusContainer_->setBounds(-d.x, -d.y, fc.getWidth() + d.x, fc.getHeight() + d.y);
        }
    }
    // Divider and drawer are children of the frame, so the container's shift doesn't move them.
    if (!hideDrawer && divider_ && drawer_) {
        divider_->setBounds(L + R + cw, 0, Dw, Hf);
        // Only a width the user chose by dragging with Command is remembered, not one that follows
        // from fitting the window.
        drawer_->setBounds(L + R + cw + Dw, 0, at_least_0(Ww), Hf);
        if (resizeSave)
            rememberDrawerWidth(drawer_->getWidth());
    }
    if (!K)
        return;
    const auto kb = K->getBounds();
    const auto fc = focusContainer_->getBounds();
    // Cancels the container's shift, so the horizontal toolbars start at the frame's left edge
    // while that side moves.
    const int x0 = (animatingComponent_ == leftToolbar_.get() || animatingComponent_ == drawer_.get())
                       ? -fc.getX()
                       : 0;
    // A pinned toolbar that is sliding sticks to the edge of the container; at other times it sits
    // against the content.
    auto animatingPinned = [&](PatcherToolbarComponent *t) {
        return t == animatingComponent_ && t->isPinned();
    };
    const int topH = topToolbar_->getHeight(), bottomH = bottomToolbar_->getHeight();
    // An unpinned toolbar that is extended keeps the bounds it has; the same holds for the other
    // three below.
    if (bottomToolbar_->isPinned() || !bottomToolbar_->isExtended()) {
        const int y = animatingPinned(bottomToolbar_.get()) ? fc.getY() + fc.getHeight() - bottomH
                                                            : kb.getBottom();
        bottomToolbar_->setBounds(x0, y, L + R + kb.getWidth(), bottomH);
    }
    if (topToolbar_->isPinned() || !topToolbar_->isExtended()) {
        const int y = animatingPinned(topToolbar_.get()) ? -fc.getY() : kb.getY() - H - topH;
        topToolbar_->setBounds(x0, y, L + R + kb.getWidth(), topH);
    }
    // The side toolbars span the top toolbar, the bars, the content and the bottom toolbar. With
    // heights 30, 20, 600 and 30 they are 680 high and start 50 above the content.
    const int sideY = kb.getY() - H - topH, sideH = topH + H + kb.getHeight() + bottomH;
    if (leftToolbar_->isPinned() || !leftToolbar_->isExtended()) {
        const int x = animatingPinned(leftToolbar_.get()) ? -fc.getX()
                                                          : kb.getX() - leftToolbar_->getWidth();
        leftToolbar_->setBounds(x, sideY, leftToolbar_->getWidth(), sideH);
    }
    if (rightToolbar_->isPinned() || !rightToolbar_->isExtended()) {
        const int x = animatingPinned(rightToolbar_.get())
                          ? fc.getX() + fc.getWidth() - rightToolbar_->getWidth()
                          : kb.getRight();
        rightToolbar_->setBounds(x, sideY, rightToolbar_->getWidth(), sideH);
    }
}

void PatcherFrameComponent::resized()
{
    // A new frame size makes the earlier finding that the window can't grow out of date;
    // updateWindowBounds() decides it afresh.
    noWindowResize_ = false;
    layout();
    if (clickScreen_)
        sizeClickScreen();
}

void PatcherFrameComponent::componentMovedOrResized(juce::Component &c, bool, bool wasResized)
{
    // Moves alone are ignored: the neighbours are placed from the content's size, and layout()
    // sets its position itself.
    if (wasResized && (&c == patcherComponent_.getComponent() || &c == tabbedComponent_.getComponent()))
        layout();
}

void PatcherFrameComponent::paint(juce::Graphics &g)
{
    juce::Colour colour = juce::Colours::white;
    if (auto *pc = dynamic_cast<kiv::view::PatcherComponent *>(patcherComponent_.getComponent())) {
        _jrgba c{1, 1, 1, 1};
        object *p = pc->getPatcher();
        // A locked patcher shows its own background colour and an unlocked one its editing colour.
        // White stays when there is no patcher or the call returns an error, since only 0 means
        // success.
        const kiv_err got = p ? (pc->getLocked() ? jpatcher_get_bgcolor(p, &c)
                                                 : jpatcher_get_editing_bgcolor(p, &c))
                              : -1;
        if (got == 0)
            colour = juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue),
                                                 float(c.alpha));
    }
    g.fillAll(colour);
}

// ------------------------------------------------------------ window bounds

juce::Rectangle<int> PatcherFrameComponent::getBoundsForPatcherAndVisibleBars() const
{
    juce::Component *K = contentComponent();
    if (!K)
        return {};
    const Room room = roomNow();
    // A negative trim grows the rectangle. With a left toolbar of 40, content at x 40 and 700 wide
    // becomes x 0 and 740 wide.
    return K->getBounds()
        .withTrimmedLeft(-room.left)
        .withTrimmedRight(-room.right)
        .withTrimmedTop(-(room.top + room.bars))
        .withTrimmedBottom(-room.bottom);
}

// Works out from the content to the frame, the reverse of layout(). Content at (540, 130) sized
// 700 by 500, with left toolbar 40, top toolbar 30, divider 10 and drawer 250, gives a frame at
// (500, 100) sized 1000 by 530. A hidden drawer adds nothing, so visibility must be set before the
// target is computed.
juce::Rectangle<int> PatcherFrameComponent::getBoundsForPatcherComponentBounds(juce::Rectangle<int> r) const
{
    const Room room = roomNow();
    const int T = room.top, L = room.left, R = room.right, B = room.bottom, H = room.bars;
    int extra = 0;
    if (drawerOpen_) {
        if (divider_ && divider_->isVisible())
            extra += divider_->getWidth();
        if (drawer_ && drawer_->isVisible())
            extra += drawer_->getWidth();
    }
    return {r.getX() - L, r.getY() - (T + H), at_least_0(r.getWidth() + L + R + extra),
            at_least_0(r.getHeight() + T + H + B)};
}

void PatcherFrameComponent::adjustPatcherRectForSave(_jrect *rect) const
{
    if (!rect)
        return;
    // The window takes a saved rectangle as its content: the toolbars that
    // take room count with the bars, or each reopening would shrink the
    // patcher by them.
    const Room room = roomNow();
    rect->x -= room.left;
    rect->y -= room.top + room.bars;
    rect->width += room.left + room.right;
    rect->height += room.top + room.bars + room.bottom;
}

juce::BorderSize<int> PatcherFrameComponent::windowContentBorder() const
{
    if (auto *w = dynamic_cast<juce::ResizableWindow *>(getTopLevelComponent()))
        return w->getContentComponentBorder();
    return {};
}

juce::Rectangle<int> PatcherFrameComponent::getMonitorRectReducedByWindowBorders() const
{
    const auto list = kiv::window::displays();
    // The display is the one under the frame's centre, so a window lying across two displays is
    // fitted to the one that holds its middle.
    auto area = kiv::window::display_for_point(list, getScreenBounds().getCentre()).user;
    if (auto *w = dynamic_cast<kiv::window::KivTopLevelWindow *>(getTopLevelComponent())) {
        // The borders around the window are taken off first, because the bounds planned inside
        // this area don't include them.
        const auto f = w->frameBorder();
        area = f.subtractedFrom(area);
        area.setSize(at_least_0(area.getWidth()), at_least_0(area.getHeight()));
    }
    return area;
}

// Depends on its arguments alone. Sizes are cut before positions are moved, so pulling the window
// back from the right or bottom can't push it out at the left or top.
FrameWindowPlan PatcherFrameComponent::planWindowBounds(juce::Rectangle<int> content,
                                                        juce::BorderSize<int> border,
                                                        juce::Rectangle<int> mon, bool forDrawer)
{
    FrameWindowPlan plan;
    juce::Rectangle<int> t = border.addedTo(content);
    // For the drawer the area begins at the window's left edge, so the window is cut rather than
    // slid left. On a display from 0 to 1920, a window at 1500 that wants 600 is cut to 420 with
    // widthCut set; for other changes it keeps 600 and moves to 1320.
    if (forDrawer)
        mon = mon.withLeft(std::min(std::max(mon.getX(), t.getX()), mon.getRight()));
    const auto before = t.getPosition();
    if (t.getWidth() > mon.getWidth()) {
        t.setWidth(mon.getWidth());
        plan.widthCut = true;
    }
    t.setHeight(std::min(t.getHeight(), mon.getHeight()));
    t.setX(std::max(t.getX(), mon.getX()));
    t.setY(std::max(t.getY(), mon.getY()));
    if (t.getRight() > mon.getRight())
        t.setX(mon.getRight() - t.getWidth());
    if (t.getBottom() > mon.getBottom())
        t.setY(mon.getBottom() - t.getHeight());
    plan.window = t;
    // How far the window had to move from where it was wanted; a cut in size alone doesn't count.
    plan.shift = t.getPosition() - before;
    return plan;
}

void PatcherFrameComponent::updateWindowBounds()
{
    juce::Component *K = contentComponent();
    if (!K)
        return;
    if (isFullScreen()) {
        // The manager holds a full-screen window at the display's size:
        // nothing around the patcher moves the window, and the drawer
        // waits hidden until full screen ends.
        animateAllToolbars_ = false;
        animatingComponent_ = nullptr;
        layout();
        return;
    }
    const int Wd = drawer_ ? drawer_->getRememberedWidth() : 0;
    const auto mon = getMonitorRectReducedByWindowBorders();
    patcherAnimating_ = false;
    const bool forDrawer = drawer_ && animatingComponent_ == drawer_.get();
    const auto screen = getScreenBounds();
    if (forDrawer) {
        const int dividerW = divider_ ? divider_->getWidth() : 0;
        // The window can't grow past the display's right edge. A frame at x 1200 and 600 wide with
        // drawer 250 and divider 10 would reach 2060, too far on a display that ends at 1920, so
        // the patcher gives up width instead.
        if (drawerOpen_ && screen.getX() + Wd + getWidth() + dividerW > mon.getRight())
            noWindowResize_ = true;
        // closeDrawer() left the window at its size last time, so the drawer's room is still
        // inside it and opening takes it back from the patcher.
        if (keepWindowSize_ && drawerOpen_)
            noWindowResize_ = true;
    }
    // Taken before anything moves: layout() holds the content at this place on the screen while
    // the window changes.
    savedPatcherScreenBounds_ = K->getScreenBounds();
    // In a window of fixed size the drawer starts at width 0 and opens as the content shrinks.
    if (noWindowResize_ && drawerOpen_ && drawer_)
        drawer_->setSize(0, drawer_->getHeight());
    auto target = getBoundsForPatcherComponentBounds(savedPatcherScreenBounds_);
    juce::Component *top = getTopLevelComponent();
    const auto border = top == this ? juce::BorderSize<int>() : windowContentBorder();
    const FrameWindowPlan plan = planWindowBounds(target, border, mon, forDrawer);
    if (plan.widthCut && forDrawer)
        noWindowResize_ = true;
    // If the window has to move to fit, the content moves with it, so the place layout() holds it
    // at must shift by the same amount.
    savedPatcherScreenBounds_ += plan.shift;

    auto &animator = FrameAnimator::get();
    // A drawer that was opened without growing the window also closes without shrinking it, unless
    // the frame was resized in between, which clears noWindowResize_.
    if (!noWindowResize_ && !keepWindowSize_) {
        // Set before animate(), as layout() reads it from the first step on.
        windowAnimating_ = true;
        // A top-level component's bounds are its screen bounds.
        animator.animate(top, plan.window, kWindowAnimationMs, 1.0, 1.0);
        return;
    }
    // The window stays and the content changes its width. Opening takes the remembered drawer
    // width off, 700 becoming 450 for a drawer of 250 unless the minimum is higher, and closing
    // adds divider and drawer back. layout() lets the drawer fill whatever the content leaves.
    auto kt = K->getBounds();
    if (drawerOpen_)
        kt.setWidth(std::max(kt.getWidth() - Wd, std::min(kt.getWidth(), kMinPatcherWidthBesideDrawer)));
    else
        kt.setWidth(kt.getWidth() + (divider_ ? divider_->getWidth() : 0) +
                    (drawer_ ? drawer_->getWidth() : 0));
    patcherAnimating_ = true;
    animator.animate(K, kt, kWindowAnimationMs, 1.0, 1.0);
}

void PatcherFrameComponent::cancelCurrentWindowAnimation()
{
    auto &animator = FrameAnimator::get();
    if (windowAnimating_)
        animator.cancel(getTopLevelComponent());
    else if (patcherAnimating_ && contentComponent())
        animator.cancel(contentComponent());
    else
        return;
    // Finishes the state at once instead of waiting for the animator's message. The argument is
    // not used there, so null will do.
    changeListenerCallback(nullptr);
}

void PatcherFrameComponent::changeListenerCallback(juce::ChangeBroadcaster *)
{
    if (!windowAnimating_ && !patcherAnimating_)
        return;
    auto &animator = FrameAnimator::get();
    // The animator is shared, so its message may concern something else. The work below waits
    // until neither the window nor the content is moving.
    if (animator.isAnimating(getTopLevelComponent()) ||
        (patcherComponent_ && animator.isAnimating(patcherComponent_)) ||
        (tabbedComponent_ && animator.isAnimating(tabbedComponent_)))
        return;
    // Cleared before layout(), which would otherwise still take its animation branches.
    windowAnimating_ = patcherAnimating_ = animateAllToolbars_ = false;
    animatingComponent_ = nullptr;
    // A closing drawer has to stay visible while it slides away, so it is hidden only here.
    if (!drawerOpen_) {
        if (divider_)
            divider_->setVisible(false);
        if (drawer_)
            drawer_->setVisible(false);
    }
    layout();
    auto *pc = dynamic_cast<kiv::view::PatcherComponent *>(patcherComponent_.getComponent());
    if (!pc || !pc->getViewport())
        return;
    auto *vp = pc->getViewport();
    const juce::Point<int> at(vp->getViewPositionX(), vp->getViewPositionY());
    // Opening the drawer in a fixed window narrows the patcher, so the selection is scrolled into
    // view and both positions are kept. Closing goes back only if the view hasn't been scrolled
    // since: from (0, 0) to (120, 0) on opening, it returns to (0, 0) only if it still stands at
    // (120, 0).
    if (!drawerOpen_) {
        if (at == viewPositionAfterScroll_) {
            vp->setViewPosition(viewPositionBeforeScroll_.x, viewPositionBeforeScroll_.y);
            pc->doUpdateBounds();
        }
    } else if (noWindowResize_) {
        viewPositionBeforeScroll_ = at;
        pc->scrollSelectedObjectsIntoView(false);
        viewPositionAfterScroll_ = {vp->getViewPositionX(), vp->getViewPositionY()};
    }
}

// ------------------------------------------------------------------ drawer

void PatcherFrameComponent::openDrawer(juce::Component *content)
{
    // Made at the first opening and kept from then on, hidden while closed.
    if (!drawer_) {
        drawer_ = std::make_unique<DrawerComponent>(this);
        divider_ = std::make_unique<DividerComponent>(drawer_.get());
        divider_->setListener(this);
        addChildComponent(divider_.get());
        addChildComponent(drawer_.get());
    }
    cancelCurrentWindowAnimation();
    // The content is exchanged even when the drawer is already open; in that case nothing slides.
    drawer_->setContent(content);
    if (drawerOpen_)
        return;
    drawerOpen_ = true;
    // In full screen the drawer counts as open but stays hidden; layout() shows it when full
    // screen ends.
    divider_->setVisible(!isFullScreen());
    drawer_->setVisible(!isFullScreen());
    animatingComponent_ = drawer_.get();
    // Width and visibility must be in place before updateWindowBounds(), which adds the drawer to
    // the target only as it stands now.
    drawer_->setSize(drawer_->getRememberedWidth(), getHeight());
    updateWindowBounds();
}

void PatcherFrameComponent::closeDrawer(bool keepWindowSize)
{
    if (!drawer_ || !drawerOpen_)
        return;
    cancelCurrentWindowAnimation();
    // Cleared first, so the target computed below leaves the drawer and divider out.
    drawerOpen_ = false;
    animatingComponent_ = drawer_.get();
    // Remembered beyond this call: the next opening looks at it to decide whether the window
    // grows.
    keepWindowSize_ = keepWindowSize;
    updateWindowBounds();
}

// Needs an existing drawer; its callers check for one. The width also goes to the controller,
// where a new DrawerComponent reads it.
void PatcherFrameComponent::rememberDrawerWidth(int width)
{
    drawer_->setRememberedWidth(width);
    auto *controller =
        view_ ? static_cast<object *>(object_attr_getobj(view_, S("drawercontroller"))) : nullptr;
    if (controller && object_attr_get(controller, S("drawerwidth")))
        object_attr_setlong(controller, S("drawerwidth"), width);
}

int PatcherFrameComponent::getDrawerWidth() const
{
    return drawerOpen_ && drawer_ ? drawer_->getWidth() : 0;
}

void PatcherFrameComponent::dividerBarDragStart()
{
    // Only toolbars that hide by themselves are put away for the drag; in other modes they stay.
    if (toolbarMode_ != PatcherToolbarComponent::toolbarModeAutoHide)
        return;
    for (auto *t : {rightToolbar_.get(), leftToolbar_.get(), topToolbar_.get(), bottomToolbar_.get()})
        if (t && t->isVisible() && t->shouldToolbarBeShowing())
            t->hideDynamicToolbar(true);
}

void PatcherFrameComponent::dividerBarDragStop(juce::Rectangle<int>)
{
    if (!drawer_)
        return;
    // A drawer let go this narrow is closed, with the window kept at its size. The narrow width
    // isn't remembered, so the next opening uses the earlier one.
    if (drawer_->getWidth() < kDrawerCloseWidth) {
        closeDrawer(true);
        return;
    }
    rememberDrawerWidth(drawer_->getWidth());
}

void PatcherFrameComponent::updateDrawerButtonState(symbol *name)
{
    if (drawer_)
        drawer_->updateDrawerButtonState(name);
}

// ------------------------------------------------------------ click screen

void PatcherFrameComponent::addClickScreen(object *target, juce::BorderSize<int> borders)
{
    // A second call replaces the screen that is up; the old one takes itself out of the frame as
    // it is destroyed.
    clickScreen_ = std::make_unique<PatcherFrameClickScreenComponent>(this, target);
    clickScreenBorders_ = borders;
    sizeClickScreen();
    addAndMakeVisible(clickScreen_.get());
    clickScreen_->toFront(false);
}

void PatcherFrameComponent::removeClickScreen()
{
    clickScreen_.reset();
}

void PatcherFrameComponent::sizeClickScreen()
{
    if (!clickScreen_)
        return;
    juce::Rectangle<int> r = getLocalBounds();
    // The borders act as switches: a side that isn't zero leaves that toolbar uncovered, and the
    // size comes from the toolbar, not from the border's value.
    if (clickScreenBorders_.getLeft()) {
        // The left side narrows by 7 whatever the toolbar's width: kept as
        // the screen has always been sized.
        r.setX(leftToolbar_->getWidth());
        r.setWidth(getWidth() - 7);
    }
    if (clickScreenBorders_.getTop()) {
        r.setY(topToolbar_->getHeight());
        r.setHeight(r.getHeight() - topToolbar_->getHeight());
    }
    if (clickScreenBorders_.getRight())
        r.setWidth(r.getWidth() - rightToolbar_->getWidth());
    if (clickScreenBorders_.getBottom())
        r.setHeight(r.getHeight() - bottomToolbar_->getHeight());
    // The showing bars are left uncovered too, so they can still be clicked.
    const int bars = getHeightOfAllTopBars();
    r.setY(r.getY() + bars);
    r.setHeight(r.getHeight() - bars);
    clickScreen_->setBounds(r);
}

// ---------------------------------------------------------------- find bar

void PatcherFrameComponent::setFindVisible(bool show, bool selectAllVisible)
{
    // Asked before anything is hidden, since hiding the bar can take the focus away from it.
    const bool hadFocus = findBar_->hasKeyboardFocus(true);
    findBar_->setSelectAllVisible(selectAllVisible);
    // Made visible even when hiding, so that the bar can be seen while it slides out.
    findBar_->setVisible(true);
    findBarContainer_->animateBar(show, kFindBarAnimationMs);
    findBar_->activateFind(show);
    // The focus goes back to the patcher only if the find bar had it; a user working elsewhere
    // isn't interrupted.
    if (!show && hadFocus)
        if (juce::Component *pc = getActivePatcherComponent(); pc && pc->isShowing())
            pc->grabKeyboardFocus();
    layout();
}

// ------------------------------------------------------------- message bar

void PatcherFrameComponent::updateObtrusiveErrors()
{
    object *p = patcher();
    if (!p || !messageBar_)
        return;
    // The outputs start as null, and texts that stay null are passed on as empty strings. The
    // poster's class name becomes the message's prefix.
    object *poster = nullptr;
    const char *message = nullptr, *link = nullptr, *hyperlink = nullptr;
    symbol *key = nullptr;
    jpatcher_get_obtrusiveerror(p, 0, &poster, &message, nullptr, nullptr, &link, &hyperlink, &key);
    const juce::String prefix = poster ? juce::String::fromUTF8(object_classname(poster)->name)
                                       : juce::String();
    const bool nothing = messageBar_->setMessage(
        prefix, juce::String::fromUTF8(message ? message : ""), juce::String::fromUTF8(link ? link : ""),
        juce::String::fromUTF8(hyperlink ? hyperlink : ""), key, {});
    // setMessage() reports whether there is nothing to show, and the bar slides out in that case.
    // A bar without height is not animated.
    if (messageBar_->getHeight() > 0)
        messageBarContainer_->animateBar(!nothing, kMessageBarAnimationMs);
    layout();
}

void PatcherFrameComponent::messageBarClicked(MessageBarComponent *)
{
    object *p = patcher();
    if (!p)
        return;
    object *poster = nullptr;
    jpatcher_get_obtrusiveerror(p, 0, &poster, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!poster)
        return;
    object *holder = nullptr;
    // The patcher that holds the poster is looked up in the object's own storage; an object
    // without one can't be shown.
    if (object_obex_lookup(poster, S("#P"), &holder) != 0 || !holder)
        return;
    // An object in this frame's patcher is pointed out in the view at hand. One held by another
    // patcher goes through object_show() instead.
    if (holder == p) {
        if (!zgetfn(view_, S("tinge")))
            return;
        atom box;
        atom_setobj(&box, poster);
        object_method(view_, S("tinge"), reinterpret_cast<void *>(1), &box, nullptr,
                      reinterpret_cast<void *>(1), reinterpret_cast<void *>(1), nullptr);
    } else {
        object_show(1, &poster, nullptr);
    }
}

void PatcherFrameComponent::messageBarClearButtonClicked(MessageBarComponent *)
{
    if (object *p = patcher())
        jpatcher_clear_obtrusiveerror(p, 0);
}

void PatcherFrameComponent::messageBarLinkButtonClicked(MessageBarComponent *, juce::Button *button)
{
    // The text and address exist only on a hyperlink button, so any other kind of button is
    // ignored.
    auto *link = dynamic_cast<juce::HyperlinkButton *>(button);
    object *p = patcher();
    if (!link || !p)
        return;
    // The address text is a temporary that ends with this statement, so its pointer is good only
    // during the call.
    jpatcher_obtrusiveerror_linkclicked(p, link->getButtonText().toRawUTF8(),
                                        link->getURL().toString(false).toRawUTF8());
}

// -------------------------------------------------------------------- tabs

PatcherTabbedComponent *PatcherFrameComponent::getTabbedComponent() const
{
    return dynamic_cast<PatcherTabbedComponent *>(tabbedComponent_.getComponent());
}

void PatcherFrameComponent::updateTabs()
{
    auto *p = reinterpret_cast<_jpatcher *>(patcher());
    if (!p || !patcherComponent_)
        return;
    // Tabs exist exactly while the patcher's tab list has entries; this method builds or removes
    // them to match.
    const bool wanted = p->p_tabs && linklist_getsize(p->p_tabs) > 0;
    if (tabbedComponent_ && !wanted) {
        auto *tabs = getTabbedComponent();
        // The listener and the pointer go before the tabs are taken apart, so their last size
        // changes don't reach layout() and contentComponent() returns the patcher component again.
        tabs->removeComponentListener(this);
        tabbedComponent_ = nullptr;
        // The patcher component returns to the same child index, which keeps it behind the
        // toolbars and bars. The index must be read before the removal.
        const int at = focusContainer_->getIndexOfChildComponent(tabs);
        tabs->clearTabs();
        focusContainer_->removeChildComponent(tabs);
        focusContainer_->addChildComponent(patcherComponent_, at);
        patcherComponent_->setVisible(true);
        delete tabs;
        layout();
        return;
    }
    if (!tabbedComponent_ && wanted) {
        auto *tabs = new PatcherTabbedComponent(view_);
        tabs->setTabBarDepth(PatcherTabbedComponent::kTabBarDepth);
        tabs->addComponentListener(this);
        const int at = focusContainer_->getIndexOfChildComponent(patcherComponent_);
        // The tabs take over the bounds and the stacking place of the component they replace.
        tabs->setBounds(patcherComponent_->getBounds());
        focusContainer_->removeChildComponent(patcherComponent_);
        focusContainer_->addChildComponent(tabs, at);
        tabs->setVisible(true);
        // Set before layout(), so that contentComponent() already answers with the tabs.
        tabbedComponent_ = tabs;
        layout();
    }
    // Reached for new and existing tabs alike, so the entries follow the list after each call.
    if (auto *tabs = getTabbedComponent())
        tabs->updateTabs();
}

object *PatcherFrameComponent::showTabForPatcher(object *patcher)
{
    auto *tabs = getTabbedComponent();
    // Without tabs, or for a patcher that has none, the index is -1 and the caller gets null, with
    // the current tab unchanged.
    const int index = tabs ? tabs->getIndexForPatcher(patcher) : -1;
    if (index < 0)
        return nullptr;
    tabs->setCurrentTabIndex(index, true);
    return tabs->getPatcherviewForTab(index);
}

// ------------------------------------------------------- favourite save

void PatcherFrameComponent::showFavoriteSave(object *owner)
{
    // Made at the first use and used again later; the owner is set on each call before it is
    // activated.
    if (!favoriteSave_)
        favoriteSave_ = std::make_unique<FavoriteSaveComponent>(this);
    favoriteSave_->setOwner(owner);
    favoriteSave_->activate(true);
}
