// In-place text editing: the editor a text field component hosts while its
// box is edited, and the box component's editing operations.
#include "view/textfield.h"
#include "view/autocompletion.h"

#include "view/boxcomponent.h"
#include "view/patchercomponent.h"

#include "app/interface.h"
#include "box/textfield.h"
#include "files/prefkeys.h"
#include "graphics/jgraphics_juce.h"
#include "graphics/jgraphics_text.h"
#include "kernel/attr.h"
#include "kernel/dispatch.h"
#include "kernel/method_cast.h"
#include "kernel/object.h"
#include "kernel/smallutils.h"
#include "kernel/symbol.h"
#include "patcher/jpatcher.h"
#include "patcher/jpatcher_accessors.h"
#include "patcher/jpatchercontroller.h"
#include "patcher/moniker.h"
#include "window/keycodes.h"

#include <algorithm>

namespace kiv::view {

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

bool flag(object *o, const char *attr)
{
    return o && object_attr_getlong(o, S(attr)) != 0;
}

// The box's own class function for a selector, or null.
template <typename Fn>
Fn box_fn(object *box, const char *selector)
{
    // Callers treat a null result as a message the box does not take and skip it, so every box
    // message sent through here is optional.
    method m = box ? my_object_getmethod(box, S(selector)) : nullptr;
    return m ? fn_cast<Fn>(m) : nullptr;
}

juce::Colour interface_colour(const char *name)
{
    _jrgba on{0, 0, 0, 1}, off{0, 0, 0, 1};
    jcolor_getcolor(S(name), &on, &off);
    return juce_color_from_jrgba(&on);
}

bool plain(const juce::KeyPress &k, int code)
{
    // Any modifier at all makes this false, so Shift+Return counts as Return only once keyPressed
    // has rebuilt it without its modifiers.
    return k.getKeyCode() == code && !k.getModifiers().isAnyModifierKeyDown();
}

// Keys the editor handles that are not typing: what they insert is not the
// text just typed, and the box hears of them as menu changes.
enum class EditKey { kNone, kCut, kPaste, kUndo, kRedo };

// Letters are matched in both cases because the key code may carry either. Redo is tested inside
// the Z case, so Command+Shift+Z gives kRedo and Command+Z kUndo. Shift+Delete and Shift+Insert
// are the other way to cut and paste. Whatever falls through is kNone, which keyPressed treats as
// typing, arrows and Backspace included.
EditKey edit_key(const juce::KeyPress &k)
{
    const juce::ModifierKeys m = k.getModifiers();
    const int code = k.getKeyCode();
    if (m.isCommandDown()) {
        auto is = [code](char c) {
            return code == c || code == juce::CharacterFunctions::toLowerCase(juce::juce_wchar(c));
        };
        if (is('X'))
            return EditKey::kCut;
        if (is('V'))
            return EditKey::kPaste;
        if (is('Z'))
            return m.isShiftDown() ? EditKey::kRedo : EditKey::kUndo;
        if (is('Y'))
            return EditKey::kRedo;
    }
    if (m.isShiftDown() && code == juce::KeyPress::deleteKey)
        return EditKey::kCut;
    if (m.isShiftDown() && code == juce::KeyPress::insertKey)
        return EditKey::kPaste;
    return EditKey::kNone;
}

// The editor lays a word wider than its line out again for each line the
// word takes, the whole rest of the word each time: a pasted word of ten
// thousand characters kept Kiv busy for minutes. A word longer than this
// is edited on one line, scrolled to the caret, instead of wrapped.
constexpr int kLongestWrappedWord = 1000;

bool has_long_word(const juce::String &text)
{
    // Counts characters since the last whitespace: a run of exactly 1000 still wraps, the 1001st
    // character makes this true and ends the scan.
    int run = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        run = juce::CharacterFunctions::isWhitespace(*p) ? 0 : run + 1;
        if (run > kLongestWrappedWord)
            return true;
    }
    return false;
}

} // namespace

/* ----------------------------------------------------- text positions */

int utf8_offset_to_index(const juce::String &text, long offset)
{
    if (offset <= 0)
        return 0;
    int index = 0;
    long bytes = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p) {
        // Tested before the character is added, so an offset inside a character rounds up to the
        // index after it. In "aéb" the é takes bytes 1 and 2: offset 1 gives index 1, while
        // offsets 2 and 3 both give 2.
        if (bytes >= offset)
            return index;
        bytes += long(juce::CharPointer_UTF8::getBytesRequiredFor(*p));
        index++;
    }
    return index;
}

