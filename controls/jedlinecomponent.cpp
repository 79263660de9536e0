/*
 * Paints a strip from three remembered values, the mouse line, the caret line and the over-status
 * flag, together with the owner's error text, which is asked for again at each use. The mouse
 * handlers serve two sources, the code editor and the strip itself, and the component an event
 * belongs to decides what a move or a release means. Lines are held counting from zero, with -1
 * for none, and the setters repaint only on a change. A click acts on the flag left by the last
 * move, so moves must arrive before it.
 */
#include "controls/jedlinecomponent.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "controls/jedtext.h"
#include "controls/jedtexteditor.h"
#include "files/translation.h"
#include "graphics/jgraphics_juce.h"
#include "kernel/dispatch.h"
#include "kernel/symbol.h"

namespace {

const juce::Colour kBackground(210, 210, 210);
const juce::Colour kText(83, 83, 83);
constexpr float kFontSize = 12.5f;
constexpr int kTextX = 10;
constexpr int kLeftTextPadding = 5;

// The word a clickable status names its line with, and how far after its
// start the number is read (the word and one separator).
constexpr const char *kLineWord = "line";
constexpr int kNumberOffset = 5;

} // namespace

JedLineComponent::JedLineComponent(object *owner, JedTextEditor &editor) : owner_(owner), editor_(editor)
{
    getCaretPosition();
}

bool JedLineComponent::getCaretPosition()
{
    const int line = editor_.getCodeEditor().getCaretPos().getLineNumber();
    if (line == caretLine_)
        return false;
    caretLine_ = line;
    return true;
}

juce::String JedLineComponent::getErrorStatus() const
{
    if (!owner_)
        return {};
    // Starts null, so an owner that writes nothing gives an empty status. The text is copied into
    // the returned string, and the owner's pointer is not kept.
    char *status = nullptr;
    object_method(owner_, gensym("geterrorstatus"), &status);
    return status ? jed_text_from_bytes(status, std::strlen(status)) : juce::String();
}

juce::Font JedLineComponent::statusFont(bool underlined) const
{
    juce::Font f = jgraphics_juce_font("Arial", 0, 1, kFontSize);
    f.setUnderline(underlined);
    return f;
}

// paint() and statusMouseMoved() both take the width from here, so the area that reacts to the
// mouse is the area drawn. A status needing more than half the strip gets all of it: in a strip
// 400 wide, a text of 120 takes 135, but one of 190 would need 205 and takes 400.
int JedLineComponent::getStatusWidth() const
{
    const juce::String status = getErrorStatus();
    if (status.isEmpty())
        return 0;
    const int w = statusFont().getStringWidth(status) + kStatusPadding;
    return w > getWidth() / 2 ? getWidth() : w;
}

std::optional<int> JedLineComponent::lineNumberInStatus(const juce::String &status)
{
    const int at = status.indexOf(kLineWord);
    if (at < 0 || at + kNumberOffset > status.length())
        return std::nullopt;
    const juce::String rest = status.substring(at + kNumberOffset);
    auto p = rest.getCharPointer();
    // What "%d" reads: blanks, a sign, digits.
    while (juce::CharacterFunctions::isWhitespace(*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = p.getAndAdvance() == '-';
    if (!juce::CharacterFunctions::isDigit(*p))
        return std::nullopt;
    long long n = 0;
    // Stopping once n reaches the int maximum keeps the product within long long however many
    // digits follow. The clamp below then turns 99999999999 into 2147483647.
    while (juce::CharacterFunctions::isDigit(*p) && n < std::numeric_limits<int>::max())
        n = n * 10 + (p.getAndAdvance() - '0');
    n = std::min<long long>(n, std::numeric_limits<int>::max());
    return int(negative ? -n : n);
}

bool JedLineComponent::isFromEditor(const juce::MouseEvent &e) const
{
    return e.eventComponent == &editor_.getCodeEditor();
}

void JedLineComponent::setMouseLine(int line)
{
    if (line != mouseLine_) {
        mouseLine_ = line;
        repaint();
    }
}

void JedLineComponent::setOverStatus(bool over)
{
    if (over != overStatus_) {
        overStatus_ = over;
        repaint();
    }
}

void JedLineComponent::mouseMove(const juce::MouseEvent &e)
{
    if (isFromEditor(e)) {
        // The editor's events carry positions in its own coordinates, so they need no translation.
        setMouseLine(editor_.getCodeEditor().getPositionAt(e.x, e.y).getLineNumber());
        return;
    }
    statusMouseMoved(e.x);
    // Must follow statusMouseMoved(), which has just set the flag read here.
    setMouseCursor(overStatus_ ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void JedLineComponent::statusMouseMoved(int x)
{
    const juce::String status = getErrorStatus();
    setOverStatus(status.containsIgnoreCase(kLineWord) && x > getWidth() - getStatusWidth());
}

void JedLineComponent::mouseExit(const juce::MouseEvent &)
{
    setMouseLine(-1);
    setOverStatus(false);
}

void JedLineComponent::mouseUp(const juce::MouseEvent &e)
{
    if (isFromEditor(e)) {
        // A caret move is seen here or in changeListenerCallback(); whichever comes second finds
        // the line unchanged and does not repaint.
        if (getCaretPosition())
            repaint();
        return;
    }
    statusClicked();
}

void JedLineComponent::statusClicked()
{
    if (!overStatus_ || !owner_)
        return;
    // The number goes out as the status gives it, without a shift to the zero-based lines used for
    // the caret and mouse.
    if (const std::optional<int> line = lineNumberInStatus(getErrorStatus()))
        object_method(owner_, gensym("selectline"), reinterpret_cast<void *>(intptr_t(*line)));
}

void JedLineComponent::changeListenerCallback(juce::ChangeBroadcaster *)
{
    if (getCaretPosition())
        repaint();
}

void JedLineComponent::paint(juce::Graphics &g)
{
    g.fillAll(kBackground);
    g.setColour(kText);
    g.drawHorizontalLine(0, 0.0f, float(getWidth()));

    const juce::Font font = statusFont();
    g.setFont(font);
    juce::String left;
    if (mouseLine_ != -1)
        left << juce::String::fromUTF8(str_tr("Cursor Line")) << ": " << (mouseLine_ + 1) << "   ";
    if (caretLine_ != -1)
        left << juce::String::fromUTF8(str_tr("Insertion Point Line")) << ": " << (caretLine_ + 1);
    g.drawText(left, kTextX, 0, font.getStringWidth(left) + kLeftTextPadding, getHeight(),
               juce::Justification::centredLeft, true);

    const juce::String status = getErrorStatus();
    if (status.isEmpty())
        return;
    const int w = getStatusWidth();
    g.setFont(statusFont(overStatus_));
    // Leaving out the padding ends the text 15 pixels before the right edge: with w at 135 in a
    // strip 400 wide, it lies between 265 and 385.
    g.drawText(status, getWidth() - w, 0, w - kStatusPadding, getHeight(), juce::Justification::centredRight,
               true);
}
