// JedLineNumberComponent: the line-number gutter left of a code editor. It
// follows the editor's first visible line and font, and grows a digit
// column when the numbers on screen need one. Main thread only. C++ only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "controls/jedcodeeditor.h"

class JedLineNumberComponent : public juce::Component, public JedCodeEditorComponent::Listener {
public:
    // The fewest digit columns shown.
    static constexpr int kMinDigits = 4;

    // The editor must outlive the component; the caller registers the
    // component as the editor's listener.
    explicit JedLineNumberComponent(JedCodeEditorComponent &editor);
    ~JedLineNumberComponent() override = default;

    // Sets the digit columns for the lines now on screen and answers the
    // width they need.
    int determineWidth();
    int getDigits() const { return digits_; }

    void paint(juce::Graphics &g) override;
    void codeEditorFirstLineChanged() override { repaint(); }
    void codeEditorFontChanged() override { repaint(); }

private:
    JedCodeEditorComponent &editor_;
    int digits_ = kMinDigits;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedLineNumberComponent)
};
