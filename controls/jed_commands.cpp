// The text-editor window's commands (each asked of the owner first), the
// find bar's messages and the selection messages.
#include "controls/jed_internal.h"

#include <algorithm>

#include "kernel/atom.h"
#include "kernel/command.h"
#include "kernel/eventcontext.h"
#include "kernel/attr.h"
#include "kernel/class.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/obex.h"
#include "kernel/object.h"
#include "kernel/symbol.h"
#include "objects/clipboard.h"
#include "patcher/jpatcher.h"
#include "window/findbar.h"

namespace {

using kiv::jed::editor_of;
using kiv::jed::frame_of;

symbol *sym(const char *s)
{
    return gensym(s);
}

// Null when x is null or has no editor; the commands below then do nothing instead of failing.
JedCodeEditorComponent *code_of(t_jed *x)
{
    JedTextEditor *e = editor_of(x);
    return e ? &e->getCodeEditor() : nullptr;
}

// Decides whether cut, copy and clr are enabled; false without an editor.
bool has_selection(t_jed *x)
{
    JedCodeEditorComponent *c = code_of(x);
    return c && !c->getHighlightedRegion().isEmpty();
}

// Shows a match: the caret at its end, the match selected, the keys to
// the editor.
void show_match(t_jed *x, int start, int length)
{
    JedCodeEditorComponent *c = code_of(x);
    if (!c)
        return;
    // The range excludes its end: 3 characters found at 10 select 10 to 13. The caret lands on 13,
    // which is where find_next starts its next search.
    c->setHighlightedRegion({start, start + length});
    // JUCE asserts when a component that is not on screen asks for the focus, so a hidden editor
    // only gets the selection.
    if (c->isShowing())
        c->grabKeyboardFocus();
}

// An empty string stands for no frame, no find bar and nothing typed alike; both searches return
// early on it.
juce::String find_text(t_jed *x)
{
    JedFrameComponent *f = frame_of(x);
    return f && f->getFindBar() ? f->getFindBar()->getFindText() : juce::String();
}

int caret_index(t_jed *x)
{
    JedCodeEditorComponent *c = code_of(x);
    return c ? c->getCaretPos().getPosition() : 0;
}

// Searches forward from the caret, ignoring case, and starts over at the top when nothing follows.
// In "abcabc" with the caret at 3, "abc" is found at 3; with the caret at 6 the first search fails
// and the second finds 0.
void find_next(t_jed *x)
{
    JedTextEditor *e = editor_of(x);
    const juce::String what = find_text(x);
    if (!e || what.isEmpty())
        return;
    const juce::String text = e->getText();
    int at = text.indexOfIgnoreCase(caret_index(x), what);
    if (at < 0)
        at = text.indexOfIgnoreCase(what);
    if (at >= 0)
        show_match(x, at, what.length());
}

// Searches backward, ignoring case, and goes on from the end of the text when nothing precedes the
// caret. In "abcabc" with the caret at 6, only "abcab" is searched and the match is at 0; with the
// caret then at 3, "ab" holds no match and the whole text gives 3.
void find_prev(t_jed *x)
{
    JedTextEditor *e = editor_of(x);
    const juce::String what = find_text(x);
    if (!e || what.isEmpty())
        return;
    const juce::String text = e->getText();
    // The caret stands at the end of a match just found: leaving out the
    // last character before it keeps that match from being found again.
    const int before = std::max(0, caret_index(x) - 1);
    int at = text.substring(0, before).lastIndexOfIgnoreCase(what);
    // The second search covers the whole text, so a match that is the only one is selected again.
    if (at < 0)
        at = text.lastIndexOfIgnoreCase(what);
    if (at >= 0)
        show_match(x, at, what.length());
}

// ------------------------------------------------------ the commands

long cmd_cut(t_jed *x, symbol *, long, atom *, atom *)
{
    if (JedCodeEditorComponent *c = code_of(x)) {
        c->copyToClipboard();
        // Inserting an empty text replaces the selection with nothing. The copy has to come first,
        // while the selected text is still there.
        c->insertTextAtCaret({});
    }
    // The answer is 1 whether or not there was an editor to act on, as in the other command
    // functions below.
    return 1;
}

long cmd_copy(t_jed *x, symbol *, long, atom *, atom *)
{
    if (JedCodeEditorComponent *c = code_of(x))
        c->copyToClipboard();
    return 1;
}

long cmd_paste(t_jed *x, symbol *, long, atom *, atom *)
{
    if (JedCodeEditorComponent *c = code_of(x))
        c->handlePaste();
    return 1;
}

// Removes the selection the way cut does, but leaves the clipboard as it was.
long cmd_clr(t_jed *x, symbol *, long, atom *, atom *)
{
    if (JedCodeEditorComponent *c = code_of(x))
        c->insertTextAtCaret({});
    return 1;
}

long cmd_selectall(t_jed *x, symbol *, long, atom *, atom *)
{
    if (JedCodeEditorComponent *c = code_of(x))
        c->setHighlightedRegion({0, c->getDocument().getNumCharacters()});
    return 1;
}

// Goes to the window object instead of calling the file code directly; without a window nothing is
// saved, though the answer is still 1.
long cmd_windsave(t_jed *x, symbol *, long, atom *, atom *)
{
    if (x->wind)
        object_method(x->wind, sym("save"));
    return 1;
}

long cmd_windsaveas(t_jed *x, symbol *, long, atom *, atom *)
{
    if (x->wind)
        object_method(x->wind, sym("saveas"));
    return 1;
}

long cmd_undo(t_jed *x, symbol *, long, atom *, atom *)
{
    if (JedCodeEditorComponent *c = code_of(x))
        c->undo();
    return 1;
}

long cmd_redo(t_jed *x, symbol *, long, atom *, atom *)
{
    if (JedCodeEditorComponent *c = code_of(x))
        c->redo();
    return 1;
}

long cmd_find(t_jed *x, symbol *, long, atom *, atom *)
{
    if (JedFrameComponent *f = frame_of(x))
        f->showFindBar(true);
    return 1;
}

long cmd_findnext(t_jed *x, symbol *, long, atom *, atom *)
{
    find_next(x);
    return 1;
}

long cmd_findprev(t_jed *x, symbol *, long, atom *, atom *)
{
    find_prev(x);
    return 1;
}

long enable_selection(t_jed *x, symbol *)
{
    return has_selection(x) ? 1 : 0;
}

long enable_always(t_jed *, symbol *)
{
    return 1;
}

// Asks a new clipboard object on each call and frees it before answering. Copied patcher data
// counts as well as plain text; when no clipboard object can be had, paste is disabled.
long enable_paste(t_jed *, symbol *)
{
    _clipboard *c = clipboard_new();
    const long types = c ? clipboard_datatypes(c) : 0;
    if (c)
        object_free(c);
    return (types & (CLIPBOARD_TEXT | CLIPBOARD_PATCHERJSON)) ? 1 : 0;
}

// Follows the document's own history. A rebuild by jed_updatesyntax empties that history, so undo
// is disabled until the next edit.
long enable_undo(t_jed *x, symbol *)
{
    JedTextEditor *e = editor_of(x);
    return e && e->getDocument().getUndoManager().canUndo() ? 1 : 0;
}

long enable_redo(t_jed *x, symbol *)
{
    JedTextEditor *e = editor_of(x);
    return e && e->getDocument().getUndoManager().canRedo() ? 1 : 0;
}

// Every command comes here: an owner inside a patcher acts within that
// patcher's event context, and an owner with a method of the command's
// name may take the command over.
long jed_command(t_jed *x, symbol *s, long ac, atom *av, atom *rv)
{
    // Set before anything else: an owner that takes the command over answers into a local atom,
    // which is not copied to rv, so rv would otherwise stay unset.
    if (rv)
        atom_setlong(rv, 0);
    bool began = false;
    if (x->owner) {
        object *patcher = nullptr;
        if (object_obex_lookup(x->owner, sym("#P"), &patcher) == 0 && patcher) {
            object *top = jpatcher_get_toppatcher(patcher);
            // Remembers whether a context was really begun, because the end call below must be
            // made only for one that was.
            began = eventcontext_begin(0, 0, nullptr, top ? top : patcher) != nullptr;
        }
    }
    bool handled = false;
    // Having the method is not enough: the owner must also succeed and answer a nonzero integer.
    // An answer of 0, an atom of another type or an error leaves the command to the editor.
    if (x->owner && zgetfn(x->owner, s)) {
        atom out;
        atom_setlong(&out, 0);
        if (object_method_typed(x->owner, s, ac, av, &out) == 0 && atom_gettype(&out) == A_LONG &&
            atom_getlong(&out) != 0)
            handled = true;
    }
    long result = 0;
    if (!handled)
        result = object_handlecommand(&x->j_ob, s, ac, av, rv);
    // Comes after both the owner's method and the editor's own command, so both run inside the
    // context. A return added above this line would leave the context open.
    if (began)
        eventcontext_end();
    return result;
}

long jed_updatecommand(t_jed *x, symbol *command)
{
    if (object *o = kiv::jed::owner_with(x, "updatecommand")) {
        long handled = 0;
        // The owner's answer counts only if it also sets handled; an answer of 0 with handled set
        // disables the command. Otherwise the enabler registered with the command decides.
        const long r = long(intptr_t(object_method(o, sym("updatecommand"), command, &handled)));
        if (handled)
            return r;
    }
    return object_commandenabled(&x->j_ob, command);
}

// ------------------------------------------------- find bar, selection

void jed_findnextclicked(t_jed *x)
{
    find_next(x);
}

void jed_findprevclicked(t_jed *x)
{
    find_prev(x);
}

void jed_finddoneclicked(t_jed *x)
{
    if (JedFrameComponent *f = frame_of(x))
        f->showFindBar(false);
}

// Gives the find-bar messages that this editor does not act on a method to arrive at.
void jed_nothing(t_jed *)
{
}

// Selects from the start to at least the start: "5 20" selects 5 to 20, a
// second value below the start an empty selection there. Both are kept
// inside the document.
void jed_scroll(t_jed *x, long start, long second)
{
    JedCodeEditorComponent *c = code_of(x);
    if (!c)
        return;
    const long n = c->getDocument().getNumCharacters();
    // The start is limited first, so that it can serve as the lower bound for the end. In a
    // document of 100 characters, "-5 3" selects 0 to 3, and "120 130" gives an empty selection at
    // 100.
    const long from = std::clamp(start, 0L, n);
    const long to = std::clamp(std::max(start, second), from, n);
    c->setHighlightedRegion({int(from), int(to)});
}

void jed_selectline(t_jed *x, long line)
{
    JedCodeEditorComponent *c = code_of(x);
    if (!c)
        return;
    juce::CodeDocument &doc = c->getDocument();
    // Line numbers are 1-based; 0 and anything past the ends stays inside
    // the document.
    const int lines = std::max(1, doc.getNumLines());
    // With 10 lines, 0 gives index 0 and 15 gives index 9. An empty document can report no lines;
    // counting at least one keeps the upper bound from falling below the lower.
    const int index = int(std::clamp(line - 1, 0L, long(lines - 1)));
    // A line is selected up to this many characters, like the status
    // line's column count.
    constexpr int kMaxLineSelection = 1000;
    const juce::CodeDocument::Position start(doc, index, 0);
    // The line comes with its line ending, which is cut off so that the selection does not run
    // into the next line.
    const juce::String text = doc.getLine(index).trimCharactersAtEnd("\r\n");
    const juce::CodeDocument::Position end(doc, index, std::min(text.length(), kMaxLineSelection));
    // The first move drops any old selection and sets its fixed end; the second extends from
    // there, leaving the caret at the end of the line.
    c->moveCaretTo(start, false);
    c->moveCaretTo(end, true);
    c->scrollToKeepCaretOnScreen();
}

template <typename F>
void direct(kivclass *c, F f, const char *name)
{
    class_addmethod(c, kiv::as_method(f), name, A_CANT, 0);
}

} // namespace

