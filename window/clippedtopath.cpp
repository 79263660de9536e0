// The lens: a content component shown and clicked only inside a path.
#include "window/clippedtopath.h"

namespace kiv::window {

namespace {

// Where a click still counts as inside the path.
constexpr float kPathTolerance = 1.0f;
constexpr float kOutlineThickness = 5.0f;

/* The holder's peer: the lens plays its window. It makes no native window,
 * moves nothing and hands its repaints to the lens. */
class ClippedToPathPeer : public juce::ComponentPeer {
public:
    ClippedToPathPeer(juce::Component &holder, ClippedToPathComponent *lens)
        : juce::ComponentPeer(holder, 0), lens_(lens)
    {
    }

    void *getNativeHandle() const override { return nullptr; }
    void setVisible(bool) override {}
    void setTitle(const juce::String &) override {}
    void setBounds(const juce::Rectangle<int> &, bool) override {}
    juce::Rectangle<int> getBounds() const override
    {
        return {lens_->getScreenX(), lens_->getScreenY(), lens_->getWidth(), lens_->getHeight()};
    }
    juce::Point<float> localToGlobal(juce::Point<float> p) override
    {
        return lens_->localPointToGlobal(p);
    }
    juce::Point<float> globalToLocal(juce::Point<float> p) override
    {
        return lens_->getLocalPoint(nullptr, p);
    }
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    void setMinimised(bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen(bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon(const juce::Image &) override {}
    bool contains(juce::Point<int> p, bool) const override { return lens_->hitTest(p.x, p.y); }
    juce::ComponentPeer::OptionalBorderSize getFrameSizeIfPresent() const override
    {
        return juce::ComponentPeer::OptionalBorderSize{juce::BorderSize<int>()};
    }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop(bool) override { return true; }
    void toFront(bool) override {}
    void toBehind(juce::ComponentPeer *) override {}
    bool isFocused() const override { return lens_->hasKeyboardFocus(true); }
    void grabFocus() override
    {
        if (auto *p = lens_->getPeer())
            p->grabFocus();
    }
    // Typing inside the lens is not supported: its window ignores keys.
    void textInputRequired(juce::Point<int>, juce::TextInputTarget &) override {}
    void repaint(const juce::Rectangle<int> &area) override { lens_->repaint(area); }
    void performAnyPendingRepaintsNow() override {}
    void setAlpha(float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {"Software Renderer"}; }

private:
    ClippedToPathComponent *lens_;
};

} // namespace

/* ------------------------------------------------------------ holder */

PeerHolderComp::PeerHolderComp(ClippedToPathComponent *owner) : owner_(owner)
{
    // Hidden at rest: the X windows' own hit tests take every visible
    // desktop component's peer for one of theirs. It shows while the lens
    // hands it an event, which needs a visible window to land in.
    setVisible(false);
}

PeerHolderComp::~PeerHolderComp() = default;

void PeerHolderComp::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w)
{
    if (auto *parent = owner_->getParentComponent())
        parent->mouseWheelMove(e.getEventRelativeTo(parent), w);
}

juce::ComponentPeer *PeerHolderComp::createNewPeer(int, void *)
{
    return new ClippedToPathPeer(*this, owner_);
}

/* -------------------------------------------------------------- lens */

ClippedToPathComponent::ClippedToPathComponent() : holder_(std::make_unique<PeerHolderComp>(this))
{
    resized();
}

ClippedToPathComponent::~ClippedToPathComponent()
{
    if (auto *c = content_.getComponent())
        holder_->removeChildComponent(c);
    holder_.reset();
}

void ClippedToPathComponent::attachPeer()
{
    if (peer_)
        return;
    holder_->addToDesktop(0);
    peer_ = holder_->getPeer();
}

void ClippedToPathComponent::setContentComponent(juce::Component *c)
{
    if (auto *old = content_.getComponent())
        holder_->removeChildComponent(old);
    content_ = c;
    if (c) {
        holder_->addAndMakeVisible(c);
        resized();
    }
    repaint();
}

void ClippedToPathComponent::setClippingPath(const juce::Path &p)
{
    path_ = p;
    repaint();
}

bool ClippedToPathComponent::isComponentContentComponentOrHolderComponent(
    const juce::Component *c) const
{
    return c && (c == content_.getComponent() || c == holder_.get());
}

void ClippedToPathComponent::resized()
{
    // The holder keeps its place on the "desktop" at the origin: its peer
    // answers the lens's position, and moving it would move nothing.
    holder_->setSize(getWidth(), getHeight());
    if (auto *c = content_.getComponent())
        c->setBounds(holder_->getLocalBounds());
}

bool ClippedToPathComponent::hitTest(int x, int y)
{
    return juce::Component::hitTest(x, y) &&
           path_.contains(float(x), float(y), kPathTolerance);
}

void ClippedToPathComponent::paint(juce::Graphics &g)
{
    if (holder_->getWidth() == 0 || holder_->getHeight() == 0)
        return;
    const juce::Rectangle<int> clip = g.getClipBounds();
    const int w = std::max(holder_->getWidth(), clip.getRight());
    const int h = std::max(holder_->getHeight(), clip.getBottom());
    juce::Image image(juce::Image::ARGB, w, h, false);
    {
        juce::Graphics ig(image);
        ig.reduceClipRegion(clip);
        ig.setColour(juce::Colours::transparentBlack);
        ig.getInternalContext().fillRect(clip, true);
        holder_->paintEntireComponent(ig, false);
    }
    g.setFillType(juce::FillType(image, juce::AffineTransform()));
    g.fillPath(path_);
    g.setColour(juce::Colours::grey);
    g.strokePath(path_, juce::PathStrokeType(kOutlineThickness, juce::PathStrokeType::mitered,
                                             juce::PathStrokeType::butt));
}

void ClippedToPathComponent::forward(const juce::MouseEvent &e)
{
    if (!peer_)
        return;
    juce::Component::SafePointer<PeerHolderComp> holder(holder_.get());
    holder_->setVisible(true);
    // The lens's own input source (a pen, which hovers like a mouse): the
    // pointer's main source is in the middle of delivering this very event,
    // and a second dispatch on it would end the press it is reporting.
    peer_->handleMouseEvent(juce::MouseInputSource::InputSourceType::pen, e.position,
                            juce::ModifierKeys::currentModifiers, e.pressure, e.orientation,
                            e.eventTime.toMilliseconds());
    if (holder)
        holder->setVisible(false);
}

bool ClippedToPathComponent::isRepeatedMove(const juce::MouseEvent &e)
{
    const int mods = e.mods.getRawFlags();
    const bool same = e.position == lastMove_ && mods == lastMoveMods_;
    lastMove_ = e.position;
    lastMoveMods_ = mods;
    return same;
}

// Showing and hiding the holder around a forwarded event makes JUCE send a
// fake move to what lies under the pointer, which is this lens while the
// pointer rests in it: a move that goes nowhere is not passed on, or each
// would set off the next, repainting the lens without end and keeping the
// message loop from everything else.
void ClippedToPathComponent::mouseMove(const juce::MouseEvent &e)
{
    if (!isRepeatedMove(e))
        forward(e);
}

void ClippedToPathComponent::mouseEnter(const juce::MouseEvent &e)
{
    forward(e);
}

void ClippedToPathComponent::mouseExit(const juce::MouseEvent &e)
{
    forward(e);
}

void ClippedToPathComponent::mouseDown(const juce::MouseEvent &e)
{
    forward(e);
}

void ClippedToPathComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (!isRepeatedMove(e))
        forward(e);
}

void ClippedToPathComponent::mouseUp(const juce::MouseEvent &e)
{
    forward(e);
}

void ClippedToPathComponent::mouseWheelMove(const juce::MouseEvent &e,
                                            const juce::MouseWheelDetails &w)
{
    if (!peer_) {
        juce::Component::mouseWheelMove(e, w);
        return;
    }
    holder_->setVisible(true);
    juce::Component::SafePointer<PeerHolderComp> holder(holder_.get());
    peer_->handleMouseWheel(juce::MouseInputSource::InputSourceType::pen, e.position,
                            e.eventTime.toMilliseconds(), w);
    if (holder)
        holder->setVisible(false);
}

} // namespace kiv::window
