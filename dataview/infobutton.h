// The small round "i" over a hovered cell that has a clue: it goes on the
// desktop after a short rest, and the pointer over it shows the clue in a
// bubble below it. Main thread only.
#pragma once

#include <memory>

#include <juce_gui_extra/juce_gui_extra.h>

class DataViewComponent;

class InfoButtonComponent : public juce::Component, private juce::Timer {
public:
    // bounds: on the screen.
    InfoButtonComponent(DataViewComponent *owner, juce::Rectangle<int> bounds, juce::Colour fill,
                        juce::Colour text);
    ~InfoButtonComponent() override;

    void setCell(void *section, int row, int columnId);
    bool isForCell(void *section, int row, int columnId) const;
    // Shows itself on the desktop after the delay.
    void showAfter(int ms) { startTimer(ms); }

    void paint(juce::Graphics &g) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override {}
    void showBubble();
    juce::Component *getBubble() const { return bubble_.get(); }

private:
    void timerCallback() override;

    juce::Component::SafePointer<juce::Component> owner_;
    juce::Colour textColour_, fillColour_;
    void *section_ = nullptr;
    int row_ = -1, columnId_ = -1;
    std::unique_ptr<juce::BubbleMessageComponent> bubble_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InfoButtonComponent)
};
