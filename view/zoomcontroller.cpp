#include "view/zoomcontroller.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <typeinfo>

namespace kiv::view {

int canvas_round(double scaled)
{
    // A file may place a box as far as a double reaches: beyond four
    // worlds nothing shows anyway, and the pixel must stay an int with room
    // for the sums component bounds make of it (NaN counts as 0).
    constexpr double kFar = 4.0 * kWorldSize;
    if (!(scaled > -kFar))
        scaled = std::isnan(scaled) ? 0 : -kFar;
    else if (scaled > kFar)
        scaled = kFar;
    // floor(v + 0.5) rather than nearbyint: -0.5 must map to 0 like +0.5
    // maps to 1, so a rectangle keeps its pixel width on either side of
    // the origin.
    return static_cast<int>(std::floor(scaled + 0.5 + 1.5e-8));
}

double zoom_normalise(double factor)
{
    return (factor > 0.99 && factor < 1.01) ? 1.0 : factor;
}

bool zoom_changes(double current, double requested)
{
    return !(std::fabs(current - requested) < 0.001);
}

double canvas_limit(double zoom)
{
    return kWorldOrigin / (zoom > 0 ? zoom : 1.0);
}

ZoomController::ZoomController(juce::Component *owner, juce::Component *world)
    : owner_(owner), world_(world)
{
}

void ZoomController::canvasToWorld(double x, double y, int &wx, int &wy) const
{
    // The transform is a pure scale held in floats for painting; the
    // conversions scale by the double factor so that pixels far from the
    // origin stay exact.
    wx = canvas_round(x * factor_) + originX_;
    wy = canvas_round(y * factor_) + originY_;
}

void ZoomController::worldToCanvas(int wx, int wy, double &x, double &y) const
{
    x = (wx - originX_) / factor_;
    y = (wy - originY_) / factor_;
}

void ZoomController::canvasToComponentPosition(const juce::Component *c, double x, double y,
                                               int &px, int &py) const
{
    int wx, wy;
    canvasToWorld(x, y, wx, wy);
    juce::Point<int> p(wx, wy);
    if (c && world_ && c != world_)
        p = c->getLocalPoint(world_, p);
    px = p.x;
    py = p.y;
}

void ZoomController::componentPositionToCanvas(const juce::Component *c, int px, int py,
                                               double &x, double &y) const
{
    juce::Point<int> p(px, py);
    if (c && world_ && c != world_)
        p = world_->getLocalPoint(c, p);
    worldToCanvas(p.x, p.y, x, y);
}

void ZoomController::ZoomTo(double factor)
{
    factor_ = factor;
    transform_ = juce::AffineTransform::scale(static_cast<float>(factor));
    inverse_ = transform_.inverted();
    if (!owner_)
        return;
    const bool hide = world_ && world_->isVisible();
    if (hide)
        world_->setVisible(false);
    notifyZoom(owner_);
    if (hide) {
        world_->setVisible(true);
        owner_->repaint();
    }
}

namespace {

// The canvas item a component is, if it is one. A relayout asks this of
// every component under the view, and a dynamic_cast through a
// component's bases cost more than the rest of each visit; the answer
// (and where the base lies in the object) depends only on the dynamic
// type, so the last few types seen keep it. Main thread only.
ZoomableComponent *as_zoomable(juce::Component *c)
{
    struct Seen {
        const std::type_info *type = nullptr;
        std::ptrdiff_t offset = 0;
        bool zoomable = false;
    };
    static std::array<Seen, 8> seen;
    static size_t next = 0;
    const std::type_info *type = &typeid(*c);
    for (const Seen &s : seen)
        if (s.type == type)
            return s.zoomable ? reinterpret_cast<ZoomableComponent *>(
                                    reinterpret_cast<char *>(c) + s.offset)
                              : nullptr;
    auto *z = dynamic_cast<ZoomableComponent *>(c);
    const std::ptrdiff_t offset = z ? reinterpret_cast<char *>(z) - reinterpret_cast<char *>(c) : 0;
    seen[next++ % seen.size()] = {type, offset, z != nullptr};
    return z;
}

} // namespace

void ZoomController::notifyZoom(juce::Component *c)
{
    if (!c)
        return;
    if (ZoomableComponent *z = as_zoomable(c))
        z->zoomChanged();
    for (int i = c->getNumChildComponents(); --i >= 0;)
        notifyZoom(c->getChildComponent(i));
}

ZoomableComponent::ZoomableComponent(ZoomController *zc) : zoom_(zc)
{
    getProperties().set("ZoomableComponent", true);
}

ZoomableComponent::~ZoomableComponent()
{
    deleteAllChildren();
}

void ZoomableComponent::paint(juce::Graphics &, const juce::AffineTransform &) {}
void ZoomableComponent::paintOverChildren(juce::Graphics &, const juce::AffineTransform &) {}

void ZoomableComponent::paint(juce::Graphics &g)
{
    paint(g, zoom_ ? zoom_->getTransform() : juce::AffineTransform());
}

void ZoomableComponent::paintOverChildren(juce::Graphics &g)
{
    paintOverChildren(g, zoom_ ? zoom_->getTransform() : juce::AffineTransform());
}

bool ZoomableComponent::isZoomable(const juce::Component *c)
{
    return c && static_cast<bool>(c->getProperties()["ZoomableComponent"]);
}

void ZoomableComponent::updateComponentBounds()
{
    if (!zoom_)
        return;
    double x, y, w, h;
    getBoundsCanvasRelative(x, y, w, h);
    // Both corners share one conversion into the parent: canvas items have
    // no transforms, so the parent is the world shifted, and the walk up
    // the hierarchy is the costly part of a relayout of thousands.
    const juce::Component *ref = getParentComponent();
    int l, t, r, b;
    zoom_->canvasToWorld(x, y, l, t);
    zoom_->canvasToWorld(x + w, y + h, r, b);
    juce::Component *world = zoom_->getWorldComponent();
    if (ref && world && ref != world) {
        const juce::Point<int> shift = ref->getLocalPoint(world, juce::Point<int>());
        l += shift.x;
        r += shift.x;
        t += shift.y;
        b += shift.y;
    }
    const juce::Rectangle<int> area(l, t, r - l, b - t);
    auto &anim = zoom_->getAnimator();
    if (isShowing() && zoom_->getAnimationTime() != 0) {
        anim.animateComponent(this, area, 1.0f, zoom_->getAnimationTime(), false, 1.0, 1.0);
    } else {
        anim.cancelAnimation(this, false);
        setBounds(area);
    }
}

bool SelectableComponent::isSelected() const
{
    return static_cast<bool>(getProperties().getWithDefault("selected", false));
}

} // namespace kiv::view
