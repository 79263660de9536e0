// The tooltip window: finding the component with a tip, the wait before a
// tip, placing and hiding it.
#include "view/trackingtooltipwindow.h"

#include "view/boxcomponent.h"
#include "view/kivtooltipclient.h"
#include "view/mousesettle.h"

namespace {

// Polls the pointer on a timer and decides when a tip goes up, changes or goes away. Each look
// finds the front-most component with a tip, reads its text and compares both with the last look;
// a change, a click or a fast move restarts the wait, and the tip shows once the wait outlasts the
// delay. Clicks and wheel moves just leave a note that the next look acts on. A tip put up by
// trackMouse skips the wait, and from then on the timer only decides when to hide it.
uint32_t now_ms()
{
    return juce::Time::getApproximateMillisecondCounter();
}

// The front-most component under c (c included) at its local point that
// has a tip, every visible child searched, whether it takes clicks or not.
juce::Component *search(juce::Component *c, juce::Point<int> local, juce::Component *skip)
{
    // The bounds are tested before the children, so a child placed outside its parent is not
    // reached, and skip leaves out that component with everything beneath it.
    if (!c->isVisible() || c == skip || !c->getLocalBounds().contains(local))
        return nullptr;
    // The last child is the front-most one, hence the count down. A tip found among the children
    // wins over c's own, which is asked for after them.
    for (int i = c->getNumChildComponents(); --i >= 0;) {
        juce::Component *child = c->getChildComponent(i);
        if (juce::Component *found = search(child, child->getLocalPoint(c, local), skip))
            return found;
    }
    if (c->hitTest(local.x, local.y) && TrackingTooltipWindow::HasTooltip(c))
        return c;
    return nullptr;
}

} // namespace

TrackingTooltipWindow::TrackingTooltipWindow(juce::Component *, int delayMs)
    : juce::Component("tooltip"), delayMs_(delayMs)
{
    setAlwaysOnTop(true);
    setOpaque(true);
    setInterceptsMouseClicks(false, false);
    auto &desktop = juce::Desktop::getInstance();
    // Without a hovering pointer no look is scheduled here, while trackMouse can still show a tip.
    if (desktop.getMainMouseSource().canHover()) {
        desktop.addGlobalMouseListener(this);
        startTimer(kLookMs);
    }
    kiv::view::mousesettle_add(this);
}

TrackingTooltipWindow::~TrackingTooltipWindow()
{
    kiv::view::mousesettle_remove(this);
    stopTimer();
    hideTip();
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
}

void TrackingTooltipWindow::startTracking()
{
    hideTip();
    tracking_ = true;
}

void TrackingTooltipWindow::stopTracking()
{
    hideTip();
    tracking_ = false;
}

bool TrackingTooltipWindow::HasTooltip(juce::Component *c)
{
    auto *client = dynamic_cast<juce::TooltipClient *>(c);
    return client && client->getTooltip().isNotEmpty();
}

juce::Component *TrackingTooltipWindow::tooltipComponentAt(juce::Point<int> screen,
                                                           juce::Component *skip)
{
    // The mode is set on the class, not on one box, so it must be switched off again before
    // leaving: a return added between the two calls would leave it on for ordinary clicks.
    kiv::view::BoxComponent::setSpecialHitTestMode(true);
    juce::Component *found = nullptr;
    auto &desktop = juce::Desktop::getInstance();
    // The front-most window at the point hides those behind it.
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *top = desktop.getComponent(i);
        if (top == skip || !top->isVisible() || !top->getScreenBounds().contains(screen))
            continue;
        found = search(top, top->getLocalPoint(nullptr, screen), skip);
        break;
    }
    kiv::view::BoxComponent::setSpecialHitTestMode(false);
    return found;
}

juce::Component *TrackingTooltipWindow::getTooltipComponent()
{
    const auto src = juce::Desktop::getInstance().getMainMouseSource();
    // A null counts as no component under the pointer, so the next look also hides a tip that is
    // up, except one from trackMouse while tracking.
    if (src.isTouch())
        return nullptr;
    return tooltipComponentAt(src.getScreenPosition().roundToInt(), this);
}

juce::String TrackingTooltipWindow::tipFor(juce::Component *c) const
{
    if (!c || c->isCurrentlyBlockedByAnotherModalComponent())
        return {};
    // Tracking lifts these two conditions, but not the modal one above.
    if (!tracking_ && (!juce::Process::isForegroundProcess() ||
                       juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()))
        return {};
    auto *client = dynamic_cast<juce::TooltipClient *>(c);
    return client ? client->getTooltip() : juce::String();
}

int TrackingTooltipWindow::delayFor(juce::Component *c) const
{
    // A client that answers 0 has no wish of its own and gets the window's delay; one that answers
    // 300 gets 300.
    if (auto *client = dynamic_cast<kiv::view::KivTooltipClient *>(c))
        if (const int d = client->getDelayBeforeTipAppears(); d != 0)
            return d;
    return delayMs_;
}

