// The check-box cell: a click or Return toggles it and writes the new
// state as one change (begin, integer value, end). Main thread only.
#pragma once

#include "dataview/datatablecomponent.h"
#include "window/messagebar.h"

class CheckBoxCustomComponent : public DataTableComponent, public juce::Button::Listener {
public:
    CheckBoxCustomComponent(DataViewComponent *owner, long flags, symbol *options);
    ~CheckBoxCustomComponent() override;

    void buttonStateChanged(juce::Button *) override;
    void buttonClicked(juce::Button *) override;
    void resized() override;
    void setState() override;
    // Clicks the toggle (asynchronously, as a press would) and takes the key.
    long returnKeyPressed() override;

    juce::ToggleButton &toggle() { return *toggle_; }

private:
    // Writes the toggle's state when it differs from the one shown.
    void writeToggle();

    CheckBoxToggleButton *toggle_;
    long shownValue_ = 0;
    bool clicked_ = false;
};
