/*
 * What a view shows of one patch cord: the PatchlineComponent in the cord
 * layer, which lets the cord paint itself through its "paint" message and
 * answers the view's hit tests through the cord's "hittest"; and around
 * it, in the overlay layer, a round badge on cords that carry a watchpoint
 * or are disabled, a dot that runs along the cord when a message stops at
 * a watchpoint's breakpoint and goes on, and a bubble with the last
 * message a watchpoint saw.
 *
 * The cord component never takes clicks: presses over cords reach the
 * PatcherComponent, whose searches call hitTest. Components hold the cord
 * weakly (getObject answers null once it is freed or detached); the parts
 * that end by themselves (the message animation) delete themselves after
 * the current callback; every part goes with the cord component.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PATCHLINECOMPONENT_H
#define KIV_VIEW_PATCHLINECOMPONENT_H

#include "view/zoomcontroller.h"

#include "kernel/kivtypes.h"
#include "kernel/weakref.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kiv::view {

class PatcherComponent;
class PatchlineBadgeComponent;
class PatchlineMessageAnimation;
class WatchpointDisplayComponent;

/* The colours of watchpoints, shared by the badge and the watchpoints
 * window: monitor (flag 1), break (flag 2), and a disabled cord. */
juce::Colour watchpoint_monitor_colour();
juce::Colour watchpoint_break_colour();
juce::Colour watchpoint_disabled_colour();

class PatchlineComponent : public SelectableComponent, public juce::ChangeBroadcaster {
public:
    PatchlineComponent(PatcherComponent *pc, object *cord);
    /* Removes the shadow and deletes the badge, the watchpoint display and
     * a running message animation. */
    ~PatchlineComponent() override;

    /* Paints the cord in canvas units through its "paint" message with
     * (view, selected, mouse over). */
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;
    /* The cord's "getbounds". */
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void *getObject() override;
    const char *getType() override { return "patchline"; }

    /* True when the square of round-half-even(3.5 x zoom) pixels (at
     * least 1) around the point, in this component's pixels, touches the
     * cord; *segment (may be null) gets the segment touched. */
    bool hitTest(int x, int y, long *segment);
    using juce::Component::hitTest;
    /* The same for a rectangle of the world component's pixels: false
     * when it misses the component's bounds, true without asking the cord
     * when it encloses them (segment left alone), else the cord's
     * "hittest" in canvas units. */
    bool intersects(juce::Rectangle<int> world, long *segment);
    /* The longest segment of the cord's "allpoints" (the first of equal
     * ones), canvas units; all 0 without points. */
    void getLongestSegmentCanvasRelative(double &x1, double &y1, double &x2, double &y2);

    /* The cord changed: bounds, paint, badge, and the parts that follow
     * the cord hear of it. */
    void notify_linechanged();
    /* Selected cords show handles at their ends: they are brought up to
     * date after the current event. */
    void selectionStatusChanged(bool selected) override;
    /* The pointer is over the cord (or left it): its shadow. */
    void setMouseIsOver(bool over);
    bool getMouseIsOver() const { return mouseOver_; }
    /* The badge exists exactly while the cord has a watchpoint or is
     * disabled. */
    void updateBadge();
    /* A watchpoint reported a message: shown in the display. */
    void watchpointGotMessage();
    /* The cord's pulsate flag changed: the message stops at the badge
     * (set) or runs on to the end (cleared). */
    void updatePulsation();

    /* The cord is gone: nothing reads it any more, the parts are hidden. */
    void detach();

    PatcherComponent *getPatcherComponent() const { return pc_; }
    PatchlineBadgeComponent *getBadge() const { return badge_.getComponent(); }
    PatchlineMessageAnimation *getMessageAnimation() const { return animation_.getComponent(); }
    WatchpointDisplayComponent *getWatchpointDisplay() const { return display_.getComponent(); }
    /* The component's bounds in the world component's pixels. */
    juce::Rectangle<int> getBoundsInWorld() const;

    /* The animation ended its run: it is deleted after the current
     * callback. */
    void messageAnimationEnded(PatchlineMessageAnimation *a);

    void moved() override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    /* The view's table of cord bounds for searches is to be rebuilt. */
    void cordIndexIsStale();
    object *cord() const { return cord_ ? weakref_get(cord_) : nullptr; }
    void shadow();
    void noShadow();
    void deleteOverlay(juce::Component *c);

