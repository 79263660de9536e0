// The search-field tokenizer: one table of typed texts and the tree, the
// normalised text and the elements the optimizer makes of them; the limits
// of keys, terms and nesting; and the shared text routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/search/searchterm.h"
#include "kiv.h"

namespace {

// The flags are compared as one whole value and not tested bit by bit. A token without a
// connective gives an empty mark.
std::string flag_mark(long flags)
{
    switch (flags) {
    case SEARCHTERM_NOT:
        return "!";
    case SEARCHTERM_AND:
        return "&";
    case SEARCHTERM_OR:
        return "|";
    default:
        return "";
    }
}

// The tree as text: a term [flag][key:]'value', a group [flag][key:](...);
// "!" NOT, "&" AND, "|" OR. Parents are checked on the way.
std::string shape(_linklist *list, t_searchterm_token *parent)
{
    // Recurses into groups, passing the group as the parent its members must point back to; the
    // top level expects null. "NOT (a b)" comes out as !('a' 'b').
    std::string out;
    for (long i = 0; i < long(linklist_getsize(list)); i++) {
        auto *t = static_cast<t_searchterm_token *>(linklist_getindex(list, i));
        EXPECT_EQ(t->parent, parent) << "the parent of element " << i;
        if (!out.empty())
            out += " ";
        out += flag_mark(t->flags);
        if (t->key)
            out += std::string(t->key) + ":";
        // The type decides what the value is, text for a term and a list for a group, so it must
        // be checked before the cast.
        if (t->type == SEARCHTERM_TERM)
            out += "'" + std::string(static_cast<const char *>(t->value)) + "'";
        else
            out += "(" + shape(static_cast<_linklist *>(t->value), t) + ")";
    }
    return out;
}

// The elements as "name=v1,v2;name=...", in the dictionary's order.
std::string elements_of(_dictionary *d)
{
    // The order is part of the result: keys appear as the dictionary holds them, so a key that
    // moves changes the text.
    std::string out;
    for (long i = 0; i < long(dictionary_getentrycount(d)); i++) {
        symbol *name = dictionary_getorderedkey(d, i);
        atom_long n = 0;
        atom *av = nullptr;
        dictionary_getatoms(d, name, &n, &av);
        out += (i ? ";" : "") + std::string(name->name) + "=";
        for (atom_long j = 0; j < n; j++)
            out += (j ? "," : "") + std::string(atom_getsym(av + j)->name);
    }
    return out;
}

// One typed text and the three things made from it, each compared exactly.
struct Case {
    const char *text;
    const char *tree;
    const char *normalised;
    const char *elements;
};

class TokenizerTable : public ::testing::TestWithParam<Case> {};

TEST_P(TokenizerTable, TreeNormalisedTextAndElements)
{
    const Case &c = GetParam();
    _linklist *tokens = unibrowser_search_searchstring_to_tokenlist(c.text);
    ASSERT_NE(tokens, nullptr);
    // The tree is checked before normalise runs, because normalise regroups it. For "kind:audio
    // kind:video foo" the tree still has audio first, and the normalised text has "kind:(video OR
    // audio)".
    EXPECT_EQ(shape(tokens, nullptr), c.tree);
    _dictionary *elements = dictionary_new();
    EXPECT_EQ(kiv::search::normalise(tokens, elements), c.normalised);
    EXPECT_EQ(elements_of(elements), c.elements);
    object_free(elements);
    object_free(tokens);
}

// Only the first colon splits, so "a:b:c" is key a with value "b:c", and a colon with nothing
// after it stays in the word. Blanks after a colon are skipped. Gathered terms stand where the
// first one stood, later ones in front: "package:a x package:b" becomes "package:(b OR a) x". AND
// is the default and is not written out. In the elements, words without a key go under "other",
// and tag and tags share "tags". A connective with nothing to join, or an empty term, disappears.
INSTANTIATE_TEST_SUITE_P(
    Searches, TokenizerTable,
    ::testing::Values(
        Case{"NOT foo", "!'foo'", "NOT foo", ""},
        Case{"foo bar", "'foo' 'bar'", "foo bar", "other=foo,bar"},
        Case{"NOT (a b)", "!('a' 'b')", "NOT (a b)", ""},
        Case{"NOT (a)", "!'a'", "NOT a", ""},
        Case{"kind:(audio)", "kind:'audio'", "kind:audio", "kind=audio"},
        Case{"OR NOT x", "!'x'", "NOT x", ""},
        Case{"\"two words\" x", "'two words' 'x'", "two words x", "other=two words,x"},
        Case{"abc)", "'abc'", "abc", "other=abc"},
        Case{"kind:audio kind:video foo", "kind:'audio' kind:'video' 'foo'", "kind:(video OR audio) foo",
             "kind=video,audio;other=foo"},
        Case{"kind:(audio video) x", "kind:(kind:'audio' 'video') 'x'", "kind:(audio OR video) x",
             "kind=audio,video;other=x"},
        Case{"package:a x package:b", "package:'a' 'x' package:'b'", "package:(b OR a) x",
             "package=b,a;other=x"},
        // A gathered term under a group with a connective stays where it is.
        Case{"NOT (kind:a kind:b)", "!(kind:'a' kind:'b')", "NOT (kind:a kind:b)", ""},
        Case{"a:b:c", "a:'b:c'", "a:b:c", "a=b:c"},
        Case{"abc:", "'abc:'", "abc:", "other=abc:"},
        Case{"name: foo", "name:'foo'", "name:foo", "name=foo"},
        Case{"NOTE ORDER ANDROID", "'NOTE' 'ORDER' 'ANDROID'", "NOTE ORDER ANDROID",
             "other=NOTE,ORDER,ANDROID"},
        Case{"a OR b AND c", "'a' |'b' &'c'", "a OR b c", "other=a,b,c"},
        Case{"AND(a b) OR c", "&(&'a' 'b') |'c'", "(a b) OR c", "other=a,b,c"},
        Case{"tag:x tags:y", "tag:'x' tags:'y'", "tag:x tags:y", "tags=x,y"},
        Case{"a ) ) b", "'a' 'b'", "a b", "other=a,b"},
        Case{"(a (b c", "('a' ('b' 'c'))", "(a (b c))", "other=a,b,c"},
        Case{"() x", "() 'x'", "x", "other=x"},
        Case{"NOT \"\" x", "'x'", "x", "other=x"},
        Case{"\"unclosed quote", "'unclosed quote'", "unclosed quote", "other=unclosed quote"},
        Case{"  AND OR NOT \t", "", "", ""},
        Case{"", "", "", ""}));

// Null text still gives a list the caller can walk and must free, so no null check is needed on
// the result.
TEST(Tokenizer, ANullTextGivesAnEmptyList)
{
    _linklist *tokens = unibrowser_search_searchstring_to_tokenlist(nullptr);
    ASSERT_NE(tokens, nullptr);
    EXPECT_EQ(linklist_getsize(tokens), 0);
    object_free(tokens);
}

// Whatever is over a limit is dropped and does not start another token, which is why exactly three
// tokens are expected from three overlong parts.
TEST(Tokenizer, KeysAndTermsAreCutAtTheirLimitsNeverInsideACharacter)
{
    const std::string long_term(5000, 't');
    const std::string long_key(300, 'k');
    std::string accents;
    for (int i = 0; i < 1500; i++)
        accents += "\xC3\xA9"; // two bytes each: 2047 falls inside one
    // The accents take 3000 bytes in 1500 characters. A cut at 2047 would split the 1024th
    // character, so the term ends at 2046 bytes, after 1023 whole ones.
    const std::string text = long_term + " " + long_key + ":v " + accents;
    _linklist *tokens = unibrowser_search_searchstring_to_tokenlist(text.c_str());
    ASSERT_EQ(linklist_getsize(tokens), 3);
    auto *term = static_cast<t_searchterm_token *>(linklist_getindex(tokens, 0));
    auto *keyed = static_cast<t_searchterm_token *>(linklist_getindex(tokens, 1));
    auto *utf8 = static_cast<t_searchterm_token *>(linklist_getindex(tokens, 2));
    EXPECT_EQ(std::string(static_cast<const char *>(term->value)), long_term.substr(0, SEARCHTERM_TERM_MAX));
    EXPECT_EQ(std::string(keyed->key), long_key.substr(0, SEARCHTERM_KEY_MAX));
    EXPECT_EQ(std::string(static_cast<const char *>(keyed->value)), "v");
    EXPECT_EQ(std::string(static_cast<const char *>(utf8->value)), accents.substr(0, 2046));
    object_free(tokens);
}

// Nesting is limited so that the depth of the tree, and of the recursion over it, does not grow
// with the typed text.
TEST(Tokenizer, TenThousandOpeningParenthesesNestOnlyToTheLimit)
{
    // After 64 groups, 9936 parentheses and the "a" are left for one term. That is longer than a
    // term may be, so it is cut and the "a" is lost.
    const std::string text(10000, '(');
    _linklist *tokens = unibrowser_search_searchstring_to_tokenlist((text + "a").c_str());
    // 64 groups; the rest is one term, and each group of one member gives
    // way to it up to the top.
    ASSERT_EQ(linklist_getsize(tokens), 1);
    auto *first = static_cast<t_searchterm_token *>(linklist_getindex(tokens, 0));
    ASSERT_EQ(first->type, SEARCHTERM_TERM);
    // The term has moved up through all its groups, so its parent must be null and not a group
    // that has given way.
    EXPECT_EQ(first->parent, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(first->value)), text.substr(0, SEARCHTERM_TERM_MAX));
    EXPECT_EQ(kiv::search::normalise(tokens, nullptr), text.substr(0, SEARCHTERM_TERM_MAX));
    object_free(tokens);

