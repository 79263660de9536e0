// The regular-expression class: matches and groups as atoms, the
// substitution template, the stepping after empty matches, and the limits
// that stop a hostile pattern.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "objects_fixture.h"

#include "objects/kivpcre.h"

#include <pcre2.h>

#include <string>
#include <thread>

namespace {

using kivtest::PostRecorder;

object *make_pcre(const char *pattern, const char *substitution = nullptr)
{
    kivpcre_init();
    return static_cast<object *>(object_new(gensym("nobox"), gensym("kivpcre"), pattern,
                                             substitution));
}

// "sym", "i:12", "f:1.5", '' for the empty symbol, "(g1,g2)" for groups.
std::string render(_atomarray *a)
{
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(a, &ac, &av);
    std::string out;
    for (long i = 0; i < ac; i++) {
        if (i)
            out += av[i].type == A_OBJ ? "" : " ";
        const atom &x = av[i];
        if (x.type == A_LONG)
            out += "i:" + std::to_string(x.value.integer);
        else if (x.type == A_FLOAT) {
            char t[32];
            std::snprintf(t, sizeof t, "f:%g", x.value.real);
            out += t;
        } else if (x.type == A_SYM)
            out += *x.value.sym->name ? x.value.sym->name : "''";
        else if (x.type == A_OBJ) {
            std::string inner = render(reinterpret_cast<_atomarray *>(x.value.obj));
            for (char &c : inner)
                if (c == ' ')
                    c = ',';
            out += "(" + inner + ")";
        }
    }
    return out;
}

struct Result {
    long code;
    std::string matches;
    std::string text;
};

Result execute(object *x, const char *subject, bool substitute = true)
{
    _atomarray *matches = nullptr;
    _string *text = nullptr;
    const long code = reinterpret_cast<intptr_t>(
        object_method(x, gensym("execute"), subject, &matches, substitute ? &text : nullptr));
    Result r{code, matches ? render(matches) : "<none>", text ? string_getptr(text) : "<none>"};
    if (matches)
        object_free(matches);
    if (text)
        object_free(text);
    return r;
}

struct Row {
    const char *pattern;
    std::string subject;
    const char *tmpl;
    long code;
    const char *matches;
    std::string text;
};

TEST(Kivpcre, MatchesGroupsAndSubstitutions)
{
    objtest::init_classes();
    const Row rows[] = {
        // The whole match, three times; "%0" gives nothing, so the
        // brackets show where each match was.
        {"a", "banana", "<%0>", 0, "a a a", "b<>n<>n<>"},
        {"(a)", "banana", "[%1]", 0, "a(a) a(a) a(a)", "b[a]n[a]n[a]"},
        // Groups become numbers when they read as one; integers and
        // floats come back into the text by their own formats.
        {"(\\d+)-(\\w+)", "12-ab 42-x", "%2:%1", 0, "12-ab(i:12,ab) 42-x(i:42,x)", "ab:12 x:42"},
        {"(\\d+\\.\\d+)", "x1.5y", "%1", 0, "f:1.5(f:1.5)", "x1.500000y"},
        // An unset group is the empty symbol.
        {"(a)|(b)", "b", "[%1|%2]", 0, "b('',b)", "[|b]"},
        // Percent signs: doubled, a letter after it, one at the end, and
        // numbers read in any base.
        {"(a)", "ba", "%%|%x|%0x1|%", 0, "a(a)", "b%|%x|a|%"},
        {"(a)", "ba", "%", 0, "a(a)", "b%"},
        // The empty pattern matches before each character, never at the end.
        {"", "ab", "<>", 0, "'' ''", "<>a<>b"},
        // After an empty match the start steps one character on: CR LF
        // counts as one under the CRLF conventions, a UTF-8 character as
        // one whatever its bytes.
        {"(*CRLF)", "a\r\nb", "|", 0, "'' '' ''", "|a|\r\n|b"},
        {"(*LF)", "a\r\nb", "|", 0, "'' '' '' ''", "|a|\r|\n|b"},
        {"(*ANYCRLF)", "\r\n", "|", 0, "''", "|\r\n"},
        {"", "\xc3\xa9x", "|", 0, "'' ''", "|\xc3\xa9|x"},
        {"x*", "axxb", "-", 0, "'' xx ''", "-a--b"},
        // No match at all.
        {"z", "banana", "<>", -1, "<none>", "<none>"},
        {"", "", "<>", -1, "<none>", "<none>"},
        // Invalid UTF-8 in the subject ends the run with the library's code.
        {"a", "a\xff", "<>", PCRE2_ERROR_UTF8_ERR21, "<none>", "<none>"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("pattern '") + row.pattern + "' on '" + row.subject + "'");
        object *x = make_pcre(row.pattern, row.tmpl);
        ASSERT_NE(x, nullptr);
        const Result r = execute(x, row.subject.c_str());
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.matches, row.matches);
        EXPECT_EQ(r.text, row.text);
        object_free(x);
    }
}

