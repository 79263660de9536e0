// The completion popup's content: the list and the description pane.
#include "view/autocompletion_content.h"
#include "view/autocompletion.h"
#include "view/autocompletion_internal.h"

#include "graphics/jgraphics_juce.h"
#include "kernel/symbol.h"

namespace kiv::view {

using completion::Shared;
using completion::shared;
using completion::utf8;

AutoCompletionContentComp::AutoCompletionContentComp(HierarchicalListBox &list,
                                                     AutoCompletionComponent &owner)
    : list_(list), owner_(owner)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setBroughtToFrontOnMouseClick(false);
    addAndMakeVisible(list_);
    description_.setJustificationType(juce::Justification::topLeft);
    description_.setBorderSize(juce::BorderSize<int>(5));
    description_.setFont(juce::Font(11.0f));
    description_.setColour(juce::Label::textColourId, completion::colour("toolbar_enabled_off"));
    description_.setColour(juce::Label::backgroundColourId,
                           completion::colour("toolbar_background_active"));
    description_.setWantsKeyboardFocus(false);
    description_.setMouseClickGrabsKeyboardFocus(false);
    addChildComponent(description_);
}

AutoCompletionContentComp::~AutoCompletionContentComp()
{
    removeChildComponent(&list_);
}

void AutoCompletionContentComp::paint(juce::Graphics &g)
{
    if (!showDescription_)
        return;
    const int top = std::max(0, getHeight() - 60);
    g.setColour(completion::colour("toolbar_background_active"));
    g.fillRect(0, top, getWidth(), getHeight() - top);
}

void AutoCompletionContentComp::resized()
{
    const int w = getWidth(), h = getHeight();
    list_.setBounds(0, 0, w, showDescription_ ? std::max(0, h - 60) : h);
    if (showDescription_)
        description_.setBounds(0, h - 59, w, 59);
    else
        description_.setBounds(0, h + 10, 10, 10);
}

void AutoCompletionContentComp::showDescription(bool show)
{
    showDescription_ = show;
    description_.setVisible(show);
    resized();
    repaint();
}

void AutoCompletionContentComp::setDescriptionText(const juce::String &text)
{
    if (showDescription_)
        description_.setText(text, juce::dontSendNotification);
    else
        description_.setText({}, juce::dontSendNotification);
}

} // namespace kiv::view
