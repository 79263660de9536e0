/*
 * Places, draws and hit-tests a round handle near one end of a patch cord, and passes its mouse
 * events to the PatcherComponent. getBoundsCanvasRelative reads the cord's points and path and
 * stores the centre, stretch and colours that painting and hit testing use later, so a placement
 * has to come before either. Being a component listener of the cord, the handle places itself
 * again when the cord moves and lets go of it when it is deleted.
 */
#include "view/patchlinehandle.h"

#include "view/patchercomponent.h"
#include "view/patchlinecomponent.h"

#include "box/jpatchline.h"
#include "graphics/jgraphics.h"
#include "graphics/jgraphics_draw.h"
#include "kernel/attr.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher_accessors.h"

#include <algorithm>
#include <vector>

namespace kiv::view {

namespace {

/* An arrow with a plus: the windowing library's own copying cursor is
 * decoded from a GIF whose reader indexes before its buffer (undefined
 * behaviour, stopping sanitized builds), so Kiv draws its own. */
juce::MouseCursor copying_cursor()
{
    // Made when wanted: a cursor kept past the windowing library's
    // shutdown would outlive the display connection it belongs to.
    return [] {
        juce::Image image(juce::Image::ARGB, 16, 16, true);
        juce::Graphics g(image);
        juce::Path arrow;
        arrow.startNewSubPath(1, 1);
        arrow.lineTo(1, 12);
        arrow.lineTo(4, 9);
        arrow.lineTo(6, 13);
        arrow.lineTo(8, 12);
        arrow.lineTo(6, 8);
        arrow.lineTo(10, 8);
        arrow.closeSubPath();
        g.setColour(juce::Colours::white);
        g.fillPath(arrow);
        g.setColour(juce::Colours::black);
        g.strokePath(arrow, juce::PathStrokeType(1.0f));
        g.setColour(juce::Colours::white);
        // The box fills pixels 9 to 15 both ways, so the plus is centred on pixel 12 and keeps one
        // white pixel from the frame.
        g.fillRect(9, 9, 7, 7);
        g.setColour(juce::Colours::black);
        g.drawRect(9, 9, 7, 7);
        g.fillRect(12, 10, 1, 5);
        g.fillRect(10, 12, 5, 1);
        // The hot spot (1, 1) is the tip of the arrow.
        return juce::MouseCursor(image, 1, 1);
    }();
}

} // namespace

// Below 17.4 and down to 12 the stretches of both handles meet in the middle: a length of 14 gives
// 1, so they cover 1 to 7 and 7 to 13. A length of 10 gives -1, and from 6 downwards the result
// stays at -3.
double patchline_handle_offset(double length)
{
    // The two rules do not meet: a handle steps from 2.7 to 3.6 units in
    // at 17.4.
    return length >= 17.4 ? 3.6 : std::max(-3.0, (length - 12.0) / 2.0);
}

PatchlineHandleComponent::PatchlineHandleComponent(PatcherComponent *pc, PatchlineComponent *cord,
                                                   int index)
    : ZoomableComponent(pc->getZoomController()), pc_(pc), index_(index)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    moveHandleToPatchline(cord);
}

PatchlineHandleComponent::~PatchlineHandleComponent()
{
    if (PatchlineComponent *c = cord_.getComponent())
        c->removeComponentListener(this);
}

void PatchlineHandleComponent::moveHandleToPatchline(PatchlineComponent *cord)
{
    // The old cord must drop its pointer to this listener before cord_ changes, as the destructor
    // unregisters from the current cord alone.
    if (PatchlineComponent *old = cord_.getComponent())
        old->removeComponentListener(this);
    cord_ = cord;
    if (cord)
        cord->addComponentListener(this);
}

object *PatchlineHandleComponent::cordObject() const
{
    PatchlineComponent *c = cord_.getComponent();
    return c ? static_cast<object *>(c->getObject()) : nullptr;
}

object *PatchlineHandleComponent::getBox() const
{
    object *l = cordObject();
    if (!l)
        return nullptr;
    return isInletHandle() ? jpatchline_get_box2(l) : jpatchline_get_box1(l);
}

long PatchlineHandleComponent::getIndex() const
{
    object *l = cordObject();
    if (!l)
        return -1;
    return long(isInletHandle() ? jpatchline_get_inletnum(l) : jpatchline_get_outletnum(l));
}

