// The three tokenisers. JavaScript and the expression language share one
// reader and differ only in how they name a word; Lua has a reader of its
// own for its long brackets and its operators.
#include "controls/codetokenisers.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using juce::juce_wchar;
using Iterator = juce::CodeDocument::Iterator;
using kiv::syntax::kMaxKeywordLength;

// ---------------------------------------------------------------- words

bool is_digit(juce_wchar c) { return c >= '0' && c <= '9'; }

// Digits are left out, so a token that begins with one goes to the number reader; is_word_char()
// lets them in after the first character.
bool is_word_start(juce_wchar c)
{
    return kiv::syntax::isLetter(c) || c == '@' || c == '_';
}

bool is_word_char(juce_wchar c)
{
    return kiv::syntax::isLetter(c) || is_digit(c) || c == '@' || c == '_';
}

// A word read off the iterator: its length in characters, and its text
// only while it is short enough to be looked up.
struct Word {
    int length = 0;
    std::string utf8;
};

// Reads the whole word even when it is too long to be a keyword, so the rest does not become a
// second token. Such a word comes back with its true length and empty text, and the classifiers
// must check the length before they trust the text.
Word read_word(Iterator &it)
{
    Word w;
    juce_wchar kept[kMaxKeywordLength];
    while (!it.isEOF() && is_word_char(it.peekNextChar())) {
        const juce_wchar c = it.nextChar();
        if (w.length < kMaxKeywordLength)
            kept[w.length] = c;
        ++w.length;
    }
    if (w.length <= kMaxKeywordLength) {
        for (int i = 0; i < w.length; ++i) {
            // write() adds no terminator; the zeroed buffer supplies it, as a character takes at
            // most four bytes in UTF-8.
            char buf[8] = {};
            juce::CharPointer_UTF8 p(buf);
            p.write(kept[i]);
            w.utf8 += buf;
        }
    }
    return w;
}

// Keywords grouped by length; a word is compared only with the entries of
// its length that share its first character.
class KeywordTable {
public:
    // The table keeps views, not copies, so the words must outlive it, as string literals do. A
    // word's length is its index: "if" goes to byLength_[2], and the longest allowed word uses the
    // last slot.
    KeywordTable(std::initializer_list<const char *> words)
    {
        for (const char *w : words) {
            const size_t n = std::strlen(w);
            jassert(n >= 2 && n <= size_t(kMaxKeywordLength));
            byLength_[n].push_back(w);
        }
    }

    bool contains(const std::string &word) const
    {
        // Keeps the index inside the array. The size is in bytes, whereas Word::length counts
        // characters, so a short word with characters beyond ASCII can still be turned away here.
        if (word.size() < 2 || word.size() > size_t(kMaxKeywordLength))
            return false;
        for (std::string_view k : byLength_[word.size()])
            if (k[0] == word[0] && k == word)
                return true;
        return false;
    }

private:
    std::array<std::vector<std::string_view>, kMaxKeywordLength + 1> byLength_;
};

const KeywordTable &js_keywords()
{
    static const KeywordTable t{
        "if", "do", "or", "in",
        "for", "int", "new", "try", "xor", "and", "var", "not",
        "void", "this", "true", "with", "else", "null", "enum", "case", "goto",
        "while", "bitor", "break", "catch", "class", "compl", "const", "false", "throw", "final",
        "or_eq",
        "return", "typeof", "and_eq", "bitand", "delete", "double", "extern", "friend", "inline",
        "not_eq", "public", "sizeof", "static", "switch", "xor_eq",
        "continue", "default", "instanceof", "private", "protected", "function", "volatile"};
    return t;
}

const KeywordTable &expr_keywords()
{
    // The numbered inputs and outputs are listed one by one up to 19, so "in19" is a keyword and
    // "in20" is not.
    static const KeywordTable t{
        "if", "do", "or", "in",
        "for", "xor", "and", "not", "out", "in1", "in2", "in3", "in4", "in5", "in6", "in7", "in8",
        "in9",
        "else", "out1", "out2", "out3", "out4", "out5", "out6", "out7", "out8", "out9", "in10",
        "in11", "in12", "in13", "in14", "in15", "in16", "in17", "in18", "in19",
        "out10", "out11", "out12", "out13", "out14", "out15", "out16", "out17", "out18", "out19",
        "while", "break",
        "return",
        "continue"};
    return t;
}

