#include "window/toplevelwindow.h"

#include "window/displays.h"
#include "window/jwind.h"
#include "window/toplevelwindow_x11.h"
#include "window/windowframe_x11.h"

#include "app/kivobj.h"
#include "app/menubar.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/symbol.h"
#include "kiv_idlepeer.h"

#include <algorithm>
#include <cmath>

extern "C" {
char g_kiv_activelock = 0;
char g_kiv_inside_titleset = 0;
}

namespace kiv::window {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// Document windows, front first.
std::vector<KivTopLevelWindow *> &stacking()
{
    static std::vector<KivTopLevelWindow *> order;
    return order;
}

void forget_order(KivTopLevelWindow *w)
{
    auto &o = stacking();
    o.erase(std::remove(o.begin(), o.end(), w), o.end());
}

void to_front_of_order(KivTopLevelWindow *w)
{
    forget_order(w);
    stacking().insert(stacking().begin(), w);
}

// Shown windows per cascade place.
std::array<int, kCascadeSlots> s_wind_canons{};

// Re-creation puts the bounds back once the new frame's extents are
// known; a manager answers within a few event passes, so this many looks
// 20 ms apart are a bound, not a wait.
constexpr int kFrameLooks = 50;
constexpr int kFrameLookMs = 20;

// Leaving full screen waits this many looks 20 ms apart for the manager
// to drop the state (a bound for a loaded machine, not a wait), then
// keeps the old bounds until they have held for a few looks, so a late
// move of the manager's own is put right too.
constexpr int kLeaveLooks = 1000;
constexpr int kLeaveLookMs = 20;
constexpr int kLeaveSettledLooks = 10;

// Where the title bar is taken to be when the frame reports none.
constexpr int kAssumedTitleBar = 20;

// A manager answers a frame-extents request within a few of its event
// passes; this many looks 5 ms apart bound the wait of a window about to
// be shown when it is loaded. One that never answers is not waited for
// again.
constexpr int kFrameAnswerLooks = 400;
constexpr int kFrameAnswerLookMs = 5;
bool s_frame_unanswered = false;

t_kivobject *app()
{
    return static_cast<t_kivobject *>(S("kiv")->thing);
}

bool has_display()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

juce::Component *owner_component(object *owner, const char *message)
{
    if (!owner || !zgetfn(owner, S(message)))
        return nullptr;
    juce::Component *c = nullptr;
    object_method(owner, S(message), &c);
    return c;
}

} // namespace

// --------------------------------------------------------------- constrainer

void ChildComponentBoundsConstrainer::checkBounds(juce::Rectangle<int> &bounds,
                                                  const juce::Rectangle<int> &previous,
                                                  const juce::Rectangle<int> &, bool top,
                                                  bool left, bool bottom, bool right)
{
    juce::Component *child = watched();
    if (!child)
        return;
    const auto c = child->getBounds();
    const int minw = getMinimumWidth(), maxw = getMaximumWidth();
    const int minh = getMinimumHeight(), maxh = getMaximumHeight();
    if (left) {
        const int newleft = c.getX() + (bounds.getX() - previous.getX());
        const int clamped = std::clamp(newleft, c.getRight() - maxw, c.getRight() - minw);
        bounds.setX(bounds.getX() + (clamped - newleft));
    }
    if (right) {
        const int neww = c.getWidth() + (bounds.getWidth() - previous.getWidth());
        bounds.setWidth(bounds.getWidth() + (std::clamp(neww, minw, maxw) - neww));
    }
    if (top) {
        const int newtop = c.getY() + (bounds.getY() - previous.getY());
        const int clamped = std::clamp(newtop, c.getBottom() - maxh, c.getBottom() - minh);
        bounds.setY(bounds.getY() + (clamped - newtop));
    }
    if (bottom)
        bounds.setHeight(std::clamp(bounds.getHeight(), minh, maxh));
}

// -------------------------------------------------------------------- window