namespace kiv::jed {

// Pairs each command name with the function that does it and the one that enables it. All rows
// share jed_command as their entry, so a command added here gets the owner check and the event
// context without further code.
void add_command_messages(kivclass *c)
{
    struct Row {
        const char *name;
        method cmd;
        method enabler;
    };
    const method selection = kiv::as_method(enable_selection), always = kiv::as_method(enable_always);
    const Row rows[] = {
        {"cut", kiv::as_method(cmd_cut), selection},
        {"copy", kiv::as_method(cmd_copy), selection},
        {"paste", kiv::as_method(cmd_paste), kiv::as_method(enable_paste)},
        {"clr", kiv::as_method(cmd_clr), selection},
        {"selectall", kiv::as_method(cmd_selectall), always},
        {"windsave", kiv::as_method(cmd_windsave), always},
        {"windsaveas", kiv::as_method(cmd_windsaveas), always},
        {"undo", kiv::as_method(cmd_undo), kiv::as_method(enable_undo)},
        {"redo", kiv::as_method(cmd_redo), kiv::as_method(enable_redo)},
        {"find", kiv::as_method(cmd_find), always},
        {"findnext", kiv::as_method(cmd_findnext), always},
        {"findprev", kiv::as_method(cmd_findprev), always},
    };
    for (const Row &r : rows)
        class_addcommand(c, r.cmd, r.enabler, kiv::as_method(jed_command), r.name);
    direct(c, jed_updatecommand, "updatecommand");
    direct(c, jed_findnextclicked, "findnextclicked");
    // Return in the find field does the same as the next button.
    direct(c, jed_findnextclicked, "findreturnkeypressed");
    direct(c, jed_findprevclicked, "findprevclicked");
    for (const char *name : {"findselectallclicked", "findtextchanged", "findresults1clicked",
                             "findresults2clicked"})
        direct(c, jed_nothing, name);
    direct(c, jed_finddoneclicked, "finddoneclicked");
    // Registered with typed arguments, unlike the others: jed_scroll takes two integers.
    class_addmethod(c, kiv::as_method(jed_scroll), "scroll", A_LONG, A_LONG, 0);
    direct(c, jed_selectline, "selectline");
}

} // namespace kiv::jed
