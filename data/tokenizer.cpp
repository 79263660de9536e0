// The message-text tokenizer: the current reader, the older reader for text
// of the older patcher format, and the placeholder conversions.
#include "data/tokenizer.h"
#include "data/tokenizer_internal.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <new>
#include <string>

#include "kernel/symbol.h"

namespace {

// Non-zero selects the older reader for every thread. Set by the loader and
// the clipboard while they read text of the older patcher format.
std::atomic<long> s_cmdlex_oldreadatom{0};

// White space of the "C" locale; bytes of 128 and above never are.
bool is_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_digit19(char c)
{
    return c >= '1' && c <= '9';
}

bool is_hex_letter(char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

locale_t c_locale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

void set_type(atom *a, short type)
{
    a->type = type;
    a->value.integer = 0;
}

} // namespace

kiv::tokens::NumberShape kiv::tokens::number_shape(const char *text, size_t n)
{
    size_t i = 0;
    bool hex = false;
    if (n > 0 && text[0] == '-') {
        i = 1;
    } else if (n >= 2 && text[0] == '0' && text[1] == 'x') {
        hex = true;
        i = 2;
    }
    int dots = 0;
    int digits = 0;
    for (; i < n; ++i) {
        char c = text[i];
        if (is_digit(c) || (hex && is_hex_letter(c)))
            ++digits;
        else if (c == '.' && dots == 0)
            ++dots;
        else
            return NumberShape::None;
    }
    if (digits == 0)
        return NumberShape::None;
    if (dots)
        return NumberShape::Float;
    return hex ? NumberShape::Hex : NumberShape::Integer;
}

namespace {

using kiv::tokens::NumberShape;
using kiv::tokens::number_shape;

// Types the token text (n bytes, terminated) into *a. `dollar` is whether
// the token began with an unescaped, unquoted "$".
void type_token(char *text, size_t n, bool dollar, atom *a)
{
    if (dollar && n >= 2 && is_digit(text[1])) {
        if (n == 2) {
            a->type = A_DOLLAR;
            a->value.integer = text[1] - '0';
            return;
        }
        if (!is_digit19(text[2])) {
            a->type = A_DOLLSYM;
            a->value.sym = gensym(text + 1);
            return;
        }
        // "$12": falls through to a symbol.
    }
    switch (number_shape(text, n)) {
    case NumberShape::Integer:
        // "%lld": out-of-range values saturate as the C library does.
        a->type = A_LONG;
        a->value.integer = std::strtoll(text, nullptr, 10);
        return;
    case NumberShape::Hex:
        // "%llx": the bits of the unsigned value.
        a->type = A_LONG;
        a->value.integer = static_cast<atom_long>(std::strtoull(text, nullptr, 16));
        return;
    case NumberShape::Float:
        a->type = A_FLOAT;
        a->value.real = strtod_l(text, nullptr, c_locale());
        return;
    case NumberShape::None:
        break;
    }
    a->type = A_SYM;
    a->value.sym = gensym(text);
}

// Skips white space; answers false (position at the end) when none but
// white space is left.
bool skip_space(const char *text, long *i, long len)
{
    while (*i < len && is_space(static_cast<unsigned char>(text[*i])))
        ++*i;
    return *i < len;
}

bool arguments_ok(char *buf, char **text, long *pos, atom *a)
{
    return buf && text && *text && pos && a && *pos >= 0;
}

} // namespace

extern "C" {

long readatom_new_flags(char *buf, char **text, long *pos, long len, atom *a, long flags)
{
    if (!arguments_ok(buf, text, pos, a))
        return 0;
    const char *t = *text;
    long i = *pos;
    if (!skip_space(t, &i, len)) {
        *pos = i;
        return 0;
    }
    const bool semi_ends = !(flags & READATOM_SEMI_ORDINARY);
    const bool comma_ends = !(flags & READATOM_COMMA_ORDINARY);
    char first = t[i];
    if ((first == ';' && semi_ends) || (first == ',' && comma_ends)) {
        set_type(a, first == ';' ? A_SEMI : A_COMMA);
        *pos = i + 1;
        return 1;
    }

    const bool dollar = first == '$';
    size_t n = 0;
    bool quoting = false; // inside a quotation
    bool quoted = false;  // a quotation was closed
    bool escape = false;  // the previous character was a backslash
    for (; i < len; ++i) {
        // At the limit a token ends outside a quotation; inside one, the
        // rest of the quotation is read and dropped so that the text after
        // it is read as it was written.
        if (n == READATOM_MAXTOKEN && !quoting && !escape)
            break;
        char c = t[i];
        if (escape) {
            escape = false;
        } else if (c == '\\') {
            escape = true;
            continue;
        } else if (c == '"') {
            quoting = !quoting;
            if (!quoting)
                quoted = true;
            continue;
        } else if (!quoting
                   && ((c == ';' && semi_ends) || (c == ',' && comma_ends)
                       || is_space(static_cast<unsigned char>(c)))) {
            break;
        }
        if (n < READATOM_MAXTOKEN)
            buf[n++] = c;
    }
    buf[n] = 0;
    *pos = i;

    if (quoted) {
        a->type = A_SYM;
        a->value.sym = gensym(buf);
        return 1;
    }
    if (n == 0)
        return 0;
    type_token(buf, n, dollar, a);
    return 1;
}

long readatom_old(char *buf, char **text, long *pos, long len, atom *a)
{
    if (!arguments_ok(buf, text, pos, a))
        return 0;
    const char *t = *text;
    long i = *pos;
    if (!skip_space(t, &i, len)) {
        *pos = i;
        return 0;
    }
    char first = t[i];
    if (first == ';' || first == ',') {
        set_type(a, first == ';' ? A_SEMI : A_COMMA);
        *pos = i + 1;
        return 1;
    }

    const bool dollar = first == '$';
    size_t n = 0;
    bool quoting = false;
    bool quoted_any = false;  // a quotation was opened
    bool quote_space = false; // the open quotation holds white space
    size_t quote_start = 0;   // where the open quotation's text begins
    bool escape = false;
    for (; i < len; ++i) {
        if (n >= READATOM_MAXTOKEN)
            break; // the limit ends the token, inside a quotation too
        char c = t[i];
        if (escape) {
            escape = false;
            buf[n++] = c;
            continue;
        }
        if (c == '\\') {
            escape = true;
            continue;
        }
        if (c == ';' || c == ',')
            break; // even inside a quotation
        if (c == '"') {
            if (!quoting) {
                quoting = true;
                quoted_any = true;
                quote_space = false;
                quote_start = n;
            } else {
                quoting = false;
                // A quotation that holds white space keeps its quote
                // characters, when they fit.
                if (quote_space && n + 2 <= READATOM_MAXTOKEN) {
                    std::memmove(buf + quote_start + 1, buf + quote_start, n - quote_start);
                    buf[quote_start] = '"';
                    n += 1;
                    buf[n++] = '"';
                }
            }
            continue;
        }
        bool space = is_space(static_cast<unsigned char>(c));
        if (quoting) {
            quote_space = quote_space || space;
        } else if (space) {
            break;
        }
        buf[n++] = c;
    }
    // A quotation cut short by ";" or "," before any character of its own
    // stands for one blank.
    if (quoting && n == quote_start && i < len && (t[i] == ';' || t[i] == ',')
        && n < READATOM_MAXTOKEN)
        buf[n++] = ' ';
    buf[n] = 0;
    *pos = i;

    if (n == 0 && !quoted_any)
        return 0;
    // The quote characters are gone (or kept as text): the token is typed by
    // its text, and a "$" only counts when it came first unquoted.
    type_token(buf, n, dollar, a);
    return 1;
}

long readatom_flags(char *buf, char **text, long *pos, long len, atom *a, long flags)
{
    if (s_cmdlex_oldreadatom.load(std::memory_order_relaxed))
        return readatom_old(buf, text, pos, len, a);
    return readatom_new_flags(buf, text, pos, len, a, flags);
}

long readatom(char *buf, char **text, long *pos, long len, atom *a)
{
    return readatom_flags(buf, text, pos, len, a, 0);
}

long cmdlex_setoldreadatom(long value)
{
    return s_cmdlex_oldreadatom.exchange(value);
}

long cmdlex_getoldreadatom(void)
{
    return s_cmdlex_oldreadatom.load(std::memory_order_relaxed);
}

symbol *unslash(symbol *s)
{
    if (!s || !s->name || !std::strchr(s->name, '\\'))
        return s;
    std::string plain;
    for (const char *p = s->name; *p; ++p) {
        if (*p == '\\') {
            if (!p[1])
                break;
            ++p;
        }
        plain += *p;
    }
    return gensym(plain.c_str());
}

void dollarprocess(atom *a)
{
    if (!a || a->type != A_SYM || !a->value.sym || !a->value.sym->name)
        return;
    const char *s = a->value.sym->name;
    if (s[0] != '$')
        return;
    if (is_digit19(s[1]) && s[2] == 0) {
        a->type = A_DOLLAR;
        a->value.integer = s[1] - '0';
    } else if (is_digit19(s[1]) && !is_digit19(s[2])) {
        a->type = A_DOLLSYM;
        a->value.sym = unslash(gensym(s + 1));
    } else {
        a->value.sym = unslash(a->value.sym);
    }
}

void dollarprocess2(atom *a)
{
    if (!a || a->type != A_SYM || !a->value.sym || !a->value.sym->name)
        return;
    const char *s = a->value.sym->name;
    if (s[0] != '#' || !is_digit(s[1]))
        return;
    if (s[2] == 0) {
        a->type = A_DOLLAR;
        a->value.integer = s[1] - '0';
    } else if (!is_digit(s[2])) {
        a->type = A_DOLLSYM;
        a->value.sym = gensym(s + 1);
    }
}

} // extern "C"

namespace kiv::tokens {

char *readatom_scratch()
{
    thread_local std::unique_ptr<char[]> scratch;
    if (!scratch)
        scratch.reset(new (std::nothrow) char[READATOM_BUFSIZE]);
    return scratch.get();
}

} // namespace kiv::tokens
