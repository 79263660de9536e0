// Assistance bubbles and connection hints over inlets and outlets.
#include "view/assistance.h"

#include "box/jbogus.h"
#include "box/jbox_io.h"
#include "box/jpatchline.h"
#include "files/prefkeys.h"
#include "files/translation.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "kernel/systime.h"
#include "patcher/jpatcher_accessors.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "window/clue.h"

namespace kiv::view {

namespace {

// Turns a view's mouse events into a delayed bubble and an immediate hint in the clue window.
// Entering an inlet or outlet area stores the view in pending_ and starts a timer. When it fires,
// makeAssistanceComponent() builds a new AssistanceComponent, and its show() reads the view's
// mouse-near record as it is then, not as it was on entering. Leaving the area, or beginning or
// ending a connection, drops the component, and its destructor dismisses the bubble. The clock
// below is shared by all listeners.
std::function<uint32_t()> s_clock;

uint32_t now_ms()
{
    return s_clock ? s_clock() : systime_ms();
}

// The parameter doubles as the output of the lookup, so the caller's fallback comes back if the
// lookup leaves it untouched.
juce::Colour interface_colour(const char *name, juce::Colour fallback)
{
    jcolor_getjucecolor(gensym(name), &fallback);
    return fallback;
}

// Both corners go through the view's own conversion, so the size on screen follows from it and no
// zoom factor is applied here.
juce::Rectangle<int> screen_rect(PatcherComponent *pc, const _jrect &r)
{
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    pc->canvasToScreen(r.x, r.y, x1, y1);
    pc->canvasToScreen(r.x + r.width, r.y + r.height, x2, y2);
    return juce::Rectangle<int>::leftTopRightBottom(x1, y1, x2, y2);
}

} // namespace

/* --------------------------------------------------- the component */

AssistanceComponent::AssistanceComponent(PatcherComponent *owner) : owner_(owner)
{
    setInterceptsMouseClicks(false, false);
}

AssistanceComponent::~AssistanceComponent()
{
    // bubble_ is a SafePointer and reads null once the bubble has been deleted elsewhere, so
    // nothing is dismissed twice.
    if (MyBubbleMessageComponent *b = bubble_.getComponent()) {
        b->deleteMe();
        bubble_ = nullptr;
        if (!g_kiv_assistance)
            jclue_clear();
    }
}

void AssistanceComponent::show()
{
    auto *near = dynamic_cast<BoxComponent *>(owner_->getMouseNearComponent());
    const _HitTestResult kind = owner_->getMouseNearResult();
    // The record is checked again here because the mouse may have moved on while the timer ran.
    if (!near || !near->getObject() || (kind != HITTEST_INLET && kind != HITTEST_OUTLET))
        return;
    auto *box = static_cast<_jbox *>(near->getObject());
    const long n = owner_->getMouseNearIndex();
    const bool outlet = kind == HITTEST_OUTLET;

    _jrect br{};
    jbox_get_patching_rect(&box->b_ob, &br);
    const juce::Rectangle<int> boxScreen = screen_rect(owner_, br);
    _jrect io{};
    double hot = 0;
    jbox_ioplacement(box, owner_->getView(), n, &io, &hot, outlet ? 1 : 0);
    // The placement is relative to the box, so the box's own position is added before converting
    // to the screen.
    io.x += br.x;
    io.y += br.y;
    const juce::Point<int> anchor = screen_rect(owner_, io).getCentre();

    // The first pending line decides the bias, and the first test wins. For a box at x 100, a line
    // starting at 70 gives 1, one from 90 to 150 gives -1, and one from 85 to 95 leaves 0.
    int bias = 0;
    const auto &pending = owner_->getPendingLines();
    if (!pending.empty() && pending.front()) {
        _jrect lb{};
        jpatchline_getbounds(reinterpret_cast<_jpatchline *>(pending.front()), &lb);
        if (lb.x < br.x - 20)
            bias = 1;
        else if (lb.x + lb.width > br.x)
            bias = -1;
    }

    // One char more than the maximum leaves room for the closing zero. Both results start out
    // defined, since they are used below whatever the call fills in.
    char text[ASSIST_STRING_MAX + 1] = "";
    char cold = 0;
    assist_getstring(box, outlet ? 2 : 1, n, text, &cold);
    // Only an inlet can count as cold; the flag is disregarded for outlets.
    const bool coldInlet = !outlet && cold;
    const juce::Colour circle = interface_colour(
        outlet ? "patcher_outlet" : coldInlet ? "patcher_cool_inlet" : "patcher_hot_inlet",
        juce::Colours::grey);
    const juce::Colour background = interface_colour(
        "assistance_background", PatcherComponent::getAssistanceBackgroundColor());
    const juce::Colour textColour =
        interface_colour("assistance_text", PatcherComponent::getAssistanceTextColor());

    // A second show() reuses the living bubble and only sets it up anew.
    if (!bubble_) {
        auto *b = new MyBubbleMessageComponent();
        // A view in no Kiv window (inside a box, in a test) shows none.
        if (!b->attachTo(owner_)) {
            // bubble_ does not hold it yet, so it must be deleted here or it would leak.
            delete b;
            return;
        }
        bubble_ = b;
    }
    MyBubbleMessageComponent *b = bubble_.getComponent();
    b->setFadeTimes(0, 0);
    // The size follows the zoom: 3 at zoom 1, 6 at zoom 2.
    b->setUseCircle(true, 0.0f, float(3.0 * owner_->getZoomFactor()),
                    outlet ? MyBubbleComponent::kCircleRight : MyBubbleComponent::kCircleLeft,
                    coldInlet);
    // With the preference off the text goes to the clue window, headed by the object's class name,
    // or by an empty string when there is none. The destructor clears that text again.
    if (!g_kiv_assistance) {
        b->setShowBubble(false);
        object *o = jbox_get_object(&box->b_ob);
        symbol *cls = o ? object_classname(o) : nullptr;
        jclue_writetext(-1, cls && cls->name ? cls->name : "", text);
    }
    b->setShowArrow(false);
    b->setBias(bias);
    b->setColours(background, background, background.darker(0.15f).withAlpha(1.0f));
    b->setUseActivityIndicator(true, juce::Colour(40, 40, 40), circle, true);
    b->setTextColour(textColour);
    b->setRound(4.0f);
    b->showAt(anchor.x, anchor.y, boxScreen, bubble_text(text));
}

/* ---------------------------------------------------- the listener */

AssistancePatcherComponentListener::~AssistancePatcherComponentListener()
{
    stopTimer();
    current_.reset();
}

void AssistancePatcherComponentListener::setClock(std::function<uint32_t()> clock)
{
    s_clock = std::move(clock);
}

void AssistancePatcherComponentListener::freeingPatcherComponent(PatcherComponent *)
{
    delete this;
}

void AssistancePatcherComponentListener::entered(PatcherComponent *pc, uint32_t quickWindow,
                                                 bool outlet)
{
    // With the command key down nothing is recorded either, so the quick repeat is still measured
    // from the entry before.
    if (juce::ModifierKeys::getCurrentModifiers().isCommandDown())
        return;
    const void *box = dynamic_cast<BoxComponent *>(pc->getMouseNearComponent());
    const uint32_t now = now_ms();
    // Unsigned subtraction survives a wrap of the clock: from 4294967200 to 104 is 200 ms, which
    // is still quick.
    const bool quick = box && box == lastBox_ && now - lastTime_ < quickWindow;
    pending_ = pc;
    // Starting a timer that already runs restarts it, so moving across several inlets shows only
    // the last one.
    startTimer(quick ? kQuickDelayMs : kDelayMs);
    lastBox_ = box;
    // Taken at each entry, so the quick window runs from the latest entry, not from when a bubble
    // appeared.
    lastTime_ = now;
    const bool down = juce::ModifierKeys::getCurrentModifiers().isAnyMouseButtonDown();
    const char *hint;
    if (outlet)
        hint = !connecting_ ? "Click and drag to connect from the outlet"
               : down       ? "Release mouse button to connect to highlighted outlet"
                            : "Click and drag to connect to highlighted outlet";
    else
        hint = !connecting_ ? "Drag to connect from this inlet"
               : down       ? "Release mouse button to connect to highlighted inlet"
                            : "Click to connect to highlighted inlet";
    jclue_writetext(0, "connect", str_tr(hint));
}

void AssistancePatcherComponentListener::exited()
{
    current_.reset();
    jclue_clear();
}

void AssistancePatcherComponentListener::mouseEnterOutletArea(PatcherComponent *pc)
{
    entered(pc, kOutletQuickWindowMs, true);
}

void AssistancePatcherComponentListener::mouseEnterInletArea(PatcherComponent *pc)
{
    entered(pc, kInletQuickWindowMs, false);
}

void AssistancePatcherComponentListener::mouseExitOutletArea(PatcherComponent *)
{
    exited();
}

void AssistancePatcherComponentListener::mouseExitInletArea(PatcherComponent *)
{
    exited();
}

void AssistancePatcherComponentListener::mouseConnectBegin(PatcherComponent *)
{
    // Only the wording of later hints depends on this flag; the bubble on show is dropped because
    // the gesture has changed.
    connecting_ = true;
    current_.reset();
}

void AssistancePatcherComponentListener::mouseConnectEnd(PatcherComponent *)
{
    connecting_ = false;
    current_.reset();
}

void AssistancePatcherComponentListener::timerCallback()
{
    // JUCE timers repeat until stopped; this makes it a single shot.
    stopTimer();
    if (pending_)
        makeAssistanceComponent(pending_);
}

void AssistancePatcherComponentListener::makeAssistanceComponent(PatcherComponent *pc)
{
    // The old component goes first, even when presentation mode means that no new one follows.
    current_.reset();
    if (!pc || pc->getPresentation())
        return;
    current_ = std::make_unique<AssistanceComponent>(pc);
    pc->addChildComponent(current_.get());
    current_->show();
}

} // namespace kiv::view