long index_to_utf8_offset(const juce::String &text, int index)
{
    long bytes = 0;
    int i = 0;
    // The inverse walk: in "aéb" index 2 gives 3 bytes. An index past the end gives the byte
    // length of the whole text, and a negative one gives 0.
    for (auto p = text.getCharPointer(); !p.isEmpty() && i < index; ++p, ++i)
        bytes += long(juce::CharPointer_UTF8::getBytesRequiredFor(*p));
    return bytes;
}

juce::String word_at_index(const juce::String &text, int index)
{
    const int n = text.length();
    if (n == 0)
        return {};
    // A caret behind the last character is moved onto it, so the end of the text still finds its
    // last word.
    index = std::clamp(index, 0, n - 1);
    auto word = [&](int i) { return juce::CharacterFunctions::isLetterOrDigit(text[i]); };
    // A position just behind a word belongs to that word: in "foo bar" index 3 is the space and
    // gives "foo". Only one step back is tried, so the second of two spaces gives an empty string.
    if (!word(index) && index > 0 && word(index - 1))
        index--;
    if (!word(index))
        return {};
    int start = index, end = index + 1;
    while (start > 0 && word(start - 1))
        start--;
    while (end < n && word(end))
        end++;
    return text.substring(start, end);
}

/* ------------------------------------------------------------- editor */

TextfieldTextEditor::TextfieldTextEditor(BoxComponent *box, TextfieldComponent *field)
    : juce::TextEditor({}, 0), box_(box), field_(field)
{
}

void TextfieldTextEditor::insertTextAtCaret(const juce::String &text)
{
    // typing_ is true only while the base class handles a typing key, so text that arrives by
    // paste or from insertText is not recorded as typed.
    if (typing_)
        inserted_ = text;
    // Decided before the text goes in: laying it out wrapped is the cost.
    const juce::Range<int> replaced = getHighlightedRegion();
    // Builds the text as it will be after the insertion: with "def" highlighted in "abc def",
    // typing x gives "abc x". Nothing highlighted makes it a plain insertion at the caret.
    field_->updateWrap(
        getText().replaceSection(replaced.getStart(), replaced.getLength(), text));
    juce::TextEditor::insertTextAtCaret(text);
}

