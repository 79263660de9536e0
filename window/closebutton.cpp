#include "window/closebutton.h"

CloseButton::CloseButton(const juce::String &name)
    : juce::Button(name), normalColour(juce::Colours::lightgrey.darker(0.2f)),
      overColour(juce::Colours::lightgrey.darker(0.3f)), downColour(juce::Colours::lightgrey)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setBroughtToFrontOnMouseClick(false);
}

CloseButton::~CloseButton()
{
    if (boxListener_)
        removeListener(boxListener_.get());
}

void CloseButton::setBoxListener(std::unique_ptr<juce::Button::Listener> l)
{
    if (boxListener_)
        removeListener(boxListener_.get());
    boxListener_ = std::move(l);
    if (boxListener_)
        addListener(boxListener_.get());
}

juce::Colour CloseButton::fillColour(bool over, bool down) const
{
    if (over && down)
        return downColour;
    return over ? overColour : normalColour;
}

void CloseButton::paintButton(juce::Graphics &g, bool over, bool down)
{
    const float w = float(getWidth()), h = float(getHeight());
    const float i = 0.3f * w;
    g.setColour(fillColour(over, down));
    g.fillEllipse(0, 0, w, h);
    g.setColour(juce::Colours::white);
    g.drawLine(i, i, w - i, h - i, 1.0f);
    g.drawLine(w - i, i, i, h - i, 1.0f);
}