const KeywordTable &lua_keywords()
{
    static const KeywordTable t{
        "if", "do", "or", "in",
        "for", "and", "not", "end", "nil",
        "else", "true", "then",
        "while", "break", "false", "local", "until",
        "return", "repeat", "elseif",
        "function"};
    return t;
}

// The core set is asked first, so a name present in both sets is coloured as a core function.
int classify_function(kiv::syntax::Language language, const std::string &word)
{
    if (kiv::syntax::coreFunctions(language).contains(word))
        return SYNTAX_TOKEN_COREFUNCTION;
    if (kiv::syntax::secondFunctions(language).contains(word))
        return SYNTAX_TOKEN_USERFUNCTION;
    return SYNTAX_TOKEN_IDENTIFIER;
}

int classify_js(const Word &w)
{
    // One-letter words and words whose text was not kept are plain identifiers without a lookup.
    // After that the keywords come first, so a function name registered with the same spelling as
    // a keyword does not change its colour.
    if (w.length < 2 || w.length > kMaxKeywordLength)
        return SYNTAX_TOKEN_IDENTIFIER;
    if (js_keywords().contains(w.utf8))
        return SYNTAX_TOKEN_KEYWORD;
    return classify_function(kiv::syntax::Language::JavaScript, w.utf8);
}

int classify_expr(const Word &w)
{
    // The length test would turn the constants "e" and "E" into identifiers, so they are picked
    // out here. A word that is too long has empty text and matches neither.
    if (w.length < 2 || w.length > kMaxKeywordLength)
        return (w.utf8 == "e" || w.utf8 == "E") ? SYNTAX_TOKEN_NAMEDCONSTANT
                                                : SYNTAX_TOKEN_IDENTIFIER;
    if (expr_keywords().contains(w.utf8))
        return SYNTAX_TOKEN_KEYWORD;
    if (ExprCodeTokeniser::isNamedConstant(w.utf8))
        return SYNTAX_TOKEN_NAMEDCONSTANT;
    return classify_function(kiv::syntax::Language::Expr, w.utf8);
}

int classify_lua(const Word &w)
{
    if (w.length < 2 || w.length > kMaxKeywordLength)
        return SYNTAX_TOKEN_IDENTIFIER;
    if (lua_keywords().contains(w.utf8))
        return SYNTAX_TOKEN_KEYWORD;
    return classify_function(kiv::syntax::Language::Lua, w.utf8);
}

// ------------------------------------------------------ shared pieces

// From the opening quote to the same quote or the end of the document; a
// backslash takes the next character into the string.
int read_string(Iterator &it)
{
    const juce_wchar quote = it.nextChar();
    while (!it.isEOF()) {
        const juce_wchar c = it.nextChar();
        // In "a\"b" the skip passes over the inner quote, so the string ends at the quote after b.
        if (c == '\\')
            it.skip();
        else if (c == quote)
            break;
    }
    return SYNTAX_TOKEN_STRING;
}

// A digit or a point that starts a number: the number, else one character
// of error.
int read_number_or_error(Iterator &it)
{
    // Zero means that no number was read. The skip below then still moves the iterator, because a
    // tokeniser that returns without advancing would be called again at the same place.
    if (const int type = kiv::syntax::parseNumber(it))
        return type;
    it.skip();
    return SYNTAX_TOKEN_ERROR;
}

// A sign followed by a number form is one number token.
bool read_signed_number(Iterator &it, int &type)
{
    // Works on a copy, so after a false result the caller can still read the sign as an operator.
    // The token before the sign plays no part: "x-1" gives the identifier x and the number -1,
    // while "x - 1" gives an operator between them.
    Iterator after(it);
    after.skip();
    const juce_wchar c = after.peekNextChar();
    if (!is_digit(c) && c != '.')
        return false;
    if (const int t = kiv::syntax::parseNumber(after)) {
        it = after;
        type = t;
        return true;
    }
    return false;
}

