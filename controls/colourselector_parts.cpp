// The parts of the colour selector: swatches, preview, text buttons, the
// hue strip, the colour square and the channel sliders.
#include "controls/colourselector.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernel/symbol.h"
#include "view/jdrag.h"

namespace kiv::controls {

namespace {

// Light cells of the checkerboards that show a colour's transparency.
const juce::Colour kCheckerDark(0xFFDDDDDD);

// The colour is laid over both cell colours before drawing, so its alpha decides how much of the
// board shows: an opaque colour makes both cells equal and the area flat, while alpha 0 leaves the
// bare grey and white board.
void checkerboard(juce::Graphics &g, juce::Rectangle<int> area, int cell, juce::Colour c)
{
    g.fillCheckerBoard(area.toFloat(), float(cell), float(cell),
                       kCheckerDark.overlaidWith(c), juce::Colours::white.overlaidWith(c));
}

// A whole number of the text in the base, clamped to 0..255; 0 when the
// text holds none.
double parse_byte(const juce::String &text, int base)
{
    // The string needs a name of its own, since end points into its buffer and is compared with it
    // after the conversion.
    const std::string s = text.trim().toStdString();
    // strtoll sets errno on overflow but does not reset it on success; an ERANGE left by an
    // earlier call would turn a plain "12" into 255.
    errno = 0;
    char *end = nullptr;
    // Reading stops at the first character that is no digit of the base, so "12abc" gives 12. In
    // base 16 a "0x" prefix is accepted too: "ff" and "0xFF" both give 255.
    const long long v = std::strtoll(s.c_str(), &end, base);
    if (end == s.c_str())
        return 0;
    if (errno == ERANGE)
        return v < 0 ? 0 : 255;
    // Out of range input goes to the nearer end: "300" gives 255 and "-5" gives 0.
    return double(std::clamp<long long>(v, 0, 255));
}

} // namespace

/* ------------------------------------------------------------ swatch */

SwatchComponent::SwatchComponent(JColourSelector &owner, int index) : owner_(owner), index_(index)
{
}

SwatchComponent::~SwatchComponent() = default;

void SwatchComponent::mouseEnter(const juce::MouseEvent &)
{
    hover_ = true;
    repaint();
}

void SwatchComponent::mouseExit(const juce::MouseEvent &)
{
    hover_ = false;
    repaint();
}

// Store mode lasts for one click: that click ends it and writes the current colour into this
// swatch. In the normal mode a click goes the other way and makes the swatch's colour the current
// one.
void SwatchComponent::mouseDown(const juce::MouseEvent &)
{
    if (owner_.getStoreMode()) {
        owner_.setStoreMode(false);
        owner_.setSwatchColour(index_, owner_.getCurrentColour());
        repaint();
    } else {
        owner_.setCurrentColour(owner_.getSwatchColour(index_), false);
    }
}

void SwatchComponent::paint(juce::Graphics &g)
{
    const juce::Colour c = owner_.getSwatchColour(index_);
    auto area = getLocalBounds();
    // The frame marks the swatch that a click would overwrite. The board shrinks by 2 pixels
    // against a frame 1 pixel wide, which leaves a gap of one pixel between them.
    if (owner_.getStoreMode() && hover_) {
        g.setColour(juce::Colours::black);
        g.drawRect(area, 1);
        area = area.reduced(2);
    }
    checkerboard(g, area, 6, c);
    if (hover_) {
        // Full contrast gives black on a bright swatch and white on a dark one, so the number
        // stays readable. Indexes count from 0 and labels from 1.
        g.setColour(c.contrasting(1.0f));
        g.setFont(juce::Font(10.0f, juce::Font::bold));
        g.drawSingleLineText(juce::String(index_ + 1), 3, 9);
    }
}

/* ----------------------------------------------------------- preview */

ColourDisplayComp::ColourDisplayComp(JColourSelector &owner) : owner_(owner) {}

ColourDisplayComp::~ColourDisplayComp() = default;

void ColourDisplayComp::paint(juce::Graphics &g)
{
    checkerboard(g, getLocalBounds(), 10, owner_.getCurrentColour());
}

juce::Image ColourDisplayComp::createColorBox() const
{
    // The image needs an alpha channel: a translucent colour stays translucent inside the frame,
    // and mouseDrag later fades the whole box with multiplyAllAlphas.
    juce::Image box(juce::Image::ARGB, 16, 16, true);
    juce::Graphics g(box);
    g.fillAll(owner_.getCurrentColour());
    g.setColour(juce::Colours::black);
    g.drawRect(0, 0, 16, 16, 1);
    return box;
}

void ColourDisplayComp::mouseDrag(const juce::MouseEvent &e)
{
    // dragging_ keeps the many drag events of one gesture from starting a second drag. An event
    // that does not yet count as a drag belongs to a new gesture and clears it.
    if (dragging_ && !e.mouseWasDraggedSinceMouseDown())
        dragging_ = false;
    if (dragging_ || !e.mouseWasDraggedSinceMouseDown())
        return;
    // Leaving here does not set dragging_, so a later event of the same gesture tries again.
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (!container || container->isDragAndDropActive())
        return;
    const juce::Colour c = owner_.getCurrentColour();
    // The drag carries the colour as text, built from the four channels as floats from 0 to 1;
    // without a text no drag begins.
    const char *text = jdrag_color_tostring(gensym(""), c.getFloatRed(), c.getFloatGreen(),
                                            c.getFloatBlue(), c.getFloatAlpha());
    if (!text)
        return;
    juce::Image box = createColorBox();
    box.multiplyAllAlphas(0.9f);
    dragging_ = true;
    container->startDragging(juce::String::fromUTF8(text), this, juce::ScaledImage(box), true,
                             nullptr, &e.source);
}

/* ------------------------------------------------------ text button */

ColourTextButton::ColourTextButton(const juce::String &text, int id) : juce::TextButton(text), id_(id)
{
}

ColourTextButton::~ColourTextButton() = default;

juce::Font ColourTextButton::getFont() const
{
    return juce::Font(11.0f, juce::Font::bold);
}

/* --------------------------------------------------------- hue strip */

JHueSelectorMarker::JHueSelectorMarker()
{
    // Presses on the marker must reach the strip below it, or the hue could not be dragged from
    // where the marker sits.
    setInterceptsMouseClicks(false, false);
}

JHueSelectorMarker::~JHueSelectorMarker() = default;

// Two triangles point inwards from the left and right edges, with their tips at 30% and 70% of the
// width. The tips lie at half the height, which resized() places on the row of the current hue.
void JHueSelectorMarker::paint(juce::Graphics &g)
{
    const float W = float(getWidth()), H = float(getHeight());
    juce::Path p;
    p.addTriangle(1.0f, 1.0f, W * 0.3f, H * 0.5f, 1.0f, H - 1.0f);
    p.addTriangle(W - 1.0f, 1.0f, W * 0.7f, H * 0.5f, W - 1.0f, H - 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.75f));
    g.fillPath(p);
    g.setColour(juce::Colours::black.withAlpha(0.75f));
    g.strokePath(p, juce::PathStrokeType(1.2f));
}