// A key passes through up to four stages: the box's own filter, the completion list, the keys that
// end the edit, and last the base class editor. The filter, the editor and the completion can each
// lead to code that destroys this editor, hence the checks of self after them before a member is
// touched again.
bool TextfieldTextEditor::keyPressed(const juce::KeyPress &pressed)
{
    juce::Component::SafePointer<TextfieldTextEditor> self(this);
    juce::KeyPress key = pressed;
    if (!box_->keyPressedFilter(key))
        return true;
    if (!self)
        return true;
    object *tf = field_->getTextfield();
    object *box = static_cast<object *>(box_->getObject());
    const bool newobj = box && object_classname(box) == S("newobj");
    bool wantsreturn = flag(tf, "wantsreturn");
    const bool wantstab = flag(tf, "wantstab");
    // Read from pressed, because key loses its Shift in the rebuild below and the last step after
    // ending a "newobj" edit still needs it.
    const bool shift = pressed.getModifiers().isShiftDown();
    // Shift+Return does the opposite of Return: where Return ends the edit it starts a new line,
    // and the other way round. A "newobj" box keeps its meaning of Return, so there Shift only
    // matters after the edit has ended. The key is rebuilt without modifiers so that plain()
    // accepts it.
    if (key.getKeyCode() == juce::KeyPress::returnKey && key.getModifiers().isShiftDown()) {
        key = juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys(), '\r');
        if (!newobj)
            wantsreturn = !wantsreturn;
    }
    const bool isReturn = plain(key, juce::KeyPress::returnKey);
    if (AutoCompletionComponent *ac = field_->getCompletion(); ac && ac->listBoxVisible()) {
        const int code = key.getKeyCode();
        // The list takes Up, Down and Tab; Return accepts the filled-in
        // name and then ends the edit as always.
        if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey ||
            (code == juce::KeyPress::tabKey && !wantstab)) {
            ac->notifyKeyPressed(key);
            return true;
        }
        // Neither branch returns: Return goes on to end the edit or start a line, and a space
        // still reaches the editor, after the completion has dealt with it.
        if (isReturn)
            ac->notifyKeyPressed(key);
        else if (key.getTextCharacter() == ' ')
            ac->handleSpaceBar();
    }
    if ((isReturn && !wantsreturn) || (plain(key, juce::KeyPress::tabKey) && !wantstab)) {
        PatcherComponent *pc = box_->getPatcherComponent();
        juce::Component::SafePointer<PatcherComponent> pcSafe(pc);
        // In a locked patcher nothing is selected afterwards and the box is not looked up again.
        if (pc->getLocked()) {
            box_->endEdit();
            return true;
        }
        auto *patcher = reinterpret_cast<_jpatcher *>(pc->getPatcher());
        // The moniker is taken before the edit ends, because box may be a dead pointer afterwards.
        // Looking it up again gives the box that now stands in its place, or null. The moniker
        // belongs to this function and is freed once used.
        object *name = box && patcher ? jpatcher_monikerforobject(patcher, box) : nullptr;
        // Ending the edit may re-create the box and with it this editor's
        // owners: they go to the deferred-deletion list, so they stay
        // readable until this key is done.
        box_->endEdit();
        if (!pcSafe)
            return true;
        if (name) {
            object *now = jpatcher_objectformoniker(patcher, name);
            object_free(name);
            // Return leaves the box selected in place of any earlier selection; Tab ends the edit
            // without touching the selection.
            if (isReturn && now) {
                pc->deselectAll();
                pc->selectBox(now, true);
            }
        }
        // newobj and shift were worked out before the edit ended, so the old box is not read here.
        if (g_kiv_patchingmechanics && !pc->getPresentation() && newobj && shift) {
            pc->keyPressedFromContentComponent(
                juce::KeyPress('N', juce::ModifierKeys::shiftModifier, 'N'));
            return true;
        }
        // Takes the focus for the patcher component only when it already lies somewhere inside it
        // and not on the content component, so focus that has moved to another window stays there.
        if (pc->hasKeyboardFocus(true) && !pc->getContentComponent()->hasKeyboardFocus(false))
            pc->grabKeyboardFocus();
        return true;
    }
    const EditKey what = edit_key(key);
    // Cleared before the key and not after it: the editor reports the change later, and
    // textEditorTextChanged reads the typed text only then. A typed "a" leaves "a" here, while a
    // paste or a Backspace leaves it empty.
    inserted_.clear();
    typing_ = what == EditKey::kNone;
    const bool used = juce::TextEditor::keyPressed(key);
    if (!self)
        return used;
    typing_ = false;
    if (AutoCompletionComponent *ac = field_->getCompletion())
        ac->notifyKeyPressed(key);
    if (!self)
        return used;
    // The box hears of a cut, paste, undo or redo only when the editor took the key.
    if (used) {
        switch (what) {
        case EditKey::kCut: field_->textEditorTextCut(); break;
        case EditKey::kPaste: field_->textEditorTextPasted(); break;
        case EditKey::kUndo: field_->textEditorTextUndone(); break;
        case EditKey::kRedo: field_->textEditorTextRedone(); break;
        case EditKey::kNone: break;
        }
    }
    return used;
}

void TextfieldTextEditor::mouseDown(const juce::MouseEvent &e)
{
    juce::Component::SafePointer<TextfieldTextEditor> self(this);
    // The base class moves the caret to the click first, so the position read below is the place
    // clicked.
    juce::TextEditor::mouseDown(e);
    if (!self)
        return;
    if (AutoCompletionComponent *ac = field_->getCompletion())
        ac->notifyMouseDown();
    const juce::String text = getText();
    object *box = static_cast<object *>(box_->getObject());
    if (text.isEmpty() || !box)
        return;
    using Fn = void (*)(object *, long, long, const char *);
    if (auto fn = box_fn<Fn>(box, "mousedownonchar")) {
        const int caret = getCaretPosition();
        // The caret may stand behind the last character, where there is none to report. A click at
        // the end of "cat" sends byte offset 3 with the character t and the word "cat".
        const int at = std::min(caret, text.length() - 1);
        fn(box, index_to_utf8_offset(text, caret), long(text[at]),
           word_at_index(text, at).toRawUTF8());
    }
}

/* ------------------------------------------------- text field editing */

void TextfieldComponent::updateMouseInterception()
{
    const bool locked = owner_->getPatcherComponent()->getLocked();
    // An open editor must get the mouse whatever the attributes say. Without one, clicks fall
    // through to the component behind unless the patcher is locked and the field asks for
    // "editonclick". The answer depends on editor_, so beginEdit and destroyEditor both call this
    // after changing it.
    const bool on = editor_ || (flag(textfield_, "editonclick") && locked);
    setInterceptsMouseClicks(on, on);
}

