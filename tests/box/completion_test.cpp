// The object box's completion answers: where the caret is, which names
// match in a class namespace and in "box", the completed text, and the
// class information read from a reference page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "box/box_fixture.h"
#include "box/jnewobj_complete.h"
#include "data/userhistory.h"
#include "kiv.h"

namespace {

symbol *S(const char *s)
{
    return gensym(s);
}

// One query's result, copied out of the arrays the call hands over, so that a test can still
// compare it after query() has freed them.
struct Answer {
    long count = -7; // left alone when nothing is handed out
    std::vector<std::string> names, kinds;
    _hashtab *history = nullptr; // freed by query(); only compared with null
    atom_long metro = 0;         // the history's number of "metro"
};

class CompletionTest : public btest::BoxTest {
protected:
    void SetUp() override
    {
        BoxTest::SetUp();
        ASSERT_NE(jnewobj_class(), nullptr);
        box_ = reinterpret_cast<_jnewobj *>(make(
            R"({"kivclass": "newobj", "patching_rect": [0, 0, 60, 22], "text": "t"})", nullptr,
            "newobj"));
        ASSERT_NE(box_, nullptr);
        // GoogleTest builds a new fixture for each test, while registered classes stay for the
        // whole process, so the registering is done in the first SetUp and skipped later.
        static bool registered = false;
        if (!registered) {
            registered = true;
            // Registered out of alphabetical order, so a sorted answer such as "alpha", "alphabet"
            // does not simply repeat the order of registration.
            for (const char *n : {"gamma_a", "alphabet", "beta", "zalph", "alpha"})
                class_register(S("kivtestns"),
                               class_new(n, nullptr, nullptr, sizeof(object), nullptr, 0));
            for (int i = 0; i < 1100; i++) {
                char name[32];
                // The names run downwards, from "many1099" at i = 0 to "many0000" at i = 1099,
                // against the order in which the answer is expected.
                std::snprintf(name, sizeof name, "many%04d", 1099 - i);
                class_register(S("kivtestmany"),
                               class_new(name, nullptr, nullptr, sizeof(object), nullptr, 0));
            }
        }
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT has left a test early, so the information source is
        // dropped here and no later test meets it.
        jnewobj_setclassinfo(nullptr);
        // query() leaves the patcher in the namespace it asked about, so the usual one is put back
        // before the base fixture takes over.
        patcher_->p_classnamespace = S("box");
        BoxTest::TearDown();
    }

    // Asks in the given class namespace and takes over both arrays and the history table, freeing
    // them before it returns. When nothing is handed out, names stays null, the vectors stay empty
    // and count keeps its -7.
    Answer query(const char *ns, const char *text, long mode)
    {
        patcher_->p_classnamespace = S(ns);
        Answer a;
        symbol **names = nullptr, **kinds = nullptr;
        a.history = reinterpret_cast<_hashtab *>(0x1); // must be set or cleared
        EXPECT_EQ(jnewobj_autocompletion_query(box_, text, mode, &a.count, &names, &kinds,
                                               &a.history),
                  0);
        for (long i = 0; names && i < a.count; i++) {
            a.names.push_back(names[i]->name);
            a.kinds.push_back(kinds[i]->name);
        }
        sysmem_freeptr(names);
        sysmem_freeptr(kinds);
        if (a.history) {
            hashtab_lookuplong(a.history, S("metro"), &a.metro);
            object_free(a.history);
        }
        return a;
    }