// Besides the bounds this refreshes what paint and hitTest read. Without a cord, a path or enough
// points it answers all zeros and leaves the previous centre and stretch as they were.
void PatchlineHandleComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    x = y = w = h = 0;
    object *l = cordObject();
    if (!l)
        return;
    std::vector<double> pts(JPATCHLINE_POINTS_MAX);
    const long count = object_attr_getdouble_array(l, gensym("allpoints"), long(pts.size()),
                                                   pts.data());
    // The array holds x, y pairs, so count is twice the number of points. An index past the last
    // point, as when the cord has lost corners, gives no placement.
    const long points = count / 2;
    t_jpath *path = points >= 2 && index_ < points
                        ? jpatchline_getpath(reinterpret_cast<_jpatchline *>(l))
                        : nullptr;
    if (!path)
        return;
    const double length = jgraphics_path_getlength(path);
    const double e = patchline_handle_offset(length);
    if (isInletHandle()) {
        fill_ = juce::Colours::red.withAlpha(0.3f);
        stroke_ = juce::Colours::darkred;
    } else {
        fill_ = juce::Colours::lightgreen.withAlpha(0.3f);
        stroke_ = juce::Colours::darkgreen;
    }
    auto along = [path](double d) {
        double px = 0, py = 0;
        jgraphics_path_getpointalongpath(path, d, &px, &py);
        return juce::Point<float>(float(px), float(py));
    };
    if (e >= 0) {
        // On a path 30 long the offset is 3.6: the outlet stretch covers 3.6 to 9.6 and the inlet
        // stretch 20.4 to 26.4, both measured from the start.
        stretch_ = isInletHandle() ? juce::Line<float>(along(length - e - kStretch), along(length - e))
                                   : juce::Line<float>(along(e), along(e + kStretch));
    } else if (isInletHandle()) {
        // Here e is negative, so subtracting it moves the end down. With e = -1 the stretch runs
        // from 5 above the last point to 1 below it, and the centre sits 2 above the point; the
        // outlet end mirrors this.
        const juce::Point<float> end(float(pts[size_t(2 * (points - 1))]),
                                     float(pts[size_t(2 * (points - 1) + 1)] - e));
        stretch_ = juce::Line<float>(end.translated(0, -kStretch), end);
    } else {
        const juce::Point<float> start(float(pts[0]), float(pts[1] + e));
        stretch_ = juce::Line<float>(start, start.translated(0, kStretch));
    }
    centre_ = stretch_.getPointAlongLine(kStretch / 2);
    // The square is 12 units wide around a circle of 6, which leaves 3 units on each side for the
    // outline.
    x = centre_.x - kStretch;
    y = centre_.y - kStretch;
    w = h = 2 * kStretch;
    // The cached circle was built around the old centre; hitPath makes a new one when next asked.
    path_.reset();
}

const juce::Path &PatchlineHandleComponent::hitPath()
{
    if (!path_) {
        path_ = std::make_unique<juce::Path>();
        path_->addEllipse(centre_.x - kDiameter / 2, centre_.y - kDiameter / 2, kDiameter,
                          kDiameter);
    }
    return *path_;
}

bool PatchlineHandleComponent::hitTest(int x, int y)
{
    if (!cordObject())
        return false;
    double cx = 0, cy = 0;
    // The circle is kept in canvas units, so the pixel is converted before the comparison.
    pc_->componentPositionToCanvas(this, x, y, cx, cy);
    // Inside when the way to the centre crosses no edge of the circle.
    return !hitPath().intersectsLine({float(cx), float(cy), centre_.x, centre_.y}, 1.0f);
}

void PatchlineHandleComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    // The handle hides while it is pressed, so it does not stay drawn at the old end during a
    // drag.
    if (isMouseButtonDown() || !cordObject())
        return;
    int ox = 0, oy = 0;
    // The circle has canvas coordinates, so the canvas origin's place in this component is added
    // after the transform.
    pc_->canvasToComponentPosition(this, 0, 0, ox, oy);
    const juce::AffineTransform toHere = t.translated(float(ox), float(oy));
    const juce::Path &circle = hitPath();
    g.setColour(isMouseOver() ? fill_.withAlpha(1.0f) : fill_);
    g.fillPath(circle, toHere);
    g.setColour(stroke_);
    g.strokePath(circle, juce::PathStrokeType(1.0f), toHere);
}

void PatchlineHandleComponent::updateMouseCursor()
{
    setMouseCursor(juce::ModifierKeys::currentModifiers.isAltDown()
                       ? copying_cursor()
                       : juce::MouseCursor(juce::MouseCursor::NormalCursor));
}

void PatchlineHandleComponent::mouseMove(const juce::MouseEvent &e)
{
    updateMouseCursor();
    pc_->mouseMove(e.getEventRelativeTo(pc_));
}

void PatchlineHandleComponent::mouseEnter(const juce::MouseEvent &)
{
    updateMouseCursor();
    pc_->setPatchlineHandleComponent(this);
}

void PatchlineHandleComponent::mouseExit(const juce::MouseEvent &)
{
    pc_->setPatchlineHandleComponent(nullptr);
}

void PatchlineHandleComponent::mouseDown(const juce::MouseEvent &e)
{
    // JUCE sends the drag and the release to the component that took the press, so all three are
    // passed on, with positions in the PatcherComponent's coordinates.
    pc_->mouseDown(e.getEventRelativeTo(pc_));
}

void PatchlineHandleComponent::mouseDrag(const juce::MouseEvent &e)
{
    pc_->mouseDrag(e.getEventRelativeTo(pc_));
}

void PatchlineHandleComponent::mouseUp(const juce::MouseEvent &e)
{
    pc_->mouseUp(e.getEventRelativeTo(pc_));
}

void PatchlineHandleComponent::componentMovedOrResized(juce::Component &, bool, bool)
{
    updateComponentBounds();
}

void PatchlineHandleComponent::componentBeingDeleted(juce::Component &c)
{
    // Clearing cord_ here keeps the destructor and later placements away from a component that is
    // being destroyed.
    c.removeComponentListener(this);
    cord_ = nullptr;
}

} // namespace kiv::view
