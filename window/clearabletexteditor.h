// ClearableTextEditor: the one-line search field of the find bar and the
// toolbars. A rounded field with an optional magnifying glass at its left
// and an optional round clear button at its right, shown while the field
// holds text. Its inner editor is a plain text editor, or an
// UnfocusedTextEditor that takes the keyboard focus only when clicked, so
// that a field in a toolbar does not steal the keys from the patcher.
// Main thread only. C++ only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ClearableTextEditor;

class ClearableTextEditorListener {
public:
    virtual ~ClearableTextEditorListener() = default;
    virtual void clearButtonClicked(ClearableTextEditor *) {}
    virtual void searchMenuItemChosen(ClearableTextEditor *, int) {}
};

// Refuses the keyboard focus until it is clicked, and again once it lost it.
class UnfocusedTextEditor : public juce::TextEditor {
public:
    UnfocusedTextEditor() : juce::TextEditor({}, 0) { setWantsKeyboardFocus(false); }
    ~UnfocusedTextEditor() override = default;
    void mouseDown(const juce::MouseEvent &e) override;
    void focusLost(FocusChangeType cause) override;
};

class ClearableTextEditor : public juce::Component, public juce::TextEditor::Listener {
public:
    // The side of the clear button's and of the glass's strip.
    static constexpr int kButtonStrip = 18;

    explicit ClearableTextEditor(bool unfocused);
    ~ClearableTextEditor() override;

    juce::TextEditor *getEditor() const { return editor_.get(); }
    void setMargins(int left, int top);
    void setHasClearButton(bool enabled);
    bool hasClearButton() const { return hasClearButton_; }
    // The enabled clear button shows because the field holds text.
    bool isClearVisible() const { return clearVisible_; }
    void setHasMagnifyingGlass(bool shown) { hasGlass_ = shown; }
    void setBackgroundColour(juce::Colour c) { background_ = c; }
    void setMagnifyingGlassColour(juce::Colour c) { glass_ = c; }
    void addClearableTextEditorListener(ClearableTextEditorListener *l) { listener_ = l; }
    ClearableTextEditorListener *getListener() const { return listener_; }

    // The clear button's hit area for the field's current size.
    juce::Rectangle<int> clearButtonArea() const;
    juce::Colour backgroundColour() const { return background_; }

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void focusOfChildComponentChanged(FocusChangeType) override { repaint(); }
    void resized() override;

    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override {}
    void textEditorEscapeKeyPressed(juce::TextEditor &) override {}
    void textEditorFocusLost(juce::TextEditor &) override {}

private:
    std::unique_ptr<juce::TextEditor> editor_;
    ClearableTextEditorListener *listener_ = nullptr;
    bool hasClearButton_ = false;
    bool clearVisible_ = false;
    bool hasGlass_ = false;
    juce::Colour background_ = juce::Colours::white;
    juce::Colour glass_ = juce::Colours::transparentBlack;
    bool clearPressed_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClearableTextEditor)
};