KivTopLevelWindow::KivTopLevelWindow(_jwind *jwind, object *owner)
    : juce::DocumentWindow("", juce::Colours::white, juce::DocumentWindow::allButtons, false),
      jwind_(jwind), owner_(owner)
{
    setWantsKeyboardFocus(false);
    setUsingNativeTitleBar(true);
    setDropShadowEnabled(false);
    setResizable(true, false);
    if (juce::Component *pc = owner_component(owner, "patchercomponent")) {
        constrainer_.watch(pc);
        setConstrainer(&constrainer_);
    }
    constrainer_.setSizeLimits(kMinWindowSize, kMinWindowSize, kMaxWindowSize, kMaxWindowSize);
    Component::addChildComponent(overlay_);
    overlay_.setVisible(true);
    setBounds(0, 0, 800, 600);
    stacking().push_back(this);
    addToDesktopWithStyle();
    updateMenuBar();
    cascade();
    updateTitle();
    updateDirty();
    updateBackgroundColor();
}

KivTopLevelWindow::~KivTopLevelWindow()
{
    cancelPendingUpdate();
    restorer_.stopTimer();
    leaver_.stopTimer();
    dying_ = true;
    makeInvisible(true);
    jm_unhostbar(this);
    constrainer_.watch(nullptr);
    setConstrainer(nullptr);
    if (isOnDesktop())
        removeFromDesktop();
    // Last: hiding may still report the window active on the way.
    forget_order(this);
}

KivTopLevelWindow *asDocumentWindow(juce::Component *c)
{
    return c ? dynamic_cast<KivTopLevelWindow *>(c->getTopLevelComponent()) : nullptr;
}

namespace {

unsigned long native_window(const juce::Component &window)
{
    auto *peer = window.getPeer();
    return peer ? reinterpret_cast<unsigned long>(peer->getNativeHandle()) : 0;
}

} // namespace

void set_minimised(juce::Component &window, bool on)
{
    if (const unsigned long w = native_window(window))
        x11_set_minimised(w, on);
}

bool is_minimised(const juce::Component &window)
{
    const unsigned long w = native_window(window);
    return w && x11_is_minimised(w);
}

std::vector<KivTopLevelWindow *> KivTopLevelWindow::frontToBack()
{
    return stacking();
}

void KivTopLevelWindow::sendBehind(KivTopLevelWindow *other)
{
    if (!other || other == this)
        return;
    toBehind(other);
    forget_order(this);
    auto &o = stacking();
    auto at = std::find(o.begin(), o.end(), other);
    o.insert(at == o.end() ? o.end() : at + 1, this);
}

std::array<int, kCascadeSlots> KivTopLevelWindow::cascadeCounts()
{
    return s_wind_canons;
}

void KivTopLevelWindow::resetCascade()
{
    s_wind_canons.fill(0);
}

object *KivTopLevelWindow::commandTarget() const
{
    return jwind_ ? jwind_->j_commandtarget : nullptr;
}

juce::ComponentPeer *KivTopLevelWindow::createNewPeer(int styleFlags, void *nativeWindowToAttachTo)
{
    return kiv::juce_ext::createIdlePeer(*this, styleFlags, nativeWindowToAttachTo);
}

void KivTopLevelWindow::addToDesktopWithStyle()
{
    if (!has_display())
        return;
    addToDesktop(getDesktopWindowStyleFlags());
    // Before the first map: the manager decides on focus when it maps.
    if (noactivate_)
        frame_refuse_focus(native_window(*this));
    // Asked now, the frame is usually known by the time the window shows.
    if ((getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasTitleBar) &&
        frame_manager_running())
        frame_request_extents(native_window(*this));
}

