// Object-box completion without a display: ranking, autofill, the token
// mode across the UTF-8 boundary, attribute insertion, moving past the last
// row, the space bar, the popup's size and sections, and the winners file;
// a fake completion object answers as the object box does.
#include <gtest/gtest.h>

#include "docs/markup/hypertext.h"

#include "kiv.h"
#include "box/jnewobj_complete.h"
#include "data/hashtab.h"
#include "files/prefkeys.h"
#include "kernel/method_cast.h"
#include "kernel/post.h"
#include "view/autocompletion.h"
#include "view/autocompletion_content.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kiv::view;

symbol *S(const char *s)
{
    return gensym(s);
}

// What the fake completion object answers.
struct Answers {
    std::vector<const char *> names;                 // for query kind 0
    std::vector<std::pair<const char *, long>> history;
    std::vector<t_jnewobj_argument> arguments;
    std::vector<t_jnewobj_attribute> attributes;
};
// A global, because the completer's methods get no fixture: a test can change the answers after
// the completer is made, and SetUp starts each test from a fresh set.
Answers g_answers;

struct Completer {
    object ob;
};

// Answers with the names that start with the text, case ignored: "met" finds metro and meter~ but
// not message. The return value is 0 either way, so count tells whether names and roles were
// filled; with no match they are left unwritten. The arrays and the history table are new for each
// query and no pointer to them is kept here.
long completer_query(Completer *, const char *text, long kind, long *count, symbol ***names,
                     symbol ***roles, _hashtab **history)
{
    *count = 0;
    *history = nullptr;
    std::vector<symbol *> found;
    for (const char *n : g_answers.names)
        if (kind == 0 && juce::String(n).startsWithIgnoreCase(juce::String::fromUTF8(text)))
            found.push_back(S(n));
    if (found.empty())
        return 0;
    *names = static_cast<symbol **>(sysmem_newptr(long(found.size() * sizeof(symbol *))));
    *roles = static_cast<symbol **>(sysmem_newptr(long(found.size() * sizeof(symbol *))));
    for (size_t i = 0; i < found.size(); i++) {
        (*names)[i] = found[i];
        (*roles)[i] = S("object");
    }
    *count = long(found.size());
    if (!g_answers.history.empty()) {
        *history = hashtab_new(0);
        hashtab_flags(*history, HASHTAB_FLAG_DATA);
        for (auto &[name, when] : g_answers.history)
            hashtab_storelong(*history, S(name), when);
    }
    return 0;
}

// Runs the real token parser, so the modes the tests expect (0 name, 1 argument, 2 attribute) are
// its own answers.
long completer_tokenmode(Completer *, const char *text, long caret, const char **start)
{
    return jnewobj_tokenmode(nullptr, text, caret, start);
}

long completer_replace(Completer *, const char *chosen, const char *current, long caret,
                       char **text, long *start, long *end)
{
    return jnewobj_replacenametext(nullptr, chosen, current, caret, text, start, end);
}

// Copies the list into a new block for the caller and answers its length; an empty list gives null
// and 0. The copy is bytewise, so T must be trivially copyable, and the strings an entry points to
// stay shared with the original.
template <typename T>
long hand_out(const std::vector<T> &from, long *count, T **out)
{
    *count = long(from.size());
    *out = nullptr;
    if (from.empty())
        return 0;
    *out = static_cast<T *>(sysmem_newptr(long(from.size() * sizeof(T))));
    std::memcpy(*out, from.data(), from.size() * sizeof(T));
    return *count;
}

long completer_arguments(Completer *, symbol *, long *count, t_jnewobj_argument **args)
{
    return hand_out(g_answers.arguments, count, args);
}

long completer_attributes(Completer *, symbol *, long *count, t_jnewobj_attribute **attrs)
{
    return hand_out(g_answers.attributes, count, attrs);
}

