/*
 * The two small round handles at the ends of a selected patch cord: green
 * at the outlet end, red at the inlet end. Dragging one re-attaches that
 * end of the cord (or, with Alt, of a copy); the handle itself only shows
 * where the end is and hands its mouse events to the PatcherComponent,
 * which runs the gesture.
 *
 * A handle lives in the overlay layer and follows its cord component
 * through a component listener; it holds the cord component by a safe
 * pointer, so a cord freed while a handle still shows leaves a handle that
 * places and paints nothing until the PatcherComponent removes it.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_PATCHLINEHANDLE_H
#define KIV_VIEW_PATCHLINEHANDLE_H

#include "view/zoomcontroller.h"

#include "kernel/kivtypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

class PatcherComponent;
class PatchlineComponent;

/* How far from its end a handle's 6-unit stretch of cord starts, on a
 * cord whose drawn path is `length` long: 3.6 from a length of 17.4 on,
 * else max(-3, (length - 12) / 2). A negative offset (short cords) puts
 * the stretch on a vertical line through the end point instead, so that
 * the handle is still there to be grabbed. */
double patchline_handle_offset(double length);

class PatchlineHandleComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    static constexpr float kStretch = 6.0f;  /* canvas units of cord under a handle */
    static constexpr float kDiameter = 6.0f; /* of the circle that is hit and drawn */

    /* index: 0 for the outlet end, else the number of the cord's last
     * point (the inlet end). */
    PatchlineHandleComponent(PatcherComponent *pc, PatchlineComponent *cord, int index);
    ~PatchlineHandleComponent() override;

    /* Follows another cord component (or none). */
    void moveHandleToPatchline(PatchlineComponent *cord);
    PatchlineComponent *getPatchline() const { return cord_.getComponent(); }

    bool isInletHandle() const { return index_ != 0; }
    int getEndIndex() const { return index_; }
    /* The box at this end and its inlet (outlet) number; null and -1
     * without a cord. */
    object *getBox() const;
    long getIndex() const;

    /* Canvas position of the centre, and the stretch of cord it sits on,
     * as last placed. */
    juce::Point<float> getCentre() const { return centre_; }
    juce::Line<float> getStretch() const { return stretch_; }
    juce::Colour getFillColour() const { return fill_; }
    juce::Colour getStrokeColour() const { return stroke_; }

    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;
    /* Inside the circle around the centre. */
    bool hitTest(int x, int y) override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

    /* The copying cursor while Alt is held (a drag would copy), else the
     * normal one. */
    void updateMouseCursor();

    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentBeingDeleted(juce::Component &c) override;

private:
    object *cordObject() const;
    const juce::Path &hitPath();

    PatcherComponent *pc_;
    juce::Component::SafePointer<PatchlineComponent> cord_;
    int index_;
    juce::Point<float> centre_;
    juce::Line<float> stretch_;
    std::unique_ptr<juce::Path> path_;
    juce::Colour stroke_, fill_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchlineHandleComponent)
};

} // namespace kiv::view

#endif