// "." then a digit starts a float.
bool starts_fraction(const Iterator &it)
{
    // The iterator must stand on the point; it is not moved, so the caller decides how to read it.
    Iterator after(it);
    after.skip();
    return is_digit(after.peekNextChar());
}

// ---------------------------------------------- JavaScript and expr

bool is_operator_char(juce_wchar c)
{
    switch (c) {
    case '!': case '%': case '*': case '=': case '&': case '|': case '^': case '<': case '>':
    case '+': case '-': case '/': case '?': case '~':
        return true;
    default:
        return false;
    }
}

// One operator token: the character, the same character again for the
// doubled operators (++ && << == and the like), then an "=" (+= <<= ===).
int read_operator(Iterator &it)
{
    const juce_wchar c = it.nextChar();
    // "===" takes its second "=" here and its third below, making one token. "!==" is read as "!="
    // and then "=", two tokens of the same type. At the end of the document peekNextChar() gives
    // 0, which matches neither test.
    if (it.peekNextChar() == c && (c == '+' || c == '-' || c == '&' || c == '|' || c == '<' ||
                                   c == '>' || c == '=' || c == '*'))
        it.skip();
    if (it.peekNextChar() == '=')
        it.skip();
    return SYNTAX_TOKEN_OPERATOR;
}

// Reads one token for JavaScript or expr, with classify as the only difference between them. Words
// and numbers are settled by their first character; "/", "-" and "." need a look at the next one
// before they can be read as operators or punctuation, so they are handled before the general
// operator test at the end.
int read_c_like(Iterator &it, int (*classify)(const Word &))
{
    it.skipWhitespace();
    const juce_wchar c = it.peekNextChar();
    if (is_word_start(c))
        return classify(read_word(it));
    if (is_digit(c))
        return read_number_or_error(it);
    switch (c) {
    case '"':
    case '\'':
        return read_string(it);
    case '/': {
        // The iterator shows only one character ahead, so a copy steps over the slash and the
        // original stays in place for read_operator().
        Iterator after(it);
        after.skip();
        const juce_wchar next = after.peekNextChar();
        if (next == '/') {
            it.skipToEndOfLine();
            return SYNTAX_TOKEN_COMMENT;
        }
        if (next == '*') {
            it = after;
            it.skip();
            juce_wchar last = 0;
            while (!it.isEOF()) {
                const juce_wchar ch = it.nextChar();
                if (last == '*' && ch == '/')
                    break;
                last = ch;
            }
            return SYNTAX_TOKEN_COMMENT;
        }
        return read_operator(it);
    }
    case '-': {
        int type = 0;
        // Tried before the operator: "-5" is one number, while in "--5" the second character is no
        // digit or point, so "--" is read as an operator and 5 follows.
        if (read_signed_number(it, type))
            return type;
        return read_operator(it);
    }
    case '.':
        if (starts_fraction(it))
            return read_number_or_error(it);
        it.skip();
        return SYNTAX_TOKEN_PUNCTUATION;
    case ',': case ':': case ';':
        it.skip();
        return SYNTAX_TOKEN_PUNCTUATION;
    case '(': case ')': case '[': case ']': case '{': case '}':
        it.skip();
        return SYNTAX_TOKEN_BRACKET;
    default:
        break;
    }
    if (is_operator_char(c))
        return read_operator(it);
    // The end of the document, and characters that start nothing.
    it.skip();
    return SYNTAX_TOKEN_ERROR;
}

// ---------------------------------------------------------------- Lua

// After an opening "[": the count of "=" and whether a second "[" follows
// them. The iterator is moved past what it read only when it is a long
// bracket.
bool read_long_open(Iterator &it, int &level)
{
    Iterator after(it);
    level = 0;
    // The caller has already passed the first "[": "[[" gives level 0 and "[==[" gives level 2.
    // Only a closing bracket with the same count ends the text.
    while (after.peekNextChar() == '=') {
        after.skip();
        ++level;
    }
    if (after.peekNextChar() != '[')
        return false;
    after.skip();
    it = after;
    return true;
}