void TextfieldComponent::initTextEditorParams()
{
    TextfieldTextEditor &e = *editor_;
    e.setPopupMenuEnabled(false);
    e.setReadOnly(flag(textfield_, "readonly"));
    // As an edit begins the editor is still empty and no long word is found; loadText decides
    // again through updateWrap once it knows the text.
    e.setMultiLine(true, flag(textfield_, "wordwrap") && !has_long_word(e.getText()));
    e.setReturnKeyStartsNewLine(true);
    e.setTabKeyUsedAsCharacter(true);
    e.setScrollbarsShown(false);
    e.setScrollToShowCursor(flag(textfield_, "autoscroll"));
    e.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentWhite);
    // Bits 2 and 4 choose right and centre, 16 and 32 bottom and middle; without them the text
    // goes left and top. A value of 36 (4 + 32) centres both ways, and where both bits of a pair
    // are set the lower one wins.
    const long bits = textfield_ ? object_attr_getlong(textfield_, S("justification")) : 0;
    int just = (bits & 2) ? juce::Justification::right
               : (bits & 4) ? juce::Justification::horizontallyCentred
                            : juce::Justification::left;
    just |= (bits & 16) ? juce::Justification::bottom
            : (bits & 32) ? juce::Justification::verticallyCentred
                          : juce::Justification::top;
    e.setJustification(juce::Justification(just));
}

void TextfieldComponent::initTextEditorColors()
{
    object *box = static_cast<object *>(owner_->getObject());
    _jrgba c{0, 0, 0, 1};
    if (box)
        object_attr_getjrgba(box, S("textcolor"), &c);
    // The components are cut down to whole 255ths: 0.5 becomes 127/255, not 128/255.
    const juce::Colour text = juce::Colour::fromFloatRGBA(
        float(int(c.red * 255) / 255.0), float(int(c.green * 255) / 255.0),
        float(int(c.blue * 255) / 255.0), float(int(c.alpha * 255) / 255.0));
    TextfieldTextEditor &e = *editor_;
    // The highlight depends on how bright the text is, since highlighted text keeps its own colour
    // and has to stand out against it. White text has brightness 1 and takes
    // "patcher_box_selection".
    e.setColour(juce::TextEditor::highlightColourId,
                interface_colour(text.getBrightness() > 0.6f ? "patcher_box_selection"
                                                             : "text_editingcolor"));
    e.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentWhite);
    e.setColour(juce::TextEditor::textColourId, text);
    e.setColour(juce::TextEditor::highlightedTextColourId, text);
    e.setColour(juce::CaretComponent::caretColourId, text);
    e.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    e.setColour(juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
}

void TextfieldComponent::initTextEditorFont()
{
    TextfieldTextEditor &e = *editor_;
    // Caret and highlight are saved here and put back at the end, so a change of font or zoom
    // during an edit does not disturb them.
    const int caret = e.getCaretPosition();
    const juce::Range<int> region = e.getHighlightedRegion();
    object *box = static_cast<object *>(owner_->getObject());
    symbol *name = box ? object_attr_getsym(box, S("fontname")) : nullptr;
    const char *family = name && name->name[0] ? name->name : "Courier";
    const double size = box ? object_attr_getfloat(box, S("fontsize")) : 12.0;
    const long face = box ? object_attr_getlong(box, S("fontface")) : 0;
    const double zoom = getZoomController() ? getZoomController()->getZoomFactor() : 1.0;
    // The editor draws in pixels, so the zoom goes into the font size: 12 points at zoom 2 and a
    // font scale of 1 give 24. A size of zero or less counts as 12.
    const juce::Font font = jgraphics_juce_font(family, face & 2, face & 1,
                                                zoom * (size > 0 ? size : 12.0) *
                                                    jgraphics_getfontscale());
    e.setFont(font);
    // The colours must be set before applyFontToAllText, which also gives the existing text the
    // current text colour. setFont alone affects only text added later.
    initTextEditorColors();
    e.applyFontToAllText(font);
    // The caret goes first, because setting it drops the highlight.
    e.setCaretPosition(caret);
    if (!region.isEmpty())
        e.setHighlightedRegion(region);
}

void TextfieldComponent::loadText(object *view)
{
    const char *t =
        textfield_ ? static_cast<const char *>(object_method(textfield_, S("getptr_forview"), view))
                   : nullptr;
    const juce::String text = juce::String::fromUTF8(t ? t : "");
    // Text that is already there is left alone, since setText would lose the caret position and
    // the undo history.
    if (text != editor_->getText()) {
        updateWrap(text);
        editor_->setText(text, false);
    }
    // Read back from the editor, because later changes are compared with what getText returns.
    // Loaded text thus never counts as an edit by the user.
    reported_ = editor_->getText();
}