void TrackingTooltipWindow::showTip(juce::Point<int> at, const juce::String &tip,
                                    juce::Component *c)
{
    if (tipShowing_ != tip) {
        tipShowing_ = tip;
        repaint();
    }
    juce::Rectangle<int> area;
    if (auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(at))
        area = d->userArea;
    // The look-and-feel proposes the place, with an empty area when no display holds the point,
    // and a KivTooltipClient may then replace it.
    auto r = getLookAndFeel().getTooltipBounds(tip, at, area);
    if (auto *client = dynamic_cast<kiv::view::KivTooltipClient *>(c))
        r = client->setTooltipBounds(r);
    // A tracked tip stays up under a moving, clicking pointer: it must not
    // be where the pointer is, or the clicks would land on it.
    if (tracking_ && r.expanded(4).contains(at))
        r.setY(at.y + 20);
    // With the pointer at y 100 and a tip just under it from y 103, the margin of 4 reaches up to
    // 99, so a tracked tip has been moved to y 120 by now.
    setBounds(r);
    if (!isOnDesktop())
        addToDesktop(juce::ComponentPeer::windowIsTemporary |
                     juce::ComponentPeer::windowIgnoresKeyPresses |
                     juce::ComponentPeer::windowIgnoresMouseClicks);
    setVisible(true);
    toFront(false);
    // A click or wheel move noted before this tip came up must not hide it at the next look.
    dismissal_ = false;
}

// Passes over the checks of tipFor and the delay, so the tip shows even with a button held. A
// component without a tip leaves the present one as it is.
void TrackingTooltipWindow::trackMouse(juce::Component *c)
{
    auto *client = dynamic_cast<juce::TooltipClient *>(c);
    if (!client)
        return;
    const juce::String tip = client->getTooltip();
    if (tip.isEmpty())
        return;
    showTip(juce::Desktop::getMousePosition(), tip, c);
    // Hands the tip to the manual branch of timerCallback, which no longer follows the text under
    // the pointer.
    manual_ = true;
    repaint();
}

void TrackingTooltipWindow::hideTip()
{
    // Returning early keeps lastHide_ at the moment a tip really went; otherwise repeated calls
    // would keep extending the kReshowMs window.
    if (!isVisible())
        return;
    tipShowing_ = {};
    manual_ = false;
    dismissal_ = false;
    removeFromDesktop();
    setVisible(false);
    lastHide_ = now_ms();
}

void TrackingTooltipWindow::mouseDown(const juce::MouseEvent &)
{
    if (isVisible())
        dismissal_ = true;
}

void TrackingTooltipWindow::mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &)
{
    if (isVisible())
        dismissal_ = true;
}

void TrackingTooltipWindow::paint(juce::Graphics &g)
{
    getLookAndFeel().drawTooltip(g, tipShowing_, getWidth(), getHeight());
}

void TrackingTooltipWindow::timerCallback()
{
    const auto src = juce::Desktop::getInstance().getMainMouseSource();
    juce::Component *c = getTooltipComponent();
    const bool clicked = dismissal_ && hideWhenMouseIsClicked();
    // Cleared even when tracking ignores it, so a click made while tracking cannot hide a tip
    // after tracking has ended.
    dismissal_ = false;
    if (manual_) {
        if (clicked || (!c && !tracking_))
            hideTip();
        return;
    }
    const juce::String tip = tipFor(c);
    const juce::Point<int> mouse = src.getScreenPosition().roundToInt();
    // Measured from the previous look, not from where the wait began: 13 pixels between two looks
    // restart the wait, 12 at every look do not.
    const bool fast = hideWhenMouseMoves() && mouse.getDistanceFrom(lastMouse_) > kFastMovePx;
    lastMouse_ = mouse;
    const bool changed = tip != lastTip_ || c != lastComponent_;
    const uint32_t now = now_ms();
    lastComponent_ = c;
    lastTip_ = tip;
    if (changed || clicked || fast)
        lastChange_ = now;
    // While a tip is up, or went less than kReshowMs ago, a change shows the next one without a
    // wait. After a click nothing has changed, so the same tip has to wait out its delay again.
    if (isVisible() || int32_t(now - lastHide_) < kReshowMs) {
        if (!c || clicked || tip.isEmpty())
            hideTip();
        else if (changed)
            showTip(mouse, tip, c);
    } else if (tip.isNotEmpty() && tip != tipShowing_ &&
               int32_t(now - lastChange_) > delayFor(c)) {
        // With a delay of 700 and looks 123 ms apart, this is reached at the sixth look after the
        // change, at about 738 ms.
        showTip(mouse, tip, c);
    }
}