void KivTopLevelWindow::placeInsideFrame()
{
    // Under a manager the windowing library places a window inside the
    // frame only once it knows the frame, which it learns after the first
    // showing: until then it asks for the window's own place as the frame's,
    // and the manager puts the frame there, the content one title bar lower
    // than "rect" says (and lower again on every save and reopen). Its
    // record of where the window is to go is also lost on the way: the
    // manager, letting go of a hidden window, moves it to where its frame
    // stood, and the hints that ask for the window's place are written over
    // whenever the window moves, so the manager would choose a place of its
    // own for a window shown again.
    auto *peer = getPeer();
    if (!peer || !(getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasTitleBar))
        return;
    if (s_frame_unanswered || !frame_manager_running())
        return;
    auto place = getBounds();
    auto frame = peer->getFrameSizeIfPresent();
    bool known = frame && (frame->getTopAndBottom() != 0 || frame->getLeftAndRight() != 0);
    if (known && shownat_ &&
        place == shownat_->translated(-frame->getLeft(), -frame->getTop()))
        place = *shownat_;
    const unsigned long w = native_window(*this);
    if (!known) {
        known = frame_extents_known(w);
        if (!known)
            frame_request_extents(w);
        for (int i = 0; i < kFrameAnswerLooks && !known; i++) {
            juce::Thread::sleep(kFrameAnswerLookMs);
            known = frame_extents_known(w);
        }
        if (!known) {
            s_frame_unanswered = true;
            return;
        }
    }
    // The library reads the frame, and asks for the window's place again,
    // only when the bounds change: a step aside and back does both.
    setBounds(place.translated(1, 0));
    setBounds(place);
}

juce::BorderSize<int> KivTopLevelWindow::frameBorder() const
{
    if (auto *peer = getPeer())
        if (auto frame = peer->getFrameSizeIfPresent())
            return *frame;
    return {};
}

void KivTopLevelWindow::cascade()
{
    int k = 0;
    for (int i = 1; i < kCascadeSlots; i++)
        if (s_wind_canons[size_t(i)] < s_wind_canons[size_t(k)])
            k = i;
    const juce::Rectangle<int> area = displays().areas.front().user;
    const auto frame = frameBorder();
    const int off = kCascadeStep + kCascadeStep * k;
    setTopLeftPosition(area.getX() + frame.getLeft() + off, area.getY() + frame.getTop() + off);
    s_wind_canons[size_t(k)]++;
    cascadeslot_ = k;
    placedat_ = getPosition();
}

void KivTopLevelWindow::giveBackCascadeSlot()
{
    if (cascadeslot_ >= 0 && cascadeslot_ < kCascadeSlots)
        s_wind_canons[size_t(cascadeslot_)]--;
    cascadeslot_ = kNoCascadeSlot;
}

void KivTopLevelWindow::moved()
{
    DocumentWindow::moved();
    if (cascadeslot_ == kNoCascadeSlot)
        return;
    // The manager shifts a window it maps by about its frame: only a move
    // farther than that is the user's (or a program's) and frees the place.
    const auto frame = frameBorder();
    const int slackx = std::max(frame.getLeftAndRight(), 2);
    const int slacky = std::max(frame.getTopAndBottom(), kAssumedTitleBar + 4);
    const auto d = getPosition() - placedat_;
    if (std::abs(d.x) > slackx || std::abs(d.y) > slacky)
        giveBackCascadeSlot();
}

void KivTopLevelWindow::updateDirty()
{
    const bool dirty = owner_ && object_attr_getchar(owner_, S("dirty")) != 0;
    if (dirty == dirtyshown_)
        return;
    dirtyshown_ = dirty;
    updateTitle();
}

void KivTopLevelWindow::updateTitle()
{
    symbol *t = owner_ ? object_attr_getsym(owner_, S("title")) : nullptr;
    // The modified mark: no peer shows one of its own on Linux.
    juce::String name = dirtyshown_ ? "* " : "";
    name << juce::String::fromUTF8(t && t->name ? t->name : "");
    setName(name);
    setProxyIcon();
}

void KivTopLevelWindow::setName(const juce::String &name)
{
    g_kiv_inside_titleset = 1;
    DocumentWindow::setName(name);
    g_kiv_inside_titleset = 0;
}

void KivTopLevelWindow::setProxyIcon()
{
    // No title bar on Linux shows a document's file: nothing to do.
}

int KivTopLevelWindow::menuBarHeight() const
{
    auto *self = const_cast<KivTopLevelWindow *>(this);
    return self->getContentComponentBorder().getTop();
}

