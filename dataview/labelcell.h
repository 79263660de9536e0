// The text cell: a label that edits on double click or Return, may carry
// an icon, a side button ("choose", "edit", "view", "set"/"clear"), a unit
// or value menu with step arrows, and changes numbers by a vertical drag
// (one begin/end pair per drag, the pointer hidden and put back at the
// press point). Main thread only.
#pragma once

#include "dataview/datatablecomponent.h"

namespace kiv::dataview {

// The text cell's flags.
enum TextCellFlag : long {
    kTextAsSymbol = 0x1,
    kTextIcon = 0x4,
    kTextButton = 0x8,
    kTextChoose = 0x10,
    kTextView = 0x20,
    kTextEditWindow = 0x40,
    kTextUnit = 0x80,
    kTextDragFloat = 0x100,
    kTextDragInt = 0x200,
    kTextNoDoubleClick = 0x400,
    kTextValueMenu = 0x800,
    kTextFiltered = 0x2000,
    kTextAsString = 0x4000,
    kTextUnitNoDrag = 0x8000,
    kTextSetClear = 0x10000,
};

// Text read from or written to a client is cut to this many bytes (the
// buffer the cells read into), at a character boundary.
constexpr int kCellTextBytes = 2048;

// The step of a float drag for a pointer at mouseX over the text drawn
// from borderLeft in the font: 1 left of the text and on the whole part,
// 0.1 on the point, 1 / (10 × distance) on the decimals, 0.01 right of
// the text or for a text without a point.
double drag_increment(const juce::String &text, const juce::Font &font, float borderLeft,
                      float mouseX);

// The text cut to at most maxBytes bytes of UTF-8, never inside a
// character.
juce::String cut_at_character(const juce::String &text, int maxBytes);

} // namespace kiv::dataview

class LabelCustomComponent;

// The side button: the system font at min(0.6 × height, 15), bold.
class BoxyTextButton : public juce::TextButton {
public:
    BoxyTextButton() = default;
    juce::Font getFont();
    void paintButton(juce::Graphics &g, bool over, bool down) override;
};

class BoxyLabel : public juce::Label, private juce::Timer {
public:
    BoxyLabel(LabelCustomComponent &cell, bool draggable, bool dragsFloat);
    ~BoxyLabel() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void inputAttemptWhenModal() override;
    bool isDragging() const { return dragging_; }
    double increment() const { return increment_; }

protected:
    void textWasEdited() override;
    juce::TextEditor *createEditorComponent() override;
    void editorShown(juce::TextEditor *) override;
    void editorAboutToBeHidden(juce::TextEditor *) override;

private:
    void timerCallback() override;
    void beginDrag(const juce::MouseEvent &e);
    void endDrag();

    LabelCustomComponent &cell_;
    bool draggable_, dragsFloat_;
    bool mouseUpSeen_ = true, dragging_ = false;
    int lastScreenY_ = 0;
    long intValue_ = 0;
    double floatValue_ = 0, increment_ = 0.01;
    juce::Point<int> pressedAt_;
    juce::Rectangle<int> pressMonitor_;
    juce::MouseCursor savedCursor_;
};

class LabelCustomComponent : public DataTableComponent, public juce::Button::Listener {
public:
    LabelCustomComponent(DataViewComponent *owner, long flags, symbol *options);
    ~LabelCustomComponent() override;

    void buttonClicked(juce::Button *) override;
    // An edit ended with changed text: begin, the value(s), end.
    virtual void labelTextChanged(juce::Label *);

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics &g) override;
    void resized() override;
    void setState() override;
    void notifyDrag() override;
    long returnKeyPressed() override;
    void edit() override;
    bool isEditing() const override;
    bool shouldNotPaint() override;

    BoxyLabel &label() { return *label_; }
    BoxyTextButton *button() { return button_; }
    int buttonWidth() const { return buttonWidth_; }
    bool mouseIsOver() const { return mouseOver_; }

    // The unit or value menu (fromClick: a press, else a held press).
    void menuPress(bool fromClick);

private:
    void chooseFile(bool folderAllowed);
    void runEditorWindow();
    juce::String unitText();

    BoxyLabel *label_ = nullptr;
    BoxyTextButton *button_ = nullptr;
    int buttonWidth_ = 0;
    bool mouseOver_ = false;
};