// The fake completer, and one whose class is "message" (which lists only
// its text completions).
kivclass *completer_class(const char *name)
{
    // A class is registered once for the whole program, so later tests get the one the first test
    // made.
    kivclass *c = class_findbyname(S("nobox"), S(name));
    if (c)
        return c;
    c = class_new(name, nullptr, nullptr, sizeof(Completer), nullptr, 0);
    class_addmethod(c, kiv::as_method(completer_query), "autocompletion_query", A_CANT, 0);
    class_addmethod(c, kiv::as_method(completer_tokenmode), "tokenmode", A_CANT, 0);
    class_addmethod(c, kiv::as_method(completer_replace), "replacenametext", A_CANT, 0);
    class_addmethod(c, kiv::as_method(completer_arguments), "getargumentinfo", A_CANT, 0);
    class_addmethod(c, kiv::as_method(completer_attributes), "getattributeinfo", A_CANT, 0);
    class_register(S("nobox"), c);
    return c;
}

// Joins an editor, the fake completer and the component under test. Nothing here waits for JUCE's
// messages: type, key and deliver, or a direct call of tryToComplete, drive the component at once.
class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_answers = Answers();
        g_answers.names = {"metro", "message", "meter~"};
        // The popup's size and its closed sections outlive a component, so without this a test
        // would see what an earlier one left.
        AutoCompletionComponent::resetSharedState("{}");
        completer_ = static_cast<object *>(object_alloc(completer_class("kivtestcompleter")));
        editor_.setBounds(0, 0, 200, 20);
        make();
    }
    void TearDown() override
    {
        completion_.reset();
        object_free(completer_);
        g_kiv_autocompletionspace = 1;
        AutoCompletionComponent::resetSharedState();
    }
    void make(object *completer = nullptr)
    {
        // Without this, the new component would be built on the editor while the old one still
        // exists, since the assignment below frees the old one last.
        completion_.reset();
        completion_ = std::make_unique<AutoCompletionComponent>(
            nullptr, editor_, completer ? completer : completer_, 0.0);
    }

    // JUCE tells an editor's listeners of a change a message later: the
    // fixture tells them at once, once for each change.
    void deliver()
    {
        juce::String before;
        // A pass may fill in the rest of a name, which is a change too: "met" becomes "metro" in
        // the first pass, and the second leaves it alone and ends the loop.
        do {
            before = editor_.getText();
            completion_->textEditorTextChanged(editor_);
        } while (editor_.getText() != before);
    }
    void type(const char *text)
    {
        for (juce::juce_wchar c : juce::String::fromUTF8(text)) {
            // Takes the place of any filled-in selection, as real typing does.
            editor_.insertTextAtCaret(juce::String::charToString(c));
            completion_->notifyKeyPressed(juce::KeyPress(int(c), {}, c));
            deliver();
        }
    }
    // Tells only the component; the editor does not see the key, so the backspace test passes it
    // to the editor as well.
    void key(int code, juce::ModifierKeys m = {})
    {
        completion_->notifyKeyPressed(juce::KeyPress(code, m, 0));
    }
    juce::String selected() const { return editor_.getHighlightedText(); }

    juce::TextEditor editor_;
    object *completer_ = nullptr;
    std::unique_ptr<AutoCompletionComponent> completion_;
};

// ------------------------------------------------------------ ranking

TEST(CompletionRanking, OrdersByExactMatchHistoryWinnersAndPrefix)
{
    // Each case isolates one rule of the order. In the third, prefix "me" puts meb (time 2) before
    // yme (time 5), because a start with history beats a newer name that only contains the text;
    // mea and xme, without history, follow in the same order of start before other. In the second,
    // xme is a winner but stays last, as it does not start with "me".
    struct Case {
        const char *why;
        std::vector<const char *> names;
        const char *prefix;
        std::vector<std::pair<const char *, long>> history;
        std::vector<const char *> winners, expected;
    } const cases[] = {
        {"exact match without case beats a newer history entry",
         {"metronome", "Met", "metro"}, "met", {{"metronome", 9}, {"metro", 3}}, {},
         {"Met", "metronome", "metro"}},
        {"a winner comes first among starts without history",
         {"mea", "meb", "mec", "xme"}, "me", {}, {"meb", "xme"}, {"meb", "mea", "mec", "xme"}},
        {"history starts, then history others, then starts, then others",
         {"mea", "xme", "meb", "yme"}, "me", {{"yme", 5}, {"meb", 2}}, {},
         {"meb", "yme", "mea", "xme"}},
        {"equal times keep the query's order", {"mea", "meb", "mec"}, "me",
         {{"mec", 4}, {"mea", 4}, {"meb", 4}}, {}, {"mea", "meb", "mec"}},
        {"no starts: the newest other", {"xa", "ya"}, "a", {{"ya", 1}}, {}, {"ya", "xa"}},
    };
    for (const Case &c : cases) {
        std::vector<symbol *> names;
        for (const char *n : c.names)
            names.push_back(S(n));
        _hashtab *history = nullptr;
        if (!c.history.empty()) {
            history = hashtab_new(0);
            hashtab_flags(history, HASHTAB_FLAG_DATA);
            for (auto &[n, when] : c.history)
                hashtab_storelong(history, S(n), when);
        }
        std::set<symbol *> winners;
        for (const char *n : c.winners)
            winners.insert(S(n));
        std::vector<std::string> got;
        for (symbol *s : rank_completion_names(names, c.prefix, history, winners))
            got.push_back(s->name);
        EXPECT_EQ(got, std::vector<std::string>(c.expected.begin(), c.expected.end())) << c.why;
        if (history)
            object_free(history);
    }
}

