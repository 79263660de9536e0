// JedTextEditor: one editor's document, tokeniser and editing area. Not a
// component: it owns the code document, the tokeniser chosen by its
// owner's "syntax" attribute, and the JedCodeAnnotationComponent that shows
// them (with the code editor, its line numbers and the annotations). It
// keeps the owner's "dirty" attribute equal to whether the document has
// changed since its save point. Main thread only. C++ only.
#pragma once

#include <memory>

#include <juce_gui_extra/juce_gui_extra.h>

#include "controls/jedannotation.h"
#include "kernel/kivtypes.h"

class JedTextEditor : public juce::CodeDocument::Listener {
public:
    // owner: the kernel object (text-editor window or code box) the editor
    // answers to, or null; it must outlive the editor.
    explicit JedTextEditor(object *owner);
    ~JedTextEditor() override;

    // A new tokeniser (the caller's) for the owner's syntax: ".cpp" JUCE's
    // C++ tokeniser, ".js", ".zubexpr" and ".lua" Kiv's own; null for any
    // other syntax and without an owner (plain text).
    static std::unique_ptr<juce::CodeTokeniser> createTokeniserFromType(object *owner);

    // Replaces the whole text; with reset, the undo history is cleared, the
    // save point set and the owner's "dirty" cleared. The caret then moves
    // to the start without a selection.
    void setText(const juce::String &text, bool reset);
    juce::String getText() const { return document_.getAllContent(); }
    void setCaretPosition(int index);
    // CR LF and lone CR become LF; the save point and undo history stay,
    // and the caret moves to the start.
    void normalize();

    object *getOwner() const { return owner_; }
    juce::CodeDocument &getDocument() { return document_; }
    juce::CodeTokeniser *getTokeniser() const { return tokeniser_.get(); }
    JedCodeAnnotationComponent &getAnnotationComponent() const { return *annotations_; }
    JedCodeEditorComponent &getCodeEditor() const { return annotations_->getEditor(); }

    // The document changed between the two positions.
    virtual void codeDocumentChanged(int start, int end);
    void codeDocumentTextInserted(const juce::String &text, int index) override
    {
        codeDocumentChanged(index, index + text.length());
    }
    void codeDocumentTextDeleted(int start, int end) override { codeDocumentChanged(start, end); }

private:
    object *owner_;
    // Declared in this order so that the editor goes before its tokeniser
    // and both before the document.
    juce::CodeDocument document_;
    std::unique_ptr<juce::CodeTokeniser> tokeniser_;
    std::unique_ptr<JedCodeAnnotationComponent> annotations_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedTextEditor)
};
