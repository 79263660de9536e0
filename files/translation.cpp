// The translation table, its two file formats and the translated-string
// functions.
#include "files/translation.h"
#include "files/translation_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/fileio_internal.h"
#include "files/loader_internal.h"
#include "files/pathname.h"
#include "kernel/hooks.h"
#include "kernel/symbol.h"
#include "kernel/utils.h"

namespace kiv::files {
namespace {

// The table: English text to translated text, both interned.
std::unordered_map<symbol *, symbol *> &table()
{
    // Built on the first call, so the table exists however early a caller in another source file
    // asks for it. The keys are symbol pointers, so a look-up matches interned text exactly, byte
    // for byte.
    static std::unordered_map<symbol *, symbol *> t;
    return t;
}

// Read by gensym_tr and str_tr but not by symbol_tr. Filling or clearing the table leaves it
// alone.
bool g_active = false;

// The sink translation_appendfile hands to both parsers. Assigning through the index lets a later
// file or line replace an earlier entry.
void store(const std::string &key, const std::string &value)
{
    // gensym_tr turns null into the empty symbol, so an entry with an empty key would make a null
    // or empty text come back translated.
    if (key.empty())
        return;
    table()[gensym(key.c_str())] = gensym(value.c_str());
}

// Reads one quoted string starting after its opening quote. Answers the
// index after the closing quote, or size when there is none (the string
// is then incomplete). *over is set when the text exceeds the limit.
size_t read_quoted(const char *text, size_t size, size_t i, std::string &out, bool &closed,
                   bool &over)
{
    out.clear();
    closed = false;
    over = false;
    char previous = '\0'; // the character read before, none at the start
    // Past the limit the character is dropped and the flag raised, but reading goes on to the
    // closing quote, so the next string still starts at the right place. A string of exactly 4000
    // bytes passes; the next byte sets the flag.
    auto add = [&](char c) {
        if (out.size() >= TRANSLATION_STRING_MAX)
            over = true;
        else
            out += c;
    };
    while (i < size) {
        const char c = text[i];
        if (c == '"') {
            closed = true;
            return i + 1;
        }
        // A backslash before a quote yields the quote and does not end the string. Before another
        // character the backslash is dropped and that character is read as usual.
        if (c == '\\') {
            if (i + 1 < size && text[i + 1] == '"') {
                add('"');
                previous = '"';
                i += 2;
                continue;
            }
            previous = c;
            i++;
            continue;
        }
        // Spacing around a percent sign is normalised: a space goes in front unless one was just
        // read or the closing quote follows, and spaces after the sign are skipped. "at 50% done"
        // is kept as "at 50 %done".
        if (c == '%') {
            const bool quote_next = i + 1 < size && text[i + 1] == '"';
            if (previous != ' ' && !quote_next)
                add(' ');
            add('%');
            previous = '%';
            i++;
            while (i < size && text[i] == ' ')
                i++;
            continue;
        }
        add(c);
        previous = c;
        i++;
    }
    return size;
}

} // namespace

// Whatever stands between quoted strings is skipped unread, so separators and line breaks have no
// meaning here; strings pair up purely by their order. An unclosed string ends the reading, and
// pairs already given to the sink stay.
void parse_quoted_pairs(const char *text, size_t size, const TranslationSink &sink)
{
    if (!text)
        return;
    size_t i = 0;
    std::string key, value;
    for (;;) {
        // After the last string i may equal size; the search length is then 0 and the loop ends.
        const void *q = std::memchr(text + i, '"', size - i);
        if (!q)
            return;
        bool closed = false, keyover = false, valueover = false;
        i = read_quoted(text, size, static_cast<const char *>(q) - text + 1, key, closed, keyover);
        if (!closed)
            return;
        q = std::memchr(text + i, '"', size - i);
        if (!q)
            return;
        i = read_quoted(text, size, static_cast<const char *>(q) - text + 1, value, closed,
                        valueover);
        if (!closed)
            return;
        // Tested after both strings are read, so i already stands past the pair and dropping it
        // does not shift a value into the place of the next key.
        if (!keyover && !valueover)
            sink(key, value);
    }
}

namespace {

void parse_csv_line(const char *line, size_t n, const TranslationSink &sink)
{
    // "inside" holds between an opening and a closing quote and makes commas plain text. "started"
    // tells that the current field has begun; with it the reader knows a doubled quote from the
    // opening of an empty field.
    bool inside = false, started = false, haskey = false;
    std::string field, key, value;
    for (size_t i = 0; i < n; i++) {
        const char c = line[i];
        const bool hasnext = i + 1 < n;
        const char next = hasnext ? line[i + 1] : '\0';
        if (c == '"') {
            // A doubled quote in a field stands for one quote: "say ""hi""" in quotes gives say
            // "hi". At the start of a field neither flag is set, so the pair in an empty quoted
            // field opens and closes it.
            if ((inside || started) && hasnext && next == '"') {
                field += '"';
                i++;
                started = !started;
                continue;
            }
            // A quote with no comma on either side sits in the middle of a field: it is kept as
            // text and still toggles the quoted state.
            if (i >= 3 && line[i - 1] != ',' && hasnext && next != ',')
                field += '"';
            inside = !inside;
            started = !started;
        } else if (c == ',') {
            if (inside) {
                field += ',';
                started = true;
                continue;
            }
            // The first field becomes the key; later ones overwrite value in turn, so a,b,c gives
            // key a and value c.
            if (!haskey) {
                key = field;
                haskey = true;
            } else {
                value = field;
            }
            field.clear();
            started = false;
        } else if (c == '\\') {
            if ((inside || started) && hasnext && (next == '"' || next == '\\')) {
                field += next;
                i++;
            }
        } else {
            field += c;
            started = true;
        }
    }
    // The last field has no comma after it and is taken here. An empty one is passed over, so a,b,
    // still has the value b.
    if (!inside && !field.empty()) {
        if (!haskey) {
            key = field;
            haskey = true;
        } else {
            value = field;
        }
    }
    if (haskey)
        sink(key, value);
}

} // namespace

// Lines are cut at line feeds before quotes are looked at, so a quoted field cannot run over two
// lines. Without a final line feed, end is size and start becomes size + 1, which ends the loop.
void parse_csv(const char *text, size_t size, const TranslationSink &sink)
{
    if (!text)
        return;
    size_t start = 0;
    while (start < size) {
        const void *lf = std::memchr(text + start, '\n', size - start);
        const size_t end = lf ? static_cast<size_t>(static_cast<const char *>(lf) - text) : size;
        parse_csv_line(text + start, end - start, sink);
        start = end + 1;
    }
}

namespace {

// The conversions of a format: flags, width, precision, length and the
// conversion letter of each "%". Sets *writes for a "%n".
std::string conversions(const char *s, bool *writes)
{
    // "%-5d of %ld" gives "-5d;ld;". Flags and widths are part of the result, so "%5d" and "%d"
    // count as different; a "*" matters because it takes an argument of its own.
    std::string out;
    for (; *s; s++) {
        if (*s != '%')
            continue;
        s++;
        // The zero test must come first: strchr also finds the terminator, and the loop would run
        // past the end of the string.
        while (*s && std::strchr("-+ #0123456789.*'lhqLzjt", *s))
            out += *s++;
        if (!*s)
            break;
        if (*s == 'n' && writes)
            *writes = true;
        out += *s;
        out += ';';
    }
    return out;
}

} // namespace

const char *tr_format(const char *format)
{
    if (!format)
        return format;
    const char *translated = str_tr(format);
    // A quick way out when no translation is active, since str_tr then returns its argument. A
    // text without an entry may come back as another pointer with the same characters; it then
    // goes through the comparison below.
    if (translated == format)
        return format;
    bool writes = false;
    const std::string theirs = conversions(translated, &writes);
    // The arguments were passed in the order of the English format. "%d of %s" gives "d;s;" and a
    // translation "%s: %d" gives "s;d;", so the English text is used.
    if (writes || theirs != conversions(format, nullptr))
        return format;
    return translated;
}

void translation_setactive(bool active)
{
    g_active = active;
}

bool translation_isactive()
{
    return g_active;
}

void translation_cleartable()
{
    table().clear();
}

} // namespace kiv::files

