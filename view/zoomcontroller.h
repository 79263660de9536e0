/*
 * Zoom and canvas coordinates of one patcher view.
 *
 * Boxes and cords keep canvas rectangles (doubles); every canvas item
 * derives its pixel bounds from them through its view's ZoomController and
 * paints in canvas units under the zoom transform, so item drawing never
 * depends on the zoom.
 *
 * Spaces: canvas (doubles), world (integer pixels in the world component:
 * round(canvas * zoom) + origin), component, screen. The world is 2^24
 * pixels wide with the canvas origin at its centre: a smaller world loses
 * boxes far from the origin at high zoom (neither painted nor hit).
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_ZOOMCONTROLLER_H
#define KIV_VIEW_ZOOMCONTROLLER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>

namespace kiv::view {

class SelectedComponentSet;

inline constexpr int kWorldSize = 1 << 24;
inline constexpr int kWorldOrigin = 1 << 23;

/* Rounds a scaled canvas coordinate to a pixel: a half rounds up, and a
 * tiny bias keeps values that should be exact halves from falling short. */
int canvas_round(double scaled);

/* The factor a zoom request becomes: within 0.01 of 1 it is exactly 1. */
double zoom_normalise(double factor);
/* True when a request for `requested` would change `current`: not when it
 * lies within 0.001 (repeated requests cause no relayout). */
bool zoom_changes(double current, double requested);
/* The largest canvas extent (either sign) a world of kWorldSize holds at
 * `zoom`. */
double canvas_limit(double zoom);

class ZoomController {
public:
    ZoomController(juce::Component *owner, juce::Component *world);

    double getZoomFactor() const { return factor_; }
    const juce::AffineTransform &getTransform() const { return transform_; }
    const juce::AffineTransform &getInverseTransform() const { return inverse_; }
    int getOriginX() const { return originX_; }
    int getOriginY() const { return originY_; }
    juce::Component *getWorldComponent() const { return world_; }
    juce::ComponentAnimator &getAnimator() { return animator_; }
    int getAnimationTime() const { return animationTime_; }
    void setAnimationTime(int ms) { animationTime_ = ms; }

    void canvasToWorld(double x, double y, int &wx, int &wy) const;
    void worldToCanvas(int wx, int wy, double &x, double &y) const;
    void canvasToComponentPosition(const juce::Component *c, double x, double y, int &px,
                                   int &py) const;
    void componentPositionToCanvas(const juce::Component *c, int px, int py, double &x,
                                   double &y) const;

    /* Stores the factor and relays out every canvas item under the owner.
     * The bulk pass runs with the world hidden and is followed by one
     * repaint: relaying out thousands of showing items one by one costs
     * about a hundred times more. */
    void ZoomTo(double factor);
    /* zoomChanged of every canvas item under `c` (c included), children
     * from the last to the first. */
    static void notifyZoom(juce::Component *c);

private:
    juce::Component *owner_;
    juce::Component *world_;
    double factor_ = 1.0;
    juce::AffineTransform transform_;
    juce::AffineTransform inverse_;
    int originX_ = kWorldOrigin;
    int originY_ = kWorldOrigin;
    juce::ComponentAnimator animator_;
    int animationTime_ = 0;
};

/* Base of every canvas item: recognisable by the component property
 * "ZoomableComponent"; pixel bounds only through updateComponentBounds. */
class ZoomableComponent : public juce::Component {
public:
    explicit ZoomableComponent(ZoomController *zc);
    ~ZoomableComponent() override;

    virtual void paint(juce::Graphics &g, const juce::AffineTransform &t);
    virtual void paintOverChildren(juce::Graphics &g, const juce::AffineTransform &t);
    virtual void getBoundsCanvasRelative(double &x, double &y, double &width,
                                         double &height) = 0;

    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;

    /* Corners converted into the parent's pixels (rounding the corners, not
     * the size); animated while showing and the controller has an
     * animation time, else set at once. */
    void updateComponentBounds();

    /* This item's part of a zoom change's relayout (notifyZoom):
     * updateComponentBounds, and what else the item derives from the
     * zoom. */
    virtual void zoomChanged() { updateComponentBounds(); }

    ZoomController *getZoomController() const { return zoom_; }
    static bool isZoomable(const juce::Component *c);

private:
    ZoomController *zoom_;
};

/* Base of boxes and cords. */
class SelectableComponent : public ZoomableComponent {
public:
    using ZoomableComponent::ZoomableComponent;

    virtual void *getObject() = 0;
    virtual const char *getType() = 0;
    virtual bool canSelect() { return true; }
    virtual void selectionStatusChanged(bool) {}

    bool isSelected() const;

private:
    friend class SelectedComponentSet;
    // Kept by the selection set holding this item: its place there, and
    // the stamp of the last reselection that wanted it. A rubber-band pass
    // reads them from the items it already touches rather than from a table
    // keyed by item, whose nodes lie all over memory.
    const SelectedComponentSet *selectionSet_ = nullptr;
    size_t selectionPos_ = 0;
    uint64_t selectionStamp_ = 0;
};

} // namespace kiv::view

#endif
