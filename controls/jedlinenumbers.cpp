/*
 * Sizes and paints a column of right-aligned numbers that keeps step with the code editor's rows.
 * determineWidth() stores the digit count that paint() aligns by, so it has to run again when
 * scrolling or a font change alters the space needed.
 */
#include "controls/jedlinenumbers.h"

#include <algorithm>
#include <cmath>

namespace {

const juce::Colour kBackground(230, 230, 230);
const juce::Colour kNumbers(130, 130, 130);

// The text sits this far right of its digit columns, and the width has
// this much room besides them.
constexpr float kTextInset = 4.0f;
constexpr float kWidthPadding = 8.0f;

int decimal_digits(int n)
{
    int digits = 1;
    for (; n >= 10; n /= 10)
        ++digits;
    return digits;
}

} // namespace

JedLineNumberComponent::JedLineNumberComponent(JedCodeEditorComponent &editor) : editor_(editor)
{
    setOpaque(true);
}

int JedLineNumberComponent::determineWidth()
{
    const int highest = editor_.getFirstLineOnScreen() + editor_.getNumLinesOnScreen() + 2;
    digits_ = std::max(kMinDigits, decimal_digits(highest));
    return int(std::lround(float(digits_) * editor_.getCharWidth() + kWidthPadding));
}

void JedLineNumberComponent::paint(juce::Graphics &g)
{
    g.fillAll(kBackground);
    g.setColour(juce::Colours::black);
    g.drawVerticalLine(getWidth() - 1, 0.0f, float(getHeight()));

    const juce::Font font = editor_.getFont();
    g.setFont(font);
    g.setColour(kNumbers);
    const float charWidth = editor_.getCharWidth();
    const int first = editor_.getFirstLineOnScreen();
    const int lines = std::max(1, editor_.getDocument().getNumLines());
    // The extra row covers a line only partly visible at the bottom, and the document's line count
    // ends the numbers with the text.
    const int stop = std::min(first + editor_.getNumLinesOnScreen() + 1, lines);
    const int lineHeight = editor_.getLineHeight();
    float baseline = font.getAscent();
    for (int i = first; i < stop; ++i, baseline += float(lineHeight)) {
        const juce::String number(i + 1);
        // With four columns 7 wide, "42" skips two of them and starts at 18.
        const float x = std::round(float(digits_ - number.length()) * charWidth + kTextInset);
        g.drawSingleLineText(number, int(x), int(std::lround(baseline)));
    }
}
