/*
 * The scaling frame: a rectangle with eight handles around the boxes that
 * were selected when PatcherComponent::menu_scale made it. Dragging a
 * handle scales the boxes' positions, their sizes (unless Command is held:
 * "scale spacing") and the midpoints of the cords between them; dragging
 * inside the frame moves them. Each drag is one undo step ("Scale").
 *
 * The frame holds its boxes and cords weakly: one freed meanwhile is left
 * out (the PatcherComponent removes the frame when one of its boxes goes
 * or the selection changes). Main thread only.
 */
#ifndef KIV_VIEW_BOXSCALINGCOMPONENT_H
#define KIV_VIEW_BOXSCALINGCOMPONENT_H

#include "graphics/jgraphics.h"
#include "kernel/kivtypes.h"
#include "view/zoomcontroller.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

struct weakref;

namespace kiv::view {

class PatcherComponent;

class BoxScalingComponent : public ZoomableComponent {
public:
    /* Canvas units the frame reaches beyond the boxes; a handle's side. */
    static constexpr double kMargin = 6.0;
    static constexpr float kHandleSize = 6.0f;
    /* A start span narrower (lower) than this scales nothing along that
     * axis: the positions stay (a ratio over it would be NaN or huge). */
    static constexpr double kMinSpan = 1e-6;
    /* Rectangle 8 is the inside of the frame. */
    static constexpr int kInside = 8, kNumRects = 9;

    /* Frames the boxes selected in the component now (mode: 0). */
    BoxScalingComponent(PatcherComponent *pc, int mode);
    ~BoxScalingComponent() override;

    /* The rectangle under a point of this component (0-7 handles
     * clockwise from the top-left, 8 the inside), or -1. */
    int whichSizingRect(int x, int y) const;
    bool hitTest(int x, int y) override;
    void resized() override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;
    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

    /* The boxes it frames that still exist. */
    std::vector<object *> getBoxes() const;
    bool frames(object *box) const;
    /* The selection's bounding rectangle in canvas units (no margin). */
    _jrect getSpan() const { return span_; }
    /* The caption of the drag in progress ("" between drags). */
    const std::string &getCaption() const { return caption_; }

private:
    struct WeakFree {
        void operator()(weakref *w) const;
    };
    using Weak = std::unique_ptr<weakref, WeakFree>;
    std::vector<atom> liveAtoms(const std::vector<Weak> &refs) const;
    void refreshSpan();
    void scaleTo(double left, double top, double right, double bottom, bool sizes);
    void scaleMidpoints(double left, double top, double right, double bottom);
    void updateCaption();
    juce::Point<double> toCanvas(const juce::MouseEvent &e) const;

    PatcherComponent *pc_;
    int mode_;
    std::vector<Weak> boxes_;
    std::vector<Weak> lines_;
    /* Each cord's midpoints (x, y pairs) when the drag began. */
    std::vector<std::vector<double>> midpoints_;
    bool midpointsRead_ = false;
    _jrect span_{};
    _jrect startSpan_{};
    int hit_ = -1;
    bool begun_ = false;
    bool scaleSizes_ = true;
    juce::Point<double> downCanvas_;
    juce::Rectangle<float> rects_[kNumRects];
    std::string caption_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BoxScalingComponent)
};

} // namespace kiv::view

#endif
