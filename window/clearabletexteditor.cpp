/*
 * Draws a rounded text field around a child editor, with an optional glass on the left and an
 * optional clear button on the right. The editor is transparent and holds the text; the field
 * paints the background, the focus ring and the button itself. Listening to the editor's changes
 * keeps clearVisible_ in step with whether there is text, and a click on the button empties the
 * editor, which reports back the same way.
 */
#include "window/clearabletexteditor.h"

#include "graphics/jgraphics_juce.h"
#include "kernel/symbol.h"
#include "window/lookandfeel.h"

#include <algorithm>
#include <cmath>

namespace {

// A named interface colour, or the fallback when the table has none.
juce::Colour named(const char *name, juce::Colour fallback)
{
    juce::Colour c = fallback;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

const juce::Colour kHiliteFallback(0xff7fa9d9);
const juce::Colour kClearFallback(0xff8c8c8c);

} // namespace

// ------------------------------------------------------- unfocused editor

void UnfocusedTextEditor::mouseDown(const juce::MouseEvent &e)
{
    if (!hasKeyboardFocus(true)) {
        // Has to come before the grab, since a component that does not want the keyboard is not
        // given it. focusLost withdraws the wish again, so the editor takes the keys by a click
        // and not by focus traversal.
        setWantsKeyboardFocus(true);
        grabKeyboardFocus();
    }
    juce::TextEditor::mouseDown(e);
}

void UnfocusedTextEditor::focusLost(FocusChangeType cause)
{
    setWantsKeyboardFocus(false);
    juce::TextEditor::focusLost(cause);
}

// ---------------------------------------------------------------- field

ClearableTextEditor::ClearableTextEditor(bool unfocused)
{
    if (unfocused)
        editor_ = std::make_unique<UnfocusedTextEditor>();
    else
        editor_ = std::make_unique<juce::TextEditor>(juce::String(), juce::juce_wchar(0));
    // The editor's own background and outlines would cover the rounded field and ring that paint
    // draws beneath it.
    editor_->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor_->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor_->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor_->setColour(juce::TextEditor::highlightColourId,
                       named("standardappletexthilite", kHiliteFallback));
    editor_->addListener(this);
    editor_->setPopupMenuEnabled(false);
    editor_->setIndents(5, 3);
    editor_->setFont(kiv_system_font(14.0f, false));
    addAndMakeVisible(editor_.get());
}

ClearableTextEditor::~ClearableTextEditor()
{
    editor_->removeListener(this);
}

void ClearableTextEditor::setMargins(int left, int top)
{
    editor_->setIndents(left, top);
}

void ClearableTextEditor::setHasClearButton(bool enabled)
{
    hasClearButton_ = enabled;
    // Worked out afresh because textEditorTextChanged does not track the text while the button is
    // off.
    clearVisible_ = enabled && editor_->getTotalNumChars() > 0;
    repaint();
}

void ClearableTextEditor::resized()
{
    auto area = getLocalBounds();
    if (hasGlass_)
        area.removeFromLeft(std::min(area.getWidth(), kButtonStrip));
    if (hasClearButton_)
        area.removeFromRight(std::min(area.getWidth(), kButtonStrip));
    editor_->setBounds(area);
}

juce::Rectangle<int> ClearableTextEditor::clearButtonArea() const
{
    // Shared by painting and hit testing, so the two agree. In a field 200 by 24 the circle spans
    // x 182 to 194 and y 6 to 18, and the cross in paint has the same centre, 188, 12.
    const int w = getWidth(), cy = getHeight() / 2;
    return {w - 18, cy - 6, 12, 12};
}

void ClearableTextEditor::paint(juce::Graphics &g)
{
    const int w = getWidth(), h = getHeight();
    // The radius is 40 percent of the shorter side: 200 by 24 gives the lesser of 80 and 10, so
    // 10.
    const float corner = float(std::min(std::lround(0.4 * w), std::lround(0.4 * h)));
    const juce::Rectangle<float> field(2.0f, 2.0f, float(w - 4), float(h - 4));
    g.setColour(background_);
    g.fillRoundedRectangle(field, corner);
    if (editor_->hasKeyboardFocus(false)) {
        g.setColour(named("standardappletexthilite", kHiliteFallback));
        g.drawRoundedRectangle(field, corner, 2.5f);
    }
    const int cy = h / 2;
    if (hasGlass_) {
        g.setColour(glass_);
        g.drawEllipse(7.0f, float(cy - 5), 8.0f, 8.0f, 2.0f);
        g.drawLine(14.0f, float(cy + 2), 18.0f, float(cy + 6), 2.0f);
    }
    if (hasClearButton_ && clearVisible_) {
        juce::Colour c = named("patcher_io_connected_outside", kClearFallback);
        if (clearPressed_)
            c = c.darker(0.4f);
        g.setColour(c);
        g.fillEllipse(clearButtonArea().toFloat());
        g.setColour(juce::Colours::white);
        g.drawLine(float(w - 15), float(cy - 3), float(w - 9), float(cy + 3), 1.0f);
        g.drawLine(float(w - 15), float(cy + 3), float(w - 9), float(cy - 3), 1.0f);
    }
}

void ClearableTextEditor::mouseDown(const juce::MouseEvent &e)
{
    clearPressed_ = clearButtonArea().contains(e.getPosition());
}

// Press and release must both fall on the button, so dragging off it cancels the click. The true
// passed to setText notifies the listeners, and through textEditorTextChanged that hides the
// button.
void ClearableTextEditor::mouseUp(const juce::MouseEvent &e)
{
    // The button is only a painted circle while it is not shown: a press
    // there then clears nothing.
    if (clearPressed_ && hasClearButton_ && clearVisible_ &&
        clearButtonArea().contains(e.getPosition()))
        editor_->setText({}, true);
    clearPressed_ = false;
}

void ClearableTextEditor::textEditorTextChanged(juce::TextEditor &)
{
    if (!hasClearButton_)
        return;
    const bool now = editor_->getTotalNumChars() > 0;
    // Repaints only when the text turns empty or stops being empty, not at every key.
    if (now != clearVisible_) {
        clearVisible_ = now;
        repaint();
    }
}
