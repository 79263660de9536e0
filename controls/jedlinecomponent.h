// JedLineComponent: the status line under a text-editor window's code. At
// the left it shows the line under the mouse and the caret's line; at the
// right the owner's error status ("geterrorstatus"). When that status names
// a line ("... line 12 ..."), it is underlined under the mouse and a click
// asks the owner to "selectline" that line.
//
// It listens to the code editor's mouse moves and to its caret broadcaster,
// and repaints only when a value it shows changed. Main thread only. C++
// only.
#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/kivtypes.h"

class JedTextEditor;

class JedLineComponent : public juce::Component, public juce::ChangeListener {
public:
    static constexpr int kHeight = 20;
    // The status's room besides its text.
    static constexpr int kStatusPadding = 15;

    // The editor must outlive the component (the frame deletes both);
    // owner may be null.
    JedLineComponent(object *owner, JedTextEditor &editor);
    ~JedLineComponent() override = default;

    // Reads the caret's line; true when it changed.
    bool getCaretPosition();

    int getMouseLine() const { return mouseLine_; }
    int getCaretLine() const { return caretLine_; }
    bool isOverStatus() const { return overStatus_; }

    // The owner's error status (empty without one).
    juce::String getErrorStatus() const;
    // The width the status takes at the right.
    int getStatusWidth() const;
    // The line number a click on the status selects: the integer after the
    // first "line" (case-sensitive) and one separator, read only within the
    // text; none when no number is there.
    static std::optional<int> lineNumberInStatus(const juce::String &status);

    // The mouse at x over the status line itself: over the status when the
    // status names a line ("line", any case) and x lies within it.
    void statusMouseMoved(int x);
    // A release on the status line: "selectline" to the owner with the
    // status's line number, while over a status that has one.
    void statusClicked();

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void changeListenerCallback(juce::ChangeBroadcaster *) override;

private:
    bool isFromEditor(const juce::MouseEvent &e) const;
    void setMouseLine(int line);
    void setOverStatus(bool over);
    juce::Font statusFont(bool underlined = false) const;

    object *owner_;
    JedTextEditor &editor_;
    int mouseLine_ = -1;
    int caretLine_ = -1;
    bool overStatus_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedLineComponent)
};