juce::Rectangle<int> KivTopLevelWindow::getContentRect() const
{
    const auto b = getBounds();
    return b.withTrimmedTop(std::min(menuBarHeight(), b.getHeight()));
}

juce::Rectangle<int> KivTopLevelWindow::boundsForContent(juce::Rectangle<int> r) const
{
    const int bar = menuBarHeight();
    return {r.getX(), r.getY() - bar, r.getWidth(), r.getHeight() + bar};
}

void KivTopLevelWindow::setContentRect(juce::Rectangle<int> r)
{
    setBounds(boundsForContent(r));
}

void KivTopLevelWindow::placeContent(juce::Rectangle<int> r)
{
    const juce::Rectangle<int> asked = boundsForContent(r);
    setBounds(asked);
    // Without this the way out of full screen would put the window back
    // where it stood before, undoing what was asked.
    if (reallyfullscreen_)
        beforefullscreen_ = asked;
    else
        leaver_.retarget(asked);
}

void KivTopLevelWindow::updateMenuBar()
{
    const bool want = jwind_ && jwind_->j_hasmenu && !floating_ && !notitlebar_;
    if (want == hostsbar_)
        return;
    // The content keeps its place and size on screen: the bar grows or
    // shrinks the window above it.
    const auto content = getContentRect();
    hostsbar_ = want;
    // A patcher's rectangle is its content; the console's is the whole
    // window and stays as it was placed.
    if (want)
        jm_hostbar(this, constrainer_.watched() != nullptr);
    else
        jm_unhostbar(this);
    setContentRect(content);
}

void KivTopLevelWindow::makeVisible()
{
    if (owner_) {
        const auto keep = getBounds();
        if (juce::Component *c = owner_component(owner_, "getcomponent"))
            if (getContentComponent() != c)
                setContentNonOwned(c, false);
        setBounds(keep);
    }
    setVisible(true);
    toFront(!noactivate_);
    setBroughtToFrontOnMouseClick(!g_kiv_activelock);
}

void KivTopLevelWindow::makeInvisible(bool)
{
    setVisible(false);
    if (jwind_)
        jwind_checkactive(jwind_);
    if (getContentComponent())
        clearContentComponent();
    giveBackCascadeSlot();
}

void KivTopLevelWindow::updateComponent()
{
    if (juce::Component *c = owner_component(owner_, "getcomponent"))
        setContentNonOwned(c, false);
}

void KivTopLevelWindow::setZoomed(bool on)
{
    // The way out of full screen puts the window back at its old place
    // until that place holds: left running, it would move a window zoomed
    // meanwhile, which the manager keeps zoomed while the library takes it
    // for unzoomed, so that zooming back out did nothing.
    leaver_.stopTimer();
    setFullScreen(on);
}

void KivTopLevelWindow::sendFullScreenState(bool on)
{
    if (auto *peer = getPeer())
        x11_set_fullscreen(reinterpret_cast<unsigned long>(peer->getNativeHandle()), on);
}

void KivTopLevelWindow::setReallyFullScreen(bool flag)
{
    if (flag == reallyfullscreen_)
        return;
    reallyfullscreen_ = flag;
    if (flag) {
        // Asked in again before the last way out was settled: the bounds
        // from before that are still the ones to come back to.
        if (!leaver_.isTimerRunning())
            beforefullscreen_ = getBounds();
        leaver_.stopTimer();
    }
    // The manager takes the window to the whole display and back: X keeps
    // the window as it is, so no new native window is needed.
    sendFullScreenState(flag);
    if (!flag && getPeer())
        leaver_.start(beforefullscreen_);
    // The content lays itself out for the new state even when the manager
    // leaves the window's size as it was.
    if (auto *c = getContentComponent())
        c->resized();
    repaint();
}

