// FindComponent: the find bar of patcher (and text-editor) windows. It
// searches nothing itself: every user action becomes a message to its find
// master, which reads the field's text and options back and writes the
// results into the bar. Without a master, typing and clicks send nothing.
// Main thread only. C++ only.
#pragma once

#include "kernel/kivtypes.h"
#include "window/clearabletexteditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

class CloseButton;
class FindComponent;

// A text link whose own click opens nothing; its listeners hear the click.
class UnderlinedButton : public juce::HyperlinkButton {
public:
    explicit UnderlinedButton(const juce::String &text) : juce::HyperlinkButton(text, juce::URL()) {}
    void clicked() override {}
};

// A result text; a click asks the master to pop its list up below it.
class FindComponentLabel : public juce::Label {
public:
    FindComponentLabel(FindComponent *owner, const juce::String &name);
    void mouseUp(const juce::MouseEvent &e) override;

private:
    FindComponent *owner_;
};

class FindComponent : public juce::Component,
                      public juce::TextEditor::Listener,
                      public juce::Button::Listener,
                      public ClearableTextEditorListener {
public:
    static constexpr int kHeight = 26;

    explicit FindComponent(bool selectAllVisible);
    ~FindComponent() override;

    // The master is held weakly: once it is freed the bar has none.
    void setFindMaster(object *master);
    object *getFindMaster() const;
    void setSelectAllVisible(bool show);
    bool isSelectAllVisible() const { return selectAllShown_; }
    // true: the whole text selected and the field given the keys.
    void activateFind(bool activate);
    juce::String getFindText() const;
    void setFindText(const juce::String &text);
    unsigned long getFindFlags() const { return findFlags_; }
    void setFindFlags(unsigned long flags) { findFlags_ = flags; }
    void setFindResult1Text(const juce::String &text);
    void setFindResult2Text(const juce::String &text);
    // Enables or disables "Select All", "Next" and "Prev".
    void setFindEnablement(bool enabled);

    ClearableTextEditor *getField() const { return findField_.get(); }
    juce::Button *getSelectAllLink() const { return selectAllLink_.get(); }
    juce::Button *getPrevLink() const { return prevLink_.get(); }
    juce::Button *getNextLink() const { return nextLink_.get(); }
    juce::Button *getDoneButton() const;
    juce::Label *getResults1Label() const { return results1Label_.get(); }
    juce::Label *getResults2Label() const { return results2Label_.get(); }

    // The field's width for the room d the bar leaves it.
    static int fieldWidthFor(int d);

    void resized() override;
    void paint(juce::Graphics &g) override;

    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;
    void textEditorFocusLost(juce::TextEditor &) override {}
    void buttonClicked(juce::Button *b) override;

    // A result label was clicked: the master's "findresults1clicked" or
    // "findresults2clicked" with the point just below the label.
    void resultLabelClicked(FindComponentLabel *label);

private:
    void send(const char *message);

    struct weakref *findMaster_ = nullptr;
    std::unique_ptr<ClearableTextEditor> findField_;
    std::unique_ptr<UnderlinedButton> selectAllLink_, prevLink_, nextLink_;
    std::unique_ptr<CloseButton> doneButton_;
    std::unique_ptr<FindComponentLabel> results1Label_, results2Label_;
    unsigned long findFlags_ = 0xffff;
    bool selectAllShown_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FindComponent)
};
