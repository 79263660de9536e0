// The code editor headless: Return's indentation, the double click's word,
// the insertion block, the keys that reach the owner and the listeners,
// pasting, dirty tracking, highlight ranges and the tokeniser each syntax
// gets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/clipboard.h"
#include "controls/codetokenisers.h"
#include "controls/jedtexteditor.h"
#include "data/compression.h"
#include "jed_owner.h"
#include "kernel/sysmem.h"

namespace {

using controlstest::Owner;
using Position = juce::CodeDocument::Position;

// The modifiers are raw JUCE flags, which can be joined with |. A character of 0 makes a key that
// carries no text, such as an arrow or a shortcut.
juce::KeyPress key(int code, int mods = 0, juce::juce_wchar c = 0)
{
    return juce::KeyPress(code, juce::ModifierKeys(mods), c);
}
// The character is passed along with the key code, since it is the character that the editor
// inserts.
juce::KeyPress typed(char c) { return key(c, 0, juce::juce_wchar(c)); }
// JUCE's command modifier is Ctrl on Linux and Windows, and Cmd on a Mac.
constexpr int kCtrl = juce::ModifierKeys::commandModifier;
constexpr int kShift = juce::ModifierKeys::shiftModifier;

class JedEditorTest : public ::testing::Test {
protected:
    // Overwrites owner_ without freeing an earlier one, so a test that calls it again must first
    // drop the editor and then free the owner.
    void make(const char *syntax, const juce::String &text)
    {
        owner_ = controlstest::new_owner(syntax);
        editor_ = std::make_unique<JedTextEditor>(&owner_->ob);
        editor_->getAnnotationComponent().setBounds(0, 0, 600, 300);
        editor_->setText(text, true);
    }
    void TearDown() override
    {
        editor_.reset();
        if (owner_)
            object_free(owner_);
        // Done here rather than in the tests, so that a failed ASSERT cannot leave the in-memory
        // clipboard on for the next one.
        kiv::app::clipboard_use_memory(false);
    }
    JedCodeEditorComponent &code() { return editor_->getCodeEditor(); }
    juce::CodeDocument &doc() { return editor_->getDocument(); }
    std::string text() { return editor_->getText().toStdString(); }
    // Line and index count from 0, and the false moves the caret without extending a selection.
    void caretAt(int line, int index) { code().moveCaretTo(Position(doc(), line, index), false); }

    Owner *owner_ = nullptr;
    std::unique_ptr<JedTextEditor> editor_;
};

// ------------------------------------------------------------- Return

TEST_F(JedEditorTest, ReturnIndentsByLeadingTabsAndOpenBracesAtTheLinesEnd)
{
    struct Case {
        const char *syntax;
        const char *text;
        int line, index;
        const char *after;
    };
    // The new line gets one tab for each leading tab and one for each open brace. "\t\tif (x) {"
    // has 2 + 1, so 3 tabs follow. In "\t} else {" the closing brace is not subtracted, which
    // leaves 1 + 1 = 2. Index 10 in the first row is the line's end, while index 4 falls right
    // after "if".
    const Case cases[] = {
        {".js", "\t\tif (x) {", 0, 10, "\t\tif (x) {\n\t\t\t"},
        // In the middle of the line: the break only.
        {".js", "\t\tif (x) {", 0, 4, "\t\tif\n (x) {"},
        // Plain text never indents.
        {"", "\t\tif (x) {", 0, 10, "\t\tif (x) {\n"},
        // At a line's break; a closing brace takes nothing away.
        {".lua", "\t} else {\nend", 0, 9, "\t} else {\n\t\t\nend"},
        {".js", "a {\n}", 0, 3, "a {\n\t\n}"},
        // Spaces do not count, braces anywhere do.
        {".js", "  x", 0, 3, "  x\n"},
        {".zubexpr", "{ a { b", 0, 7, "{ a { b\n\t\t"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.syntax) + " " + c.text + " at " + std::to_string(c.index));
        // Each row needs an owner with its own syntax, so the pair from the row before is taken
        // down in the order TearDown uses.
        editor_.reset();
        if (owner_)
            object_free(owner_);
        make(c.syntax, c.text);
        caretAt(c.line, c.index);
        EXPECT_TRUE(code().keyPressed(key(juce::KeyPress::returnKey)));
        EXPECT_EQ(text(), c.after);
    }
}

// ------------------------------------------------------- double click