// Starts the edit in a fixed order: the editor is made and set up, the text loaded, the completion
// attached, the first key typed, and only then are the text field and the view told. A second call
// during an edit just takes the focus back.
void TextfieldComponent::beginEdit(const juce::KeyPress *key)
{
    if (editor_) {
        if (editor_->isShowing())
            editor_->grabKeyboardFocus();
        return;
    }
    PatcherComponent *pc = owner_->getPatcherComponent();
    object *view = pc->getView();
    // Read as the edit begins: the field's wish may have changed since the
    // component was made.
    throughController_ = flag(textfield_, "editwhenunlocked");
    editor_ = std::make_unique<TextfieldTextEditor>(owner_, this);
    editor_->setIndents(0, 0);
    editor_->setBorder(juce::BorderSize<int>(0));
    addAndMakeVisible(editor_.get());
    editor_->addListener(this);
    initTextEditorParams();
    editor_->setBounds(getLocalBounds());
    initTextEditorFont();
    loadText(view);
    // Typing goes on at the end of the text unless the field asks for all
    // of it highlighted.
    editor_->setCaretPosition(editor_->getTotalNumChars());
    if (flag(textfield_, "selectallonedit"))
        editor_->selectAll();
    editor_->setCaretVisible(true);
    if (object *box = static_cast<object *>(owner_->getObject())) {
        // The completion is made after the text is loaded and before the first key is typed, so it
        // hears of that key. It also gets the bottom margin, m[3].
        if (object *completion = jbox_get_autocompletion(box)) {
            double m[4];
            margins(m);
            completion_ =
                std::make_unique<AutoCompletionComponent>(owner_, *editor_, completion, m[3]);
        }
    }
    updateMouseInterception();
    if (editor_->isShowing())
        editor_->grabKeyboardFocus();
    textChanged_ = false;
    juce::Component::SafePointer<TextfieldComponent> self(this);
    // The key that opened the edit is typed into it so that it is not lost, except Return, which
    // would end the edit at once or add an empty line. textChanged_ is reset before it, so that
    // its change counts.
    if (key && key->getKeyCode() != juce::KeyPress::returnKey)
        editor_->keyPressed(*key);

    if (!self || !editor_)
        return;
    object_method(textfield_, S("seteditview"), view);
    // One edit per view, and one per box across the views of its patcher.
    if (BoxComponent *old = pc->getEditBoxComponent(); old && old != owner_)
        old->endEdit();
    object *box = static_cast<object *>(owner_->getObject());
    object *patcher = box ? jbox_get_patcher(box) : nullptr;
    for (object *v = patcher ? jpatcher_get_firstview(patcher) : nullptr; v;
         v = patcherview_get_nextview(v)) {
        // Views without a "patchercomponent" method cannot host an edit of this box and are passed
        // over.
        if (v == view || !zgetfn(v, S("patchercomponent")))
            continue;
        juce::Component *comp = nullptr;
        object_method(v, S("patchercomponent"), &comp);
        auto *other = dynamic_cast<PatcherComponent *>(comp);
        if (auto *c = other ? static_cast<BoxComponent *>(other->boxComponentFromBox(box)) : nullptr)
            if (c->isEditing())
                c->endEdit();
    }
    // Ending the other edits sends messages to the box, which may have ended this edit or removed
    // this component.
    if (self && editor_)
        pc->setCurrentEditBox(owner_);
}

void TextfieldComponent::destroyEditor()
{
    if (!editor_)
        return;
    // Closes the popup: nothing chosen is inserted any more.
    completion_.reset();
    editor_->removeListener(this);
    // The editor may be the one whose key ended the edit.
    owner_->getPatcherComponent()->deleteLater(editor_.release());
    PatcherComponent *pc = owner_->getPatcherComponent();
    if (pc->getEditBoxComponent() == owner_)
        pc->setCurrentEditBox(nullptr);
    updateMouseInterception();
    repaint();
}

void TextfieldComponent::cancelEdit()
{
    destroyEditor();
    textChanged_ = false;
}

