/*
 * Places and draws the resize handles of a box and passes their mouse events on. A handle listens
 * to its box component, so when the box moves or changes size the handle's bounds are computed
 * again. Both the bounds and the drawing take their side from handleSize, which keeps the square
 * and its component the same size. The mouse methods size nothing themselves: they turn the event
 * into the box's coordinates and give it to the PatcherComponent, the press first, then drags and
 * the release.
 */
#include "view/boxsizingcomponent.h"

#include "view/boxcomponent.h"
#include "view/patchercomponent.h"

#include "window/clue.h"
#include "box/jbox_hit.h"
#include "kernel/attr.h"
#include "kernel/symbol.h"

#include <algorithm>

bool g_kiv_layoutbubbles = true;

namespace kiv::view {

namespace {


} // namespace

BoxSizingComponent::BoxSizingComponent(BoxComponent *box, SizingMode sizing, SizingMode position,
                                       int cursorFlag)
    : ZoomableComponent(box ? box->getZoomController() : nullptr),
      box_(box),
      sizing_(sizing),
      position_(position),
      cursorFlag_(cursorFlag)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    if (box)
        box->addComponentListener(this);
    if (cursorFlag_)
        setMouseCursor(cursorFor(sizing_));
}

BoxSizingComponent::~BoxSizingComponent()
{
    if (BoxComponent *box = box_.getComponent())
        box->removeComponentListener(this);
}

double BoxSizingComponent::handleSize(double zoom)
{
    // At zoom 0.2 a side of 8 would be 1.6 pixels, so 2 / 0.2 = 10 canvas units are used. From
    // zoom 0.25 upwards the side is 8, as it is for a zoom of 0 or less.
    return zoom > 0 && zoom * kSize < kMinPixels ? kMinPixels / zoom : kSize;
}

juce::MouseCursor BoxSizingComponent::cursorFor(SizingMode sizing)
{
    switch (sizing) {
    case SIZING_TOP:
    case SIZING_BOTTOM:
        return juce::MouseCursor::UpDownResizeCursor;
    case SIZING_RIGHT:
    case SIZING_LEFT:
        return juce::MouseCursor::LeftRightResizeCursor;
    case SIZING_TOPRIGHT:
    case SIZING_BOTTOMLEFT:
        return juce::MouseCursor::BottomLeftCornerResizeCursor;
    case SIZING_TOPLEFT:
    case SIZING_BOTTOMRIGHT:
        return juce::MouseCursor::BottomRightCornerResizeCursor;
    default:
        return juce::MouseCursor::NormalCursor;
    }
}

