// The disable screen, tinges, the palette target and drag-over badges.
#include "view/canvasmarkers.h"

#include "graphics/jgraphics_juce.h"
#include "graphics/jsvg_juce.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"

#include <algorithm>
#include <cstdio>

namespace kiv::view {

namespace {

// The interface colour of that name, or the fallback when the table lacks
// it (a program without the interface file).
juce::Colour interface_colour(const char *name, juce::Colour fallback)
{
    // The lookup writes into the by-value copy of fallback, so a name that is not found leaves it
    // as the caller gave it.
    jcolor_getjucecolor(gensym(name), &fallback);
    return fallback;
}

} // namespace

/* ------------------------------------------------------ disable screen */

PatcherComponentDisableScreen::PatcherComponentDisableScreen(PatcherComponent *owner)
    : owner_(owner)
{
    setInterceptsMouseClicks(true, true);
    setAlwaysOnTop(true);
    setBounds(0, 0, owner->getWidth(), owner->getHeight());
    // The bounds set above fit only the owner's present size; later sizes arrive through
    // componentMovedOrResized().
    owner->addComponentListener(this);
}

PatcherComponentDisableScreen::~PatcherComponentDisableScreen()
{
    // The pointer is null when the owner was destroyed first, and then there is no listener left
    // to remove.
    if (juce::Component *o = owner_.getComponent())
        o->removeComponentListener(this);
}

void PatcherComponentDisableScreen::paint(juce::Graphics &g)
{
    g.fillAll(juce::Colour(245, 245, 245).withAlpha(0.7f));
}

void PatcherComponentDisableScreen::componentMovedOrResized(juce::Component &c, bool,
                                                            bool resized)
{
    if (resized)
        setBounds(0, 0, c.getWidth(), c.getHeight());
}

/* --------------------------------------------------------------- tinge */

TingeComponent::TingeComponent(const CanvasRect &r, PatcherComponent *owner)
    : ZoomableComponent(owner->getZoomController()),
      rect_{r.x - 4, r.y - 4, r.width + 8, r.height + 8}, owner_(owner)
{
    setInterceptsMouseClicks(false, false);
}

TingeComponent::~TingeComponent()
{
    stopTimer();
}

// Calling it again while a fade runs starts over, because alpha_ and started_ are both reset. On a
// fresh persistent tinge no timer is started, so it stays at its first alpha until fadeNow().
void TingeComponent::show(bool hilite, bool persistent)
{
    PatcherLayerComponent *layer = owner_->getLayer(PatcherComponent::kOverlayLayer);
    if (layer && !layer->holds(this))
        layer->addItem(this, true);
    updateComponentBounds();
    setVisible(true);
    alpha_ = kStartAlpha;
    started_ = false;
    colour_ = hilite ? interface_colour("patcher_tinge_hilite", juce::Colour(255, 214, 51))
                     : interface_colour("patcher_tinge_object", juce::Colour(66, 133, 245));
    if (!persistent)
        startTimer(hilite ? kHiliteWaitMs : kObjectWaitMs);
    repaint();
}

// Setting started_ tells timerCallback() that the wait is over, and startTimer replaces the
// interval of a wait still pending. alpha_ is kept, so the fade goes on from the present value.
void TingeComponent::fadeNow()
{
    started_ = true;
    startTimer(kFadeStepMs);
}

// The corner is 9 canvas units scaled to pixels, so at zoom 2 it is 18; without a zoom controller
// it stays 9.
float TingeComponent::getCornerSize() const
{
    ZoomController *zc = getZoomController();
    return float(9.0 * (zc ? zc->getZoomFactor() : 1.0));
}

void TingeComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    g.setColour(colour_.withAlpha(float(alpha_)));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), getCornerSize());
}

// The rectangle was grown by 4 units on each side in the constructor, so a 50 by 20 area at 10, 10
// is covered by a tinge of 58 by 28 at 6, 6.
void TingeComponent::getBoundsCanvasRelative(double &x, double &y, double &w, double &h)
{
    x = rect_.x;
    y = rect_.y;
    w = rect_.width;
    h = rect_.height;
}

// The tick that ends the wait also takes the first fade step. Nine ticks bring alpha from 0.5 to
// 0.05 and the tenth removes the tinge, 900 ms after the wait ended.
void TingeComponent::timerCallback()
{
    if (!started_) {
        started_ = true;
        startTimer(kFadeStepMs);
    }
    repaint();
    // The small margin absorbs the rounding left by repeated subtraction; without it a value a
    // hair above 0.05 could cost one more, nearly invisible, step.
    if (alpha_ > kAlphaStep + 1e-9) {
        alpha_ -= kAlphaStep;
        return;
    }
    // The timer stops first because the object lives on until deleteLater() gets to it, and
    // another tick would remove and queue it a second time.
    stopTimer();
    if (PatcherLayerComponent *layer = owner_->getLayer(PatcherComponent::kOverlayLayer))
        layer->removeItem(this);
    owner_->deleteLater(this);
}

/* ------------------------------------------------------ palette target */