TEST(CompletionWinners, ATextThatDoesNotParseOrEntriesThatAreNotNamesAreSkippedWithOneLine)
{
    // The first text loses only the 5, and the losers list adds nothing. The second breaks off in
    // b, and even the complete metro in a is not kept. In the third, a is not an object and is
    // passed over, while pack in b is read.
    struct Case {
        const char *json;
        bool parses;
        std::vector<const char *> kept;
    } const cases[] = {
        {R"({"a": {"winners": ["metro", 5, "delay"], "losers": ["x"]}})", true,
         {"delay", "metro"}},
        {R"({"a": {"winners": ["metro"]}, "b": {"winn)", false, {}},
        {R"({"a": 7, "b": {"winners": ["pack"]}})", true, {"pack"}},
    };
    for (const Case &c : cases) {
        std::set<symbol *> winners;
        // The error counter runs on from case to case, so the difference is what counts.
        const int64_t errors = errorcount_get();
        EXPECT_EQ(read_completion_winners(c.json, winners), c.parses) << c.json;
        EXPECT_EQ(errorcount_get() - errors, 1) << c.json;
        std::set<symbol *> kept;
        for (const char *n : c.kept)
            kept.insert(S(n));
        EXPECT_EQ(winners, kept) << c.json;
    }
}

// ---------------------------------------------------- the editor's text

TEST_F(CompletionTest, AutofillSelectsTheAddedPartAndBackspaceDropsItForOnePass)
{
    type("met");
    EXPECT_EQ(editor_.getText(), "metro");
    EXPECT_EQ(selected(), "ro");
    EXPECT_TRUE(completion_->isCompletionSelected());
    ASSERT_TRUE(completion_->listBoxVisible());

    // Backspace deletes the selection; the pass it causes fills nothing in.
    editor_.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
    // The editor has already deleted the selection; the component must learn of the key before
    // deliver() runs the pass.
    key(juce::KeyPress::backspaceKey);
    deliver();
    EXPECT_EQ(editor_.getText(), "met");
    EXPECT_EQ(selected(), "");
    // The next typed letter fills in again.
    type("r");
    EXPECT_EQ(editor_.getText(), "metro");
    EXPECT_EQ(selected(), "o");
}

TEST_F(CompletionTest, TheTokenModeFollowsTheCaretAcrossNonAsciiText)
{
    g_answers.attributes = {{S("word"), "int", "", "", 0, 1}};
    // Caret positions count characters, but the parser counts bytes, and é takes two. Caret 4 in
    // "méta 1 @wor" is the blank at byte 5; taken as a byte it would fall before the last letter
    // of the name and give mode 0.
    struct Case {
        const char *text;
        int caret, mode;
    } const cases[] = {
        {"m\xc3\xa9ta 1 @wor", 3, 0}, // inside the name
        {"m\xc3\xa9ta 1 @wor", 4, 2}, // at the blank, in characters: byte 5
        {"m\xc3\xa9ta 1", 6, 1},
        {"m\xc3\xa9ta 1 @wor", 1, 0},
    };
    for (const Case &c : cases) {
        make();
        // False keeps the editor from telling its listeners, so the tryToComplete call below is
        // the only pass.
        editor_.setText(juce::String::fromUTF8(c.text), false);
        editor_.setCaretPosition(c.caret);
        completion_->tryToComplete(false);
        EXPECT_EQ(completion_->getTokenMode(), c.mode) << c.text << " at " << c.caret;
    }
}