juce::Colour KivTopLevelWindow::getOwnerBackgroundColor() const
{
    object *target = commandTarget();
    if (!target || !object_attr_get(target, S("bgcolor")))
        return juce::Colours::white;
    double c[4] = {1, 1, 1, 1};
    if (object_attr_getdouble_array(target, S("bgcolor"), 4, c) < 4)
        return juce::Colours::white;
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0; };
    return juce::Colour::fromFloatRGBA(float(unit(c[0])), float(unit(c[1])), float(unit(c[2])),
                                       float(unit(c[3])));
}

void KivTopLevelWindow::updateBackgroundColor()
{
    auto colour = getOwnerBackgroundColor();
    const bool ordinary = !notitlebar_ && !reallyfullscreen_;
    if (ordinary || !juce::Desktop::canUseSemiTransparentWindows())
        colour = colour.withAlpha(1.0f);
    setBackgroundColour(colour);
}

void KivTopLevelWindow::handleAsyncUpdate()
{
    updateBackgroundColor();
}

void KivTopLevelWindow::paint(juce::Graphics &g)
{
    auto colour = getOwnerBackgroundColor();
    const bool ordinary = !notitlebar_ && !reallyfullscreen_;
    if (ordinary || !juce::Desktop::canUseSemiTransparentWindows())
        colour = colour.withAlpha(1.0f);
    else if (colour.getAlpha() != findColour(backgroundColourId).getAlpha())
        triggerAsyncUpdate();
    g.fillAll(colour);
}

void KivTopLevelWindow::resized()
{
    DocumentWindow::resized();
    overlay_.setBounds(getLocalBounds());
    overlay_.toFront(false);
}

void KivTopLevelWindow::visibilityChanged()
{
    // Called before the native window is mapped or unmapped.
    if (isVisible())
        placeInsideFrame();
    else if (getPeer())
        shownat_ = getBounds();
    DocumentWindow::visibilityChanged();
}

void KivTopLevelWindow::broughtToFront()
{
    DocumentWindow::broughtToFront();
    if (!dying_)
        to_front_of_order(this);
    // Activation itself is the manager's (asking again from here would
    // only come back here without one); a window already active that the
    // application does not know as such tells it.
    if (t_kivobject *a = app(); a && isActiveWindow() && a->activewindow != &jwind_->j_ob)
        activeWindowStatusChanged();
}

void KivTopLevelWindow::activeWindowStatusChanged()
{
    DocumentWindow::activeWindowStatusChanged();
    if (!jwind_ || dying_)
        return;
    if (g_kiv_activelock)
        return;
    t_kivobject *a = app();
    if (isActiveWindow()) {
        if (!dying_)
            to_front_of_order(this);
        jwind_->j_active = 1;
        if (a) {
            a->activewindow = &jwind_->j_ob;
            if (!floating_)
                a->activenonfloatingwindow = &jwind_->j_ob;
        }
        if (object *t = commandTarget())
            object_method(t, S("activate"), reinterpret_cast<void *>(intptr_t(-1)));
        // The window never takes the keyboard: its content does.
        if (auto *c = getContentComponent(); c && c->isShowing() && !c->hasKeyboardFocus(true))
            c->grabKeyboardFocus();
    } else {
        jwind_->j_active = 0;
        if (object *t = commandTarget())
            object_method(t, S("activate"), reinterpret_cast<void *>(intptr_t(0)));
    }
    repaint();
}

int KivTopLevelWindow::getDesktopWindowStyleFlags() const
{
    int flags = DocumentWindow::getDesktopWindowStyleFlags();
    // Keeps the windowing library from taking the focus when the manager
    // offers it (WM_TAKE_FOCUS).
    if (noactivate_)
        flags |= juce::ComponentPeer::windowIgnoresKeyPresses;
    if (notitlebar_)
        flags &= ~(juce::ComponentPeer::windowHasTitleBar |
                   juce::ComponentPeer::windowHasMinimiseButton |
                   juce::ComponentPeer::windowHasMaximiseButton |
                   juce::ComponentPeer::windowHasCloseButton);
    return flags;
}

