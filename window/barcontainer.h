// The slots below a patcher frame's top toolbar: ComponentPositioner keeps
// one edge of a component on an edge of another, and
// PatcherFrameBarContainerComponent holds one bar (the find bar, the
// message bar, or none for the format slot), glued below the component
// above it and between the left and right toolbars, sliding the bar in
// from under that component and out again. Main thread only. C++ only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class PatcherFrameComponent;

// Moves or stretches a target so that one of its edges follows an edge of
// a reference component. Registered with the reference for its whole life:
// destroy the positioner before the reference or the target goes.
class ComponentPositioner : public juce::ComponentListener {
public:
    enum ReferenceEdge { leftEdge = 0, rightEdge = 1, topEdge = 2, bottomEdge = 3 };
    enum PositioningMode { stretchMode = 0, moveMode = 1 };

    ComponentPositioner(juce::Component *reference, juce::Component *target, ReferenceEdge edge,
                        PositioningMode mode);
    ~ComponentPositioner() override;

    void componentMovedOrResized(juce::Component &, bool, bool) override { updateBounds(); }
    void updateBounds();

    void setOffset(int offset) { offset_ = offset; }
    int getOffset() const { return offset_; }

    // The target's bounds the rule gives for a reference and a target.
    static juce::Rectangle<int> placed(juce::Rectangle<int> reference, juce::Rectangle<int> target,
                                       ReferenceEdge edge, PositioningMode mode, int offset);

private:
    juce::Component *reference_;
    juce::Component *target_;
    ReferenceEdge edge_;
    PositioningMode mode_;
    int offset_ = 0;
};

// How bars and windows slide. The desktop's component animator by default;
// tests put a recorder in its place and read the durations handed to it.
struct FrameAnimator {
    virtual ~FrameAnimator() = default;
    virtual void animate(juce::Component *c, juce::Rectangle<int> target, int milliseconds,
                         double startSpeed, double endSpeed) = 0;
    virtual bool isAnimating(juce::Component *c) = 0;
    // Ends c's animation with c at its final bounds.
    virtual void cancel(juce::Component *c) = 0;
    // Where the animator's "something changed" is heard (null: nowhere).
    virtual juce::ChangeBroadcaster *broadcaster() = 0;

    // The one in use; set(nullptr) restores the desktop's.
    static FrameAnimator &get();
    static void set(FrameAnimator *animator);
};

class PatcherFrameBarContainerComponent : public juce::Component {
public:
    // left and right are the toolbars whose inner edges the container
    // spans; above is the component it hangs below.
    PatcherFrameBarContainerComponent(PatcherFrameComponent *frame, juce::Component *left,
                                      juce::Component *above, juce::Component *right,
                                      juce::Component *bar);
    ~PatcherFrameBarContainerComponent() override;

    // Puts a bar in (or none). The last bar stays painted from a picture
    // while a container with no bar slides away.
    void setBarComponent(juce::Component *bar);
    juce::Component *getBarComponent() const { return bar_; }
    // Slides the container in (show) or out under the component above;
    // below 1 millisecond it simply jumps.
    void animateBar(bool show, int milliseconds);
    // A bar is held and the container is not pushed up under its neighbour.
    bool isShowingBar() const { return bar_ != nullptr && topPositioner_->getOffset() == 0; }
    bool isShown() const { return shown_; }
    const juce::Image &getSnapshot() const { return snapshot_; }

    void resized() override;
    void paint(juce::Graphics &g) override;

private:
    void updatePositioners();

    PatcherFrameComponent *frame_;
    bool shown_ = false;
    juce::Component *bar_ = nullptr;
    std::unique_ptr<ComponentPositioner> leftPositioner_, topPositioner_, rightPositioner_;
    juce::Image snapshot_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherFrameBarContainerComponent)
};
