/*
 * Draws a one-line banner and turns mouse and button input into calls on its listeners, leaving
 * the reaction to them. Data enters through setMessage, which stores the texts, creates or drops
 * the link and check box, and answers whether there is nothing to show. The text widths measured
 * here drive both painting and layout, so the two must agree on their offsets. A tick in the check
 * box is written to the simple preferences under the key setMessage reads, which is how one choice
 * silences later messages.
 */
#include "window/messagebar.h"

#include "data/dictionary.h"
#include "files/preferences.h"
#include "files/translation.h"
#include "kernel/atom.h"
#include "kernel/dispatch.h"
#include "kernel/symbol.h"
#include "window/lookandfeel.h"

#include <algorithm>
#include <cmath>

// ------------------------------------------------------------------- link

bool KivHyperlinkButton::opensInBrowser(const juce::String &url)
{
    const juce::String scheme = url.upToFirstOccurrenceOf(":", false, false).toLowerCase();
    return url.containsChar(':') && (scheme == "http" || scheme == "https");
}

// Replaces the JUCE handler, which would launch the URL whatever its scheme. Without an object
// bound to "kiv" the click opens nothing.
void KivHyperlinkButton::clicked()
{
    const juce::String url = getURL().toString(true);
    if (!opensInBrowser(url))
        return;
    auto *app = static_cast<object *>(gensym("kiv")->thing);
    if (!app)
        return;
    atom a;
    atom_setsym(&a, gensym(url.toRawUTF8()));
    typedmess(app, gensym("launchbrowser"), 1, &a);
}

// -------------------------------------------------------------- check box

void CheckBoxToggleButton::paintButton(juce::Graphics &g, bool, bool)
{
    const float fh = font_.getHeight();
    const int Hb = getHeight();
    juce::Colour c = findColour(juce::ToggleButton::textColourId);
    if (!isEnabled())
        c = c.withMultipliedAlpha(0.5f);
    g.setColour(c);
    // The square follows the font height: with a height of 14 in a bar 26 high, s is 11 and y0 is
    // 7, so the cross runs from x 7 to 12 and y 10 to 15, inside the frame.
    const int s = int(fh - 3);
    const int y0 = int((Hb - s) * 0.5);
    g.drawRect(4, y0, s, s, 1);
    if (getToggleState()) {
        g.drawLine(7.0f, float(y0 + 3), float(s + 1), float(y0 + s - 3), 2.0f);
        g.drawLine(7.0f, float(y0 + s - 3), float(s + 1), float(y0 + 3), 2.0f);
    }
    g.setFont(font_);
    g.drawText(getButtonText(), int(fh - 1 + 8), 0, getWidth() - 8 - s, Hb,
               juce::Justification::centredLeft, true);
}

// -------------------------------------------------------------------- bar

MessageBarComponent::MessageBarComponent() : font_(kiv_system_font(14.0f, false))
{
    setSize(0, kHeight);
}

MessageBarComponent::~MessageBarComponent()
{
    removeHyperLink();
    if (dontShowAgainBox_)
        dontShowAgainBox_->removeListener(this);
}

// Null and duplicates are ignored, so a listener hears each event once and one removeListener is
// enough.
void MessageBarComponent::addListener(MessageBarComponentListener *l)
{
    if (l && std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end())
        listeners_.push_back(l);
}

void MessageBarComponent::removeListener(MessageBarComponentListener *l)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
}

// Rounds up, so that a text 41.2 wide gets 42 pixels and is not cut short.
int MessageBarComponent::textWidth(const juce::Font &f, const juce::String &s) const
{
    return juce::roundToInt(std::ceil(f.getStringWidthFloat(s)));
}

