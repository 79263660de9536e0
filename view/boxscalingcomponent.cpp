// The scaling frame around the selected boxes (see boxscalingcomponent.h).
#include "view/boxscalingcomponent.h"

#include "view/boxcomponent.h"
#include "view/boxsizingcomponent.h"
#include "view/patchercomponent.h"

#include "box/jpatchline.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/attr.h"
#include "kernel/symbol.h"
#include "kernel/sysmem.h"
#include "kernel/weakref.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatcher_notifications.h"
#include "patcher/jpatcher_query.h"
#include "patcher/jpatchercontroller.h"
#include "window/clue.h"

#include <cmath>
#include <cstdio>

namespace kiv::view {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

_jpatchercontroller *controller_of(object *patcher)
{
    return patcher ? reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(patcher))
                   : nullptr;
}

// A coordinate of the start span mapped into the new one along one axis;
// an axis without extent keeps its coordinate.
double map_axis(double v, double start, double startExtent, double newStart, double newExtent)
{
    // The negated comparison also catches an extent that is NaN, which a plain "<=" would let
    // through to the division.
    if (!(startExtent > BoxScalingComponent::kMinSpan))
        return v;
    // With start 10, extent 40, new start 0 and new extent 80, the coordinate 30 becomes (30 - 10)
    // * 80 / 40 + 0 = 40. A negative new extent mirrors it.
    return (v - start) * newExtent / startExtent + newStart;
}

double prop(const juce::NamedValueSet &props, const char *name)
{
    const juce::var *v = props.getVarPointer(name);
    return v ? double(*v) : 0.0;
}

} // namespace

void BoxScalingComponent::WeakFree::operator()(weakref *w) const
{
    weakref_free(w);
}

// Boxes and cords are collected here and not again. pc_ is a plain pointer that the destructor
// still uses, so a PatcherComponent that is given must outlive the frame.
BoxScalingComponent::BoxScalingComponent(PatcherComponent *pc, int mode)
    : ZoomableComponent(pc ? pc->getZoomController() : nullptr), pc_(pc), mode_(mode)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    if (!pc)
        return;
    for (object *b : pc->getSelectedBoxes())
        if (weakref *w = weakref_new(b))
            boxes_.emplace_back(w);
    std::vector<atom> atoms = liveAtoms(boxes_);
    if (object *p = pc->getPatcher(); p && !atoms.empty()) {
        long n = 0;
        atom *cords = nullptr;
        jpatcher_getfullyconnectedlines(reinterpret_cast<_jpatcher *>(p), long(atoms.size()),
                                        atoms.data(), &n, &cords);
        for (long i = 0; i < n; i++)
            if (weakref *w = weakref_new(static_cast<object *>(atom_getobj(cords + i))))
                lines_.emplace_back(w);
        // The returned array belongs to the caller; by now its cords are held through weak
        // references of their own.
        sysmem_freeptr(cords);
    }
}

BoxScalingComponent::~BoxScalingComponent()
{
    // A frame deleted in the middle of a drag still closes the gesture it opened, since no mouseUp
    // will reach it.
    if (begun_ && pc_)
        pc_->endMoveBoxes();
}

std::vector<atom> BoxScalingComponent::liveAtoms(const std::vector<Weak> &refs) const
{
    std::vector<atom> out;
    for (const Weak &w : refs)
        if (object *o = weakref_get(w.get())) {
            atom a;
            atom_setobj(&a, o);
            out.push_back(a);
        }
    return out;
}

std::vector<object *> BoxScalingComponent::getBoxes() const
{
    std::vector<object *> out;
    for (const Weak &w : boxes_)
        if (object *o = weakref_get(w.get()))
            out.push_back(o);
    return out;
}

bool BoxScalingComponent::frames(object *box) const
{
    // The reference to a freed box yields null, so without the test of box a null argument would
    // match it.
    for (const Weak &w : boxes_)
        if (box && weakref_get(w.get()) == box)
            return true;
    return false;
}

/* ------------------------------------------------------------ geometry */

void BoxScalingComponent::refreshSpan()
{
    span_ = {};
    std::vector<atom> atoms = liveAtoms(boxes_);
    if (!pc_ || !pc_->getPatcher() || atoms.empty())
        return;
    jpatcher_boxspan(reinterpret_cast<_jpatcher *>(pc_->getPatcher()), pc_->getView(),
                     long(atoms.size()), atoms.data(), &span_);
}

