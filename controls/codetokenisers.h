// The tokenisers of the code editors: JavaScript (".js"), the expression
// language of the code-generation objects (".zubexpr") and Lua (".lua").
// Each splits a line into tokens of the types of controls/syntax.h; the
// editor paints each type in its colour of syntax_colours. ".cpp" uses
// JUCE's own C++ tokeniser with JUCE's colours.
//
// The tokeniser objects hold nothing; their keyword tables are constant and
// their function-name lists process-wide. Reading tokens and the lists are
// main-thread only (syntax_addtoken hands other threads' names over).
// C++ only.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include <juce_gui_extra/juce_gui_extra.h>

#include "controls/syntax.h"

namespace kiv::syntax {

// Identifiers longer than this are never keywords, constants or
// functions: the longest keyword ("instanceof", "protected") fits well
// within it, and the limit keeps the per-identifier lookup bounded.
constexpr int kMaxKeywordLength = 16;

// A list of function names, deduplicated, looked up by hashing so that a
// few thousand names cost nothing per identifier while painting.
class FunctionNames {
public:
    // False when the name was there already (or is empty).
    bool add(std::string name);
    bool contains(std::string_view utf8) const;
    size_t size() const { return names_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> names_;
};

// A letter in the wide character sense, whatever the process's locale:
// JUCE asks iswalpha, which in the "C" locale knows no letter past ASCII.
bool isLetter(juce::juce_wchar c);

enum class Language { JavaScript, Expr, Lua };

// The lists of one language: kind 0 (token type 10) and the others (11).
FunctionNames &coreFunctions(Language language);
FunctionNames &secondFunctions(Language language);

// Adds to the core list for kind 0, else to the second list. Main thread.
void addFunctionName(Language language, const char *name, long kind);

// Reads a number at the iterator (Kiv's one number reader for all three
// languages): a float (SYNTAX_TOKEN_FLOAT) with a point, an exponent or an
// f suffix, else a hexadecimal, octal or decimal integer
// (SYNTAX_TOKEN_INTEGER) with at most one of the suffixes L U l u, that no
// letter or digit follows. On success the iterator is after the number;
// otherwise it is where it was and the answer is 0.
int parseNumber(juce::CodeDocument::Iterator &source);

} // namespace kiv::syntax

// What Kiv's three tokenisers share: every type's colour comes from
// syntax_colours, and JUCE's colour scheme is made of the type names.
class SyntaxCodeTokeniser : public juce::CodeTokeniser {
public:
    ~SyntaxCodeTokeniser() override = default;
    // The names of the token types, indexed by type.
    virtual juce::StringArray getTokenTypes() = 0;
    juce::Colour getDefaultColour(int tokenType) { return juce::Colour(syntax_getcolor(tokenType)); }
    juce::CodeEditorComponent::ColourScheme getDefaultColourScheme() override;
};

// JavaScript. Type 11 names the methods of Kiv's JavaScript objects.
class JSCodeTokeniser : public SyntaxCodeTokeniser {
public:
    int readNextToken(juce::CodeDocument::Iterator &source) override;
    juce::StringArray getTokenTypes() override;
    static void addFunctionName(const char *name, long kind);

private:
    JUCE_LEAK_DETECTOR(JSCodeTokeniser)
};

// The expression language; adds named constants (type 12).
class ExprCodeTokeniser : public SyntaxCodeTokeniser {
public:
    int readNextToken(juce::CodeDocument::Iterator &source) override;
    juce::StringArray getTokenTypes() override;
    static void addFunctionName(const char *name, long kind);
    // pi, twopi, e, SQRT1_2 and the rest (case-sensitive).
    static bool isNamedConstant(std::string_view word);

private:
    JUCE_LEAK_DETECTOR(ExprCodeTokeniser)
};

// Lua, with its long strings and comments ([[ ]], [==[ ]==]).
class LuaCodeTokeniser : public SyntaxCodeTokeniser {
public:
    int readNextToken(juce::CodeDocument::Iterator &source) override;
    juce::StringArray getTokenTypes() override;
    static void addFunctionName(const char *name, long kind);

private:
    JUCE_LEAK_DETECTOR(LuaCodeTokeniser)
};