JHueSelectorComp::JHueSelectorComp(JColourSelector &owner, float &h, float &s, float &v, int gap)
    : owner_(owner), h_(h), s_(s), v_(v), gap_(gap)
{
    addAndMakeVisible(marker_);
}

JHueSelectorComp::~JHueSelectorComp() = default;

void JHueSelectorComp::mouseDown(const juce::MouseEvent &e)
{
    // A press counts as a drag to the same point, so a plain click already sets the hue.
    mouseDrag(e);
}

void JHueSelectorComp::mouseDrag(const juce::MouseEvent &e)
{
    const int span = getHeight() - 2 * gap_;
    if (span <= 0)
        return;
    // The gap is a margin at both ends, so hue 0 lies at y = gap_. With height 120 and gap 10 the
    // span is 100, and y = 60 gives 0.5. A pointer above or below the strip passes on a value
    // outside 0..1.
    owner_.setHue(float(e.y - gap_) / float(span));
}

void JHueSelectorComp::paint(juce::Graphics &g)
{
    const int span = getHeight() - 2 * gap_;
    const int width = getWidth() - 2 * gap_;
    if (span <= 0 || width <= 0)
        return;
    // Only rows inside the clip are drawn. A row's hue depends on its y alone, so a partial
    // repaint matches the rows around it.
    const auto clip = g.getClipBounds();
    const int from = std::max(gap_, clip.getY());
    const int to = std::min(getHeight() - gap_, clip.getBottom());
    for (int y = from; y < to; y++) {
        g.setColour(juce::Colour(float(y - gap_) / float(span), 1.0f, 1.0f, 1.0f));
        g.fillRect(gap_, y, width, 1);
    }
}