TEST_F(JedEditorTest, DoubleClickSelectsWordsWithUnderscoresDigitsAndNumbersWithAPoint)
{
    make(".js", "my_var2 = 12.5; obj.method(a_1)");
    struct Case {
        int index;
        const char *word;
    };
    // Index 13 is the 5 after the point and still selects all of "12.5", while the point between
    // "obj" and "method" parts two words: 16 and 21 lie on either side of it.
    const Case cases[] = {{3, "my_var2"}, {0, "my_var2"}, {10, "12.5"}, {13, "12.5"},
                          {16, "obj"},    {21, "method"}, {28, "a_1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        // Both ends start at the clicked index, and detectToken moves them outwards to the bounds
        // of the word.
        Position start(doc(), c.index), end(doc(), c.index);
        code().detectToken(start, end);
        EXPECT_EQ(doc().getTextBetween(start, end).toStdString(), c.word);
    }
}

// ---------------------------------------------------- insertion block

TEST_F(JedEditorTest, InsertionBlockStopsEveryEditButCaretCopyAndUndoStillWork)
{
    // Keeps the test off the desktop's real clipboard, which other programs could change
    // meanwhile.
    kiv::app::clipboard_use_memory(true);
    make(".js", "abc\ndef");
    caretAt(0, 3);
    // Typed before the block is set, so that there is an edit for the undo further down to take
    // back.
    code().keyPressed(typed('q'));
    ASSERT_EQ(text(), "abcq\ndef");

    code().setInsertionBlocked(true);
    // With "zz" on the clipboard, a paste that got through would show in the text; an empty
    // clipboard would prove nothing.
    systemclip_puttext("zz", 2);
    const juce::KeyPress edits[] = {
        typed('x'),
        key('v', kCtrl),                               // paste
        key(juce::KeyPress::insertKey, kShift),        // paste
        key(juce::KeyPress::returnKey),
        key(juce::KeyPress::tabKey, 0, '\t'),
        key(juce::KeyPress::tabKey, kShift),
        key(']', kCtrl),
        key('[', kCtrl),
        key(juce::KeyPress::backspaceKey),
        key(juce::KeyPress::deleteKey),
    };
    for (const juce::KeyPress &k : edits) {
        // Whether the key reports itself as handled is left open; only the text is checked.
        code().keyPressed(k);
        EXPECT_EQ(text(), "abcq\ndef") << k.getTextDescription();
    }
    // The list holds two paste keys, and the owner hears of both although nothing was inserted.
    EXPECT_EQ(owner_->pastes, 2);

    // Cut copies, and leaves the text.
    code().selectAll();
    code().keyPressed(key('x', kCtrl));
    EXPECT_EQ(text(), "abcq\ndef");
    long length = 0;
    // The handle starts empty and systemclip_gettext fills it; it remains the test's to free.
    char **clip = sysmem_newhandle(0);
    ASSERT_EQ(systemclip_gettext(&length, clip), 0);
    // The copied text has replaced "zz", so the cut did reach the clipboard.
    EXPECT_STREQ(*clip, "abcq\ndef");
    sysmem_freehandle(clip);

    // The caret moves, and undo takes the typing back.
    caretAt(0, 0);
    code().keyPressed(key(juce::KeyPress::rightKey));
    EXPECT_EQ(code().getCaretPos().getPosition(), 1);
    // The block is still on here, and the undo must remove the "q" all the same.
    code().keyPressed(key('z', kCtrl));
    EXPECT_EQ(text(), "abc\ndef");

    code().setInsertionBlocked(false);
    code().keyPressed(typed('y'));
    // Checks only that typing works again, not where the "y" lands, because the caret's place
    // after the undo is not fixed here.
    EXPECT_NE(text(), "abc\ndef");
}

// ------------------------------------------------------------------ keys

struct Evaluator : JedCodeEditorComponent::JedListener {
    // The log is held by reference, so several listeners write into one list and the order of
    // their calls can be read from it. The list has to outlive them.
    Evaluator(std::vector<std::string> &log, std::string name) : log_(log), name_(std::move(name)) {}
    void evaluate() override { log_.push_back(name_); }
    std::vector<std::string> &log_;
    std::string name_;
};

TEST_F(JedEditorTest, CtrlReturnCallsTheListenersLastAddedFirstAndInsertsNothing)
{
    make(".js", "x");
    std::vector<std::string> log;
    Evaluator a(log, "a"), b(log, "b"), c(log, "c");
    code().addJedListener(&a);
    code().addJedListener(&b);
    code().addJedListener(&c);
    code().addJedListener(&b); // already there
    EXPECT_TRUE(code().keyPressed(key(juce::KeyPress::returnKey, kCtrl)));
    // Adding b a second time neither calls it twice nor moves it: had it moved to the end, it
    // would come before c.
    EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(text(), "x");

    code().removeJedListener(&b);
    log.clear();
    // Shift held along with Ctrl makes no difference.
    code().keyPressed(key(juce::KeyPress::returnKey, kCtrl | kShift));
    EXPECT_EQ(log, (std::vector<std::string>{"c", "a"}));
    // The listeners are locals and are destroyed before TearDown resets the editor, so they are
    // taken off while they still exist.
    code().removeJedListener(&a);
    code().removeJedListener(&c);
}

// Counts broadcasts, so a change announced twice shows up as well as one that is missed.
struct CaretCounter : juce::ChangeListener {
    void changeListenerCallback(juce::ChangeBroadcaster *) override { ++changes; }
    int changes = 0;
};

TEST_F(JedEditorTest, EscapeTellsTheOwnerAndKeysThatMoveTheCaretBroadcast)
{
    make(".js", "ab");
    CaretCounter counter;
    code().addChangeListener(&counter);
    code().keyPressed(key(juce::KeyPress::escapeKey));
    EXPECT_EQ(owner_->finddone, 1);
    EXPECT_EQ(counter.changes, 0);

    code().keyPressed(key(juce::KeyPress::rightKey));
    code().keyPressed(typed('z'));
    // One for the arrow and one for the typed letter. The message loop is not run before the count
    // is read, so the broadcast has to be synchronous.
    EXPECT_EQ(counter.changes, 2);
    caretAt(0, 0);
    code().keyPressed(key(juce::KeyPress::leftKey)); // nowhere to go
    // Still 2: the left arrow at position 0 moved nothing, and moving the caret from code through
    // caretAt is not announced either.
    EXPECT_EQ(counter.changes, 2);
    code().removeChangeListener(&counter);
}

// ----------------------------------------------------------------- paste

TEST_F(JedEditorTest, PastingCompressedPatcherTextInsertsItsJson)
{
    kiv::app::clipboard_use_memory(true);
    make(".js", "");
    // The accented letter takes two bytes in UTF-8, so the length handed over below is in bytes,
    // and a mistake in the encoding would show in the result.
    const std::string json = "{\"boxes\":[{\"box\":{\"text\":\"caf\xc3\xa9\"}}]}";
    char **packed = sysmem_newhandle(0);
    ASSERT_EQ(compression_compressjson(json.c_str(), long(json.size()), packed), 0);
    // strlen can measure the packed form because it is zero-terminated text.
    systemclip_puttext(*packed, long(std::strlen(*packed)));
    sysmem_freehandle(packed);

    EXPECT_TRUE(code().keyPressed(key('v', kCtrl)));
    EXPECT_EQ(owner_->pastes, 1);
    EXPECT_EQ(text(), json);

    // A damaged one goes in as it reads; so do bytes that are no UTF-8.
    editor_->setText("", true);
    // The header is that of a compressed patcher but the body cannot be unpacked, so the whole
    // text, header and carriage returns included, must go in unchanged.
    const std::string broken = "----------begin_kiv5_patcher----------\r12.!!!!\r";
    systemclip_puttext(broken.c_str(), long(broken.size()));
    code().keyPressed(key(juce::KeyPress::insertKey, kShift));
    EXPECT_EQ(text(), broken);
    editor_->setText("", true);
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xff escape. The length 3 counts the bytes without the final zero.
    systemclip_puttext("a\xff" "b", 3);
    code().pasteFromClipboard(); // the popup menu's Paste
    // The lone byte ff is taken as the character U+00FF, which is c3 bf in UTF-8.
    EXPECT_EQ(editor_->getText(), juce::String::fromUTF8("a\xc3\xbf" "b"));
    // The third paste came through pasteFromClipboard itself, so the owner is told without a key
    // press too.
    EXPECT_EQ(owner_->pastes, 3);
}

// ----------------------------------------------------------------- dirty

TEST_F(JedEditorTest, OwnersDirtyFollowsTheSavePointThroughEditsUndoAndReset)
{
    make(".js", "abc");
    EXPECT_EQ(owner_->dirty, 0);
    code().keyPressed(typed('x'));
    EXPECT_EQ(owner_->dirty, 1);
    code().keyPressed(key('z', kCtrl));
    // Undoing back to the save point clears the flag, so dirty compares with that point and is not
    // merely set by each edit.
    EXPECT_EQ(owner_->dirty, 0);
    code().keyPressed(typed('y'));
    editor_->setText("new", true);
    EXPECT_EQ(owner_->dirty, 0);
    EXPECT_EQ(code().getCaretPos().getPosition(), 0);
    // A reset drops the undo history; otherwise undo could bring back text from before the new
    // content.
    EXPECT_FALSE(doc().getUndoManager().canUndo());
    // Without reset the text counts as a change.
    editor_->setText("other", false);
    EXPECT_EQ(owner_->dirty, 1);
    EXPECT_TRUE(doc().getUndoManager().canUndo());
}

TEST_F(JedEditorTest, NormalizeMakesEveryBreakOneLineFeedAndLosesNoCharacter)
{
    struct Case {
        const char *in, *out;
    };
    // In "\r\r\n\n" the pair \r\n counts as one break, so the text holds a lone \r, the pair and a
    // lone \n: three line feeds, not four.
    const Case cases[] = {{"a\r\nb\rc", "a\nb\nc"}, {"x", "x"}, {"a\r\nb", "a\nb"}, {"\r\r\n\n", "\n\n\n"}, {"", ""}};
    make("", "");
    for (const Case &c : cases) {
        editor_->setText(c.in, true);
        editor_->normalize();
        EXPECT_EQ(text(), c.out) << c.in;
        EXPECT_EQ(code().getCaretPos().getPosition(), 0);
    }
}

TEST_F(JedEditorTest, EachSyntaxGetsItsTokeniser)
{
    struct Case {
        const char *syntax;
        // Plain function pointers, since the lambdas in the table capture nothing. A dynamic_cast
        // of null gives null, so a missing tokeniser fails the rows that expect a type.
        bool (*is)(juce::CodeTokeniser *);
    };
    const Case cases[] = {
        {".cpp", [](juce::CodeTokeniser *t) { return dynamic_cast<juce::CPlusPlusCodeTokeniser *>(t) != nullptr; }},
        {".js", [](juce::CodeTokeniser *t) { return dynamic_cast<JSCodeTokeniser *>(t) != nullptr; }},
        {".zubexpr", [](juce::CodeTokeniser *t) { return dynamic_cast<ExprCodeTokeniser *>(t) != nullptr; }},
        {".lua", [](juce::CodeTokeniser *t) { return dynamic_cast<LuaCodeTokeniser *>(t) != nullptr; }},
        {".expr", [](juce::CodeTokeniser *t) { return t == nullptr; }},
        {".JS", [](juce::CodeTokeniser *t) { return t == nullptr; }},
        {"", [](juce::CodeTokeniser *t) { return t == nullptr; }},
    };
    for (const Case &c : cases) {
        Owner *o = controlstest::new_owner(c.syntax);
        // The tokeniser is destroyed at the end of the loop body, after the owner has been freed,
        // so it must not reach back to the owner.
        auto t = JedTextEditor::createTokeniserFromType(&o->ob);
        EXPECT_TRUE(c.is(t.get())) << c.syntax;
        object_free(o);
    }
    EXPECT_EQ(JedTextEditor::createTokeniserFromType(nullptr), nullptr);
}

// ------------------------------------------------------------ highlights

TEST_F(JedEditorTest, HighlightRangesPaintOverTheTextClampedToTheDocument)
{
    // Sampled over spaces, so that no glyph darkens the pixel.
    make("", "hello     world\nse    line\nt    d");
    code().setColour(juce::CodeEditorComponent::highlightColourId, juce::Colour(0xffff0000));
    const int h = code().getLineHeight();
    // Takes a new snapshot on every call, so it sees the current ranges without waiting for a
    // repaint. It samples the middle of the character's cell; the height is line * h, which holds
    // only while the view is not scrolled.
    auto red_at = [&](int line, int index) {
        juce::Image img = code().createComponentSnapshot(code().getLocalBounds());
        const int x = code().getCharacterBounds(Position(doc(), line, index)).getCentreX();
        const juce::Colour c = img.getPixelAt(x, line * h + h / 2);
        // The limit on green keeps a white background, which is just as strong in red, from
        // passing as highlighted.
        return c.getRed() > 200 && c.getGreen() < 200;
    };
    EXPECT_FALSE(red_at(0, 7));

    // One line: from its start index to its end index.
    code().addHighlightRange(0, 6, 0, 11);
    // Index 7 lies within 6 to 11 and index 5 just before it; both are among the spaces between
    // the two words.
    EXPECT_TRUE(red_at(0, 7));
    EXPECT_FALSE(red_at(0, 5));
    // Several lines, reaching far past the document: the middle line whole.
    code().addHighlightRange(1, 50, 99, 99);
    EXPECT_TRUE(red_at(2, 1));
    EXPECT_FALSE(red_at(1, 3));
    // Emptied without a repaint; the next paint shows none.
    code().clearHighlightRanges();
    EXPECT_TRUE(code().getHighlightRanges().empty());
    EXPECT_FALSE(red_at(0, 7));
    // Backwards and negative ranges paint what they cover, without a fault.
    code().addHighlightRange(2, 3, -5, -7);
    EXPECT_TRUE(red_at(1, 3));
}

} // namespace
