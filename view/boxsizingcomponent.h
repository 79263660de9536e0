/*
 * The small square handles on a selected box that resize it.
 *
 * A handle lives in the overlay layer of its PatcherComponent, follows its
 * box component (it listens to it), and hands presses, drags and releases
 * to the PatcherComponent's box handlers, which size the box. The
 * selection makes and deletes the handles (PatcherComponent::
 * updateSizingHandles): only for selected boxes near the visible area, so
 * selecting every box of a large patcher makes a bounded number of them.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_BOXSIZINGCOMPONENT_H
#define KIV_VIEW_BOXSIZINGCOMPONENT_H

#include "view/patchercomponent.h"
#include "view/zoomcontroller.h"

#include <juce_gui_basics/juce_gui_basics.h>

/* Whether move and size feedback goes to bubbles (else the clue window).
 * Always on: Kiv has no setting that turns it off. */
extern bool g_kiv_layoutbubbles;

namespace kiv::view {

class BoxComponent;


class BoxSizingComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    /* Canvas side of a handle at zoom 1 and the least it may be on the
     * screen, in pixels. */
    static constexpr double kSize = 8.0;
    static constexpr double kMinPixels = 2.0;

    /* cursorFlag: the handle shows the resize cursor of its sizing mode. */
    BoxSizingComponent(BoxComponent *box, SizingMode sizing, SizingMode position,
                       int cursorFlag);
    ~BoxSizingComponent() override;

    BoxComponent *getBoxComponent() const { return box_.getComponent(); }
    SizingMode getSizingMode() const { return sizing_; }
    SizingMode getPositionMode() const { return position_; }

    /* The side S of a handle in canvas units at a zoom: 8, or 2 / zoom
     * when 8 would be under 2 pixels. */
    static double handleSize(double zoom);
    /* The handle's rectangle in canvas units for a box component at a
     * position: a square of side S centred on the point of the box's
     * rectangle (the component less its margin) the position names, with
     * corners and edge middles moved inward by half the box's corner size. */
    static void getBoundsCanvasRelativeForBox(BoxComponent *box, SizingMode position, double &x,
                                              double &y, double &w, double &h);
    /* The cursor that shows a sizing mode. */
    static juce::MouseCursor cursorFor(SizingMode sizing);

    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;

private:
    /* Null once the box component is gone (a handle may be deleted after
     * it, from the deferred deletions). */
    juce::Component::SafePointer<BoxComponent> box_;
    SizingMode sizing_;
    SizingMode position_;
    int cursorFlag_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BoxSizingComponent)
};

} // namespace kiv::view

#endif
