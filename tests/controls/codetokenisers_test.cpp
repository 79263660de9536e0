// The tokenisers of ".js", ".zubexpr" and ".lua" over one table of texts and
// the tokens they must give, the shared colour table and the names
// registered with syntax_addtoken.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controls/codetokenisers.h"
#include "kernel/symbol.h"

namespace {

// Feeds short texts to the JavaScript, expression and Lua tokenisers and compares the tokens they
// give, then checks the colours, type names and registered function names behind them. A table row
// names its syntax, tokeniser_for makes the tokeniser and tokens() walks it through a JUCE
// document into a list that is compared whole. The names that the rows expect as functions have to
// be registered before the first text is read. Those registrations outlive the test that makes
// them, so the checks on the name lists compare sizes before and after.
struct Token {
    std::string text;
    int type;
    bool operator==(const Token &o) const { return text == o.text && type == o.type; }
};

// GoogleTest finds this operator when a comparison fails and prints each token as it would be
// written in the table, for example {"x9", 3} with the type as its number.
std::ostream &operator<<(std::ostream &os, const Token &t)
{
    return os << "{\"" << t.text << "\", " << t.type << "}";
}

// A syntax that is neither "js" nor "expr" gets the Lua tokeniser, so a further language needs a
// branch of its own before the last return.
std::unique_ptr<juce::CodeTokeniser> tokeniser_for(const std::string &syntax)
{
    if (syntax == "js")
        return std::make_unique<JSCodeTokeniser>();
    if (syntax == "expr")
        return std::make_unique<ExprCodeTokeniser>();
    return std::make_unique<LuaCodeTokeniser>();
}

// Every token of the text with the text it covers (white space before it
// left out, a comment's line break too).
std::vector<Token> tokens(juce::CodeTokeniser &t, const juce::String &text)
{
    juce::CodeDocument doc;
    doc.replaceAllContent(text);
    juce::CodeDocument::Iterator it(doc);
    std::vector<Token> out;
    // The guard ends the loop even if a tokeniser stops moving forward. A text of n characters
    // holds at most n tokens, and the one extra pass lets the loop see the end of the text.
    for (int guard = 0; guard <= doc.getNumCharacters(); ++guard) {
        // White space is skipped on a copy, so the tokeniser still meets it and has to skip it
        // itself. The copy also finds the end behind trailing white space, before a token is asked
        // for that is not there.
        juce::CodeDocument::Iterator start(it);
        start.skipWhitespace();
        if (start.isEOF())
            break;
        const int type = t.readNextToken(it);
        // For "x 9" the second pass begins with the iterator at 1 and the copy at 2, and reading
        // moves the iterator to 3, so the text is "9". Line breaks are trimmed at the end only:
        // those inside a string or a block comment stay and must appear in the expected text.
        const juce::String covered = doc.getTextBetween(start.toPosition(), it.toPosition());
        out.push_back({covered.trimCharactersAtEnd("\r\n").toStdString(), type});
    }
    return out;
}

// With int as the fixed underlying type these values go into Token's type inside braces without a
// cast or a narrowing error.
enum : int {
    ERR = SYNTAX_TOKEN_ERROR,
    COM = SYNTAX_TOKEN_COMMENT,
    KEY = SYNTAX_TOKEN_KEYWORD,
    ID = SYNTAX_TOKEN_IDENTIFIER,
    INT = SYNTAX_TOKEN_INTEGER,
    FLT = SYNTAX_TOKEN_FLOAT,
    STR = SYNTAX_TOKEN_STRING,
    OP = SYNTAX_TOKEN_OPERATOR,
    BRA = SYNTAX_TOKEN_BRACKET,
    PUN = SYNTAX_TOKEN_PUNCTUATION,
    CORE = SYNTAX_TOKEN_COREFUNCTION,
    USER = SYNTAX_TOKEN_USERFUNCTION,
    CON = SYNTAX_TOKEN_NAMEDCONSTANT
};

// The expected list must hold every token in order, including the errors, because one missing or
// extra entry fails the row.
struct Case {
    const char *syntax;
    const char *text;
    std::vector<Token> expected;
};

// Names the table relies on, registered once for the whole program.
void register_names()
{
    // The initialiser of the static runs on the first call only. The last argument chooses the
    // kind of function: 0 is expected as CORE in the table, while 1, 7 and -1 are all expected as
    // USER.
    static const bool done = [] {
        syntax_addtoken(gensym(".js"), "post", 0);
        syntax_addtoken(gensym(".js"), "messnamed", 1);
        syntax_addtoken(gensym(".js"), "abcdefghijklmnop", 0);  // 16 characters
        syntax_addtoken(gensym(".js"), "abcdefghijklmnopq", 0); // 17
        // Each language looks only in its own list: "cycle" is CORE in the expression rows and a
        // plain ID in the Lua row, and "post" is CORE in JavaScript but ID in the expression
        // language.
        syntax_addtoken(gensym(".expr"), "cycle", 0);
        syntax_addtoken(gensym(".expr"), "myfunc", 7);
        // The editors' own name for the language is no key of the lists.
        syntax_addtoken(gensym(".zubexpr"), "zubonly", 0);
        syntax_addtoken(gensym(".lua"), "outlet", 0);
        syntax_addtoken(gensym(".lua"), "luauser", -1);
        syntax_addtoken(gensym(".cpp"), "cpponly", 0);
        return true;
    }();
    (void)done;
}

// A number that does not parse is given up one character at a time: "12LL" gives "1" and "2" as
// errors and then the identifier "LL", and "1e" gives an error for "1" and then reads "e" afresh,
// which is ID in JavaScript and CON in the expression language.
const std::vector<Case> &cases()
{
    // A minus directly before a digit belongs to the number even after a name, so "a-1" is "a" and
    // "-1", while "- x" begins with an operator. In Lua an opener needs its second bracket: "[="
    // alone is an error, and "--[=" falls back to a comment that ends with the line.
    static const std::vector<Case> table = {
        // Keywords are case-sensitive; at signs start identifiers.
        {"js", "function Function", {{"function", KEY}, {"Function", ID}}},
        {"js", "While while instanceof", {{"While", ID}, {"while", KEY}, {"instanceof", KEY}}},
        {"js", "@foo @ _x x9", {{"@foo", ID}, {"@", ID}, {"_x", ID}, {"x9", ID}}},
        {"js", "post messnamed posts", {{"post", CORE}, {"messnamed", USER}, {"posts", ID}}},
        // Longer than 16 characters: never a function, though registered.
        {"js", "abcdefghijklmnop abcdefghijklmnopq", {{"abcdefghijklmnop", CORE}, {"abcdefghijklmnopq", ID}}},
        // Numbers.
        {"js", "0x1F 017 08 12L 0x1fu", {{"0x1F", INT}, {"017", INT}, {"08", INT}, {"12L", INT}, {"0x1fu", INT}}},
        {"js", "1e5 1.5f .5 5. 2E-3 7f", {{"1e5", FLT}, {"1.5f", FLT}, {".5", FLT}, {"5.", FLT}, {"2E-3", FLT}, {"7f", FLT}}},
        {"js", "1e", {{"1", ERR}, {"e", ID}}},
        {"js", "12LL 0x", {{"1", ERR}, {"2", ERR}, {"LL", ID}, {"0", ERR}, {"x", ID}}},
        {"js", "-12 a-1 - x", {{"-12", INT}, {"a", ID}, {"-1", INT}, {"-", OP}, {"x", ID}}},
        // Strings and comments.
        {"js", "'it\\'s' \"a\nb\"", {{"'it\\'s'", STR}, {"\"a\nb\"", STR}}},
        {"js", "'never closed", {{"'never closed", STR}}},
        {"js", "x // note\ny", {{"x", ID}, {"// note", COM}, {"y", ID}}},
        {"js", "/* a\n b */z /* open", {{"/* a\n b */", COM}, {"z", ID}, {"/* open", COM}}},
        // Punctuation, brackets, operators, and characters that start nothing.
        {"js", "a.b, c; d:", {{"a", ID}, {".", PUN}, {"b", ID}, {",", PUN}, {"c", ID}, {";", PUN}, {"d", ID}, {":", PUN}}},
        {"js", "([{}])", {{"(", BRA}, {"[", BRA}, {"{", BRA}, {"}", BRA}, {"]", BRA}, {")", BRA}}},
        {"js", "x += 1 === y && !z", {{"x", ID}, {"+=", OP}, {"1", INT}, {"===", OP}, {"y", ID}, {"&&", OP}, {"!", OP}, {"z", ID}}},
        {"js", "# $ \\", {{"#", ERR}, {"$", ERR}, {"\\", ERR}}},

        // The expression language: inlets, outlets, constants.
        {"expr", "in3 out12 twopi x in20", {{"in3", KEY}, {"out12", KEY}, {"twopi", CON}, {"x", ID}, {"in20", ID}}},
        {"expr", "e E pi PI Pi SQRT1_2", {{"e", CON}, {"E", CON}, {"pi", CON}, {"PI", CON}, {"Pi", ID}, {"SQRT1_2", CON}}},
        {"expr", "1e", {{"1", ERR}, {"e", CON}}},
        {"expr", "cycle myfunc zubonly function", {{"cycle", CORE}, {"myfunc", USER}, {"zubonly", ID}, {"function", ID}}},
        {"expr", "post", {{"post", ID}}},

        // Lua: long comments and strings of any level.
        {"lua", "--[==[ a ]] b ]==] x", {{"--[==[ a ]] b ]==]", COM}, {"x", ID}}},
        {"lua", "[[a ]] b]] c", {{"[[a ]]", STR}, {"b", ID}, {"]", BRA}, {"]", BRA}, {"c", ID}}},
        {"lua", "[=[ x ]] ]=] y", {{"[=[ x ]] ]=]", STR}, {"y", ID}}},
        {"lua", "[[two\nlines]]", {{"[[two\nlines]]", STR}}},
        {"lua", "--[[ never closed\nstill", {{"--[[ never closed\nstill", COM}}},
        {"lua", "-- line\nz --[= not long", {{"-- line", COM}, {"z", ID}, {"--[= not long", COM}}},
        {"lua", "[= x [x]", {{"[=", ERR}, {"x", ID}, {"[", BRA}, {"x", ID}, {"]", BRA}}},
        // Lua's operators and the characters it has none for.
        {"lua", "! & | ?", {{"!", ERR}, {"&", ERR}, {"|", ERR}, {"?", ERR}}},
        {"lua", "a ~= b ~ c", {{"a", ID}, {"~=", OP}, {"b", ID}, {"~", ERR}, {"c", ID}}},
        {"lua", "... .. . .5", {{"...", PUN}, {"..", OP}, {".", PUN}, {".5", FLT}}},
        {"lua", "<= == >= < # % ^", {{"<=", OP}, {"==", OP}, {">=", OP}, {"<", OP}, {"#", OP}, {"%", OP}, {"^", OP}}},
        {"lua", "-3 - 3", {{"-3", INT}, {"-", OP}, {"3", INT}}},
        {"lua", "local function end nil elseif Local", {{"local", KEY}, {"function", KEY}, {"end", KEY}, {"nil", KEY}, {"elseif", KEY}, {"Local", ID}}},
        {"lua", "outlet luauser cycle", {{"outlet", CORE}, {"luauser", USER}, {"cycle", ID}}},
    };
    return table;
}

TEST(CodeTokenisers, EachTextGivesItsTokens)
{
    register_names();
    for (const Case &c : cases()) {
        // All rows fail at the same line of code, so the trace tells which syntax and text it was.
        SCOPED_TRACE(std::string(c.syntax) + ": " + c.text);
        // A fresh tokeniser for each row keeps one text from influencing the next.
        auto t = tokeniser_for(c.syntax);
        EXPECT_EQ(tokens(*t, juce::String::fromUTF8(c.text)), c.expected);
    }
}

TEST(CodeTokenisers, LettersOfOtherScriptsMakeOneIdentifier)
{
    JSCodeTokeniser t;
    // The literal is split before the "2" because a hex escape takes in every hex digit that
    // follows it, and "\xbb2" would be read as one escape too large for a char.
    EXPECT_EQ(tokens(t, juce::String::fromUTF8("\xc3\xa9t\xc3\xa9 \xce\xbb" "2")),
              (std::vector<Token>{{"\xc3\xa9t\xc3\xa9", ID}, {"\xce\xbb" "2", ID}}));
}

TEST(SyntaxColours, EveryTypeHasItsColourAndOthersAreBlack)
{
    // The index is the token type and the values are opaque ARGB. A type added to the count
    // without a colour here would be compared with 0 and fail.
    const uint32_t expected[SYNTAX_TOKEN_TYPE_COUNT] = {0xFFCC0000, 0xFF0C7F3D, 0xFFBE230D, 0xFF000000, 0xFF1B39F5,
                                                        0xFF1B39F5, 0xFF9A32D2, 0xFF000000, 0xFF000000, 0xFF000000,
                                                        0xFF00009C, 0xFFF2059F, 0xFF006DFF};
    for (long type = 0; type < SYNTAX_TOKEN_TYPE_COUNT; ++type)
        EXPECT_EQ(syntax_getcolor(type), expected[type]) << type;
    // -1 and 13 lie directly outside the valid range of 0 to 12 on either side, and 1000 lies far
    // beyond it.
    for (long type : {-1L, 13L, 1000L})
        EXPECT_EQ(syntax_getcolor(type), 0xFF000000u) << type;

    JSCodeTokeniser js;
    ExprCodeTokeniser expr;
    LuaCodeTokeniser lua;
    EXPECT_EQ(js.getDefaultColour(13), juce::Colours::black);
    EXPECT_EQ(expr.getDefaultColour(12), juce::Colour(0xFF006DFF));
    EXPECT_EQ(lua.getDefaultColour(-1), juce::Colours::black);
}

TEST(SyntaxColours, TokenTypeNamesAndTheSchemeTheEditorGets)
{
    JSCodeTokeniser js;
    ExprCodeTokeniser expr;
    LuaCodeTokeniser lua;
    // The position in the list is the type number. Named constants, type 12, exist only in the
    // expression language, which therefore has one name more.
    EXPECT_EQ(js.getTokenTypes().size(), 12);
    EXPECT_EQ(lua.getTokenTypes().size(), 12);
    EXPECT_EQ(expr.getTokenTypes().size(), 13);
    EXPECT_EQ(js.getTokenTypes()[2], "C++ keyword");
    EXPECT_EQ(js.getTokenTypes()[11], "Kiv JS Object Function");
    EXPECT_EQ(expr.getTokenTypes()[12], "Expr Named Constant");
    EXPECT_EQ(lua.getTokenTypes()[10], "Lua Core Function");

    // The scheme's entry of a type is what JUCE paints that type with.
    const auto scheme = expr.getDefaultColourScheme();
    // The loop below runs to the scheme's own size, so this check is what makes sure that all
    // types from 0 to 12 are compared.
    ASSERT_EQ(scheme.types.size(), 13);
    for (int i = 0; i < scheme.types.size(); ++i)
        EXPECT_EQ(scheme.types[i].colour, juce::Colour(syntax_getcolor(i))) << i;
}

TEST(SyntaxAddToken, NamesAreKeptOnceAndOnlyForTheThreeKeys)
{
    using kiv::syntax::Language;
    // Other tests may already have put names such as "outlet" into this list, so only the growth
    // is compared and not a fixed size.
    const size_t before = kiv::syntax::coreFunctions(Language::Lua).size();
    syntax_addtoken(gensym(".lua"), "twice_added", 0);
    syntax_addtoken(gensym(".lua"), "twice_added", 0);
    EXPECT_EQ(kiv::syntax::coreFunctions(Language::Lua).size(), before + 1);
    // Case counts: another name.
    syntax_addtoken(gensym(".lua"), "Twice_Added", 0);
    EXPECT_EQ(kiv::syntax::coreFunctions(Language::Lua).size(), before + 2);

    // Nothing for a missing syntax or name, an empty name, or another key.
    const size_t js = kiv::syntax::coreFunctions(Language::JavaScript).size();
    syntax_addtoken(nullptr, "x1", 0);
    syntax_addtoken(gensym(".js"), nullptr, 0);
    syntax_addtoken(gensym(".js"), "", 0);
    // The key is compared as written: "js" lacks the dot and ".JS" differs in case, so neither
    // reaches the JavaScript list.
    syntax_addtoken(gensym("js"), "x2", 0);
    syntax_addtoken(gensym(".JS"), "x3", 0);
    EXPECT_EQ(kiv::syntax::coreFunctions(Language::JavaScript).size(), js);
    EXPECT_FALSE(kiv::syntax::coreFunctions(Language::Expr).contains("zubonly"));
}

} // namespace
