/*
 * The play circle: a small round button with a progress ring, the preview
 * a results row shows for a sound. A click flips play and pause and tells
 * the owner: "resume" (symbol of the component ID, the component) when it
 * turns to pause bars, "pause" when it turns back to play. The box class
 * "playcircle" (22 by 22) shows one and runs a 15-second turn of the ring
 * on "int 1", stopping on "int 0"; its own clicks only flip the icon.
 * Main thread only.
 */
#ifndef KIV_BROWSER_VIEWS_PLAYCIRCLE_H
#define KIV_BROWSER_VIEWS_PLAYCIRCLE_H

#include "kernel/kivtypes.h"
#include "kernel/weakref.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the box class "playcircle". 0; -1 when it cannot be made. */
long playcircle_initclass(void);

#ifdef __cplusplus
}

#include "browser/views/results.h"

namespace kiv::browser {

class PlayCircleComponent : public PreviewComponent {
public:
    /* owner: told about clicks; may be null. */
    explicit PlayCircleComponent(object *owner);
    ~PlayCircleComponent() override;

    /* 0 shows the play triangle, 1 the pause bars. Repaints on a change. */
    void setState(int state);
    int getState() const { return state_; }
    /* The fraction of the ring drawn; 0 and 1 or more draw it whole. */
    void setProgress(double fraction);
    double getProgress() const { return progress_; }
    void reset();
    void initializePreview() override;

    /* The icon paths within the icon rectangle. */
    static juce::Path getPauseButtonPath(juce::Rectangle<float> r);
    static juce::Path getPlayButtonPath(juce::Rectangle<float> r);
    /* The icon rectangle for a component of w by h. */
    static juce::Rectangle<float> iconBounds(float w, float h);

    void paint(juce::Graphics &g) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    /* A click as mouseDown makes it. */
    void click();

private:
    weakref *owner_;
    bool pressed_ = false;
    int state_ = 0;
    double progress_ = 0;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlayCircleComponent)
};

/* The circle of a playcircle box's newest view, or null; and its progress. */
PlayCircleComponent *playcircle_component(object *box);
double playcircle_progress(object *box);

} // namespace kiv::browser
#endif

#endif
