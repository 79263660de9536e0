// The code editor's keys, Return with indentation and the double click's
// word selection.
#include "controls/jedcodeeditor.h"

#include "controls/codetokenisers.h"
#include "kernel/dispatch.h"
#include "kernel/symbol.h"

namespace {

bool is_paste_key(const juce::KeyPress &key)
{
    return key == juce::KeyPress('v', juce::ModifierKeys::commandModifier, 0) ||
           key == juce::KeyPress(juce::KeyPress::insertKey, juce::ModifierKeys::shiftModifier, 0);
}

// Keys that change the text without going through insertTextAtCaret: tab
// insertion and (un)indenting call the document directly, and deleting
// replaces a range by nothing. Cut (Ctrl-X, Shift-Delete) is not among
// them: it copies, then inserts nothing, which the block stops.
bool is_blocked_edit_key(const juce::KeyPress &key)
{
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    if (code == juce::KeyPress::tabKey || key.getTextCharacter() == '\t')
        return true;
    if (mods.isCommandDown() && (code == '[' || code == ']'))
        return true;
    if (code == juce::KeyPress::backspaceKey)
        return true;
    return code == juce::KeyPress::deleteKey && !mods.isShiftDown();
}

// Ctrl-F shows the find bar, Ctrl-G finds the next match, Shift-Ctrl-G
// the one before: the owner's commands of those names, when it has them.
const char *find_command(const juce::KeyPress &key)
{
    const auto mods = key.getModifiers();
    if (!mods.isCommandDown() || mods.isAltDown())
        return nullptr;
    const int code = key.getKeyCode();
    if ((code == 'F' || code == 'f') && !mods.isShiftDown())
        return "find";
    if (code == 'G' || code == 'g')
        return mods.isShiftDown() ? "findprev" : "findnext";
    return nullptr;
}

} // namespace

bool JedCodeEditorComponent::keyPressed(const juce::KeyPress &key)
{
    if (is_paste_key(key)) {
        pasteThroughOwner();
        return true;
    }
    if (const char *command = find_command(key); command && owner_ && zgetfn(owner_, gensym(command))) {
        atom rv;
        object_method_typed(owner_, gensym(command), 0, nullptr, &rv);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::returnKey && key.getModifiers().isCommandDown()) {
        // A listener may remove itself (or others) while evaluating.
        for (int i = jedListeners_.size(); --i >= 0;)
            if (i < jedListeners_.size())
                jedListeners_.getUnchecked(i)->evaluate();
        return true;
    }
    if (insertionBlocked_ && is_blocked_edit_key(key))
        return true;

    const int caretBefore = getCaretPos().getPosition();
    const bool used = juce::CodeEditorComponent::keyPressed(key);
    if (key.getKeyCode() == juce::KeyPress::escapeKey && owner_)
        object_method(owner_, gensym("finddoneclicked"));
    if (getCaretPos().getPosition() != caretBefore)
        sendSynchronousChangeMessage();
    return used;
}

void JedCodeEditorComponent::handleReturnKey()
{
    insertNewLine(getDocument().getNewLineCharacters());
}

void JedCodeEditorComponent::insertNewLine(const juce::String &newLineText)
{
    if (!tokeniser_) {
        insertTextAtCaret(newLineText);
        return;
    }
    const juce::CodeDocument::Position caret = getCaretPos();
    const juce::String line = getDocument().getLine(caret.getLineNumber());
    const juce::juce_wchar here = caret.getCharacter();
    if (here != '\n' && here != '\r' && caret.getIndexInLine() < line.length() - 1) {
        insertTextAtCaret(newLineText);
        return;
    }
    // Closing braces do not take indentation away, and spaces do not count.
    int indent = 0;
    for (auto p = line.getCharPointer(); *p == '\t'; ++p)
        ++indent;
    for (auto p = line.getCharPointer(); !p.isEmpty();)
        if (p.getAndAdvance() == '{')
            ++indent;
    insertTextAtCaret(newLineText);
    for (int i = 0; i < indent; ++i)
        insertTextAtCaret("\t");
}

void JedCodeEditorComponent::detectToken(juce::CodeDocument::Position &start,
                                         juce::CodeDocument::Position &end)
{
    bool letter = false, underscore = false;
    // A point belongs to a number (3.14) but ends a word (a member access).
    auto qualifies = [&](juce::juce_wchar c) {
        if (kiv::syntax::isLetter(c)) {
            letter = true;
            return true;
        }
        if (c >= '0' && c <= '9')
            return true;
        if (c == '_') {
            underscore = true;
            return true;
        }
        return c == '.' && !letter && !underscore;
    };
    const int length = getDocument().getNumCharacters();
    while (end.getPosition() < length && qualifies(end.getCharacter()))
        end.moveBy(1);
    start = end;
    while (start.getIndexInLine() > 0 && qualifies(start.movedBy(-1).getCharacter()))
        start.moveBy(-1);
}

void JedCodeEditorComponent::mouseDoubleClick(const juce::MouseEvent &e)
{
    if (e.getNumberOfClicks() > 2) {
        juce::CodeEditorComponent::mouseDoubleClick(e);
        return;
    }
    juce::CodeDocument::Position start = getPositionAt(e.x, e.y);
    juce::CodeDocument::Position end = start;
    detectToken(start, end);
    selectRegion(start, end);
}
