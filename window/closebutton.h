// CloseButton: the small round grey button with a white cross that closes
// bars and pop-ups (the find bar's "Done"). It never takes the keyboard
// focus and a click does not bring it to the front. Main thread. C++ only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CloseButton : public juce::Button {
public:
    explicit CloseButton(const juce::String &name);
    ~CloseButton() override;

    void paintButton(juce::Graphics &g, bool isMouseOver, bool isButtonDown) override;

    // The fill for a pointer state: down only counts while over.
    juce::Colour fillColour(bool isMouseOver, bool isButtonDown) const;

    // An owned listener that ties the button to something else (the
    // "closebutton" box); removed and deleted with the button.
    void setBoxListener(std::unique_ptr<juce::Button::Listener> l);

    const juce::Colour normalColour, overColour, downColour;

private:
    std::unique_ptr<juce::Button::Listener> boxListener_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CloseButton)
};

struct _jbox;

extern "C" {
// Registers the box class "closebutton" in "box" (once): a 13 x 13 box
// whose button tells the objects attached to the box "mousedown" when it
// is clicked. 0.
long closebutton_initclass(void);
}

// The button the box made for its newest view, or null (tests).
CloseButton *closebutton_button(struct _jbox *box);
