// The info button and its clue bubble.
#include "dataview/infobutton.h"

#include "dataview/dataviewtable.h"
#include "files/prefkeys.h"
#include "graphics/jgraphics_juce.h"
#include "window/lookandfeel.h"

// Draws a round button that stays off the desktop until its timer fires, and shows a text bubble
// while the pointer is over it. setCell names the cell and showAfter starts the delay;
// timerCallback then puts the button on the desktop, and mouseEnter asks the owning data view for
// that cell's clue and opens the bubble, which mouseExit or the destructor removes. The owner is
// held weakly, so it may be deleted first.
InfoButtonComponent::InfoButtonComponent(DataViewComponent *owner, juce::Rectangle<int> bounds,
                                         juce::Colour fill, juce::Colour text)
    : owner_(owner), textColour_(text), fillColour_(fill)
{
    setBounds(bounds);
    setOpaque(false);
}

InfoButtonComponent::~InfoButtonComponent()
{
    stopTimer();
    bubble_.reset();
}

void InfoButtonComponent::setCell(void *section, int row, int columnId)
{
    section_ = section;
    row_ = row;
    columnId_ = columnId;
}

bool InfoButtonComponent::isForCell(void *section, int row, int columnId) const
{
    return section_ == section && row_ == row && columnId_ == columnId;
}

void InfoButtonComponent::paint(juce::Graphics &g)
{
    g.setColour(isMouseOver(true) ? fillColour_.darker(0.3f) : fillColour_);
    g.fillEllipse(getLocalBounds().toFloat());
    symbol *name = preferences_getsystemfontname_style(1, 1);
    juce::Font font = kiv_interface_font(name ? name->name : "", 11.5f, true);
    font.setItalic(true);
    g.setFont(font);
    g.setColour(textColour_);
    g.drawText("i", 0, 1, getWidth(), getHeight() - 1, juce::Justification::centred, false);
}

void InfoButtonComponent::timerCallback()
{
    // A juce::Timer repeats until it is stopped, so this makes the delay fire once.
    stopTimer();
    addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    setVisible(true);
}

void InfoButtonComponent::mouseEnter(const juce::MouseEvent &)
{
    showBubble();
    repaint();
}

void InfoButtonComponent::mouseExit(const juce::MouseEvent &)
{
    bubble_.reset();
    repaint();
}

void InfoButtonComponent::showBubble()
{
    // The safe pointer reads as null once the owner is deleted, and the cast passes that on, so no
    // bubble appears.
    auto *owner = dynamic_cast<DataViewComponent *>(owner_.getComponent());
    if (!owner)
        return;
    const juce::String clue = owner->getCellClue(section_, row_, columnId_);
    if (clue.isEmpty())
        return;
    juce::Colour background = juce::Colours::lightyellow, text = juce::Colours::black;
    jcolor_getjucecolor(gensym("assistance_background"), &background);
    jcolor_getjucecolor(gensym("assistance_text"), &text);
    bubble_ = std::make_unique<juce::BubbleMessageComponent>(0);
    bubble_->setColour(juce::BubbleComponent::backgroundColourId, background);
    bubble_->setColour(juce::BubbleComponent::outlineColourId, background.darker(0.15f).withAlpha(1.0f));
    bubble_->setAlwaysOnTop(true);
    // Below the button and never under the pointer: a bubble over the
    // button would take the pointer from it and go, over and over.
    bubble_->setAllowedPlacement(juce::BubbleComponent::below);
    bubble_->setInterceptsMouseClicks(false, false);
    bubble_->addToDesktop(juce::ComponentPeer::windowIsTemporary |
                          juce::ComponentPeer::windowIgnoresMouseClicks |
                          juce::ComponentPeer::windowIgnoresKeyPresses);
    juce::AttributedString s;
    s.append(clue, kiv_system_font(11.0f, false), text);
    const juce::Rectangle<int> r = getScreenBounds();
    // The target is one pixel at the middle of the button's lower edge. A time of 0 means no
    // timeout, and the two false values keep a click from removing the bubble and the bubble from
    // deleting itself, since bubble_ owns it.
    bubble_->showAt(juce::Rectangle<int>(r.getCentreX(), r.getBottom(), 1, 1), s, 0, false, false);
}
