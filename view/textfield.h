/*
 * The text of a box in a view: a TextfieldComponent child of the box's
 * component covers the box's text area (the box less the text field's
 * margins) and paints the text through the text field object's "paint".
 * While the box is edited in place it hosts a TextfieldTextEditor set up
 * from the text field's attributes: typed text goes to the box at once
 * ("settext"); the end of the edit goes to the box ("enter") or, for boxes
 * edited in unlocked patchers, to the patcher's editing controller, which
 * makes it one undo step.
 *
 * Texts cross between the editor's character indices and the UTF-8 byte
 * offsets the box messages carry through utf8_offset_to_index and
 * index_to_utf8_offset only. The view's edit-box region and caret count
 * characters.
 *
 * Main thread only.
 */
#ifndef KIV_VIEW_TEXTFIELD_H
#define KIV_VIEW_TEXTFIELD_H

#include "view/zoomcontroller.h"

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#include <memory>

namespace kiv::view {

class AutoCompletionComponent;
class BoxComponent;
class TextfieldComponent;

/* The character index of a UTF-8 byte offset of the text (an offset
 * inside a character counts that character; past the end: the length). */
int utf8_offset_to_index(const juce::String &text, long offset);
/* The UTF-8 byte offset of a character index. */
long index_to_utf8_offset(const juce::String &text, int index);
/* The word around a character index: letters and digits, as the editor
 * moves by words. */
juce::String word_at_index(const juce::String &text, int index);

class TextfieldTextEditor : public juce::TextEditor {
public:
    TextfieldTextEditor(BoxComponent *box, TextfieldComponent *field);

    bool keyPressed(const juce::KeyPress &key) override;
    void insertTextAtCaret(const juce::String &text) override;
    void mouseDown(const juce::MouseEvent &e) override;
    /* The text the last typing action inserted (empty after a paste, cut,
     * undo or redo). */
    const juce::String &getTextInsertedByTextEntry() const { return inserted_; }

private:
    BoxComponent *box_;
    TextfieldComponent *field_;
    juce::String inserted_;
    bool typing_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TextfieldTextEditor)
};

class TextfieldComponent : public ZoomableComponent, public juce::TextEditor::Listener {
public:
    TextfieldComponent(BoxComponent *owner, object *textfield);
    /* An edit still running is dropped: no "enter", no text entry. */
    ~TextfieldComponent() override;

    void getBoundsCanvasRelative(double &x, double &y, double &w, double &h) override;
    /* Nothing: the box component places its text field in its own
     * zoomChanged. */
    void zoomChanged() override {}
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    using ZoomableComponent::paint;
    void resized() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

    /* Places the component in its box component from the box's rectangle
     * (without walking up to the world: the box component may not be in
     * it yet). */
    void updateBoundsInBox();
    object *getTextfield() const { return textfield_; }
    /* The box and its text field are gone: a running edit is cancelled
     * (no "enter", no text entry). */
    void detach();

    /* ---- editing ---- */
    void beginEdit(const juce::KeyPress *key);
    /* Ends the edit, reporting it to the box or the controller. */
    void endEdit();
    /* Ends the edit reporting nothing. */
    void cancelEdit();
    bool isEditing() const { return editor_ != nullptr; }
    TextfieldTextEditor *getEditor() const { return editor_.get(); }
    /* The completion of the running edit, or null (no edit, or the box
     * offers none). */
    AutoCompletionComponent *getCompletion() const { return completion_.get(); }
    bool textChanged() const { return textChanged_; }
    /* Set up again from the text field (its attributes changed). */
    void somethingChanged();
    void updateMouseInterception();
    /* Reports the editor's text to the box and fits the box around it. */
    void notifyTextChanged(const char *utf8);
    /* Wraps the editor's lines as the field asks unless the text (the
     * editor's, or what it is about to hold) has a word too long to wrap. */
    void updateWrap(const juce::String &text);

    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override {}
    void textEditorFocusLost(juce::TextEditor &) override {}
    /* Cut, paste, undo and redo in the editor. */
    void textEditorTextCut();
    void textEditorTextPasted();
    void textEditorTextUndone();
    void textEditorTextRedone();
    /* Brings the editor's text value up to its text after a change made by
     * an edit command (why in the definition). */
    void keepTextValue();

private:
    void margins(double m[4]) const;
    /* getBoundsCanvasRelative for the box rectangle r. */
    void boundsInBoxRect(const _jrect &r, double &x, double &y, double &w, double &h) const;
    void initTextEditorParams();
    void initTextEditorFont();
    void initTextEditorColors();
    void loadText(object *view);
    void destroyEditor();
    void textChangedFromMenu();

    BoxComponent *owner_;
    object *textfield_;
    std::unique_ptr<TextfieldTextEditor> editor_;
    // Listens to the editor: declared after it, so it goes first.
    std::unique_ptr<AutoCompletionComponent> completion_;
    juce::String reported_; /* the editor's text last reported to the box */
    bool textChanged_ = false;
    bool throughController_ = false; /* "editwhenunlocked" as the edit began */
    bool beganByClick_ = false;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TextfieldComponent)
};

} // namespace kiv::view

#endif