// Ends the edit in one of three ways. Unchanged text sends only "entertext"; changed text goes to
// the controller when the edit began with "editwhenunlocked" and there is a controller, and
// otherwise to the box's "enter". The editor is taken down before any of these, so a second
// endEdit called from them returns at once.
void TextfieldComponent::endEdit()
{
    if (!editor_)
        return;
    // The editor reports its changes later: one still on its way is
    // reported now, so that nothing typed is lost.
    if (editor_->getText() != reported_)
        textEditorTextChanged(*editor_);
    // Reporting the text runs code of the box, which may have ended the edit itself.
    if (!editor_)
        return;
    PatcherComponent *pc = owner_->getPatcherComponent();
    object *view = pc->getView();
    object *box = static_cast<object *>(owner_->getObject());
    destroyEditor();
    if (textfield_)
        object_method(textfield_, S("seteditview"), nullptr);
    if (!box)
        return;
    if (!textChanged_) {
        if (auto fn = box_fn<void (*)(object *)>(box, "entertext"))
            fn(box);
        return;
    }
    textChanged_ = false;
    long fixwidth = 0;
    if (!pc->getLocked()) {
        // Alt turns the choice round: with the preference and the attribute both on, fixwidth is
        // 1, and 0 with Alt held. In a locked patcher it stays 0 and Alt is not looked at.
        fixwidth = g_kiv_autofixwidth && flag(textfield_, "autofixwidth");
        if (juce::ModifierKeys::getCurrentModifiers().isAltDown())
            fixwidth = !fixwidth;
    }
    auto *controller = reinterpret_cast<_jpatchercontroller *>(pc->getController());
    // Uses the value kept from the start of the edit, as textEditorTextChanged does, so the begin
    // and end calls to the controller match even if the attribute changed in between.
    if (throughController_ && controller) {
        atom a;
        atom_setobj(&a, box);
        object *before = controller->c_view;
        // The controller works on this edit's view for the length of the call and gets its former
        // one back.
        controller->c_view = view;
        jpatchercontroller_entertext(controller, &a, fixwidth, nullptr);
        controller->c_view = before;
    } else if (auto fn = box_fn<void (*)(object *)>(box, "enter")) {
        fn(box);
    }
    if (view && zgetfn(view, S("updatefind")))
        object_method(view, S("updatefind"));
}

void TextfieldComponent::textEditorTextChanged(juce::TextEditor &)
{
    if (!editor_)
        return;
    // The pointer would hide the text being typed.
    MouseHider::get().hideUntilMouseMoves();
    const juce::String text = editor_->getText();
    // A long word broken up again wraps again.
    updateWrap(text);
    if (text == reported_)
        return;
    reported_ = text;
    object *box = static_cast<object *>(owner_->getObject());
    if (!box)
        return;
    // Runs once per edit, at the first real change and before "settext" reaches the box, so the
    // controller is told while the box still has its old text.
    if (!textChanged_) {
        auto *controller =
            reinterpret_cast<_jpatchercontroller *>(owner_->getPatcherComponent()->getController());
        if (throughController_ && controller) {
            atom a;
            atom_setobj(&a, box);
            jpatchercontroller_beginentertext(controller, &a);
        }
        textChanged_ = true;
    }
    // At most the first 15 characters are offered, and only while the box handles the change
    // below. typed must stay alive until then, as only a pointer into it is passed on.
    const juce::String typed = editor_->getTextInsertedByTextEntry().substring(0, 15);
    textfield_set_inserted(typed.isEmpty() ? nullptr : typed.toRawUTF8());
    notifyTextChanged(text.toRawUTF8());
    textfield_set_inserted(nullptr);
}

void TextfieldComponent::updateWrap(const juce::String &text)
{
    if (!editor_)
        return;
    // Lays the text out again only when the wrapping changes.
    editor_->setMultiLine(true, flag(textfield_, "wordwrap") && !has_long_word(text));
}

void TextfieldComponent::textEditorReturnKeyPressed(juce::TextEditor &)
{
    owner_->endEdit();
}

void TextfieldComponent::keepTextValue()
{
    // The editor copies its text into its text value only when asked, and
    // the value tells the editor of a new copy a message later, setting the
    // text the value then holds. The editor asks when it hears of losing
    // the focus, itself a message late: an Edit menu command takes the
    // focus and runs between the two, so the copy made before the command
    // would put the text back as it was. Copied now, the value holds the
    // command's text.
    if (editor_)
        editor_->getTextValue();
}

// Tells the box that a menu command made the change; the new text itself reaches it through
// textEditorTextChanged.
void TextfieldComponent::textChangedFromMenu()
{
    keepTextValue();
    object *box = static_cast<object *>(owner_->getObject());
    if (auto fn = box_fn<void (*)(object *)>(box, "textchangedfrommenu"))
        fn(box);
}

void TextfieldComponent::textEditorTextCut() { textChangedFromMenu(); }
void TextfieldComponent::textEditorTextPasted() { textChangedFromMenu(); }
void TextfieldComponent::textEditorTextUndone() { textChangedFromMenu(); }
void TextfieldComponent::textEditorTextRedone() { textChangedFromMenu(); }

