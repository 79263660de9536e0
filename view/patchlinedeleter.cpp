/*
 * Draws a small delete button for one patch cord and turns a press and release into a request to
 * the PatcherComponent. setCord binds the button to a cord component and to the cord object behind
 * it; mouseDown arms it, and mouseUp checks that both still belong together before handing the
 * cord on. While it is armed, the mouse leaving is ignored.
 */
#include "view/patchlinedeleter.h"

#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"

namespace kiv::view {

PatchlineDeleterComponent::PatchlineDeleterComponent(PatcherComponent *pc,
                                                     PatchlineComponent *cord)
    : pc_(pc)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    shadow_.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}));
    setComponentEffect(&shadow_);
    setCord(cord);
}

PatchlineDeleterComponent::~PatchlineDeleterComponent()
{
    // The base class holds a bare pointer to the effect and outlives the shadow_ member, so the
    // link is cut first.
    setComponentEffect(nullptr);
    weakref_free(object_);
}

object *PatchlineDeleterComponent::getCordObject() const
{
    return object_ ? weakref_get(object_) : nullptr;
}

void PatchlineDeleterComponent::setCord(PatchlineComponent *cord)
{
    // The same component is taken up again while no cord object is held, so a later call can still
    // find one.
    if (cord == cord_.getComponent() && object_)
        return;
    cord_ = cord;
    weakref_free(object_);
    object_ = nullptr;
    if (object *l = cord ? static_cast<object *>(cord->getObject()) : nullptr)
        object_ = weakref_new(l);
}

void PatchlineDeleterComponent::mouseExit(const juce::MouseEvent &)
{
    // A press on it deletes on release wherever the mouse is then.
    if (!pressed_)
        pc_->deleterMouseExited(this);
}

void PatchlineDeleterComponent::mouseDown(const juce::MouseEvent &)
{
    pressed_ = true;
    repaint();
}

void PatchlineDeleterComponent::mouseUp(const juce::MouseEvent &)
{
    if (!pressed_)
        return;
    pressed_ = false;
    // Only a cord that is still there and still this component's.
    PatchlineComponent *cord = cord_.getComponent();
    object *l = getCordObject();
    pc_->makeDeleterDisappear(this, cord && l && cord->getObject() == l ? cord : nullptr);
}

void PatchlineDeleterComponent::paint(juce::Graphics &g)
{
    const juce::Colour disc = juce::Colours::red.withAlpha(0.85f);
    g.setColour(pressed_ ? disc.darker(0.25f) : disc);
    g.fillEllipse(0, 0, kDiameter, kDiameter);
    g.setColour(juce::Colours::white);
    // The cross spans 4 to 9, centred on 6.5, the middle of the 13 pixel disc.
    g.drawLine(4, 4, 9, 9);
    g.drawLine(4, 9, 9, 4);
}

} // namespace kiv::view