// Up to "]", the same number of "=", "]"; or the end of the document.
void read_long_body(Iterator &it, int level)
{
    while (!it.isEOF()) {
        if (it.nextChar() != ']')
            continue;
        // The rest of the closing bracket is checked on a copy, so a failed match leaves the
        // iterator just after the first "]", and the next one can still begin the real end. At
        // level 1, "]]=]" fails at the first bracket, where n is 0, and closes from the second,
        // where n is 1.
        Iterator after(it);
        int n = 0;
        while (after.peekNextChar() == '=') {
            after.skip();
            ++n;
        }
        if (n == level && after.peekNextChar() == ']') {
            after.skip();
            it = after;
            return;
        }
    }
}

// Reads one Lua token. The longer forms are tried first where tokens share a beginning: long
// strings before "[", comments before a minus sign, fractions before dots.
int read_lua(Iterator &it)
{
    it.skipWhitespace();
    const juce_wchar c = it.peekNextChar();
    if (is_word_start(c))
        return classify_lua(read_word(it));
    if (is_digit(c))
        return read_number_or_error(it);
    switch (c) {
    case '"':
    case '\'':
        return read_string(it);
    case '[': {
        it.skip();
        int level = 0;
        // "[[" and "[=[" open a string that may span lines; a plain "[" as in a[1] falls through
        // and is returned as a bracket, already consumed.
        if (read_long_open(it, level)) {
            read_long_body(it, level);
            return SYNTAX_TOKEN_STRING;
        }
        if (it.peekNextChar() == '=') {
            // "[=" without its second bracket: the bracket and its signs.
            while (it.peekNextChar() == '=')
                it.skip();
            return SYNTAX_TOKEN_ERROR;
        }
        return SYNTAX_TOKEN_BRACKET;
    }
    case '-': {
        Iterator after(it);
        after.skip();
        // Has to come before the signed number and the operator, or a comment would be split into
        // minus signs and words.
        if (after.peekNextChar() == '-') {
            after.skip();
            it = after;
            int level = 0;
            if (it.peekNextChar() == '[') {
                Iterator open(it);
                open.skip();
                // The copy named open steps over the "[" that read_long_open() expects to be
                // behind it. If no long bracket follows, as in "--[ x", the iterator is still just
                // after the dashes and the comment ends with its line.
                if (read_long_open(open, level)) {
                    it = open;
                    read_long_body(it, level);
                    return SYNTAX_TOKEN_COMMENT;
                }
            }
            it.skipToEndOfLine();
            return SYNTAX_TOKEN_COMMENT;
        }
        int type = 0;
        if (read_signed_number(it, type))
            return type;
        it.skip();
        return SYNTAX_TOKEN_OPERATOR;
    }
    case '.': {
        // A digit after the point makes a fraction, so ".5" is a number. Otherwise the dots are
        // counted: one is punctuation, two are an operator and three are punctuation again. In
        // "..5" the first point is followed by another point, so the operator is read first and 5
        // after it.
        if (starts_fraction(it))
            return read_number_or_error(it);
        it.skip();
        if (it.peekNextChar() != '.')
            return SYNTAX_TOKEN_PUNCTUATION;
        it.skip();
        if (it.peekNextChar() == '.') {
            it.skip();
            return SYNTAX_TOKEN_PUNCTUATION;
        }
        return SYNTAX_TOKEN_OPERATOR;
    }
    case ',': case ':': case ';':
        it.skip();
        return SYNTAX_TOKEN_PUNCTUATION;
    case '(': case ')': case ']': case '{': case '}':
        it.skip();
        return SYNTAX_TOKEN_BRACKET;
    case '<': case '=': case '>':
        // Takes an optional "=" only, so "<=" is one token and "<<" is two operators.
        it.skip();
        if (it.peekNextChar() == '=')
            it.skip();
        return SYNTAX_TOKEN_OPERATOR;
    case '#': case '%': case '*': case '+': case '/': case '^':
        it.skip();
        return SYNTAX_TOKEN_OPERATOR;
    case '~':
        it.skip();
        // "~=" is an operator; a "~" on its own is an error.
        if (it.peekNextChar() == '=') {
            it.skip();
            return SYNTAX_TOKEN_OPERATOR;
        }
        return SYNTAX_TOKEN_ERROR;
    default:
        // Also reached at the end of the document. Any other character that starts nothing in Lua,
        // such as "!", is passed over one at a time.
        it.skip();
        return SYNTAX_TOKEN_ERROR;
    }
}

