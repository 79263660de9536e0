/*
 * A way into a box's object menu without a right click: hovering near a
 * box's left edge while editing brings up a round button, and pressing it
 * opens the menu (PostCircularMenu). The patcher's hover code owns its life,
 * making it as the pointer arrives and dropping it as the pointer leaves or
 * the box goes; meanwhile it listens to the box so that it moves with it.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_INSPECTORBUTTONCOMPONENT_H
#define KIV_VIEW_INSPECTORBUTTONCOMPONENT_H

#include "view/zoomcontroller.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::view {

class BoxComponent;

class InspectorButtonComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    /* The button's side on the screen, in pixels; the face drawn in it. */
    static constexpr double kPixels = 16.0;
    static constexpr float kFace = 14.0f;

    explicit InspectorButtonComponent(BoxComponent *box);
    ~InspectorButtonComponent() override;

    BoxComponent *getBoxComponent() const { return box_.getComponent(); }
    bool isPressed() const { return pressed_; }
    /* While an object box's text is being typed the button only shows the
     * object-list hint: a menu popping up then would take the typing away. */
    bool actionIsObjectList() const;

    /* Where the button goes for a box, in canvas units: a constant size on
     * screen whatever the zoom, and reaching only half a margin into the
     * box, so that it stays by the box without hiding what the box shows. */
    static void getBoundsCanvasRelativeForBox(BoxComponent *box, double &x, double &y, double &w,
                                              double &h);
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
    juce::Component::SafePointer<BoxComponent> box_;
    juce::DropShadowEffect shadow_;
    bool pressed_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InspectorButtonComponent)
};

} // namespace kiv::view

#endif
