// The name-and-password dialog: a modal dialog window with a name field,
// a password field that shows bullets, an optional "Remember Me" check box,
// Cancel and Connect. The password lives only in the editor's and the
// caller's strings: nothing here logs, posts or keeps it. Main thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::window {

// A dialog window with a native title bar, run modally by
// showModalDialog. The close button ends the loop with 0.
class NativeDialogWindow : public juce::DialogWindow {
public:
    NativeDialogWindow(const juce::String &title, juce::Colour background, bool escapeCloses);
    ~NativeDialogWindow() override;

    // Shows the content (resized to fit, not deleted) centred around
    // centreAround (null: the screen), runs the modal loop and answers its
    // result; the content is taken out of the window before it goes.
    static int showModalDialog(const juce::String &title, juce::Component *content,
                               juce::Component *centreAround, juce::Colour background,
                               bool escapeCloses, bool resizable, bool cornerResizer);

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NativeDialogWindow)
};

// What the dialog edits: the texts and, when hasRemember, the check box.
struct NameAndPassword {
    juce::String name, password;
    bool hasRemember = false;
    bool remember = false;
};

class NameAndPasswordContentComponent : public juce::Component,
                                        private juce::Button::Listener,
                                        private juce::TextEditor::Listener {
public:
    static constexpr int kWidth = 430;
    static constexpr int kHeight = 220;

    // Edits result in place as the user types and clicks.
    explicit NameAndPasswordContentComponent(NameAndPassword &result);
    ~NameAndPasswordContentComponent() override;

    juce::TextEditor &nameEditor() { return name_; }
    juce::TextEditor &passwordEditor() { return password_; }
    juce::ToggleButton &rememberBox() { return remember_; }

    void resized() override;
    void visibilityChanged() override;

private:
    void buttonClicked(juce::Button *b) override;
    void textEditorTextChanged(juce::TextEditor &e) override;
    void textEditorReturnKeyPressed(juce::TextEditor &e) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &e) override;
    void textEditorFocusLost(juce::TextEditor &) override {}
    void end(int result);

    juce::Label title_, nameLabel_, passwordLabel_;
    juce::TextEditor name_, password_;
    juce::ToggleButton remember_;
    juce::TextButton cancel_, connect_;
    NameAndPassword &result_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NameAndPasswordContentComponent)
};

// Runs the dialog over io (its texts and check box state in, the edited
// ones out when Connect was chosen; io is left as it was otherwise).
// True for Connect.
bool nameandpassword_run(NameAndPassword &io);

} // namespace kiv::window