bool MessageBarComponent::setMessage(const juce::String &prefix, const juce::String &message,
                                     const juce::String &linkText, const juce::String &linkURL,
                                     symbol *dontShowKey, const juce::String &dontShowText)
{
    prefix_ = prefix;
    message_ = message;
    bool suppressed = false;
    // Without a key, a preferences dictionary or a stored value, the message counts as not
    // suppressed.
    if (dontShowKey)
        if (object *d = simpleprefs_dictionary())
        {
            atom_long v = 0;
            dictionary_getdeflong(reinterpret_cast<t_dictionary *>(d), dontShowKey, &v, 0);
            suppressed = v != 0;
        }
    bool nothing = false;
    // The prefix and message stay stored even when suppressed; only the link and check box go. The
    // caller has to act on the returned true.
    if (message.isEmpty() || suppressed) {
        removeHyperLink();
        setDontShowAgain(nullptr, {});
        nothing = true;
    } else {
        setDontShowAgain(dontShowKey, dontShowText);
        removeHyperLink();
        if (linkText.isNotEmpty() || linkURL.isNotEmpty())
            addHyperLink(linkText, linkURL);
    }
    repaint();
    return nothing;
}

void MessageBarComponent::setDontShowAgain(symbol *key, const juce::String &text)
{
    dontShowKey_ = key;
    if (!key) {
        if (dontShowAgainBox_)
            dontShowAgainBox_->removeListener(this);
        dontShowAgainBox_.reset();
        return;
    }
    if (dontShowAgainBox_)
        return;
    dontShowAgainBox_ = std::make_unique<CheckBoxToggleButton>(
        text.isNotEmpty() ? text : juce::String::fromUTF8(str_tr("Don't show again")));
    addAndMakeVisible(dontShowAgainBox_.get());
    dontShowAgainBox_->setFont(font_);
    dontShowAgainBox_->setColour(juce::ToggleButton::textColourId, juce::Colours::grey);
    dontShowAgainBox_->addListener(this);
    resized();
}

void MessageBarComponent::addHyperLink(const juce::String &text, const juce::String &url)
{
    removeHyperLink();
    // The address is kept as given: a patcher's text is never parsed.
    linkURL_ = std::make_unique<juce::URL>(juce::URL::createWithoutParsing(url));
    linkButton_ = std::make_unique<KivHyperlinkButton>(text, *linkURL_);
    linkButton_->setFont(underlined(), false, juce::Justification::centred);
    addAndMakeVisible(linkButton_.get());
    linkButton_->addListener(this);
    // The new button has no size until resized gives it bounds, and the bar's own size has not
    // changed to trigger that.
    resized();
}

void MessageBarComponent::removeHyperLink()
{
    if (linkButton_)
        linkButton_->removeListener(this);
    linkButton_.reset();
    linkURL_.reset();
}

int MessageBarComponent::prefixWidth() const
{
    return textWidth(font_, prefix_) + textWidth(font_, ":");
}

// Gives the width of the texts ahead of the link, capped at 36 pixels less than the bar. With a
// message of 200 and a prefix and colon of 64 it is 264, so resized puts the link at 294, while
// the message is painted from 80 to 280.
int MessageBarComponent::hyperLinkWidth() const
{
    int w = textWidth(font_, message_);
    if (prefix_.isNotEmpty())
        w += textWidth(font_, prefix_) + textWidth(font_, ":");
    return std::min(w, getWidth() - 36);
}

void MessageBarComponent::paint(juce::Graphics &g)
{
    const int W = getWidth(), Hb = getHeight();
    g.setGradientFill(juce::ColourGradient(juce::Colour(255, 242, 182), 0, 0,
                                           juce::Colour(250, 231, 147), 0, float(Hb), false));
    g.fillAll();
    g.setColour(juce::Colours::black);
    if (prefix_.isNotEmpty()) {
        g.setFont(underlined());
        g.drawText(prefix_, 10, 0, W - Hb, Hb, juce::Justification::centredLeft, true);
        g.setFont(font_);
        g.drawText(":", 10 + textWidth(underlined(), prefix_), 0, 100, Hb,
                   juce::Justification::centredLeft, true);
    }
    g.setFont(font_);
    g.drawText(message_, prefixWidth() + 16, 0, W - prefixWidth() - 38, Hb,
               juce::Justification::centredLeft, true);
    // In a bar 600 wide and 26 high, c is 7 and d is 581, leaving 7 pixels around the circle above
    // and to the right. While pressed it moves one pixel right and down.
    float c = Hb * 0.5f - 6, d = W - (12 + c);
    if (closeHighlighted_) {
        c += 1;
        d += 1;
    }
    g.setColour(juce::Colours::grey);
    g.fillEllipse(d, c, 12, 12);
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    g.drawLine(d + 3, c + 3, d + 9, c + 9, 1.5f);
    g.drawLine(d + 3, c + 9, d + 9, c + 3, 1.5f);
    g.setColour(juce::Colour(182, 186, 192));
    g.fillRect(0, Hb - 1, W, 1);
}

