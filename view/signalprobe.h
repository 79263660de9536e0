/*
 * Probes the value flowing through the patch cord under the mouse: with
 * the "probeenable" preference on, a bubble next to the mouse shows the
 * value and, for signal cords, a level meter; with it off the cord shows
 * the probe itself (its dashes move).
 *
 * One listener per PatcherComponent (its signal-probe slot); it deletes
 * itself when the component goes. Probe values are read on the main
 * thread only, from the cord's source through the cord. Main thread only.
 */
#ifndef KIV_VIEW_SIGNALPROBE_H
#define KIV_VIEW_SIGNALPROBE_H

#include "kernel/kivtypes.h"
#include "view/bubble.h"
#include "view/patchercomponentlistener.h"

#include <utility>
#include <vector>

namespace kiv::view {

/* A message bubble with a level meter in the room below its text. */
class SignalBubbleMessageComponent : public MyBubbleMessageComponent {
public:
    struct Segment {
        juce::Rectangle<int> bounds;
        juce::Colour colour;
    };
    static constexpr int kSegments = 12;

    void setLevel(double level) { level_ = level; }
    double getLevel() const { return level_; }
    void setSegmentCount(int n) { segments_ = n; }
    void paintExtraContent(juce::Graphics &g) override;
    /* What the meter draws for the current level, left to right. */
    std::vector<Segment> meterSegments();
    /* Segments lit for a level, one per 3 dB below full scale; 0 to count. */
    static int litSegments(double level, int count);

private:
    double level_ = 0.0;
    int segments_ = kSegments;
};

class SignalProbePatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    static constexpr int kTickMs = 100;
    static constexpr int kTextSize = 512;

    explicit SignalProbePatcherComponentListener(PatcherComponent *owner);
    ~SignalProbePatcherComponentListener() override;

    void freeingPatcherComponent(PatcherComponent *) override;
    void mouseEnterLine(PatcherComponent *pc) override;
    void mouseEnterLineLocked(PatcherComponent *pc) override;
    void mouseExitLine(PatcherComponent *pc) override;
    void mouseExitLineLocked(PatcherComponent *pc) override;
    void freeingLine(PatcherComponent *pc, PatchlineComponent *cord) override;
    void timerCallback() override;

    /* The probed cord's value as text (text may be null) and its level. */
    void getProbeValue(char *text, long size, double &level);

    PatchlineComponent *getProbedLine() const;
    SignalBubbleMessageComponent *getBubble() const { return bubble_.getComponent(); }
    bool getProbeWithoutBubble() const { return withoutBubble_; }

private:
    /* Calls the cord's "showprobe" directly; true when it must repaint. */
    bool showProbe(object *cord, double level);

    juce::Component::SafePointer<SignalBubbleMessageComponent> bubble_;
    juce::Component::SafePointer<juce::Component> probed_;
    bool withoutBubble_ = false;
    PatcherComponent *owner_;
};

} // namespace kiv::view

#endif