TEST_F(CompletionTest, ChoosingAnAttributeReplacesOnlyTheTypedWord)
{
    g_answers.attributes = {{S("active"), "int", "on or off", "", 0, 1},
                            {S("word"), "float", "how much", "", 0, 3}};
    editor_.setText("metro 100 @wor 1", false);
    // Position 14 is just behind "@wor", before the blank and the 1 that must stay. Choosing @word
    // adds one letter, so the caret ends at 15.
    editor_.setCaretPosition(14);
    completion_->tryToComplete(false);
    ASSERT_EQ(completion_->getTokenMode(), 2);
    ASSERT_TRUE(completion_->listBoxVisible());
    key(juce::KeyPress::downKey);
    EXPECT_EQ(editor_.getText(), "metro 100 @word 1");
    EXPECT_EQ(editor_.getCaretPosition(), 15);
    EXPECT_EQ(selected(), "");
    EXPECT_EQ(completion_->getDescriptionText(), "how much");
    juce::Image image;
    juce::String first, second;
    // Row 0 is word, not active: only names matching the typed "wor" are listed. Its last field,
    // 3, gives "(3 floats)".
    completion_->getSectionItem(S("attributes"), 0, image, nullptr, first, second);
    EXPECT_EQ(first, "@word");
    EXPECT_EQ(second, "(3 floats)");
}

TEST_F(CompletionTest, TheDescriptionPaneShowsMarkupWithObjectLinks)
{
    g_answers.attributes = {{S("word"), "float", "like <o>metro</o> &amp; <b>more</b>", "", 0, 1}};
    editor_.setText("metro 100 @wor", false);
    editor_.setCaretPosition(14);
    completion_->tryToComplete(false);
    ASSERT_TRUE(completion_->listBoxVisible());
    key(juce::KeyPress::downKey);
    ASSERT_NE(completion_->getContent(), nullptr);
    kiv::docs::MarkupComponent &m = completion_->getContent()->getMarkup();
    EXPECT_TRUE(m.isVisible());
    kiv::docs::HypertextComponent &h = *m.getLayout();
    ASSERT_EQ(h.getNumLinks(), 1);
    EXPECT_EQ(h.getLink(0).href, "object metro");
    const auto &layout = h.getTextLayout();
    std::string words;
    // Blank tokens are dropped and the rest joined by single blanks, so the check does not hang on
    // how the layout splits spaces; the escaped ampersand has become a plain one.
    for (int i = 0; i < layout.size(); i++)
        if (!layout.token(i).whitespace)
            words += (words.empty() ? "" : " ") + layout.token(i).text.toStdString();
    EXPECT_EQ(words, "like metro & more");
    EXPECT_TRUE(layout.token(h.getLink(0).last).font.isUnderlined());
    // Its clicks reach the receiver that opens reference pages.
    ASSERT_NE(m.getOwner(), nullptr);
    EXPECT_EQ(object_classname(m.getOwner()), S("autocompletion_actant"));
}

TEST_F(CompletionTest, PastTheLastRowNameModeRestoresTheTextAndAttributeModeWraps)
{
    type("me");
    ASSERT_TRUE(completion_->listBoxVisible());
    const int rows = completion_->getNumRowsForSection(S("text_completion"));
    ASSERT_EQ(rows, 3);
    // The filled-in name is the first row.
    HierarchicalListBox *list = completion_->getListBox();
    const kiv_sections::Place first = list->rowToSectionAndRow(list->getSelectedRow());
    ASSERT_EQ(first.section, S("text_completion"));
    ASSERT_EQ(first.row, 0);
    // Row 0 is already selected, so two down keys reach the third and last row; the next one goes
    // past it.
    for (int i = 1; i < rows; i++)
        key(juce::KeyPress::downKey);
    EXPECT_NE(editor_.getText(), "me");
    key(juce::KeyPress::downKey);
    deliver();
    EXPECT_EQ(editor_.getText(), "me");
    EXPECT_EQ(completion_->getListBox()->getSelectedRow(), -1);

    make();
    g_answers.attributes = {{S("active"), "int", "", "", 0, 1}, {S("ab"), "int", "", "", 0, 1}};
    editor_.setText("metro @a", false);
    editor_.moveCaretToEnd();
    completion_->tryToComplete(false);
    ASSERT_EQ(completion_->getTokenMode(), 2);
    // No row is selected yet here, so the first down key takes row 0, active; the third wraps
    // round from ab to it.
    key(juce::KeyPress::downKey);
    EXPECT_EQ(editor_.getText(), "metro @active");
    key(juce::KeyPress::downKey);
    EXPECT_EQ(editor_.getText(), "metro @ab");
    key(juce::KeyPress::downKey);
    EXPECT_EQ(editor_.getText(), "metro @active");
}

