// CodeBoxComponent: what one patcher view shows of a code box: a frame
// with a rounded title tab ("CodeBox") and a compile icon around the box's
// own code editor (a JedTextEditor whose owner is the box). The view owns
// and deletes it; the box keeps a table of them, one per view.
//
// Mouse on the frame: the icon compiles on a press and release inside it;
// elsewhere the events go on to the enclosing box component, so the box
// can be selected and moved by its frame. The gestures are split from the
// JUCE events (moveTo, press, release) so that they can be driven without
// a display. Main thread only. C++ only.
#pragma once

#include <memory>

#include <juce_gui_extra/juce_gui_extra.h>

#include "controls/jedcodeeditor.h"
#include "controls/jedtexteditor.h"
#include "kernel/kivtypes.h"

class CodeBoxComponent : public juce::Component,
                         public JedCodeEditorComponent::JedListener,
                         private juce::CodeDocument::Listener {
public:
    // Height of the title tab and of the bottom band at zoom 1, in pixels.
    static constexpr float kBarHeight = 16.0f;
    // The frame's colour until the box gives its "bgcolor".
    static inline const juce::Colour kDefaultFrameColour{125, 127, 132};

    // owner: the code box; it must outlive the component or call
    // detachOwner() first.
    explicit CodeBoxComponent(object *owner);
    ~CodeBoxComponent() override;

    // The box is going: the editor (which answers to the box) goes at once
    // and nothing is sent to the box any more.
    void detachOwner();
    object *getOwner() const { return owner_; }

    // Null once detached.
    JedTextEditor *getEditor() const { return editor_.get(); }
    JedCodeEditorComponent *getCodeEditor() const;

    void setMargin(int margin);
    int getMargin() const { return margin_; }
    void setInsideBar(bool inside) { insideBar_ = inside; }
    bool isInsideBar() const { return insideBar_; }
    void setFrameColour(juce::Colour c);
    juce::Colour getFrameColour() const { return frameColour_; }

    // Scales the margins, the tab and the code font (from the height the
    // editor had when this component was made) and lays out again.
    void zoomTo(float zoom);
    float getZoom() const { return zoom_; }

    // Whether the document changed since the box last took its text (or
    // gave it one).
    bool changedSinceCopy() const { return changedSinceCopy_; }
    void markCopied() { changedSinceCopy_ = false; }

    // The compile icon's hit area in component pixels.
    juce::Rectangle<float> getIconArea() const;
    bool isOverIcon() const { return overIcon_; }
    bool isIconPressed() const { return iconPressed_; }
    bool isForwarding() const { return forwarding_; }

    // The gestures on the frame: a move, the pointer leaving, a press and a
    // release at a point in component pixels. press answers true when it
    // landed on the icon (else the caller forwards it); release sends
    // "compile" when the press and the release were both on the icon.
    void moveTo(juce::Point<float> p);
    void exitFrame();
    bool press(juce::Point<float> p);
    void release(juce::Point<float> p);

    // The drawable of "compile.svg", loaded once per process; null when the
    // file cannot be found or read.
    static juce::Drawable *getCompileIcon();

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    void evaluate() override;

private:
    void codeDocumentTextInserted(const juce::String &, int) override { changedSinceCopy_ = true; }
    void codeDocumentTextDeleted(int, int) override { changedSinceCopy_ = true; }
    void sendCompile();
    juce::Component *enclosingBox() const;

    object *owner_;
    std::unique_ptr<JedTextEditor> editor_;
    juce::Colour frameColour_ = kDefaultFrameColour;
    int margin_ = 0;
    float zoom_ = 1.0f;
    float baseFontHeight_;
    bool overIcon_ = false;
    bool iconPressed_ = false;
    bool insideBar_ = false;
    bool forwarding_ = false;
    bool changedSinceCopy_ = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CodeBoxComponent)
};
