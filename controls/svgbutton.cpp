/*
 * Draws a recoloured copy of a cached SVG picture and turns pointer events into notifications for
 * the box. The gestures change the pressed, hover and toggle state and ask for a repaint; paint()
 * then fetches the colour maps from the box, picks one state map and applies it over the global
 * one. A timer swings the opacity that paint() uses. Once the box is detached, the picture keeps
 * its own colours and no notifications go out.
 */
#include "controls/svgbutton.h"

#include <algorithm>

#include "box/jbox.h"
#include "graphics/jsvg_juce.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/registry.h"
#include "kernel/symbol.h"
#include "view/boxcomponent.h"
#include "view/jdrag.h"

namespace {

// The drag image's backing colour, and how much of the picture shows
// through it.
const juce::Colour kDragBacking{83, 88, 95};
constexpr float kDragOpacity = 0.9f;
constexpr int kMaxEntries = 8;

juce::Colour juce_colour(const _jrgba &c)
{
    return juce::Colour::fromFloatRGBA(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

} // namespace

SvgButtonComponent::SvgButtonComponent(object *box, object *view, symbol *filename)
    : box_(box), view_(view), filename_(nullptr)
{
    // Keeps a click on the button from moving the keyboard focus.
    setMouseClickGrabsKeyboardFocus(false);
    setFilename(filename);
}

SvgButtonComponent::~SvgButtonComponent()
{
    stopTimer();
}

void SvgButtonComponent::setFilename(symbol *name)
{
    juce::Drawable *loaded = nullptr;
    if (name && name->name[0])
        jsvg_load_drawable(name, &loaded);
    // The name and the picture change together and only on success, so filename_ always belongs to
    // the picture shown.
    if (loaded) {
        drawable_ = loaded;
        filename_ = name;
    }
    if (drawable_) {
        if (remapper_)
            remapper_->setDrawable(drawable_);
        else
            remapper_ = std::make_unique<DrawableRemapper>(drawable_);
    }
    repaint();
}

/* ------------------------------------------------------------ colours */

int SvgButtonComponent::chooseStateTable(bool pressed, bool hover, long state,
                                         const long counts[kTables])
{
    // Pressed and dragged off the button: an "on" button shows what it
    // is, an "off" one keeps the pressed colours.
    if (pressed && counts[kMouseDown] > 0) {
        // A pressed "on" button with the pointer off it matches neither case and goes on to the on
        // map below. When the mouse-down map is empty, a pressed button is treated as one that is
        // not pressed.
        if (hover || state == 0)
            return kMouseDown;
    } else if (hover && counts[kMouseOver] > 0) {
        return kMouseOver;
    }
    if (state != 0 && counts[kOn] > 0)
        return kOn;
    // Also the answer when the off map is empty; applying it then adds nothing and the global
    // colours stand.
    return kOff;
}

void SvgButtonComponent::getAndApplyRemaps()
{
    if (!remapper_)
        return;
    // Drops the pairs of the previous paint, which would otherwise linger after the state changes.
    remapper_->clear();
    if (!box_)
        return;
    // Zeroed so that a table the box does not fill in counts as empty.
    long counts[kTables] = {};
    _jrgba from[kTables][kMaxEntries] = {}, to[kTables][kMaxEntries] = {};
    for (int t = 0; t < kTables; t++)
        object_method(box_, gensym("getremap"), long(t), &counts[t], from[t], to[t]);
    applyRemap(counts[kGlobal], from[kGlobal], to[kGlobal]);
    const int t = chooseStateTable(pressed_, hover_, state_, counts);
    applyRemap(counts[t], from[t], to[t]);
}

void SvgButtonComponent::applyRemap(long count, const _jrgba *from, const _jrgba *to)
{
    // The count comes from the box; the limit keeps the reads within the eight-entry arrays, and
    // zero applies nothing.
    for (long i = 0; i < std::min<long>(count, kMaxEntries); i++)
        remap(from[i], to[i]);
}

void SvgButtonComponent::remap(const _jrgba &from, const _jrgba &to)
{
    // A later pair for the same colour replaces the earlier one, so the
    // state's pairs win over the global ones.
    remapper_->setMapColor(juce_colour(from), juce_colour(to));
}

juce::Rectangle<float> SvgButtonComponent::getTargetArea() const
{
    const float w = float(getWidth()), h = float(getHeight());
    if (keepSquare_) {
        // The square sits at the top left: a component 60 by 40 draws within 40 by 40 and leaves
        // the 20 pixels at the right empty.
        const float s = std::min(w, h);
        return {0, 0, s, s};
    }
    return {0, 0, w, h};
}

void SvgButtonComponent::paint(juce::Graphics &g)
{
    if (!drawable_ || !remapper_)
        return;
    getAndApplyRemaps();
    std::unique_ptr<juce::Drawable> copy = remapper_->copyAndRemap();
    if (copy)
        copy->drawWithin(g, getTargetArea(), juce::RectanglePlacement::centred, alpha_);
}

/* ------------------------------------------------------------ mouse */

void SvgButtonComponent::notifyBox(const char *message)
{
    if (box_)
        object_notify(box_, gensym(message), nullptr);
}

void SvgButtonComponent::enter()
{
    if (hover_)
        return;
    notifyBox("mouseenter");
    hover_ = true;
    repaint();
}

void SvgButtonComponent::exit()
{
    if (!hover_)
        return;
    hover_ = false;
    repaint();
    notifyBox("mouseleave");
}

void SvgButtonComponent::press()
{
    pressed_ = true;
    repaint();
    notifyBox("mousedown");
}

void SvgButtonComponent::release()
{
    if (toggle_)
        state_ = state_ ? 0 : 1;
    pressed_ = false;
    repaint();
    // A press that became a patcher drag ends without "mouseup". The flag is cleared only after
    // this test, ready for the next press.
    if (!dragging_)
        notifyBox("mouseup");
    dragging_ = false;
}

juce::String SvgButtonComponent::getDragSourceDescription() const
{
    if (!box_ || !object_attr_getlong(box_, gensym("draggable")))
        return {};
    _jdrag *d = jdrag_new();
    if (!d)
        return {};
    jdrag_addsource(d, box_, nullptr);
    return juce::String::fromUTF8(jdrag_tostring(d));
}

bool SvgButtonComponent::drag()
{
    // Drag events keep coming while the pointer moves; only the first that succeeds starts a
    // patcher drag.
    if (dragging_)
        return false;
    const juce::String description = getDragSourceDescription();
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // The description is empty for a box that is detached or not draggable, and without a
    // container above this component nothing can carry the drag.
    if (description.isEmpty() || !container || container->isDragAndDropActive())
        return false;
    // At least one pixel each way, so a component with no size still gives a valid image.
    juce::Image image(juce::Image::ARGB, std::max(1, getWidth()), std::max(1, getHeight()), true);
    {
        juce::Graphics g(image);
        g.fillAll(kDragBacking);
        // Paints the button as it looks now, pressed colours included, over the solid backing; the
        // fade below then applies to both.
        paintEntireComponent(g, false);
    }
    image.multiplyAllAlphas(kDragOpacity);
    dragging_ = true;
    // The final argument lets the drag leave this window for other JUCE windows.
    container->startDragging(description, this, juce::ScaledImage(image), true);
    return true;
}

void SvgButtonComponent::forwardToBox(const juce::MouseEvent &e, bool entering)
{
    auto *bc = findParentComponentOfClass<kiv::view::BoxComponent>();
    if (!bc)
        return;
    // The box component expects positions in its own coordinates, not the button's.
    const juce::MouseEvent rel = e.getEventRelativeTo(bc);
    if (entering)
        bc->mouseEnter(rel);
    else
        bc->mouseExit(rel);
}

void SvgButtonComponent::mouseEnter(const juce::MouseEvent &e)
{
    juce::Component::SafePointer<SvgButtonComponent> self(this);
    enter();
    if (self)
        forwardToBox(e, true);
}

void SvgButtonComponent::mouseExit(const juce::MouseEvent &e)
{
    // exit() ends by notifying the box. Should a client delete this component in response, the
    // pointer turns null and the forwarding, which walks up the parents, is skipped.
    juce::Component::SafePointer<SvgButtonComponent> self(this);
    exit();
    if (self)
        forwardToBox(e, false);
}

void SvgButtonComponent::mouseDown(const juce::MouseEvent &)
{
    press();
}

void SvgButtonComponent::mouseDrag(const juce::MouseEvent &)
{
    drag();
}

void SvgButtonComponent::mouseUp(const juce::MouseEvent &)
{
    release();
}

/* ------------------------------------------------------------ pulsation */

void SvgButtonComponent::pulsate(bool on)
{
    alpha_ = 1.0f;
    // A positive step makes the first tick lower the opacity, whichever way the last pulsation was
    // heading.
    alphaStep_ = kPulseStep;
    pulsing_ = on;
    updateTimer();
}

void SvgButtonComponent::updateTimer()
{
    // pulsing_ keeps the request while the component is hidden, so the timer can start again when
    // it shows, from the opacity where it stopped.
    const bool run = pulsing_ && isShowing();
    if (run && !isTimerRunning())
        startTimer(kPulseIntervalMs);
    else if (!run && isTimerRunning())
        stopTimer();
}

void SvgButtonComponent::timerCallback()
{
    alpha_ -= alphaStep_;
    // From 1.0 the opacity falls by 0.05 a tick to about 0.5 in ten ticks, half a second; the step
    // then changes sign and the opacity climbs back.
    if (alpha_ <= 0.5f || alpha_ >= 1.0f)
        alphaStep_ = -alphaStep_;
    repaint();
}
