/*
 * Draws the frame of a code box, lays the editor out inside it, and turns mouse events on the
 * frame into a compile request or into events for the enclosing box. A press that press() accepts
 * stays with the icon until release(); any other press sets forwarding_, which sends the following
 * drag and release to the box too. Requests from the icon and from evaluate() meet in
 * sendCompile(), which needs the owner. After detachOwner() both owner_ and editor_ are null, so
 * later calls that need them test first.
 */
#include "controls/codeboxcomponent.h"

#include <algorithm>
#include <cmath>

#include "controls/jedannotation.h"
#include "files/translation.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jgraphics_text.h"
#include "kernel/dispatch.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "view/boxcomponent.h"
#include "view/patchercomponent.h"
#include "window/toolbaritem.h"

namespace {

// The title text's colour, a light grey that reads on the frame's grey.
const juce::Colour kTitleColour{235, 234, 238};
// Radius of the tab's rounded top corners at zoom 1.
constexpr float kTabCorner = 10.0f;

// Only the top corners are rounded, each curve taking the corner itself as its control point.
// paint() passes the tab's height to fill the tab and the full height to stroke the border.
juce::Path frame_outline(float w, float bottom, float z)
{
    const float r = kTabCorner * z;
    juce::Path p;
    p.startNewSubPath(0, bottom);
    p.lineTo(0, r);
    p.quadraticTo(0, 0, r, 0);
    p.lineTo(w - r, 0);
    p.quadraticTo(w, 0, w, r);
    p.lineTo(w, bottom);
    p.closeSubPath();
    return p;
}

} // namespace

CodeBoxComponent::CodeBoxComponent(object *owner)
    : owner_(owner), editor_(std::make_unique<JedTextEditor>(owner))
{
    addAndMakeVisible(editor_->getAnnotationComponent());
    editor_->getCodeEditor().addJedListener(this);
    editor_->getDocument().addListener(this);
    // Read before any zoom is applied, since zoomTo() scales from this height.
    baseFontHeight_ = editor_->getCodeEditor().getFont().getHeight();
}

CodeBoxComponent::~CodeBoxComponent()
{
    detachOwner();
}

void CodeBoxComponent::detachOwner()
{
    owner_ = nullptr;
    if (!editor_)
        return;
    // The listeners and the child come off while the editor still exists; after the reset there
    // would be nothing valid to remove them from.
    editor_->getCodeEditor().removeJedListener(this);
    editor_->getDocument().removeListener(this);
    removeChildComponent(&editor_->getAnnotationComponent());
    editor_.reset();
}

JedCodeEditorComponent *CodeBoxComponent::getCodeEditor() const
{
    return editor_ ? &editor_->getCodeEditor() : nullptr;
}

void CodeBoxComponent::setMargin(int margin)
{
    // Kept unzoomed and without a new layout: the editor moves at the next resized() or zoomTo().
    margin_ = margin;
}

void CodeBoxComponent::setFrameColour(juce::Colour c)
{
    frameColour_ = c;
    repaint();
}

void CodeBoxComponent::zoomTo(float zoom)
{
    // The negated test also refuses NaN, for which each comparison is false; infinity needs the
    // second test.
    if (!(zoom > 0) || !std::isfinite(zoom))
        return;
    zoom_ = zoom;
    // Scaled from the base height, so zooms do not pile up: with a base of 12, zoom 2 gives 24 and
    // a following 0.5 gives 6, not 12.
    if (JedCodeEditorComponent *ed = getCodeEditor())
        ed->setFontAndNotify(ed->getFont().withHeight(zoom * baseFontHeight_));
    resized();
    repaint();
}

void CodeBoxComponent::resized()
{
    if (!editor_)
        return;
    // With margin 3 and zoom 2 a 200 by 100 component has m = 6 and t = 32, which leaves the
    // editor 188 by 36. The bounds stop at zero when the box is smaller than its frame.
    const int m = juce::roundToInt(float(margin_) * zoom_);
    const int t = insideBar_ ? 0 : juce::roundToInt(kBarHeight * zoom_);
    editor_->getAnnotationComponent().setBounds(m, t, std::max(0, getWidth() - 2 * m),
                                                std::max(0, getHeight() - 2 * t));
}

juce::Rectangle<float> CodeBoxComponent::getIconArea() const
{
    const float z = zoom_;
    const float t = kBarHeight * z + 1;
    const float h = float(getHeight());
    return {kTabCorner * z, h - 0.8f * t, 0.8f * t, 0.8f * t};
}

