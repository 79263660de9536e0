/*
 * Hangs a container from the edges of its neighbours and slides it in and out. Three positioners
 * share the container as their target: two stretch it sideways between the left and right
 * components, and one sets its top on the bottom of the component above, plus an offset. That
 * offset carries the hidden state: 0 shows the container, minus its height tucks it under. A
 * neighbour that moves reruns its positioner's rule, while animateBar hands the slide between two
 * such positions to the current FrameAnimator.
 */
#include "window/barcontainer.h"

#include <algorithm>

// --------------------------------------------------------------- positioner

ComponentPositioner::ComponentPositioner(juce::Component *reference, juce::Component *target,
                                         ReferenceEdge edge, PositioningMode mode)
    : reference_(reference), target_(target), edge_(edge), mode_(mode)
{
    if (reference_)
        reference_->addComponentListener(this);
    updateBounds();
}

ComponentPositioner::~ComponentPositioner()
{
    if (reference_)
        reference_->removeComponentListener(this);
}

// Compares the two rectangles directly, so both must be in the same coordinate space.
juce::Rectangle<int> ComponentPositioner::placed(juce::Rectangle<int> r, juce::Rectangle<int> t,
                                                 ReferenceEdge edge, PositioningMode mode,
                                                 int offset)
{
    int x = t.getX(), y = t.getY(), w = t.getWidth(), h = t.getHeight();
    switch (edge) {
    case leftEdge: {
        const int line = r.getX() + offset;
        // The right edge goes to the line and the left edge stays: with the line at 100, x 20 and
        // w 50 become x 20 and w 80. A target that starts beyond the line, at 120, ends with x 100
        // and w 0.
        if (mode == stretchMode) {
            const int nx = std::min(line, x);
            w = line - nx;
            x = nx;
        } else {
            x = line - w;
        }
        break;
    }
    case rightEdge: {
        const int line = r.getRight() + offset;
        // The left edge goes to the line and the right edge stays: with the line at 30, x 0 and w
        // 200 become x 30 and w 170. The max keeps the width from going negative when the line
        // lies past the right edge.
        if (mode == stretchMode) {
            w = std::max(0, x + w - line);
            x = line;
        } else {
            x = line;
        }
        break;
    }
    case topEdge: {
        const int line = r.getY() + offset;
        if (mode == stretchMode) {
            const int ny = std::min(line, y);
            h = line - ny;
            y = ny;
        } else {
            y = line - h;
        }
        break;
    }
    case bottomEdge: {
        const int line = r.getBottom() + offset;
        if (mode == stretchMode) {
            h = std::max(0, y + h - line);
            y = line;
        } else {
            y = line;
        }
        break;
    }
    }
    return {x, y, w, h};
}

void ComponentPositioner::updateBounds()
{
    if (!reference_ || !target_)
        return;
    target_->setBounds(placed(reference_->getBounds(), target_->getBounds(), edge_, mode_, offset_));
}

// ----------------------------------------------------------------- animator

namespace {

struct DesktopAnimator : FrameAnimator {
    juce::ComponentAnimator &a() { return juce::Desktop::getInstance().getAnimator(); }
    void animate(juce::Component *c, juce::Rectangle<int> target, int ms, double start,
                 double end) override
    {
        a().animateComponent(c, target, 1.0f, ms, false, start, end);
    }
    bool isAnimating(juce::Component *c) override { return a().isAnimating(c); }
    void cancel(juce::Component *c) override { a().cancelAnimation(c, true); }
    juce::ChangeBroadcaster *broadcaster() override { return &a(); }
};

FrameAnimator *s_animator = nullptr;

} // namespace

FrameAnimator &FrameAnimator::get()
{
    static DesktopAnimator desktop;
    return s_animator ? *s_animator : desktop;
}

void FrameAnimator::set(FrameAnimator *animator)
{
    // Not owned: the caller keeps the animator alive until another one, or null, is set.
    s_animator = animator;
}

// ---------------------------------------------------------------- container

PatcherFrameBarContainerComponent::PatcherFrameBarContainerComponent(
    PatcherFrameComponent *frame, juce::Component *left, juce::Component *above,
    juce::Component *right, juce::Component *bar)
    : frame_(frame)
{
    leftPositioner_ = std::make_unique<ComponentPositioner>(left, this, ComponentPositioner::rightEdge,
                                                            ComponentPositioner::stretchMode);
    topPositioner_ = std::make_unique<ComponentPositioner>(above, this, ComponentPositioner::bottomEdge,
                                                           ComponentPositioner::moveMode);
    rightPositioner_ = std::make_unique<ComponentPositioner>(right, this, ComponentPositioner::leftEdge,
                                                             ComponentPositioner::stretchMode);
    // Comes last because it uses all three positioners.
    setBarComponent(bar);
}

PatcherFrameBarContainerComponent::~PatcherFrameBarContainerComponent()
{
    // The positioners listen to the neighbours; they go first.
    leftPositioner_.reset();
    topPositioner_.reset();
    rightPositioner_.reset();
    // The bar is not owned, so it is detached here and not deleted.
    if (bar_)
        removeChildComponent(bar_);
}

void PatcherFrameBarContainerComponent::updatePositioners()
{
    leftPositioner_->updateBounds();
    topPositioner_->updateBounds();
    rightPositioner_->updateBounds();
}

void PatcherFrameBarContainerComponent::setBarComponent(juce::Component *bar)
{
    if (bar_) {
        // The picture has to be taken while the bar is still a child, since paint has nothing else
        // to draw once it is gone.
        if (!bar && getWidth() > 0 && getHeight() > 0)
            snapshot_ = createComponentSnapshot(getLocalBounds(), true);
        removeChildComponent(bar_);
    }
    bar_ = bar;
    if (bar_) {
        snapshot_ = juce::Image();
        // The bar decides the height; its width is provisional, because updatePositioners
        // stretches the container between its side neighbours. Without a bar the old size stays,
        // so the empty container can still slide.
        setSize(bar_->getWidth(), bar_->getHeight());
        addAndMakeVisible(bar_);
    }
    // Depends on the height just set: a hidden container 30 pixels high gets offset -30, which
    // puts its bottom edge on the bottom of the component above.
    topPositioner_->setOffset(shown_ ? 0 : -getHeight());
    topPositioner_->updateBounds();
    // setSize calls resized only when the size changes, so a new bar as big as the last one is
    // laid out here.
    resized();
    updatePositioners();
}

void PatcherFrameBarContainerComponent::animateBar(bool show, int milliseconds)
{
    if (show == shown_)
        return;
    shown_ = show;
    // The positioner jumps to the end position, which is read as the animation's target, and the
    // container is then put back so that the slide starts from where it was. The offset has its
    // final value from the start of the slide.
    const auto before = getBounds();
    topPositioner_->setOffset(show ? 0 : -getHeight());
    topPositioner_->updateBounds();
    if (milliseconds < 1)
        return;
    const auto after = getBounds();
    setBounds(before);
    FrameAnimator::get().animate(this, after, milliseconds, 3.0, 0.0);
}

void PatcherFrameBarContainerComponent::resized()
{
    if (bar_)
        bar_->setBounds(0, 0, getWidth(), getHeight());
}

void PatcherFrameBarContainerComponent::paint(juce::Graphics &g)
{
    if (!bar_ && snapshot_.isValid())
        g.drawImageAt(snapshot_, 0, 0);
}
