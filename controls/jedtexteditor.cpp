/*
 * Ties a code document to its owner's attributes: the syntax picks the tokeniser once, at
 * construction, and each insertion or deletion comes back through the listener to update "dirty".
 * Whole-text changes go through the same document, so they raise the same callbacks.
 */
#include "controls/jedtexteditor.h"

#include "controls/codetokenisers.h"
#include "controls/jedtext.h"
#include "kernel/attr.h"
#include "kernel/symbol.h"

JedTextEditor::JedTextEditor(object *owner)
    : owner_(owner), tokeniser_(createTokeniserFromType(owner)),
      annotations_(std::make_unique<JedCodeAnnotationComponent>(document_, tokeniser_.get()))
{
    // Kiv writes Unix text: Return inserts LF (JUCE's default is CR LF).
    document_.setNewLineCharacters("\n");
    annotations_->getEditor().setOwner(owner);
    document_.addListener(this);
}

JedTextEditor::~JedTextEditor()
{
    // Done before the members are destroyed, so the document holds no pointer to a listener that
    // is gone.
    document_.removeListener(this);
}

std::unique_ptr<juce::CodeTokeniser> JedTextEditor::createTokeniserFromType(object *owner)
{
    if (!owner)
        return nullptr;
    symbol *syntax = object_attr_getsym(owner, gensym("syntax"));
    if (!syntax)
        return nullptr;
    // Symbols are compared by pointer, which relies on gensym() giving the same symbol for the
    // same name.
    if (syntax == gensym(".cpp"))
        return std::make_unique<juce::CPlusPlusCodeTokeniser>();
    if (syntax == gensym(".js"))
        return std::make_unique<JSCodeTokeniser>();
    if (syntax == gensym(".zubexpr"))
        return std::make_unique<ExprCodeTokeniser>();
    if (syntax == gensym(".lua"))
        return std::make_unique<LuaCodeTokeniser>();
    return nullptr;
}

void JedTextEditor::setText(const juce::String &text, bool reset)
{
    document_.replaceAllContent(text);
    if (reset) {
        document_.clearUndoHistory();
        document_.setSavePoint();
        // The replacement above has already set "dirty" through the listener, and setting the save
        // point calls no listener, so it must be cleared here.
        if (owner_)
            object_attr_setchar(owner_, gensym("dirty"), 0);
    }
    setCaretPosition(0);
}

void JedTextEditor::setCaretPosition(int index)
{
    getCodeEditor().moveCaretTo(juce::CodeDocument::Position(document_, index), false);
}

void JedTextEditor::normalize()
{
    const juce::String text = document_.getAllContent();
    const juce::String normal = jed_normalize_line_breaks(text);
    // Text that is already uniform is not replaced, which avoids a needless undo step and a change
    // of "dirty".
    if (normal != text)
        document_.replaceAllContent(normal);
    setCaretPosition(0);
}

void JedTextEditor::codeDocumentChanged(int, int)
{
    // Asks the document instead of just writing 1, so undoing back to the save point clears the
    // attribute again.
    if (owner_)
        object_attr_setchar(owner_, gensym("dirty"), document_.hasChangedSinceSavePoint() ? 1 : 0);
}