void CodeBoxComponent::paint(juce::Graphics &g)
{
    if (insideBar_)
        return;
    const float z = zoom_;
    const float w = float(getWidth()), h = float(getHeight());
    // The extra pixel covers the rounding in resized(): at zoom 1.1 the editor starts at 18, and a
    // band of 17.6 would leave a gap above it.
    const float t = kBarHeight * z + 1;

    g.setColour(frameColour_);
    g.fillPath(frame_outline(w, t, z));
    const float s = z * float(margin_) + 1;
    // The side strips reach z pixels into the tab and into the bottom band, so no seam shows where
    // they meet.
    g.fillRect(0.0f, t - z, s, h - 2 * t + 2 * z);
    g.fillRect(w - s, t - z, s, h - 2 * t + 2 * z);
    g.fillRect(0.0f, h - t, w, h);

    g.setColour(juce::Colours::darkgrey.withAlpha(0.7f));
    g.strokePath(frame_outline(w, h, z), juce::PathStrokeType(z));

    const juce::String title = juce::String::fromUTF8(str_tr("CodeBox"));
    const juce::Font font = jgraphics_juce_font(jfont_get_default_fixedwidth_name(), 0, 1, 12.5 * z);
    const float tw = font.getStringWidthFloat(title);
    g.setFont(font);
    g.setColour(kTitleColour);
    // A rectangle as high as the component, shifted to centre on the tab: at zoom 1 and h = 100 it
    // starts at -42, so its middle is at 8, half the tab's 16.
    g.drawText(title, juce::Rectangle<float>(w - tw - 5 * z, (kBarHeight * z - h) / 2, tw, h),
               juce::Justification::centredLeft, false);

    juce::Drawable *icon = getCompileIcon();
    if (!icon)
        return;
    const float i = 0.6f * t;
    const float top = h - 0.8f * t;
    if (overIcon_) {
        g.setColour(juce::Colours::white.withAlpha(0.8f));
        g.fillRoundedRectangle(kTabCorner * z - 2, top - 2, i + 4, i + 4, 6.0f);
    }
    icon->drawWithin(g, {kTabCorner * z, top, i, i}, juce::RectanglePlacement::centred, 1.0f);
    if (overIcon_ && iconPressed_) {
        g.setColour(juce::Colours::black.withAlpha(0.2f));
        g.fillRoundedRectangle(kTabCorner * z, top, i, i, 0.6f);
    }
}

namespace {

// The compile icon, kept until JUCE shuts down (every component that
// paints it has gone by then).
struct CompileIcon : juce::DeletedAtShutdown {
    ~CompileIcon() override { instance = nullptr; }
    std::unique_ptr<juce::Drawable> drawable;
    static inline CompileIcon *instance = nullptr;
    static inline bool tried = false;
};

} // namespace

juce::Drawable *CodeBoxComponent::getCompileIcon()
{
    // Tried once per process: a missing file is not searched for at every
    // paint.
    if (!CompileIcon::tried) {
        // The holder's destructor leaves this set, so a call after JUCE has deleted the holder
        // gets null and does not make a new one.
        CompileIcon::tried = true;
        auto *holder = new CompileIcon();
        holder->drawable =
            PatcherToolbarItemComponent::createDrawableForIcon(gensym("compile.svg"));
        CompileIcon::instance = holder;
    }
    return CompileIcon::instance ? CompileIcon::instance->drawable.get() : nullptr;
}

/* ------------------------------------------------------------ gestures */

void CodeBoxComponent::moveTo(juce::Point<float> p)
{
    const bool over = getIconArea().contains(p);
    if (over != overIcon_) {
        overIcon_ = over;
        repaint();
    }
}

void CodeBoxComponent::exitFrame()
{
    if (overIcon_) {
        overIcon_ = false;
        repaint();
    }
}

bool CodeBoxComponent::press(juce::Point<float> p)
{
    if (!getIconArea().contains(p))
        return false;
    iconPressed_ = true;
    repaint();
    return true;
}

void CodeBoxComponent::release(juce::Point<float> p)
{
    const bool wasPressed = iconPressed_;
    iconPressed_ = false;
    if (getIconArea().contains(p)) {
        if (wasPressed)
            sendCompile();
    } else {
        // No move events arrive during a drag, so a release off the icon has to clear the
        // highlight here.
        overIcon_ = false;
    }
    repaint();
}

void CodeBoxComponent::evaluate()
{
    sendCompile();
}

void CodeBoxComponent::sendCompile()
{
    if (owner_)
        object_method(owner_, gensym("compile"));
}

juce::Component *CodeBoxComponent::enclosingBox() const
{
    return findParentComponentOfClass<kiv::view::BoxComponent>();
}

void CodeBoxComponent::mouseMove(const juce::MouseEvent &e)
{
    if (!insideBar_)
        moveTo(e.position);
}

void CodeBoxComponent::mouseExit(const juce::MouseEvent &)
{
    if (!insideBar_)
        exitFrame();
}

void CodeBoxComponent::mouseDown(const juce::MouseEvent &e)
{
    if (insideBar_ || press(e.position))
        return;
    // Grabbing the focus runs other components' focus handlers, which may delete this one; the
    // members are touched again only if it survived.
    juce::Component::SafePointer<CodeBoxComponent> self(this);
    if (auto *pc = findParentComponentOfClass<kiv::view::PatcherComponent>())
        pc->grabKeyboardFocus();
    if (!self)
        return;
    juce::Component *box = enclosingBox();
    // If the box's handler leads back here while a forward is under way, the press is not sent to
    // it a second time.
    const bool already = forwarding_;
    forwarding_ = true;
    if (box && !already)
        box->mouseDown(e.getEventRelativeTo(box));
}

void CodeBoxComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (!forwarding_)
        return;
    if (juce::Component *box = enclosingBox())
        box->mouseDrag(e.getEventRelativeTo(box));
}

void CodeBoxComponent::mouseUp(const juce::MouseEvent &e)
{
    if (forwarding_) {
        // Cleared before the call, so the gesture has already ended here whatever the box does
        // with the release.
        forwarding_ = false;
        if (juce::Component *box = enclosingBox())
            box->mouseUp(e.getEventRelativeTo(box));
        return;
    }
    if (!insideBar_)
        release(e.position);
}
