/*
 * The text of a box in a view: a TextfieldComponent child of the box's
 * component covers the box's text area (the box less the text field's
 * margins) and paints the text through the text field object's "paint".
 * Typing into it comes with in-place editing; until then it takes no
 * clicks, so they reach the box.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_TEXTFIELD_H
#define KIV_VIEW_TEXTFIELD_H

#include "view/zoomcontroller.h"

#include "kernel/kivtypes.h"

namespace kiv::view {

class BoxComponent;

class TextfieldComponent : public ZoomableComponent {
public:
    TextfieldComponent(BoxComponent *owner, object *textfield);
    ~TextfieldComponent() override;

    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;

    /* Places the component in its box component from the box's rectangle
     * (without walking up to the world: the box component may not be in
     * it yet). */
    void updateBoundsInBox();
    object *getTextfield() const { return textfield_; }
    /* The box and its text field are gone. */
    void detach() { textfield_ = nullptr; }

private:
    void margins(double m[4]) const;

    BoxComponent *owner_;
    object *textfield_;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TextfieldComponent)
};

} // namespace kiv::view

#endif