TEST_F(CompletionTest, TheSpaceBarAcceptsTheFilledInNameOnlyWhenThePreferenceSaysSo)
{
    // handleSpaceBar answers false in both rounds, so only the selection and caret show the
    // difference: with the preference on, the caret stands behind the five letters of metro with
    // nothing selected.
    for (char on : {1, 0}) {
        g_kiv_autocompletionspace = on;
        make();
        editor_.clear();
        type("met");
        ASSERT_EQ(selected(), "ro");
        EXPECT_FALSE(completion_->handleSpaceBar());
        if (on) {
            EXPECT_EQ(selected(), "");
            EXPECT_EQ(editor_.getCaretPosition(), 5);
        } else {
            EXPECT_EQ(selected(), "ro");
        }
    }
}

// ------------------------------------------------------------ the popup

TEST_F(CompletionTest, TheFirstSizingFixesThePopupSizeForLaterPopups)
{
    type("me");
    ASSERT_TRUE(completion_->listBoxVisible());
    auto *content = completion_->getContentComponent();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->getWidth(), 350);
    EXPECT_EQ(content->getHeight(), 140);

    // Without this the 140 pixels fixed by the first popup would hold, and the 25 names could not
    // show the 200.
    AutoCompletionComponent::resetSharedState("{}");
    g_answers.names.clear();
    // The symbol keeps the text alive after the temporary string is gone; the names are me100 to
    // me124.
    for (int i = 0; i < 25; i++)
        g_answers.names.push_back(S(("me" + std::to_string(100 + i)).c_str())->name);
    make();
    editor_.clear();
    type("me");
    EXPECT_EQ(completion_->getContentComponent()->getWidth(), 350);
    EXPECT_EQ(completion_->getContentComponent()->getHeight(), 200);

    // Three candidates later keep the size.
    g_answers.names.resize(3);
    make();
    editor_.clear();
    type("me");
    EXPECT_EQ(completion_->getContentComponent()->getHeight(), 200);
}

TEST_F(CompletionTest, AMessageBoxListsOneSectionWithoutHeaders)
{
    // The class name alone makes the difference: its methods and answers are those of the other
    // completer.
    object *message = static_cast<object *>(object_alloc(completer_class("message")));
    make(message);
    type("me");
    EXPECT_EQ(completion_->getNumSections(), 1);
    EXPECT_FALSE(completion_->isSectionHeaderVisible(completion_->getSectionAtIndex(0)));
    // Freed first, since it was built on message; TearDown frees only completer_.
    completion_.reset();
    object_free(message);

    make();
    editor_.clear();
    type("me");
    EXPECT_EQ(completion_->getNumSections(), 2);
}

TEST_F(CompletionTest, ClosingArgumentsKeepsItClosedInTheNextPopup)
{
    g_answers.arguments = {{S("interval"), "Interval", "float", "", "ms", 1}};
    editor_.setText("metro 1", false);
    completion_->tryToComplete(false);
    ASSERT_EQ(completion_->getTokenMode(), 1);
    ASSERT_TRUE(completion_->listBoxVisible());
    EXPECT_EQ(completion_->getSectionHeaderName(S("arguments")), "metro Arguments (1)");
    completion_->getListBox()->toggleHeaderOpen(S("arguments"));
    EXPECT_FALSE(completion_->isSectionOpen(S("arguments")));

    // No reset comes between, so the new component finds the section closed before it has
    // completed anything.
    make();
    EXPECT_FALSE(completion_->isSectionOpen(S("arguments")));
}

} // namespace