// Measures the span anew on every call; resized and updateCaption then read the result from span_.
// A span of 100 by 50 at (20, 30) gives 112 by 62 at (14, 24).
void BoxScalingComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    refreshSpan();
    x = y = w = h = 0;
    if (boxes_.empty() || liveAtoms(boxes_).empty())
        return;
    x = span_.x - kMargin;
    y = span_.y - kMargin;
    w = span_.width + 2 * kMargin;
    h = span_.height + 2 * kMargin;
    if (begun_)
        updateCaption();
}

void BoxScalingComponent::resized()
{
    // The rectangles are relative to the span's top-left corner: whichSizingRect takes the margin
    // off and paint adds it. Handles are centred on corners and edge middles, so half a handle
    // reaches into the margin. For a span of 100 by 50, rectangle 2 starts at (97, -3) and
    // rectangle 3 at (97, 22).
    const float w = float(span_.width), h = float(span_.height), s = kHandleSize, o = s / 2;
    rects_[0] = {-o, -o, s, s};
    rects_[1] = {w / 2 - o, -o, s, s};
    rects_[2] = {w - o, -o, s, s};
    rects_[3] = {w - o, std::round(h / 2) - o, s, s};
    rects_[4] = {w - o, h - o, s, s};
    rects_[5] = {std::round(w / 2) - o, h - o, s, s};
    rects_[6] = {-o, h - o, s, s};
    rects_[7] = {-o, h / 2 - o, s, s};
    rects_[8] = {0, 0, w, h};
}

int BoxScalingComponent::whichSizingRect(int x, int y) const
{
    ZoomController *zc = getZoomController();
    const double zoom = zc ? zc->getZoomFactor() : 1.0;
    // At zoom 2 the pixel (12, 12) becomes 12 / 2 - 6 = 0 on both axes, which is the centre of
    // handle 0.
    const float cx = float(x / zoom - kMargin), cy = float(y / zoom - kMargin);
    // The order matters: the handles overlap the inside, which comes last, so a handle wins there.
    // Where handles of a tiny frame overlap each other, the lower index wins.
    for (int i = 0; i < kNumRects; i++)
        if (rects_[i].contains(cx, cy))
            return i;
    return -1;
}

bool BoxScalingComponent::hitTest(int x, int y)
{
    // Margin points beside the handles are refused, so JUCE offers those clicks to what lies
    // below.
    return whichSizingRect(x, y) != -1;
}

void BoxScalingComponent::paint(juce::Graphics &g, const juce::AffineTransform &t)
{
    _jrgba bg{1, 1, 1, 1};
    if (pc_ && pc_->getPatcher())
        jpatcher_get_editing_bgcolor(pc_->getPatcher(), &bg);
    const juce::Colour base = juce::Colour::fromFloatRGBA(float(bg.red), float(bg.green),
                                                          float(bg.blue), 1.0f);
    g.setColour(base.contrasting(0.75f).withAlpha(0.75f));
    ZoomController *zc = getZoomController();
    const float zoom = float(zc ? zc->getZoomFactor() : 1.0);
    const juce::AffineTransform shifted =
        juce::AffineTransform::translation(float(kMargin) - 0.5f, float(kMargin) - 0.5f)
            .followedBy(t);
    for (const juce::Rectangle<float> &r : rects_) {
        juce::Path p;
        p.addRectangle(r);
        // JUCE transforms the path before stroking it, so the transform does not scale the stroke
        // width; passing the zoom makes the lines thicken with the view.
        g.strokePath(p, juce::PathStrokeType(zoom), shifted);
    }
}

/* --------------------------------------------------------------- mouse */

void BoxScalingComponent::mouseMove(const juce::MouseEvent &e)
{
    switch (whichSizingRect(e.x, e.y)) {
    case 0:
    case 4: setMouseCursor(juce::MouseCursor::TopLeftCornerResizeCursor); break;
    case 1:
    case 5: setMouseCursor(juce::MouseCursor::UpDownResizeCursor); break;
    case 2:
    case 6: setMouseCursor(juce::MouseCursor::TopRightCornerResizeCursor); break;
    case 3:
    case 7: setMouseCursor(juce::MouseCursor::LeftRightResizeCursor); break;
    // The four-way cursor for a move: JUCE makes its dragging hand from GIF
    // data that its GIF reader reads out of bounds.
    case kInside: setMouseCursor(juce::MouseCursor::UpDownLeftRightResizeCursor); break;
    default: break;
    }
}

void BoxScalingComponent::mouseExit(const juce::MouseEvent &)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
}

juce::Point<double> BoxScalingComponent::toCanvas(const juce::MouseEvent &e) const
{
    double x = 0, y = 0;
    if (pc_) {
        // Measured in the PatcherComponent, because the frame itself moves and changes size during
        // the drag.
        const juce::MouseEvent rel = e.getEventRelativeTo(pc_);
        pc_->componentPositionToCanvas(pc_, rel.getPosition().x, rel.getPosition().y, x, y);
    }
    return {x, y};
}

