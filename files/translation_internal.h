// The translation parsers and state for the file layer's own code, its
// tests and its fuzz target. Not part of the external interface.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "kernel/kivtypes.h"

namespace kiv::files {

// Receives each key and value a parser finds, in the file's order.
using TranslationSink = std::function<void(const std::string &key, const std::string &value)>;

// The quoted-pair reader: pairs of double-quoted strings, key first.
void parse_quoted_pairs(const char *text, size_t size, const TranslationSink &sink);

// The comma-separated reader: one entry per line, first field the key,
// last field the value. A last line without a line feed is read whole.
void parse_csv(const char *text, size_t size, const TranslationSink &sink);

// The translated format when its conversions equal the format's in order
// and it holds no "%n", else the format. Translation files are never
// trusted with what a format reads.
const char *tr_format(const char *format);

// The language code of a locale value: the text before "_", "." or "@";
// "en" for empty, "C" and "POSIX".
std::string language_code(const char *value);

// The display name of a language code in its own language, or null.
const char *language_displayname(const char *code);

// Forgets the table, the translations, the active one and the start-up
// state, so that translation_init runs again (tests).
void translation_reset();

// Makes a translation active or not without reading folders (tests).
void translation_setactive(bool active);
bool translation_isactive();

// Empties the table.
void translation_cleartable();

} // namespace kiv::files