void BoxSizingComponent::getBoundsCanvasRelativeForBox(BoxComponent *box, SizingMode position,
                                                       double &x, double &y, double &w, double &h)
{
    x = y = w = h = 0;
    ZoomController *zc = box ? box->getZoomController() : nullptr;
    if (!zc)
        return;
    const double s = handleSize(zc->getZoomFactor());
    const double half = s / 2;
    // The box's rectangle as the screen shows it: its component's world
    // pixels back in canvas units, less the margin.
    juce::Rectangle<int> world = box->getBounds();
    // getBounds is relative to the box's parent, so a box that is not directly in the world
    // component is converted before worldToCanvas reads the numbers.
    if (juce::Component *w0 = zc->getWorldComponent(); w0 && box->getParentComponent() != w0)
        world = w0->getLocalArea(box->getParentComponent(), world);
    double left, top, right, bottom;
    zc->worldToCanvas(world.getX(), world.getY(), left, top);
    zc->worldToCanvas(world.getRight(), world.getBottom(), right, bottom);
    const double m = BoxComponent::getMargin();
    left += m;
    top += m;
    // left and top already include one margin; taking off the other leaves the box without its
    // margins.
    const double bw = right - m - left, bh = bottom - m - top;
    double c = 0;
    if (auto *b = static_cast<_jbox *>(box->getObject())) {
        _jboxdrawparams params{};
        jbox_getdrawparams(b, box->getView(), &params);
        double corner = params.d_cornersize;
        // As the selection outline is rounded: by the box's "cornersize"
        // when the drawing parameters give none.
        if (corner <= 0 && object_attr_get(&b->b_ob, gensym("cornersize")))
            corner = double(object_attr_getlong(&b->b_ob, gensym("cornersize")));
        // A negative corner size counts as 0, so it cannot push the handle outwards.
        c = std::max(0.0, corner) / 2.0;
    }
    double dx = 0, dy = 0;
    // This switch picks the column and the next one the row; a mode not listed falls to the right
    // or the bottom. With a width of 100, a side of 8 and c = 5, dx is 1 at the left, 46 in the
    // middle and 91 at the right.
    switch (position) {
    case SIZING_TOPLEFT:
    case SIZING_BOTTOMLEFT:
    case SIZING_LEFT:
        dx = c - half;
        break;
    case SIZING_TOP:
    case SIZING_BOTTOM:
        dx = bw / 2 - half;
        break;
    default:
        dx = bw - c - half;
        break;
    }
    switch (position) {
    case SIZING_TOPLEFT:
    case SIZING_TOP:
    case SIZING_TOPRIGHT:
        dy = c - half;
        break;
    case SIZING_RIGHT:
    case SIZING_LEFT:
        dy = bh / 2 - half;
        break;
    default:
        dy = bh - c - half;
        break;
    }
    x = left + dx;
    y = top + dy;
    w = h = s;
}

void BoxSizingComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    getBoundsCanvasRelativeForBox(box_.getComponent(), position_, x, y, w, h);
}

void BoxSizingComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    ZoomController *zc = getZoomController();
    const double s = handleSize(zc ? zc->getZoomFactor() : 1.0);
    BoxComponent *box = box_.getComponent();
    const bool presentation = box && box->getPatcherComponent() &&
                              box->getPatcherComponent()->getPresentation();
    juce::Path square;
    // Set in by half a unit because a stroke is centred on its path: for a side of 8 the square
    // runs from 0.5 to 7.5, which leaves room for the outline.
    square.addRectangle(0.5f, 0.5f, float(s - 1), float(s - 1));
    g.setColour(juce::Colours::white.withAlpha(0.7f));
    g.fillPath(square, t);
    g.setColour(presentation ? juce::Colours::black : juce::Colours::black.withAlpha(0.5f));
    g.strokePath(square, juce::PathStrokeType(1.0f), t);
}

void BoxSizingComponent::mouseEnter(const juce::MouseEvent &)
{
    if (g_kiv_layoutbubbles)
        jclue_writemessage("jpatcher", "growbox");
}

void BoxSizingComponent::mouseExit(const juce::MouseEvent &)
{
    jclue_clear();
}

void BoxSizingComponent::mouseDown(const juce::MouseEvent &e)
{
    // The box may be gone by now, and the press is then dropped. sizing_, not position_, tells the
    // PatcherComponent which edges to move.
    BoxComponent *box = box_.getComponent();
    PatcherComponent *pc = box ? box->getPatcherComponent() : nullptr;
    if (!pc)
        return;
    // A press on a handle is a press on its box that starts sizing.
    pc->mouseDown(e.getEventRelativeTo(box), box, HITTEST_SIZING, long(sizing_), false);
}

void BoxSizingComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (BoxComponent *box = box_.getComponent(); box && box->getPatcherComponent())
        box->getPatcherComponent()->mouseDrag(e.getEventRelativeTo(box), box);
}

void BoxSizingComponent::mouseUp(const juce::MouseEvent &e)
{
    if (BoxComponent *box = box_.getComponent(); box && box->getPatcherComponent())
        box->getPatcherComponent()->mouseUp(e.getEventRelativeTo(box), box);
}

// The two flags are ignored, since a move and a resize both shift the handle.
void BoxSizingComponent::componentMovedOrResized(juce::Component &, bool, bool)
{
    updateComponentBounds();
}

} // namespace kiv::view