// ---------------------------------------------------- names and colours

juce::StringArray token_types(const char *keyword, const char *core, const char *second,
                              bool constants)
{
    // A name's position is its token type: JUCE picks the colour by the number that
    // readNextToken() returns. The order must therefore follow the SYNTAX_TOKEN_ values, and a
    // name put in the middle would shift the colours of those after it.
    juce::StringArray names{"Error", "Comment", keyword, "Identifier", "Integer literal",
                            "Float literal", "String literal", "Operator", "Bracket",
                            "Punctuation", core, second};
    // Added last, at index 12, so the languages without named constants keep the same numbers for
    // the first twelve types.
    if (constants)
        names.add("Expr Named Constant");
    return names;
}

} // namespace

// Serves all three tokenisers, as getTokenTypes() gives the names of the actual one. The same
// index goes to names and to getDefaultColour(), which ties a colour to its token type.
juce::CodeEditorComponent::ColourScheme SyntaxCodeTokeniser::getDefaultColourScheme()
{
    const juce::StringArray names = getTokenTypes();
    juce::CodeEditorComponent::ColourScheme cs;
    for (int i = 0; i < names.size(); ++i)
        cs.set(names[i], getDefaultColour(i));
    return cs;
}

// ------------------------------------------------------------ JavaScript

int JSCodeTokeniser::readNextToken(Iterator &source) { return read_c_like(source, classify_js); }

juce::StringArray JSCodeTokeniser::getTokenTypes()
{
    return token_types("C++ keyword", "JS Core Function", "Kiv JS Object Function", false);
}

// Nothing is kept in the tokeniser: the name goes to kiv::syntax under JavaScript, the language
// whose sets classify_js() consults.
void JSCodeTokeniser::addFunctionName(const char *name, long kind)
{
    kiv::syntax::addFunctionName(kiv::syntax::Language::JavaScript, name, kind);
}

// ------------------------------------------------------------------ expr

int ExprCodeTokeniser::readNextToken(Iterator &source) { return read_c_like(source, classify_expr); }

// The only one of the three that asks for the constants' entry, because classify_expr() alone
// returns SYNTAX_TOKEN_NAMEDCONSTANT.
juce::StringArray ExprCodeTokeniser::getTokenTypes()
{
    return token_types("Expr keyword", "Expr Core Function", "Expr User Function", true);
}

void ExprCodeTokeniser::addFunctionName(const char *name, long kind)
{
    kiv::syntax::addFunctionName(kiv::syntax::Language::Expr, name, kind);
}

// Each constant is listed in lower and in upper case and compared exactly, so "pi" and "PI" match
// but "Pi" does not.
bool ExprCodeTokeniser::isNamedConstant(std::string_view word)
{
    // The longest constant ("DEGTORAD", "RADTODEG") has eight characters.
    static constexpr size_t kLongest = 8;
    static constexpr std::string_view kConstants[] = {
        "pi",    "twopi",    "halfpi",   "invpi",  "degtorad", "radtodeg", "e",
        "ln2",   "ln10",     "log10e",   "log2e",  "sqrt2",    "sqrt1_2",  "PI",
        "TWOPI", "HALFPI",   "INVPI",    "DEGTORAD", "RADTODEG", "E",      "LN2",
        "LN10",  "LOG10E",   "LOG2E",    "SQRT2",  "SQRT1_2"};
    // A longer word is refused without a search, so adding a constant of more than eight
    // characters also means raising kLongest.
    if (word.size() > kLongest)
        return false;
    for (std::string_view c : kConstants)
        if (c == word)
            return true;
    return false;
}

// ------------------------------------------------------------------- Lua

int LuaCodeTokeniser::readNextToken(Iterator &source) { return read_lua(source); }

juce::StringArray LuaCodeTokeniser::getTokenTypes()
{
    return token_types("Lua keyword", "Lua Core Function", "Lua User Function", false);
}

// The kind is handed on unchanged, as in the other two languages; only the language differs, so a
// name added here does not colour JavaScript or expr code.
void LuaCodeTokeniser::addFunctionName(const char *name, long kind)
{
    kiv::syntax::addFunctionName(kiv::syntax::Language::Lua, name, kind);
}