extern "C" {

// One step only: if A maps to B and B to C, A gives B. find is used because indexing would insert
// missing keys, a write that readers on other threads could collide with.
symbol *symbol_tr(symbol *s)
{
    if (!s)
        return nullptr;
    const auto &t = kiv::files::table();
    const auto it = t.find(s);
    return it == t.end() ? s : it->second;
}

symbol *gensym_tr(const char *text)
{
    symbol *s = gensym(text ? text : "");
    return kiv::files::g_active ? symbol_tr(s) : s;
}

const char *str_tr(const char *text)
{
    if (!kiv::files::g_active || !text)
        return text;
    // With a translation active the text is interned even when the table has no entry for it.
    return gensym_tr(text)->name;
}

int sprintf_tr(char *buffer, const char *format, ...)
{
    if (!buffer || !format)
        return -1;
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::vsprintf(buffer, kiv::files::tr_format(format), args);
#pragma GCC diagnostic pop
    va_end(args);
    return n;
}

int snprintf_tr(char *buffer, size_t size, const char *format, ...)
{
    // A null buffer is accepted with size 0, the usual way to measure the length before
    // allocating.
    if (!format || (!buffer && size))
        return -1;
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::vsnprintf(buffer, size, kiv::files::tr_format(format), args);
#pragma GCC diagnostic pop
    va_end(args);
    return n;
}

const char *mayquote(const char *text)
{
    thread_local char buffer[MAYQUOTE_BUFSIZE];
    return mayquote_n(text, buffer, sizeof buffer);
}

void translation_appendfile(const char *name, pathid path)
{
    if (!name || !name[0])
        return;
    char system[KIV_PATH_BUFSIZE] = "";
    if (path_toabsolutesystempath(path, name, system) != 0)
        return;
    std::vector<char> bytes;
    if (kiv::data::read_file(system, bytes) != 0)
        return;
    // The match is case-sensitive and may fall anywhere in the name: "menu.csv.txt" is read as
    // comma-separated, "menu.CSV" as quoted pairs.
    if (std::strstr(name, ".csv"))
        kiv::files::parse_csv(bytes.data(), bytes.size(), kiv::files::store);
    else
        kiv::files::parse_quoted_pairs(bytes.data(), bytes.size(), kiv::files::store);
}

} // extern "C"