TEST(Kivpcre, AMissingBackReferenceIsPostedForEachMatchAndLeftAsText)
{
    objtest::init_classes();
    PostRecorder posts;
    object *x = make_pcre("(a)", "%2");
    const Result r = execute(x, "banana");
    EXPECT_EQ(r.text, "b2n2n2");
    const std::vector<std::string> want(3, "only 1 backreferences in result\n");
    EXPECT_EQ(posts.texts(), want);
    object_free(x);
}

TEST(Kivpcre, AnInvalidPatternIsPostedAndTheOldOneStays)
{
    objtest::init_classes();
    PostRecorder posts;
    object *x = make_pcre("a");
    object_method(x, gensym("set"), "(b");
    ASSERT_EQ(posts.texts().size(), 1u);
    EXPECT_EQ(posts.texts()[0], "PCRE compile error missing closing parenthesis");
    EXPECT_EQ(posts.rows()[0].obj, x);
    EXPECT_EQ(execute(x, "banana", false).matches, "a a a");

    // Without a pattern at all, nothing matches.
    object *empty = make_pcre(nullptr);
    EXPECT_EQ(execute(empty, "banana").code, -1);
    object_free(empty);
    object_free(x);
}

TEST(Kivpcre, AWithoutTemplateGivesNoTextAndSetReplacesTheTemplate)
{
    objtest::init_classes();
    object *x = make_pcre("n");
    EXPECT_EQ(execute(x, "banana").text, "<none>");
    object_method(x, gensym("set_substitution_string"), "N");
    EXPECT_EQ(execute(x, "banana").text, "baNaNa");
    object_free(x);
}

TEST(Kivpcre, MoreGroupsThanFitArePostedAndCut)
{
    objtest::init_classes();
    PostRecorder posts;
    std::string pattern;
    for (int i = 0; i < 300; i++)
        pattern += "(a)";
    object *x = make_pcre(pattern.c_str());
    _atomarray *matches = nullptr;
    const long code = reinterpret_cast<intptr_t>(
        object_method(x, gensym("execute"), std::string(300, 'a').c_str(), &matches, nullptr));
    ASSERT_EQ(code, 0);
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(matches, &ac, &av);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<_atomarray *>(av[1].value.obj)), KIVPCRE_MAX_GROUPS);
    EXPECT_EQ(posts.texts(), std::vector<std::string>{"too many substrings, max: 255\n"});
    object_free(matches);
    object_free(x);
}

TEST(Kivpcre, ACatastrophicPatternStopsAtTheMatchLimit)
{
    objtest::init_classes();
    PostRecorder posts;
    object *x = make_pcre("(a+)+$");
    const Result r = execute(x, (std::string(40, 'a') + "!").c_str());
    EXPECT_EQ(r.code, PCRE2_ERROR_MATCHLIMIT);
    EXPECT_EQ(r.matches, "<none>");
    ASSERT_EQ(posts.rows().size(), 1u);
    EXPECT_EQ(posts.rows()[0].text, "PCRE match limit exceeded");
    EXPECT_EQ(posts.rows()[0].obj, x);
    object_free(x);
}

// A long subject whose only fault is its last byte: the whole text is
// checked once, before any match is recorded, and refused with one error
// that says where; nothing is handed over.
TEST(Kivpcre, ALongSubjectWithInvalidUtf8AtItsEndIsRefusedOnce)
{
    objtest::init_classes();
    PostRecorder posts;
    object *x = make_pcre(".", "-");
    std::string subject(10 * 1000 * 1000, 'a');
    subject.back() = '\xff';
    _atomarray *matches = nullptr;
    _string *text = nullptr;
    const long code = reinterpret_cast<intptr_t>(
        object_method(x, gensym("execute"), subject.c_str(), &matches, &text));
    EXPECT_EQ(code, PCRE2_ERROR_UTF8_ERR21);
    EXPECT_EQ(matches, nullptr);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(posts.rows().size(), 1u);
    EXPECT_EQ(posts.rows()[0].text,
              "PCRE subject is not valid UTF-8 at byte 9999999: UTF-8 error: illegal byte "
              "(0xfe or 0xff)");
    EXPECT_EQ(posts.rows()[0].obj, x);
    object_free(x);
}

