/*
 * The small round button left of the box under the mouse in an unlocked
 * view: pressing it opens the box's object menu (PostCircularMenu). The
 * PatcherComponent's hover handling makes it while the mouse is over the
 * button's place on the box and deletes it when the mouse leaves that
 * place or the box goes. It follows its box component (listens to it).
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
    /* An object box being edited: the button stands for the object list
     * and opens nothing. */
    bool actionIsObjectList() const;

    /* The button's rectangle in canvas units for a box component: kPixels
     * on the screen, centred on the box's height, its right edge 1.5
     * margins right of the component's left edge. */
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