void TextfieldComponent::notifyTextChanged(const char *utf8)
{
    object *box = static_cast<object *>(owner_->getObject());
    if (!box)
        return;
    // The box gets the new text before it is measured, since the layout below is that of the
    // changed text.
    if (auto fn = box_fn<void (*)(object *, const char *)>(box, "settext"))
        fn(box, utf8);
    object *view = owner_->getView();
    if (textfield_ && view && flag(textfield_, "editwhenunlocked")) {
        _jrect r{};
        jbox_get_rect_for_view(box, view, &r);
        double limit = r.width;
        if (g_kiv_autofixwidth && flag(textfield_, "autofixwidth")) {
            _jrect visible{};
            object_method(view, S("getvisiblecanvasrect"), &visible);
            // Lets the box grow up to 5 short of the visible right edge, but measures no wider
            // than 600. With 0 to 500 visible and the box at 100, the limit is 395.
            limit = std::min(600.0, visible.x + visible.width - r.x - 5);
        }
        double w = limit, h = r.height, minw = 0, minh = 0;
        long lines = 0;
        // w and h carry the limits in and the measured size out, so they are set again before
        // every call.
        auto measure = [&] {
            w = limit;
            h = r.height;
            object_method(textfield_, S("getlayoutinfo"), reinterpret_cast<void *>(1), &w, &h,
                          &lines, &minw, &minh);
        };
        measure();
        // When the narrowest possible layout is wider than the box, the box takes that width and
        // the height is measured again for it.
        if (minw > r.width) {
            r.width = limit = minw;
            measure();
        }
        // The box widens here but never narrows: 80 wide with text of 120 becomes 123, with text
        // of 60 it stays 80. The height follows the text both ways.
        if (w > r.width)
            r.width = w + 3;
        r.height = std::max(h, minh);
        jbox_set_rect_for_view(box, view, &r);
    }
    owner_->updateComponentBounds();
    // The headline may name the box by its text.
    if (owner_->isAnnotationShown())
        owner_->showAnnotation();
    if (completion_)
        completion_->notifyTextChanged();
}

void TextfieldComponent::somethingChanged()
{
    if (!editor_)
        return;
    initTextEditorParams();
    editor_->setBounds(getLocalBounds());
    initTextEditorFont();
    // Comes after the font so that newly loaded text takes the new font and colours. No view is
    // passed on this path.
    loadText(nullptr);
}

void TextfieldComponent::resized()
{
    if (!editor_)
        return;
    editor_->setBounds(getLocalBounds());
    // The font size depends on the zoom, and a zoom resizes this component, so the font is made
    // again along with the bounds.
    initTextEditorFont();
}

void TextfieldComponent::mouseDown(const juce::MouseEvent &e)
{
    if (!editor_) {
        if (flag(textfield_, "editonclick")) {
            // The click that opens the edit is not passed to the editor; the flag lets mouseUp
            // know that its release belongs to it.
            beganByClick_ = true;
            beginEdit(nullptr);
        }
        return;
    }
    editor_->mouseDown(e.getEventRelativeTo(editor_.get()));
}

void TextfieldComponent::mouseDrag(const juce::MouseEvent &e)
{
    // The press that opened the edit keeps sending its drag and release to this component, not to
    // the new editor, so they are passed on in the editor's coordinates.
    if (editor_)
        editor_->mouseDrag(e.getEventRelativeTo(editor_.get()));
}

void TextfieldComponent::mouseUp(const juce::MouseEvent &e)
{
    if (editor_) {
        editor_->mouseUp(e.getEventRelativeTo(editor_.get()));
        // Passing on the release may disturb the highlight beginEdit made, so it is made again,
        // unless the user dragged out a selection. Later clicks place the caret as usual, because
        // the flag is cleared on every release.
        if (flag(textfield_, "selectallonedit") && beganByClick_ && !e.mouseWasDraggedSinceMouseDown()) {
            editor_->selectAll();
        }
    }
    beganByClick_ = false;
}

/* ----------------------------------------- the box component's editing */

bool BoxComponent::beginEdit(const juce::KeyPress *key)
{
    if (!textfield_ || !box_ || doesDisplayPatcherView())
        return false;
    // A locked patcher lets any box with a text field be edited; an unlocked one asks for
    // "editwhenunlocked".
    if (!pc_->getLocked() && !flag(textfield_->getTextfield(), "editwhenunlocked"))
        return false;
    // The box component gives up the focus for the length of the edit, or a click on its border
    // would take it from the editor. endEdit sets both again.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    textfield_->beginEdit(key);
    repaint();
    MouseHider::get().hideUntilMouseMoves();
    return true;
}

