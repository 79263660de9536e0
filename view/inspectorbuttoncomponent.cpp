// The hover button beside a box that opens its object menu.
#include "view/inspectorbuttoncomponent.h"

#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "view/postcircularmenu.h"

#include "box/box.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher_accessors.h"
#include "window/clue.h"

namespace kiv::view {

// Shows a small round button at a box's left edge, keeps it there as the box moves, and opens the
// box's circular menu when pressed. The box is held by a SafePointer, since it may go before the
// button does, so each method fetches it anew and copes with null. The constructor registers the
// button as a listener of the box and the destructor undoes this. Placement is worked out in
// canvas units from the box rectangle and the zoom, while painting is done in pixels.
InspectorButtonComponent::InspectorButtonComponent(BoxComponent *box)
    : ZoomableComponent(box ? box->getZoomController() : nullptr), box_(box)
{
    // Hovering or clicking must not take the keyboard focus from text being typed in a box.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setInterceptsMouseClicks(true, false);
    shadow_.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}));
    setComponentEffect(&shadow_);
    if (box)
        box->addComponentListener(this);
}

InspectorButtonComponent::~InspectorButtonComponent()
{
    // The component only points at shadow_, a member that is destroyed before the component base,
    // so the effect is detached first.
    setComponentEffect(nullptr);
    if (BoxComponent *box = box_.getComponent())
        box->removeComponentListener(this);
}

bool InspectorButtonComponent::actionIsObjectList() const
{
    BoxComponent *box = box_.getComponent();
    auto *b = box ? static_cast<object *>(box->getObject()) : nullptr;
    PatcherComponent *pc = box ? box->getPatcherComponent() : nullptr;
    // True only for a "newobj" box that is the very one being edited in its patcher; a missing
    // box, object or patcher gives false.
    return b && pc && object_classname(b) == gensym("newobj") && pc->getEditBoxComponent() == box;
}

void InspectorButtonComponent::getBoundsCanvasRelativeForBox(BoxComponent *box, double &x,
                                                             double &y, double &w, double &h)
{
    x = y = w = h = 0;
    ZoomController *zc = box ? box->getZoomController() : nullptr;
    // Written as a negated comparison so that a NaN zoom is refused along with zero and negative
    // ones; the rectangle then stays all zero.
    if (!zc || !(zc->getZoomFactor() > 0))
        return;
    const _jrect r = box->boxRect();
    const double m = BoxComponent::getMargin();
    // The component's canvas rectangle: the box and its margin.
    const double cx = r.x - m, cy = r.y - m, ch = r.height + 2 * m;
    // With a margin of 4, zoom 2 and a box at (100, 50) of height 20, size is 8, x is 96 + 6 - 8 =
    // 94 and y is 46 + 14 - 4 = 56. The button ends at 102, half a margin inside the box, and its
    // middle is at 60, the box's own.
    const double size = kPixels / zc->getZoomFactor();
    x = cx + 1.5 * m - size;
    y = cy + ch / 2 - size / 2;
    w = h = size;
}

void InspectorButtonComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    getBoundsCanvasRelativeForBox(box_.getComponent(), x, y, w, h);
}

void InspectorButtonComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    // Drawn in pixels: the button keeps its size at every zoom.
    PostCircularMenu::paintLogoCircle(g, kFace, isMouseOver(), pressed_);
}

void InspectorButtonComponent::mouseEnter(const juce::MouseEvent &)
{
    // The face is drawn differently under the mouse, so entering and leaving both repaint.
    repaint();
    jclue_writemessage("jpatcher", actionIsObjectList() ? "objectlistbutton" : "inspectorbutton");
}

void InspectorButtonComponent::mouseExit(const juce::MouseEvent &)
{
    repaint();
    jclue_clear();
}

void InspectorButtonComponent::mouseDown(const juce::MouseEvent &)
{
    // The pressed state is set before the menu is shown, because that call deletes the button and
    // no member may be touched after it.
    pressed_ = true;
    repaint();
    BoxComponent *box = box_.getComponent();
    PatcherComponent *pc = box ? box->getPatcherComponent() : nullptr;
    if (!pc || actionIsObjectList())
        return;
    object *patcher = pc->getPatcher();
    if (patcher && jpatcher_is_box_namespace(patcher))
        pc->showCircleMenuFor(box); // deletes this button
}

void InspectorButtonComponent::mouseDrag(const juce::MouseEvent &e)
{
    // Dragging off the button releases its look and dragging back presses it again; it repaints
    // only when that changes.
    const bool over = contains(e.getPosition());
    if (over != pressed_) {
        pressed_ = over;
        repaint();
    }
}

void InspectorButtonComponent::mouseUp(const juce::MouseEvent &)
{
    pressed_ = false;
    repaint();
}

void InspectorButtonComponent::componentMovedOrResized(juce::Component &, bool, bool)
{
    // The constructor registers the button with its own box only, so the arguments need no check.
    updateComponentBounds();
}

} // namespace kiv::view