// Matching on through a long subject: every character of a text that mixes
// one- and two-byte characters is its own match, in order, and the
// substitution rebuilds the text around them.
TEST(Kivpcre, EveryCharacterOfALongSubjectIsOneMatch)
{
    objtest::init_classes();
    PostRecorder posts;
    object *x = make_pcre(".", "<%0>");
    std::string subject;
    for (int i = 0; i < 100000; i++)
        subject += i % 3 ? "a" : "\xc3\xa9";
    _atomarray *matches = nullptr;
    _string *text = nullptr;
    ASSERT_EQ(reinterpret_cast<intptr_t>(
                  object_method(x, gensym("execute"), subject.c_str(), &matches, &text)),
              0);
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(matches, &ac, &av);
    ASSERT_EQ(ac, 100000);
    bool in_order = true;
    for (long i = 0; i < ac && in_order; i++)
        in_order = av[i].type == A_SYM &&
                   std::string(av[i].value.sym->name) == (i % 3 ? "a" : "\xc3\xa9");
    EXPECT_TRUE(in_order);
    ASSERT_NE(text, nullptr);
    // "%0" puts nothing in: every character was matched, so only the
    // brackets are left.
    std::string brackets;
    for (int i = 0; i < 100000; i++)
        brackets += "<>";
    EXPECT_EQ(std::string(string_getptr(text)), brackets);
    EXPECT_TRUE(posts.rows().empty());
    object_free(matches);
    object_free(text);
    object_free(x);
}

// A pattern whose match is deeper than the compiled matcher's own stack
// (one group repeated over 40,000 characters) matches as the interpreter
// matches it, rather than failing for the lack of that stack.
TEST(Kivpcre, AMatchDeeperThanTheCompiledMatchersStackStillMatches)
{
    objtest::init_classes();
    PostRecorder posts;
    object *x = make_pcre("(a|b)*c");
    std::string subject;
    for (int i = 0; i < 20000; i++)
        subject += "ab";
    subject += "c";
    _atomarray *matches = nullptr;
    ASSERT_EQ(reinterpret_cast<intptr_t>(
                  object_method(x, gensym("execute"), subject.c_str(), &matches, nullptr)),
              0);
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(matches, &ac, &av);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(std::strlen(av[0].value.sym->name), static_cast<size_t>(KIVPCRE_TEXT_MAX));
    EXPECT_EQ(render(reinterpret_cast<_atomarray *>(av[1].value.obj)), "b");
    EXPECT_TRUE(posts.rows().empty());
    object_free(matches);
    object_free(x);
}

TEST(Kivpcre, LongMatchesAreCutAtACharacterBoundary)
{
    objtest::init_classes();
    // 16,384 two-byte characters: the cut may not split the last one.
    std::string subject;
    for (int i = 0; i < 16384; i++)
        subject += "\xc3\xa9";
    object *x = make_pcre(".+");
    _atomarray *matches = nullptr;
    object_method(x, gensym("execute"), subject.c_str(), &matches, nullptr);
    ASSERT_NE(matches, nullptr);
    long ac = 0;
    atom *av = nullptr;
    atomarray_getatoms(matches, &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(std::strlen(av[0].value.sym->name), static_cast<size_t>(KIVPCRE_TEXT_MAX - 1));
    object_free(matches);
    object_free(x);
}

TEST(KivpcreThreadTest, TwoThreadsMatchOneObject)
{
    objtest::init_classes();
    object *x = make_pcre("(\\w+)@(\\w+)", "%2.%1");
    auto work = [x](const char *subject, const char *want, bool *ok) {
        *ok = true;
        for (int i = 0; i < 200 && *ok; i++)
            *ok = execute(x, subject).text == want;
    };
    bool ok1 = false, ok2 = false;
    std::thread a(work, "me@here you@there", "here.me there.you", &ok1);
    std::thread b(work, "x@y", "y.x", &ok2);
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    object_free(x);
}

} // namespace
