// The colour table, the function-name lists and the number reader that the
// three tokenisers share.
#include "controls/syntax.h"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>

#include "controls/codetokenisers.h"
#include "kernel/atom.h"
#include "kernel/method_cast.h"
#include "kernel/qelem.h"
#include "kernel/symbol.h"
#include "kernel/systhread.h"

const uint32_t syntax_colours[SYNTAX_TOKEN_TYPE_COUNT] = {
    0xFFCC0000, // error
    0xFF0C7F3D, // comment
    0xFFBE230D, // keyword
    0xFF000000, // identifier
    0xFF1B39F5, // integer
    0xFF1B39F5, // float
    0xFF9A32D2, // string
    0xFF000000, // operator
    0xFF000000, // bracket
    0xFF000000, // punctuation
    0xFF00009C, // core function
    0xFFF2059F, // user function
    0xFF006DFF, // named constant
};

uint32_t syntax_getcolor(long type)
{
    if (type < 0 || type >= SYNTAX_TOKEN_TYPE_COUNT)
        return 0xFF000000;
    return syntax_colours[type];
}

namespace kiv::syntax {

bool FunctionNames::add(std::string name)
{
    if (name.empty())
        return false;
    return names_.insert(std::move(name)).second;
}

bool FunctionNames::contains(std::string_view utf8) const
{
    return names_.find(utf8) != names_.end();
}

namespace {

constexpr int kLanguages = 3;

FunctionNames &list(Language language, bool core)
{
    // Made on first use and never freed: editors may paint during static
    // destruction's neighbours, and the names live for the process anyway.
    static auto *lists = new FunctionNames[kLanguages * 2];
    return lists[int(language) * 2 + (core ? 0 : 1)];
}

// The keys of syntax_addtoken, interned on first use.
bool language_of(symbol *s, Language &out)
{
    static symbol *const js = gensym(".js");
    static symbol *const expr = gensym(".expr");
    static symbol *const lua = gensym(".lua");
    if (s == js)
        out = Language::JavaScript;
    else if (s == expr)
        out = Language::Expr;
    else if (s == lua)
        out = Language::Lua;
    else
        return false;
    return true;
}

// The main thread's half of a call from another thread: the syntax and the
// name as symbols, the kind as an integer.
void addtoken_deferred(void *, symbol *, short ac, atom *av)
{
    if (ac != 3 || !av)
        return;
    syntax_addtoken(atom_getsym(av), atom_getsym(av + 1)->name, long(atom_getlong(av + 2)));
}

// The Unicode character classes of glibc's built-in C.UTF-8, made once and
// kept for the process; null where the C library has no such locale.
locale_t unicode_ctype()
{
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return loc;
}

bool is_digit(juce::juce_wchar c) { return c >= '0' && c <= '9'; }
bool is_octal(juce::juce_wchar c) { return c >= '0' && c <= '7'; }
bool is_hex(juce::juce_wchar c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_int_suffix(juce::juce_wchar c) { return c == 'L' || c == 'U' || c == 'l' || c == 'u'; }

// Digits as many as there are; their count.
int skip_digits(juce::CodeDocument::Iterator &it, bool (*accept)(juce::juce_wchar))
{
    int n = 0;
    while (!it.isEOF() && accept(it.peekNextChar())) {
        it.skip();
        ++n;
    }
    return n;
}

bool parse_float(juce::CodeDocument::Iterator &it)
{
    int digits = skip_digits(it, is_digit);
    bool point = false, exponent = false;
    if (it.peekNextChar() == '.') {
        it.skip();
        point = true;
        digits += skip_digits(it, is_digit);
    }
    if (digits == 0)
        return false;
    const juce::juce_wchar e = it.peekNextChar();
    if (e == 'e' || e == 'E') {
        it.skip();
        const juce::juce_wchar sign = it.peekNextChar();
        if (sign == '+' || sign == '-')
            it.skip();
        if (skip_digits(it, is_digit) == 0)
            return false;
        exponent = true;
    }
    const juce::juce_wchar f = it.peekNextChar();
    if (f == 'f' || f == 'F') {
        it.skip();
        return true;
    }
    return point || exponent;
}

// An integer form ends with at most one suffix letter, and nothing that
// could continue a word follows it.
bool finish_integer(juce::CodeDocument::Iterator &it)
{
    if (is_int_suffix(it.peekNextChar()))
        it.skip();
    const juce::juce_wchar next = it.peekNextChar();
    return !isLetter(next) && !is_digit(next);
}

bool parse_hex(juce::CodeDocument::Iterator &it)
{
    if (it.nextChar() != '0')
        return false;
    const juce::juce_wchar x = it.nextChar();
    if (x != 'x' && x != 'X')
        return false;
    return skip_digits(it, is_hex) > 0 && finish_integer(it);
}

bool parse_octal(juce::CodeDocument::Iterator &it)
{
    if (it.nextChar() != '0' || !is_octal(it.peekNextChar()))
        return false;
    skip_digits(it, is_octal);
    return finish_integer(it);
}

bool parse_decimal(juce::CodeDocument::Iterator &it)
{
    return skip_digits(it, is_digit) > 0 && finish_integer(it);
}

} // namespace

bool isLetter(juce::juce_wchar c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (const locale_t loc = unicode_ctype())
        return iswalpha_l(wint_t(c), loc) != 0;
    // Without the classes, a character beyond ASCII in code is most
    // likely part of a name.
    return true;
}

FunctionNames &coreFunctions(Language language) { return list(language, true); }
FunctionNames &secondFunctions(Language language) { return list(language, false); }

void addFunctionName(Language language, const char *name, long kind)
{
    if (!name || !*name)
        return;
    list(language, kind == 0).add(name);
}

int parseNumber(juce::CodeDocument::Iterator &source)
{
    using Parser = bool (*)(juce::CodeDocument::Iterator &);
    static constexpr Parser kForms[] = {parse_hex, parse_octal, parse_decimal};
    juce::CodeDocument::Iterator it(source);
    if (parse_float(it)) {
        source = it;
        return SYNTAX_TOKEN_FLOAT;
    }
    for (Parser form : kForms) {
        it = source;
        if (form(it)) {
            source = it;
            return SYNTAX_TOKEN_INTEGER;
        }
    }
    return 0;
}

} // namespace kiv::syntax

void syntax_addtoken(symbol *syntax, const char *name, long kind)
{
    kiv::syntax::Language language;
    if (!syntax || !name || !*name || !kiv::syntax::language_of(syntax, language))
        return;
    if (!systhread_ismainthread()) {
        atom av[3];
        atom_setsym(av, syntax);
        atom_setsym(av + 1, gensym(name));
        atom_setlong(av + 2, kind);
        defer_low(nullptr, kiv::as_method(kiv::syntax::addtoken_deferred), nullptr, 3, av);
        return;
    }
    kiv::syntax::addFunctionName(language, name, kind);
}