    // Sixty-five levels around one word: the deepest "(" is part of it.
    const std::string deep = std::string(SEARCHTERM_DEPTH_MAX + 1, '(') + "w";
    tokens = unibrowser_search_searchstring_to_tokenlist(deep.c_str());
    ASSERT_EQ(linklist_getsize(tokens), 1);
    EXPECT_EQ(std::string(static_cast<const char *>(
                  static_cast<t_searchterm_token *>(linklist_getindex(tokens, 0))->value)),
              "(w");
    object_free(tokens);
}

TEST(Tokenizer, TokensAreMadeByNameAndAnEmptyTermIsNone)
{
    // The arguments after the class name are type, parent, key, value and flags. The numbers are
    // passed as long, since a variable argument list does not convert them.
    auto *t = static_cast<t_searchterm_token *>(
        object_new(gensym("nobox"), gensym("searchterm_token"), 1L, nullptr, "kind", "audio", 4L));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, SEARCHTERM_TERM);
    EXPECT_STREQ(t->key, "kind");
    EXPECT_STREQ(static_cast<const char *>(t->value), "audio");
    EXPECT_EQ(t->flags, SEARCHTERM_OR);
    object_free(t);
    // An empty or null value makes no token at all, even with a key, so callers have to expect
    // null here.
    EXPECT_EQ(searchterm_token_new(SEARCHTERM_TERM, nullptr, nullptr, "", 0), nullptr);
    EXPECT_EQ(searchterm_token_new(SEARCHTERM_TERM, nullptr, "k", nullptr, 0), nullptr);
}