    _jnewobj *box_ = nullptr;
};

// Mode 0 is the name, 1 the arguments, 2 the attributes. Once some word begins with "@", any caret
// past the name answers 2: in "metro 100 @active 1" offset 7 is still in the "100", yet the mode
// is 2, while offset 2 is inside the name and gives 0.
TEST_F(CompletionTest, TokenModeFollowsTheCaretAndTheAtWords)
{
    struct Case {
        const char *text;
        long caret, mode, start;
    } const cases[] = {
        {"metro 100", 3, 0, 0},           {"metro 100", 5, 1, 0},  // at the blank: arguments
        {"metro 100", 9, 1, 0},           {"metro", 5, 0, 0},      // no blank at all
        {"  metro 100", 6, 0, 2},         {"  metro 100", 7, 1, 2},  // offsets from the start
        {"metro 100 @active 1", 7, 2, 0}, {"metro @active 1 2", 19, 2, 0},
        {"metro 100 @active 1", 2, 0, 0}, {"metro a@b", 8, 1, 0},  // "@" not first
        {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        const char *start = nullptr;
        // start comes back as a pointer into the same text, at the name's first character, so two
        // leading blanks give a difference of 2.
        EXPECT_EQ(jnewobj_tokenmode(box_, c.text, c.caret, &start), c.mode)
            << '"' << c.text << "\" at " << c.caret;
        EXPECT_EQ(start - c.text, c.start) << c.text;
    }
    // Through the box's message.
    EXPECT_EQ(reinterpret_cast<long>(object_method(box_, S("tokenmode"), "a @b", 1L, nullptr)), 2);
}

// The old name goes together with the blanks before it, and the text from the blank after it
// onwards is kept. The start and end handed back are equal, an empty selection: "metro" gives 5
// and 5.
TEST_F(CompletionTest, ReplacingTheNameDropsLeadingBlanksAndPutsTheCaretAfterIt)
{
    struct Case {
        const char *current, *chosen, *result;
    } const cases[] = {
        {"  metr 100 @x 1", "metro", "metro 100 @x 1"},
        {"metr", "metro", "metro"},
        {"", "delay", "delay"},
    };
    for (const Case &c : cases) {
        char *text = nullptr;
        long start = -1, end = -1;
        // The call allocates the new text and the caller frees it. The ASSERT stops the test
        // before a text that was never made is read.
        ASSERT_EQ(jnewobj_replacenametext(box_, c.chosen, c.current, 0, &text, &start, &end), 0);
        EXPECT_STREQ(text, c.result);
        EXPECT_EQ(start, long(std::strlen(c.chosen)));
        EXPECT_EQ(end, start);
        sysmem_freeptr(text);
    }
}

// Mode 0 matches the start of a name, mode 1 a place further in, mode 2 the digests. For "alp",
// "zalph" answers in mode 1 and the two names that begin with it are left out there.
TEST_F(CompletionTest, ANamespaceQueryTakesSortedMatchesByMode)
{
    struct Case {
        const char *text;
        long mode;
        std::vector<std::string> names; // empty: nothing handed out
    } const cases[] = {
        {"alp", 0, {"alpha", "alphabet"}},
        {"alp", 1, {"zalph"}},          // inner matches only
        {"a", 1, {}},                   // one character takes no inner match
        {"a", 0, {"alpha", "alphabet"}},
        {"ph", 2, {}},                  // no digests without reference pages
        {"x", 0, {}},
    };
    for (const Case &c : cases) {
        // query() presets the history to a non-null value, so null here means that the call itself
        // cleared it for a class namespace.
        Answer a = query("kivtestns", c.text, c.mode);
        EXPECT_EQ(a.history, nullptr);
        if (c.names.empty()) {
            EXPECT_EQ(a.count, -7) << c.text << " " << c.mode;
            continue;
        }
        EXPECT_EQ(a.names, c.names) << c.text << " " << c.mode;
        EXPECT_EQ(a.kinds, std::vector<std::string>(c.names.size(), "object"));
    }

    // All 1100 names match and the answer stops at 1024, "many0000" to "many1023". The cut
    // therefore falls on the sorted list and drops "many1024" to "many1099".
    Answer many = query("kivtestmany", "many", 0);
    ASSERT_EQ(many.count, JNEWOBJ_COMPLETION_MAX);
    EXPECT_EQ(many.names.front(), "many0000");
    EXPECT_EQ(many.names.back(), "many1023");
}

// The box query works from what the user typed before: a recent text such as "delay 5" is offered
// by its first word, and the history supplies names too.
TEST_F(CompletionTest, TheBoxQueryOffersRecentNamesAndTheHistory)
{
    objectcollection_addtext(S("box"), S("newobj"), S("recent"), "delay 5");
    objectcollection_addtext(S("box"), S("newobj"), S("recent"), "pack.x 1 2");
    objectcollection_addtext(S("box"), S("newobj"), S("recent"), "metro 100");
    userhistory_add(S("newobj"), S("metro"), S("object"), nullptr);

    // "metro" is both a recent text and a history name, yet it is offered once.
    Answer prefix = query("box", "me", 0);
    EXPECT_EQ(prefix.names, (std::vector<std::string>{"metro"}));
    EXPECT_NE(prefix.history, nullptr);
    EXPECT_GT(prefix.metro, 0);

    // One character is enough for an inner match here, unlike in a class namespace.
    EXPECT_EQ(query("box", "x", 1).names, (std::vector<std::string>{"pack.x"}));
    // Beyond mode 0 what the prefix offered is left out.
    EXPECT_EQ(query("box", "e", 2).names, (std::vector<std::string>{"metro", "delay"}));
    // The box query starts from no names.
    EXPECT_EQ(query("box", "de", 2).count, 0);
    // With no match the count is written as 0, where a class namespace leaves it alone, and no
    // history table is handed out.
    Answer none = query("box", "zz", 0);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.history, nullptr);
}

TEST_F(CompletionTest, AFreshInstallOffersTheRegisteredBoxClassesUntilTheHistoryHasNames)
{
    // The history and the recent texts outlive a test: a prefix of its
    // own keeps this one fresh.
    static bool registered = false;
    if (!registered) {
        registered = true;
        for (const char *n : {"qzmet_b", "qzmet_a", "qzother"})
            class_register(S("box"), class_new(n, nullptr, nullptr, sizeof(object), nullptr, 0));
    }
    // No recent text or history name begins with "qzme" yet, so the registered classes answer,
    // sorted; "qzother" fails the prefix.
    Answer fresh = query("box", "qzme", 0);
    EXPECT_EQ(fresh.names, (std::vector<std::string>{"qzmet_a", "qzmet_b"}));
    EXPECT_EQ(fresh.kinds, (std::vector<std::string>{"object", "object"}));
    // Only the class-name section falls back.
    EXPECT_EQ(query("box", "qzme", 2).count, 0);

    // The name is the part before the blank. One matching history name is enough to end the
    // fallback, so "qzmet_a" is no longer offered although its class is still registered.
    userhistory_add(S("newobj"), S("qzmet_b 100"), S("object"), nullptr);
    EXPECT_EQ(query("box", "qzme", 0).names, (std::vector<std::string>{"qzmet_b"}));
}

// ------------------------------------------------------ class information

_dictionary *g_info = nullptr;
// Lends out g_info, which the test keeps and frees. It answers for "newobj" too, so that class's
// missing argument records are not due to a missing page.
_dictionary *info_source(symbol *, symbol *name)
{
    return name == S("kivtestinfo") || name == S("newobj") ? g_info : nullptr;
}

TEST_F(CompletionTest, ClassInformationComesFromTheReferencePageWhenThereIsOne)
{
    const char *text = "unchanged";
    void *icon = reinterpret_cast<void *>(0x1);
    // Without a source the description call leaves the caller's text as it was, while the argument
    // call below does write its outputs: count goes from -1 to 0 and args is null.
    jnewobj_getdescription(box_, S("kivtestinfo"), 0, &text);
    EXPECT_STREQ(text, "unchanged");
    t_jnewobj_argument *args = nullptr;
    long count = -1;
    EXPECT_EQ(jnewobj_getargumentinfo(box_, S("kivtestinfo"), &count, &args), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(args, nullptr);

    // The page has both descriptions, and the XML one is preferred. "second" and "bare" hold plain
    // numbers instead of dictionaries; they still give records, with the name set and defaults
    // elsewhere, such as optional 1 and a null type.
    g_info = btest::parse(R"({"description": "plain", "description_xml": "<b>rich</b>",
        "digest": "a digest",
        "objargs": {"first": {"fullname": "First", "type": "int", "optional": 0}, "second": 3},
        "attributes": {"size": {"type": "long", "size": 2}, "fixed": {"set": 0}, "bare": 1}})");
    ASSERT_NE(g_info, nullptr);
    jnewobj_setclassinfo(info_source);
    jnewobj_getdescription(box_, S("kivtestinfo"), 0, &text);
    EXPECT_STREQ(text, "<b>rich</b>");
    jnewobj_getnametextandicon(box_, S("kivtestinfo"), S("object"), &text, &icon);
    EXPECT_STREQ(text, "a digest");

    ASSERT_EQ(jnewobj_getargumentinfo(box_, S("kivtestinfo"), &count, &args), 2);
    EXPECT_EQ(args[0].name, S("first"));
    EXPECT_STREQ(args[0].fullname, "First");
    EXPECT_EQ(args[0].optional, 0);
    EXPECT_EQ(args[1].name, S("second"));
    EXPECT_EQ(args[1].fullname, nullptr);
    EXPECT_EQ(args[1].optional, 1);
    // The records come as one array, which the caller frees with a single call.
    sysmem_freeptr(args);

    t_jnewobj_attribute *attrs = nullptr;
    ASSERT_EQ(jnewobj_getattributeinfo(box_, S("kivtestinfo"), &count, &attrs), 2);
    EXPECT_EQ(attrs[0].name, S("size"));
    EXPECT_EQ(attrs[0].size, 2);
    EXPECT_EQ(attrs[1].name, S("bare")); // "fixed" cannot be set: left out
    EXPECT_EQ(attrs[1].type, nullptr);
    sysmem_freeptr(attrs);

    // An interface class has no argument records.
    EXPECT_EQ(jnewobj_getargumentinfo(box_, S("newobj"), &count, &args), 0);
    object_free(g_info);
    // The source stays installed until TearDown, so the pointer is cleared and info_source cannot
    // hand out the freed dictionary.
    g_info = nullptr;
}

} // namespace