int KivTopLevelWindow::kivStyleFlags() const
{
    int flags = getDesktopWindowStyleFlags();
    if (!notitlebar_) {
        flags = (flags & ~(juce::ComponentPeer::windowHasMinimiseButton |
                           juce::ComponentPeer::windowHasMaximiseButton |
                           juce::ComponentPeer::windowHasCloseButton));
        if (hasminimisebutton_)
            flags |= juce::ComponentPeer::windowHasMinimiseButton;
        if (haszoombutton_)
            flags |= juce::ComponentPeer::windowHasMaximiseButton;
        if (hasclosebutton_)
            flags |= juce::ComponentPeer::windowHasCloseButton;
    }
    if (isResizable())
        flags |= juce::ComponentPeer::windowIsResizable;
    else
        flags &= ~juce::ComponentPeer::windowIsResizable;
    if (floating_)
        flags |= kStyleFloating;
    if (notitlebar_)
        flags |= kStyleNoTitleBar;
    if (hud_)
        flags |= kStyleHud;
    return flags;
}

void KivTopLevelWindow::holdRecreation()
{
    recreateheld_ = true;
}

void KivTopLevelWindow::releaseRecreation()
{
    recreateheld_ = false;
    if (recreatepending_) {
        recreatepending_ = false;
        recreateNativeWindow();
    }
}

void KivTopLevelWindow::recreateNativeWindow()
{
    if (!isOnDesktop())
        return;
    if (recreateheld_) {
        recreatepending_ = true;
        return;
    }
    recreations_++;
    const auto bounds = getBounds();
    const bool visible = isVisible();
    const bool active = isActiveWindow();
    if (owner_)
        object_method(owner_, S("recreate_invis"));
    setVisible(false);
    removeFromDesktop();
    updateBackgroundColor();
    const bool titled = !notitlebar_ && !reallyfullscreen_;
    setUsingNativeTitleBar(titled);
    if (!titled)
        setTitleBarHeight(0);
    int buttons = 0;
    if (titled) {
        if (hasclosebutton_)
            buttons |= closeButton;
        if (haszoombutton_)
            buttons |= maximiseButton;
        if (hasminimisebutton_)
            buttons |= minimiseButton;
    }
    setTitleBarButtonsRequired(buttons, false);
    // The level goes with the new native window from the start: set while
    // the window is on the desktop, JUCE would make yet another one.
    setAlwaysOnTop(floating_ || topmost_);
    addToDesktopWithStyle();
    updateMenuBar();
    if (reallyfullscreen_)
        sendFullScreenState(true);
    setVisible(visible);
    if (owner_) {
        object_method(owner_, S("recreate_vis"));
        // The view records this window object in the new peer again.
        if (zgetfn(owner_, S("seteventcontextparam")))
            object_method(owner_, S("seteventcontextparam"), &jwind_->j_ob);
    }
    setBounds(bounds);
    // Once the new frame's extents are known the bounds go back again, so
    // re-creations never creep by the frame.
    restorer_.start(bounds, active);
    if (active && visible)
        toFront(true);
}

void KivTopLevelWindow::BoundsRestorer::start(juce::Rectangle<int> bounds, bool activate)
{
    bounds_ = bounds;
    activate_ = activate;
    looks_ = 0;
    startTimer(kFrameLookMs);
}

void KivTopLevelWindow::BoundsRestorer::timerCallback()
{
    auto *peer = window_.getPeer();
    const bool known = peer && bool(peer->getFrameSizeIfPresent());
    if (!known && ++looks_ < kFrameLooks)
        return;
    stopTimer();
    window_.setBounds(bounds_);
    if (activate_ && window_.isVisible())
        window_.toFront(true);
}

void KivTopLevelWindow::FullScreenLeaver::start(juce::Rectangle<int> bounds)
{
    bounds_ = bounds;
    looks_ = 0;
    settled_ = 0;
    startTimer(kLeaveLookMs);
}

void KivTopLevelWindow::FullScreenLeaver::retarget(juce::Rectangle<int> bounds)
{
    if (isTimerRunning())
        bounds_ = bounds;
}