// Records the start of a drag without opening the gesture; the first mouseDrag does that, so a
// plain click opens none. Later events are worked out from startSpan_ and downCanvas_, not from
// the event before, so rounding does not add up.
void BoxScalingComponent::mouseDown(const juce::MouseEvent &e)
{
    hit_ = whichSizingRect(e.x, e.y);
    refreshSpan();
    startSpan_ = span_;
    downCanvas_ = toCanvas(e);
    midpointsRead_ = false;
    midpoints_.clear();
    caption_.clear();
}

void BoxScalingComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (hit_ < 0 || !pc_)
        return;
    // Changing the boxes can end in the frame being deleted while this method runs. self is then
    // null, and no member may be touched.
    juce::Component::SafePointer<BoxScalingComponent> self(this);
    std::vector<atom> atoms = liveAtoms(boxes_);
    if (atoms.empty())
        return;
    if (!begun_) {
        pc_->beginMoveBoxes(long(atoms.size()), atoms.data(), str_tr("Scale"), true);
        // While begun_ stays false, mouseUp and the destructor end nothing, and the next drag
        // event tries again.
        begun_ = pc_->isMovingBoxes();
        if (!begun_)
            return; // another gesture runs
    }
    // Read at every drag event, so Command can be pressed or released midway. The start sizes are
    // kept, so either state can be computed again.
    scaleSizes_ = !e.mods.isCommandDown();
    // The drag's distance in canvas units (pixels over the zoom).
    const juce::Point<double> now = toCanvas(e);
    const double dx = now.x - downCanvas_.x, dy = now.y - downCanvas_.y;
    if (hit_ == kInside) {
        pc_->moveBoxes(dx, dy);
    } else {
        const SizingMode mode = SizingMode(hit_);
        // A handle moves the edges it touches: handle 2 moves right and top. Dragging handle 3 by
        // 50 on a span from 20 to 120 gives 20 to 170, a factor of 1.5.
        double left = startSpan_.x, top = startSpan_.y;
        double right = startSpan_.x + startSpan_.width, bottom = startSpan_.y + startSpan_.height;
        if (hit_ == 0 || hit_ == 6 || hit_ == 7)
            left += dx;
        if (hit_ == 2 || hit_ == 3 || hit_ == 4)
            right += dx;
        if (hit_ == 0 || hit_ == 1 || hit_ == 2)
            top += dy;
        if (hit_ == 4 || hit_ == 5 || hit_ == 6)
            bottom += dy;
        if (e.mods.isShiftDown())
            constrainAspectRatio(mode, left, top, right, bottom, startSpan_);
        scaleTo(left, top, right, bottom, scaleSizes_);
        if (!self)
            return;
        scaleMidpoints(left, top, right, bottom);
    }
    if (!self)
        return;
    // The bounds come first because they renew the span that resized places the handles by. JUCE
    // calls resized itself only when the component's size changes, so it is called here in any
    // case.
    updateComponentBounds();
    resized();
    repaint();
}

void BoxScalingComponent::mouseUp(const juce::MouseEvent &)
{
    // The flag is cleared before the call, so the destructor cannot end the same gesture a second
    // time.
    if (std::exchange(begun_, false) && pc_)
        pc_->endMoveBoxes();
    hit_ = -1;
    midpoints_.clear();
    midpointsRead_ = false;
    if (!caption_.empty())
        jclue_writetext(-1, "", "");
    caption_.clear();
}

/* ------------------------------------------------------------- scaling */