void JHueSelectorComp::resized()
{
    const int span = getHeight() - 2 * gap_;
    if (span <= 0 || getWidth() <= 0) {
        marker_.setBounds(0, 0, 0, 0);
        return;
    }
    // The marker is 2 * gap_ high, so its centre lies at gap_ + span * h_, the row mouseDrag turns
    // back into the same hue. With height 120, gap 10 and hue 0.5 the top is 50 and the centre 60.
    marker_.setBounds(0, juce::roundToInt(float(span) * h_), getWidth(), 2 * gap_);
}

/* ------------------------------------------------------ colour space */

JColourSpaceMarker::JColourSpaceMarker()
{
    setInterceptsMouseClicks(false, false);
}

JColourSpaceMarker::~JColourSpaceMarker() = default;

void JColourSpaceMarker::paint(juce::Graphics &g)
{
    // A dark ring around a light one keeps the marker visible on both bright and dark colours.
    g.setColour(juce::Colour::greyLevel(0.1f));
    g.drawEllipse(getLocalBounds().toFloat().reduced(1.0f), 1.0f);
    g.setColour(juce::Colour::greyLevel(0.9f));
    g.drawEllipse(getLocalBounds().toFloat().reduced(2.0f), 1.0f);
}

JColourSpaceView::JColourSpaceView(JColourSelector &owner, float &h, float &s, float &v, int gap)
    : owner_(owner), h_(h), s_(s), v_(v), gap_(gap)
{
    addAndMakeVisible(marker_);
    setMouseCursor(juce::MouseCursor::CrosshairCursor);
}

JColourSpaceView::~JColourSpaceView() = default;

void JColourSpaceView::mouseDown(const juce::MouseEvent &e)
{
    mouseDrag(e);
}

void JColourSpaceView::mouseDrag(const juce::MouseEvent &e)
{
    const int w = getWidth() - 2 * gap_, h = getHeight() - 2 * gap_;
    if (w <= 0 || h <= 0)
        return;
    // Saturation grows to the right and value grows upwards, hence the 1 minus. With a square of
    // 220 by 220 and gap 10, the point (60, 60) gives saturation 0.25 and value 0.75.
    owner_.setSV(float(e.x - gap_) / float(w), 1.0f - float(e.y - gap_) / float(h));
}