void KivTopLevelWindow::FullScreenLeaver::timerCallback()
{
    auto *peer = window_.getPeer();
    if (!peer || bounds_.isEmpty() || ++looks_ > kLeaveLooks) {
        stopTimer();
        return;
    }
    // Moved while the manager still holds the window full screen, it
    // would only be put back at the screen's size.
    if (settled_ == 0 && x11_is_fullscreen(reinterpret_cast<unsigned long>(peer->getNativeHandle())))
        return;
    if (window_.getBounds() != bounds_) {
        window_.setBounds(bounds_);
        settled_ = 1;
    } else if (++settled_ > kLeaveSettledLooks) {
        stopTimer();
    }
}

void KivTopLevelWindow::setFloating(bool on)
{
    if (on == floating_)
        return;
    floating_ = on;
    if (!isOnDesktop())
        setAlwaysOnTop(floating_ || topmost_);
    recreateNativeWindow();
    updateMenuBar();
}

void KivTopLevelWindow::setTitleBar(bool on)
{
    if (on == !notitlebar_)
        return;
    notitlebar_ = !on;
    recreateNativeWindow();
    updateMenuBar();
}

void KivTopLevelWindow::setHud(bool on)
{
    hud_ = on;
    recreateNativeWindow();
}

void KivTopLevelWindow::setZoomButton(bool on)
{
    haszoombutton_ = on;
    recreateNativeWindow();
}

void KivTopLevelWindow::setCloseButton(bool on)
{
    hasclosebutton_ = on;
    recreateNativeWindow();
}

void KivTopLevelWindow::setMinimiseButton(bool on)
{
    hasminimisebutton_ = on;
    recreateNativeWindow();
}

void KivTopLevelWindow::setTopmost(bool on)
{
    // A native window of its own for the new level, as the other styles;
    // kept through every later re-creation.
    topmost_ = on;
    if (!isOnDesktop())
        setAlwaysOnTop(floating_ || topmost_);
    recreateNativeWindow();
}

void KivTopLevelWindow::setShowsWithoutActivation(bool on)
{
    if (on == noactivate_)
        return;
    noactivate_ = on;
    recreateNativeWindow();
}

void KivTopLevelWindow::closeButtonPressed()
{
    // The close may free this window: it runs after the native event
    // that asked for it has been handled.
    juce::Component::SafePointer<KivTopLevelWindow> self(this);
    juce::MessageManager::callAsync([self] {
        if (self && self->jwind_)
            jwind_close(self->jwind_);
    });
}

void KivTopLevelWindow::moveIfOffDisplay()
{
    if (!getPeer())
        return;
    const DisplayList list = displays();
    auto frame = frameBorder();
    if (frame.getTop() == 0 && !notitlebar_)
        frame.setTop(kAssumedTitleBar);
    const auto b = getBounds();
    const juce::Rectangle<int> strip(b.getX() - frame.getLeft(), b.getY() - frame.getTop(),
                                     frame.getLeft() + b.getWidth() + frame.getRight(),
                                     frame.getTop());
    juce::RectangleList<int> all;
    for (const auto &d : list.areas)
        all.add(d.user);
    if (all.containsRectangle(strip))
        return;
    const DisplayArea *nearest = nullptr;
    long best = 1000000;
    for (const auto &d : list.areas) {
        const auto diff = d.user.getTopLeft() - strip.getTopLeft();
        const long dist = long(std::hypot(double(diff.x), double(diff.y)));
        if (dist < best) {
            best = dist;
            nearest = &d;
        }
    }
    if (!nearest)
        return;
    const auto area = nearest->user;
    int dx = 0, dy = 0;
    if (strip.getX() < area.getX())
        dx = area.getX() - strip.getX();
    else if (strip.getRight() > area.getRight())
        dx = area.getRight() - strip.getRight();
    if (strip.getY() < area.getY())
        dy = area.getY() - strip.getY();
    else if (strip.getBottom() > area.getBottom())
        dy = area.getBottom() - strip.getBottom() - b.getHeight() / 2;
    setTopLeftPosition(b.getX() + dx, b.getY() + dy);
}

} // namespace kiv::window