void BoxComponent::endEdit()
{
    if (!textfield_)
        return;
    juce::Component::SafePointer<BoxComponent> self(this);
    const bool locked = pc_->getLocked();
    // Unlocked boxes always take the focus again, locked ones only with "canhilite".
    const bool wants = !locked || (box_ && object_attr_getlong(box_, S("canhilite")) != 0);
    setWantsKeyboardFocus(wants);
    setMouseClickGrabsKeyboardFocus(wants);
    // Asked before the editor goes, while its focus still counts as a child's. Afterwards it would
    // be too late to tell whether the box should take the focus over.
    const bool hadFocus = hasKeyboardFocus(true);
    textfield_->endEdit();
    if (!self || !getParentComponent())
        return;
    if (hadFocus && wants && isShowing())
        grabKeyboardFocus();
}

bool BoxComponent::isEditing() const
{
    return textfield_ && textfield_->isEditing();
}

bool BoxComponent::canCutOrCopyTextEditing() const
{
    return isEditing() && !textfield_->getEditor()->getHighlightedRegion().isEmpty();
}

// Region and caret count characters, as the boxes that send them count
// them (a box's " $" region); byte offsets put it one place further on for
// each accented letter before it.
void BoxComponent::setTextHighlightedRegion(int start, int length)
{
    if (!isEditing())
        return;
    TextfieldTextEditor *e = textfield_->getEditor();
    const int total = e->getTotalNumChars();
    const int s = std::clamp(start, 0, total);
    // A negative length reaches to the end, and a longer one is cut there: in "hello", start 1
    // with length -1 highlights 1 to 5, and start 3 with length 10 highlights 3 to 5.
    const int end = length < 0 ? total : int(std::min<long>(long(s) + length, total));
    e->setHighlightedRegion({s, std::max(s, end)});
}

void BoxComponent::setTextCaretPosition(int position)
{
    if (!isEditing())
        return;
    TextfieldTextEditor *e = textfield_->getEditor();
    e->setCaretPosition(std::clamp(position, 0, e->getTotalNumChars()));
}

void BoxComponent::insertText(const char *text)
{
    if (!isEditing())
        return;
    TextfieldTextEditor *e = textfield_->getEditor();
    // Replaces the whole text rather than adding to it; null leaves the editor empty. The
    // insertion goes through the overridden insertTextAtCaret, so wrapping is decided before the
    // text is laid out.
    e->clear();
    e->setCaretPosition(0);
    e->insertTextAtCaret(juce::String::fromUTF8(text ? text : ""));
    e->setCaretPosition(e->getTotalNumChars());
}

void BoxComponent::menu_cut()
{
    if (!isEditing())
        return;
    // The editor's own cut() only deletes: Cut puts the text on the clipboard.
    textfield_->getEditor()->cutToClipboard();
    textfield_->textEditorTextCut();
}

void BoxComponent::menu_copy()
{
    if (isEditing())
        textfield_->getEditor()->copyToClipboard();
}

void BoxComponent::menu_paste()
{
    if (!isEditing())
        return;
    textfield_->getEditor()->pasteFromClipboard();
    textfield_->textEditorTextPasted();
}

void BoxComponent::menu_clear()
{
    if (!isEditing())
        return;
    // Sent as a Delete key through the editor's own keyPressed, so the box's "keyfilter" sees it
    // first. The box gets no "textchangedfrommenu" for it, but the text value is brought up to
    // date as for the other menu commands.
    textfield_->getEditor()->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
    textfield_->keepTextValue();
}

bool BoxComponent::keyPressedFilter(juce::KeyPress &key)
{
    using Fn = long (*)(object *, object *, t_keycode *, t_keymodifiers *, long *);
    auto fn = box_fn<Fn>(box_, "keyfilter");
    if (!fn)
        return true;
    t_keycode code = kiv_keycode_from_juce_keycode(key.getKeyCode());
    t_keymodifiers mods = kiv_modifiers_from_juce_modifier_keys(key.getModifiers(), 0);
    long character = kiv_character_from_juce_keypress(key);
    const t_keycode code0 = code;
    const t_keymodifiers mods0 = mods;
    const long character0 = character;
    // A result of 0 means the box used the key up: false goes back to the editor's keyPressed,
    // which then does nothing more with it.
    if (fn(box_, getView(), &code, &mods, &character) == 0)
        return false;
    // The key is rebuilt only if the box changed part of it, so an untouched key reaches the
    // editor exactly as it came, without a trip through the conversions.
    if (code != code0 || mods != mods0 || character != character0)
        key = juce::KeyPress(juce_keycode_from_kiv_keycode(code), juce_modifiers_from_kiv_modifiers(mods),
                             juce_textcharacter_from_kiv_character(character));
    return true;
}

} // namespace kiv::view
