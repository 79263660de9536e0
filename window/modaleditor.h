// The modal editor: a small window over a component (a box, a table cell)
// with a text editor, a prompt and OK and Cancel, run modally by its
// caller. While it is up, window objects refuse to close (the component
// property "kivmodaleditor" marks it as the editor, not an alert to bring
// to attention). Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::window {

// The editor window's size and its offset from the watched component's
// top-left corner.
constexpr int kModalEditorWidth = 418;
constexpr int kModalEditorHeight = 260;
constexpr int kModalEditorOffset = 25;

// Where the editor's top-left corner goes for a component whose top-left
// corner is at p on a display whose usable area is display: 25 right of
// and below p, pulled back inside the display's right and bottom edges.
juce::Point<int> modaleditor_place(juce::Point<int> p, juce::Rectangle<int> display);

class ModalEditorComponent;

class ModalEditorWindow : public juce::ResizableWindow, private juce::ComponentMovementWatcher {
public:
    // Placed over the component (see modaleditor_place), with the text,
    // the prompt and, when returnConfirms, Return clicking OK (else it
    // starts a new line).
    ModalEditorWindow(juce::Component *watched, const juce::String &text,
                      const juce::String &prompt, bool returnConfirms);
    ~ModalEditorWindow() override;

    // The editor's current text.
    void getEditorText(juce::String &out) const;
    ModalEditorComponent &editorComponent() { return *content_; }

    void paint(juce::Graphics &g) override;

private:
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

    juce::Component::SafePointer<juce::Component> watched_;
    ModalEditorComponent *content_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ModalEditorWindow)
};

class ModalEditorComponent : public juce::Component,
                             private juce::Button::Listener,
                             private juce::TextEditor::Listener {
public:
    ModalEditorComponent(ModalEditorWindow &owner, const juce::String &text,
                         const juce::String &prompt, bool returnConfirms);
    ~ModalEditorComponent() override;

    juce::TextEditor &editor() { return editor_; }
    juce::TextButton &okButton() { return ok_; }
    juce::TextButton &cancelButton() { return cancel_; }

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

private:
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;
    void buttonClicked(juce::Button *b) override;

    juce::TextEditor editor_;
    juce::TextButton ok_, cancel_;
    juce::Label prompt_;
    ModalEditorWindow &owner_;
    juce::Point<int> pressedAt_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ModalEditorComponent)
};

} // namespace kiv::window