void BoxScalingComponent::scaleTo(double left, double top, double right, double bottom,
                                  bool sizes)
{
    object *patcher = pc_->getPatcher();
    if (!patcher)
        return;
    const _jrect &s0 = startSpan_;
    const double newW = right - left, newH = bottom - top;
    symbol *which = S(pc_->getPresentation() ? "presentation_rect" : "patching_rect");
    kiv_patcher::BulkUpdate bulk(reinterpret_cast<_jpatcher *>(patcher));
    for (object *b : getBoxes()) {
        auto *c = dynamic_cast<BoxComponent *>(pc_->boxComponentFromBox(b));
        if (!c)
            continue;
        // The box's rectangle from the start of the drag, kept on its component. Mapping from the
        // present rectangle instead would apply the factor again at every drag event.
        const juce::NamedValueSet &props = c->getProperties();
        const _jrect start{prop(props, "start_x"), prop(props, "start_y"),
                           prop(props, "start_width"), prop(props, "start_height")};
        const bool scaled = sizes && !jbox_get_nogrow(b);
        const bool growy = jbox_get_growy(b) != 0, growboth = jbox_get_growboth(b) != 0;
        const bool widthOnly = !growy && !growboth;
        // The font is scaled for a box with a "fontsize" whose height follows its width in
        // proportion, not for square or freely sized ones.
        const bool fontScaling =
            scaled && widthOnly && object_attr_get(b, S("fontsize")) != nullptr;
        _jrect r{};
        r.x = map_axis(start.x, s0.x, s0.width, left, newW);
        r.y = map_axis(start.y, s0.y, s0.height, top, newH);
        if (scaled) {
            // Both edges are mapped and the width is their difference: x 20 and width 40, in a
            // span from 0 to 100 stretched to 200, give edges 40 and 120 and so a width of 80.
            const double right1 = map_axis(start.x + start.width, s0.x, s0.width, left, newW);
            r.width = right1 - r.x;
            // growboth wins when both flags are set. A box with neither keeps its proportions: 40
            // by 20 made 80 wide becomes 40 high.
            if (growy && !growboth)
                r.height = r.width; // stays square
            else if (growboth)
                r.height = map_axis(start.y + start.height, s0.y, s0.height, top, newH) - r.y;
            else
                r.height = start.width > kMinSpan ? start.height * r.width / start.width
                                                  : start.height;
        } else {
            r.width = start.width;
            r.height = start.height;
        }
        // A value that is infinite or not a number would spoil the rectangle, so this box is left
        // as it is and the others go on.
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) ||
            !std::isfinite(r.height))
            continue;
        pc_->setGestureBoxRect(c, which, start, r, fontScaling);
    }
}

void BoxScalingComponent::scaleMidpoints(double left, double top, double right, double bottom)
{
    std::vector<atom> cords;
    // Read once per drag, because the loop below writes new points; reading those back would scale
    // them again at every event.
    if (!midpointsRead_) {
        midpointsRead_ = true;
        for (const Weak &w : lines_) {
            std::vector<double> points;
            if (object *l = weakref_get(w.get())) {
                long n = 0;
                // The call without a buffer asks for the count; the second one fills two doubles
                // per point.
                jpatchline_getmidpoints(reinterpret_cast<_jpatchline *>(l), &n, nullptr);
                points.resize(size_t(std::max(0L, n)) * 2);
                if (n > 0)
                    jpatchline_getmidpoints(reinterpret_cast<_jpatchline *>(l), &n, points.data());
            }
            // Pushed for a freed cord too, as an empty list, so that midpoints_[i] keeps belonging
            // to lines_[i].
            midpoints_.push_back(std::move(points));
        }
    }
    _jpatchercontroller *ctl = controller_of(pc_->getPatcher());
    const _jrect &s0 = startSpan_;
    for (size_t i = 0; i < lines_.size() && i < midpoints_.size(); i++) {
        object *l = weakref_get(lines_[i].get());
        const std::vector<double> &points = midpoints_[i];
        if (!l || points.empty())
            continue;
        std::vector<atom> values(points.size());
        for (size_t k = 0; k + 1 < points.size(); k += 2) {
            atom_setfloat(&values[k], map_axis(points[k], s0.x, s0.width, left, right - left));
            atom_setfloat(&values[k + 1],
                          map_axis(points[k + 1], s0.y, s0.height, top, bottom - top));
        }
        atom target;
        atom_setobj(&target, l);
        jpatchercontroller_setattr(ctl, 1, &target, S("midpoints"), 0, long(values.size()),
                                   values.data());
    }
}

void BoxScalingComponent::updateCaption()
{
    char values[128];
    const char *headline = nullptr;
    if (hit_ == kInside) {
        std::snprintf(values, sizeof values, "\xce\x94x=%.0f \xce\x94y=%.0f",
                      span_.x - startSpan_.x, span_.y - startSpan_.y);
        headline = "Move Objects";
    } else {
        // Compares the span the boxes really take, not the rectangle asked for, so boxes that do
        // not grow affect the figures. From 100 to 150 reads 150.0%; an axis without a start
        // extent reads 100.
        const double pw = startSpan_.width > kMinSpan ? span_.width * 100 / startSpan_.width : 100;
        const double ph =
            startSpan_.height > kMinSpan ? span_.height * 100 / startSpan_.height : 100;
        std::snprintf(values, sizeof values, "%s=%.1f%% %s=%.1f%%", str_tr("width"), pw,
                      str_tr("height"), ph);
        headline = scaleSizes_ ? "Scale Objects" : "Scale Object Spacing";
    }
    caption_ = values;
    // The scale bubble waits for the view's bubbles; the clue window shows
    // the values meanwhile.
    jclue_writetext(-1, str_tr(headline), values);
}

} // namespace kiv::view