void JColourSpaceView::paint(juce::Graphics &g)
{
    // Remembers the hue this picture is drawn with; updateIfNeeded() compares against it to decide
    // whether the square must be redrawn.
    lastHue_ = h_;
    const int w = getWidth() - 2 * gap_, h = getHeight() - 2 * gap_;
    if (w <= 0 || h <= 0)
        return;
    const auto clip = g.getClipBounds().getIntersection({gap_, gap_, w, h});
    // Blocks of 2 by 2 pixels on even coordinates: a quarter of the colour
    // conversions, and no visible steps.
    for (int y = clip.getY() & ~1; y < clip.getBottom(); y += 2) {
        // Rounding down to an even coordinate can start one pixel outside the square: with gap 7
        // the first y is 6 and the raw value exceeds 1. The clamp keeps such blocks on the edge
        // colour.
        const float v = std::clamp(1.0f - float(y - gap_) / float(h), 0.0f, 1.0f);
        for (int x = clip.getX() & ~1; x < clip.getRight(); x += 2) {
            const float s = std::clamp(float(x - gap_) / float(w), 0.0f, 1.0f);
            g.setColour(juce::Colour(h_, s, v, 1.0f));
            g.fillRect(x, y, 2, 2);
        }
    }
}

void JColourSpaceView::resized()
{
    const int w = getWidth() - 2 * gap_, h = getHeight() - 2 * gap_;
    if (w <= 0 || h <= 0) {
        marker_.setBounds(0, 0, 0, 0);
        return;
    }
    // The marker's centre is the point that mouseDrag maps to the present saturation and value:
    // with w = h = 200, gap 10, saturation 0.25 and value 0.75 it is placed at (50, 50) and
    // centred on (60, 60).
    marker_.setBounds(juce::roundToInt(float(w) * s_), juce::roundToInt((1.0f - v_) * float(h)),
                      2 * gap_, 2 * gap_);
}

// Only a new hue changes the colours of the square, so only then is all of it repainted.
// Saturation and value just move the marker, which resized() places without any change of size.
void JColourSpaceView::updateIfNeeded()
{
    if (lastHue_ != h_)
        repaint();
    resized();
}

/* ----------------------------------------------------------- slider */

JColourComponentSlider::JColourComponentSlider(JColourSelector &owner, const juce::String &name)
    : juce::Slider(name), owner_(owner)
{
    setRange(0.0, 255.0, 1.0);
    setSliderStyle(juce::Slider::LinearHorizontal);
    setTextBoxStyle(juce::Slider::TextBoxLeft, false, 44, 16);
}

JColourComponentSlider::~JColourComponentSlider() = default;

// The slider's value is 0..255 in each mode; only its text differs. 128 reads "128" in decimal,
// "80" in hex and "0.50" otherwise. Hex is not padded, so 5 reads "5".
juce::String JColourComponentSlider::textFor(double value, int mode)
{
    const int byte = std::clamp(int(std::lround(value)), 0, 255);
    switch (mode) {
    case JColourSelector::kDecimal:
        return juce::String(byte);
    case JColourSelector::kHex:
        return juce::String::toHexString(byte).toUpperCase();
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", value / 255.0);
        return text;
    }
    }
}

double JColourComponentSlider::valueFor(const juce::String &text, int mode)
{
    switch (mode) {
    case JColourSelector::kDecimal:
        return parse_byte(text, 10);
    case JColourSelector::kHex:
        return parse_byte(text, 16);
    default: {
        const std::string s = text.trim().toStdString();
        char *end = nullptr;
        // The fraction is scaled without rounding, so "0.5" gives 127.5.
        const double v = std::strtod(s.c_str(), &end);
        // NaN needs its own test, because std::clamp compares with it in vain and would return it
        // unchanged. "inf" is clamped to 1 and gives 255.
        if (end == s.c_str() || std::isnan(v))
            return 0;
        return std::clamp(v, 0.0, 1.0) * 255.0;
    }
    }
}

double JColourComponentSlider::getValueFromText(const juce::String &text)
{
    // The display mode is asked for at each conversion, so the slider keeps no copy that could go
    // stale when the mode changes.
    return valueFor(text, owner_.getDisplayMode());
}

juce::String JColourComponentSlider::getTextFromValue(double value)
{
    return textFor(value, owner_.getDisplayMode());
}

} // namespace kiv::controls