    PatcherComponent *pc_;
    weakref *cord_;
    bool mouseOver_ = false;
    std::unique_ptr<juce::DropShadowEffect> shadow_;
    juce::Component::SafePointer<PatchlineBadgeComponent> badge_;
    juce::Component::SafePointer<WatchpointDisplayComponent> display_;
    juce::Component::SafePointer<PatchlineMessageAnimation> animation_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchlineComponent)
};

/* How a badge looks for a state of its cord and view. */
struct BadgeLook {
    bool drawn = false;
    float alpha = 1.0f;
    juce::Colour disc;
    bool inner = false; /* an inner disc in the break colour */
    std::string label;
    float labelHeight = 14.0f;
    juce::Colour text;
};
struct BadgeState {
    bool tracing = false;
    bool locked = false;
    bool disabled = false;
    bool hidden = false;
    bool watchpoint = false;
    long id = -1;
    long flags = 0; /* only bits 0 (monitor) and 1 (break) count */
};
BadgeLook badge_look(const BadgeState &s);

class PatchlineBadgeComponent : public ZoomableComponent, public juce::ChangeListener {
public:
    static constexpr int kSize = 16;

    explicit PatchlineBadgeComponent(PatchlineComponent *owner);
    ~PatchlineBadgeComponent() override;

    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;
    /* Centred on the middle of the cord's longest segment; also finds the
     * distance along the cord of the point nearest to that centre. */
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void changeListenerCallback(juce::ChangeBroadcaster *) override;

    /* Clicks reach the badge only in an unlocked view. */
    bool hitTest(int x, int y) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;

    /* The state the badge paints now. */
    BadgeState currentState() const;
    /* Distance along the cord's path of the badge's point. */
    float getPosition() const { return position_; }

private:
    bool editable() const;

    PatchlineComponent *owner_;
    juce::DropShadowEffect shadow_;
    float position_ = 0;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchlineBadgeComponent)
};

class PatchlineMessageAnimation : public ZoomableComponent,
                                  public juce::ChangeListener,
                                  private juce::Timer {
public:
    static constexpr int kPause = 500;    /* ms resting at the breakpoint */
    static constexpr int kTick = 20;      /* ms between steps */
    static constexpr int kDuration = 250; /* ms of one run */
    static constexpr float kDotSize = 14;

    PatchlineMessageAnimation(PatchlineComponent *owner, PatchlineBadgeComponent *badge);
    ~PatchlineMessageAnimation() override;

    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void changeListenerCallback(juce::ChangeBroadcaster *) override;

    /* From the start to the breakpoint (the badge), again and again. */
    void triggerBreakpointAnimation();
    /* From the breakpoint on to the end, then the animation ends. */
    void triggerContinueAnimation();
    /* One step of the timer. */
    void timerCallback() override;

    float getCurrent() const { return current_; }
    float getEnd() const { return end_; }
    bool isWaiting() const { return waiting_; }
    bool isRunning() const { return isTimerRunning(); }

    /* The millisecond counter the runs read (null: the system's). */
    static void setClock(std::function<uint32_t()> clock);

private:
    void reloadPath();
    float pausePoint() const;

    PatchlineComponent *owner_;
    juce::Component::SafePointer<PatchlineBadgeComponent> badge_;
    juce::Path path_;
    float start_ = 0, end_ = 0;
    uint32_t startTime_ = 0;
    bool breakpoint_ = false;
    bool waiting_ = false;
    float current_ = 0;
    bool ended_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchlineMessageAnimation)
};

/* The bubble with the last message a cord's watchpoint saw. */
class WatchpointDisplayComponent : public juce::BubbleMessageComponent {
public:
    explicit WatchpointDisplayComponent(PatchlineComponent *owner);
    /* Shows the watchpoint's "lastmessage" at the badge; nothing without
     * a text. */
    void show();
    /* The text last shown. */
    const juce::String &getText() const { return text_; }

private:
    PatchlineComponent *owner_;
    juce::String text_;
};

/* The cord under a point of the world component's pixels, as a mouse
 * event finds it: the selected cords first, then every cord in creation
 * order; only shown cords count. Null when none; *segment (may be null)
 * gets the segment. */
PatchlineComponent *patchline_at(PatcherComponent &pc, juce::Point<int> world, long *segment);

} // namespace kiv::view

#endif