// Both outputs are added to and not reset, so a caller that wants only the new result has to pass
// empty ones.
TEST(Tokenizer, OptimizeAppendsToTheCallersTextAndElements)
{
    _linklist *tokens = unibrowser_search_searchstring_to_tokenlist("other:z y");
    _string *text = string_new("before ");
    _dictionary *elements = dictionary_new();
    // "other" is put in first, so its later place behind "kind" can only come from the optimizer.
    dictionary_appendsym(elements, gensym("other"), gensym("x"));
    dictionary_appendsym(elements, gensym("kind"), gensym("k"));
    unibrowser_search_optimize(tokens, text, elements, nullptr);
    // The appended text ends with a blank.
    EXPECT_STREQ(string_getptr(text), "before other:z y ");
    // "other" was touched last, so it moves behind "kind".
    EXPECT_EQ(elements_of(elements), "kind=k;other=x,z,y");
    object_free(elements);
    object_free(text);
    object_free(tokens);
}

TEST(SearchText, TrimEscapeForLikeAndUnquote)
{
    struct Row {
        const char *in;
        const char *trimmed;
        const char *escaped;
        const char *unquoted;
    };
    // unquote takes off a quote at either end by itself, so an unclosed or mismatched pair also
    // goes and a lone quote gives an empty text. escape_forlike puts a backslash before percent,
    // underscore and backslash: "50%_off" becomes "50\%\_off".
    const Row rows[] = {
        {"  a b \t\n", "a b", "  a b \t\n", "  a b \t\n"},
        {"50%_off", "50%_off", "50\\%\\_off", "50%_off"},
        {"back\\slash", "back\\slash", "back\\\\slash", "back\\slash"},
        // Values are bound, never put into SQL: quotes stay as typed.
        {"O'Neil", "O'Neil", "O'Neil", "O'Neil"},
        {"'my set'", "'my set'", "'my set'", "my set"},
        {"\"x", "\"x", "\"x", "x"},
        {"\"x'", "\"x'", "\"x'", "x"},
        {"'", "'", "'", ""},
        {"", "", "", ""},
    };
    for (const Row &r : rows) {
        // trim works in place and needs a writable copy. It shortens the text by its terminator,
        // which the std::string does not notice, hence the comparison through c_str().
        std::string t = r.in;
        trim(t.data());
        EXPECT_STREQ(t.c_str(), r.trimmed) << r.in;
        // escape_forlike and unquote both return new memory that the caller frees with
        // sysmem_freeptr.
        char *e = escape_forlike(r.in);
        EXPECT_STREQ(e, r.escaped) << r.in;
        sysmem_freeptr(e);
        char *u = unquote(r.in);
        EXPECT_STREQ(u, r.unquoted) << r.in;
        sysmem_freeptr(u);
    }
    // Null is passed through as null, and trim must simply return.
    EXPECT_EQ(escape_forlike(nullptr), nullptr);
    EXPECT_EQ(unquote(nullptr), nullptr);
    trim(nullptr);
}

} // namespace