void MessageBarComponent::resized()
{
    const int W = getWidth(), Hb = getHeight();
    // The link keeps its place just after the texts on every layout.
    if (linkButton_)
        linkButton_->setBounds(hyperLinkWidth() + 30, 0,
                               textWidth(underlined(), linkButton_->getButtonText()) + 3, Hb);
    if (dontShowAgainBox_) {
        const int a = textWidth(font_, dontShowAgainBox_->getButtonText()) +
                      int(dontShowAgainBox_->getFont().getHeight() + 7);
        // Leaves 12 pixels between the check box and the close circle: at width 600 and height 26
        // with a of 120, x is 449, the box ends at 569 and the circle starts at 581.
        int x = int(W - (Hb * 0.5 - 6 + 12) - 12 - a);
        if (closeHighlighted_)
            x += 1;
        dontShowAgainBox_->setBounds(x, 0, a, Hb);
        // The check box gives way to the texts: with 264 for prefix and message and a of 120, it
        // shows only in a bar wider than 432.
        dontShowAgainBox_->setVisible(W > prefixWidth() + textWidth(font_, message_) + 12 + a + 36);
    }
}

void MessageBarComponent::mouseDown(const juce::MouseEvent &e)
{
    // The close area is the square at the right end, as wide as the bar is high. A press there
    // only arms it; listeners hear of it on release.
    if (e.x >= getWidth() - getHeight()) {
        closePressed_ = closeHighlighted_ = true;
        repaint();
        return;
    }
    const auto copy = listeners_;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it)
        (*it)->messageBarClicked(this);
}

// Leaving the close area while pressed disarms it and coming back arms it again, so a press can be
// abandoned by releasing elsewhere.
void MessageBarComponent::mouseDrag(const juce::MouseEvent &e)
{
    if (!closePressed_)
        return;
    const int W = getWidth(), Hb = getHeight();
    const bool in = e.y >= 0 && e.y < Hb && e.x >= W - Hb && e.x < W;
    if (in != closeHighlighted_) {
        closeHighlighted_ = in;
        repaint();
    }
}

void MessageBarComponent::mouseUp(const juce::MouseEvent &)
{
    if (!closePressed_)
        return;
    const bool clear = closeHighlighted_;
    // The state is reset before the listeners run, since one of them may delete the bar; the
    // SafePointer then ends the loop before another call is made with a dead pointer.
    closePressed_ = closeHighlighted_ = false;
    repaint();
    if (clear) {
        juce::Component::SafePointer<MessageBarComponent> self(this);
        const auto copy = listeners_;
        for (auto it = copy.rbegin(); it != copy.rend() && self; ++it)
            (*it)->messageBarClearButtonClicked(this);
    }
}

void MessageBarComponent::buttonClicked(juce::Button *b)
{
    // The toggle state has already changed when this runs. Unticking stores 0, which setMessage
    // reads as not suppressed.
    if (b == dontShowAgainBox_.get()) {
        if (dontShowKey_)
            if (object *d = simpleprefs_dictionary())
                dictionary_appendlong(reinterpret_cast<t_dictionary *>(d), dontShowKey_,
                                      b->getToggleState() ? 1 : 0);
        return;
    }
    if (linkButton_ && b == linkButton_.get()) {
        juce::Component::SafePointer<MessageBarComponent> self(this);
        const auto copy = listeners_;
        for (auto it = copy.rbegin(); it != copy.rend() && self; ++it)
            (*it)->messageBarLinkButtonClicked(this, b);
    }
}