PaletteTargetComponent::PaletteTargetComponent(PatcherComponent *owner, int x, int y)
    : ZoomableComponent(owner->getZoomController()), owner_(owner), x_(x), y_(y)
{
    setInterceptsMouseClicks(false, false);
    startTimer(kPulseMs);
}

PaletteTargetComponent::~PaletteTargetComponent()
{
    stopTimer();
}

void PaletteTargetComponent::getBoundsCanvasRelative(double &x, double &y, double &w,
                                                     double &h)
{
    x = x_;
    y = y_;
    w = h = size_;
}

void PaletteTargetComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(juce::Colours::red.withAlpha(float(alpha_)));
    // The line is 4 pixels thick and centred on its path, so an inset of 2 puts its outer edge
    // exactly on the component's bounds.
    g.drawRoundedRectangle(2.0f, 2.0f, float(w - 4), float(h - 4), 6.0f, 4.0f);
    g.fillRoundedRectangle(float(w / 2 - 3), float(h / 2 - 3), 6.0f, 6.0f, 2.0f);
}

// The step turns only after a limit has been passed, so alpha swings between 0.2 and 0.8 rather
// than 0.3 and 0.7. One full pulse takes 12 ticks, or 2.4 seconds.
void PaletteTargetComponent::timerCallback()
{
    alpha_ += step_;
    if (alpha_ > 0.7 + 1e-9)
        step_ = -0.1;
    else if (alpha_ < 0.3 - 1e-9)
        step_ = 0.1;
    repaint();
}

/* --------------------------------------------------------------- badge */

DragoverFeedbackBadgeComponent::DragoverFeedbackBadgeComponent(BoxComponent *box,
                                                               object *target, int size)
    : ZoomableComponent(box ? box->getZoomController() : nullptr), box_(box), target_(target),
      size_(size), shadow_()
{
    setInterceptsMouseClicks(false, false);
    shadow_.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 1, {0, 0}));
    setComponentEffect(&shadow_);
}

DragoverFeedbackBadgeComponent::~DragoverFeedbackBadgeComponent()
{
    // The component holds only a pointer to the effect, and shadow_ is a member that is destroyed
    // before the base class, so the pointer has to be cleared here.
    setComponentEffect(nullptr);
}

BoxComponent *DragoverFeedbackBadgeComponent::getBoxComponent() const
{
    // The box is held as a plain juce::Component, so the cast restores its type. The result is
    // null once the box is gone, and callers must check it.
    return dynamic_cast<BoxComponent *>(box_.getComponent());
}

// The address is printed in hexadecimal without a prefix, so a box at 0x1f40 gives
// "1f40_dofbadge". A badge can be found only while both sides build the ID through this function.
juce::String DragoverFeedbackBadgeComponent::idFor(object *box)
{
    char id[64];
    std::snprintf(id, sizeof id, "%lx_dofbadge",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(box)));
    return id;
}

// The same target keeps its icon. A new one clears iconAsked_ too, or paint() would never ask it
// for a picture.
void DragoverFeedbackBadgeComponent::setTarget(object *target)
{
    if (target == target_)
        return;
    target_ = target;
    icon_ = nullptr;
    iconAsked_ = false;
    repaint();
}

// The badge sits inside the box's right edge: a box at 100, 50 that is 80 wide puts a badge of
// size 16 at 164, 50. Once the box is gone it falls back to the canvas origin.
void DragoverFeedbackBadgeComponent::getBoundsCanvasRelative(double &x, double &y,
                                                             double &width, double &height)
{
    x = y = 0;
    if (BoxComponent *b = getBoxComponent()) {
        const _jrect r = b->boxRect();
        x = r.x + r.width - size_;
        y = r.y;
    }
    width = height = size_;
}

void DragoverFeedbackBadgeComponent::loadIcon()
{
    // Asked once a target: the answer names a picture of the shared cache,
    // which keeps it.
    iconAsked_ = true;
    // A target without this method leaves icon_ null, and as iconAsked_ is already set, repaints
    // do not ask again until setTarget() brings another object.
    if (!target_ || !zgetfn(target_, gensym("drawdragoverfeedback")))
        return;
    symbol *name = nullptr;
    object_method(target_, gensym("drawdragoverfeedback"), &name);
    if (name && name->name && *name->name)
        jsvg_load_drawable(name, &icon_);
}

void DragoverFeedbackBadgeComponent::paint(juce::Graphics &g, const juce::AffineTransform &)
{
    if (!target_)
        return;
    if (!icon_ && !iconAsked_)
        loadIcon();
    if (!icon_)
        return;
    g.setColour(juce::Colours::white);
    g.drawEllipse(0.0f, 0.0f, float(size_), float(size_), 3.0f);
    // The icon is inset by half a unit on each side, so size 16 draws it from 0.5 to 15.5; the
    // lower bound keeps a size below 1 from giving a negative side.
    const float side = std::max(0.0f, float(size_) - 1.0f);
    icon_->drawWithin(g, {0.5f, 0.5f, side, side}, juce::RectanglePlacement::stretchToFit, 1.0f);
}

} // namespace kiv::view
