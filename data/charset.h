/*
 * Character sets and text conversion. All text inside Kiv is UTF-8; this
 * module converts between named character sets through iconv, guesses the
 * encoding of text of unknown origin, validates, counts and steps through
 * UTF-8, converts between UTF-8 and native-order UTF-16, brings UTF-8 to
 * Unicode composed form (NFC) and percent-encodes text for URLs.
 *
 * Every block handed out is a tagged block of sysmem_newptr; the caller
 * frees it with sysmem_freeptr. Every function may be called from any thread
 * once charset_init has run.
 */
#ifndef KIV_DATA_CHARSET_H
#define KIV_DATA_CHARSET_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A converter from one named character set to another (class
 * "charset_converter" in "nobox"; message "convert", direct calls only). */
typedef struct charset_converter {
    object ob;
    void *cd;               /* the iconv handle; 0 when none */
    const char *from;     /* iconv name of the source encoding */
    const char *to;       /* iconv name of the target encoding */
} charset_converter;

/* A UTF-16 code unit in the machine's byte order. */
typedef uint16_t kiv_unichar;

/* Start-up step, after obex_init: makes and registers the class
 * "charset_converter" and interns the encoding symbols. Answers 0 (also on
 * a second call, which does nothing). Main thread. */
long charset_init(void);

/* Makes a converter from the encoding named by src to the one named by dst
 * (symbols of charset_encoding_sym2enc). Answers null, after posting the
 * error, when either symbol is null or unknown or iconv refuses the pair.
 * Free it with object_free (or charset_converter_free when the class is
 * not made). */
charset_converter *charset_converter_new(symbol *src, symbol *dst);

/* The class free method: closes the iconv handle. Safe on a null
 * converter. */
void charset_converter_free(charset_converter *x);

/* Converts all count bytes at in. On success *out is a new block of exactly
 * *outlen converted bytes (not zero-terminated) and the answer is 0.
 * Answers -1 for a null or zero argument or a failed conversion (an invalid
 * or incomplete input sequence, a character the target cannot hold, or an
 * irreversible conversion: the error is posted), -4 when memory cannot be
 * had. On failure *out is null and *outlen 0. A converter is used by one
 * thread at a time. */
kiv_err charset_converter_convert(charset_converter *x, const char *in, long count,
                                  char **out, long *outlen);

/* The iconv name of an encoding symbol ("utf-8", "utf-16", "utf-16be",
 * "utf-16le", "iso-8859-1", "us-ascii", "ms-ansi", "macroman",
 * "shift_jis"), or null for any other symbol. */
const char *charset_encoding_sym2enc(symbol *s);

/* Converts count bytes from the encoding src to the encoding dst. On
 * success *out is a new block and the answer 0; when the converted bytes do
 * not end in a zero byte one is appended and counted in *outlen, except for
 * UTF-16 targets (any byte order), whose output ends in a whole zero unit
 * (two bytes) that *outlen does not count unless the text itself ended in
 * one. On failure *out is null, *outlen 0, and the answer is -1 for missing
 * arguments or a converter that cannot be made, else the converter's
 * error. */
kiv_err charset_convert(symbol *src, const char *in, long count, symbol *dst,
                        char **out, long *outlen);

/* Converts Mac Roman to UTF-8 with the process's shared converter. A
 * negative length converts up to and including the terminating zero byte.
 * Answers a new block, zero-terminated in every case; *outlen (when not
 * null) is the number of converted bytes, the terminator counted only when
 * it was part of the input. Null on failure. */
char *charset_macromantoutf8(const char *in, long length, long *outlen);

/* The same from UTF-8 to Mac Roman. Besides the characters iconv maps,
 * U+2206 is taken for 0xC6 and U+F8FF for 0xF0. */
char *charset_utf8tomacroman(const char *in, long length, long *outlen);

/* The symbol itself when its name is plain ASCII (or it cannot be
 * converted); otherwise the symbol of its name read as Mac Roman. */
symbol *charset_macromantoutf8_sym(symbol *s);

/* 1 when the bytes are UTF-8 by the lenient rules of the message reader,
 * else 0 (also for null bytes). A negative length reads up to the first
 * zero byte; with a length, a zero byte is accepted only as the last
 * counted byte. Overlong forms and encoded surrogates are accepted.
 * *isascii (when not null) is 1 when no byte of 0x80 or above was met. */
long charset_isvalidutf8(const char *s, long length, long *isascii);

/* The length in bytes of the character at s when it is UTF-8 by the
 * strict rules (no overlong form, encoded surrogate or code point past
 * U+10FFFF) and whole within the length bytes left; else 0. */
long charset_utf8_charlength(const char *s, long length);

/* Guesses the encoding of length bytes: "utf-8", "utf-16be", "utf-16le",
 * "binary" or "macroman". *isascii as for charset_isvalidutf8. */
symbol *charset_whichencoding(const char *s, long length, long *isascii);

/* The number of characters of zero-terminated UTF-8 text; *bytecount (when
 * not null) the bytes they take. Continuation bytes are not checked, but
 * the zero byte always ends the text. */
long charset_utf8_count(const char *utf8, long *bytecount);

/* The largest length of at most max bytes of the length bytes of UTF-8
 * text that ends on a character boundary (never inside a sequence);
 * length when it is max or less, 0 for null text or a max below 1. */
long charset_utf8_fit(const char *utf8, long length, long max);

/* Copies zero-terminated UTF-8 text into out, a buffer of size bytes, cut
 * at a character boundary to at most size - 1 bytes and always
 * terminated; null text copies the empty text. Answers 1 when the text
 * was cut, else 0; nothing is written for a null out or a size below 1. */
long charset_utf8_copycut(const char *utf8, char *out, long size);

/* The position charoffset characters after utf8 (before it when
 * negative); *byteoffset (when not null) the signed number of bytes moved.
 * Stepping forward stops at the zero byte; stepping backward trusts the
 * caller to stay within the text. */
char *charset_utf8_offset(char *utf8, long charoffset, long *byteoffset);

/* Percent-encodes text into out, which must hold 3 * strlen(text) + 1
 * bytes; the result is zero-terminated. Answers 0, or -1 for a null
 * argument. */
long charset_urlencode(const char *text, char *out);

/* UTF8ToUnicode. */
kiv_unichar *charset_utf8tounicode(const char *s, long *outlen);

/* UnicodeToUTF8. */
char *charset_unicodetoutf8(const kiv_unichar *s, long length, long *outlen);

/* Converts UTF-8 text to a new block of native-order UTF-16 code units
 * ending in a zero unit; *outlen (when not null) is the number of units
 * without the terminator. Text that is not strictly valid UTF-8 (or null)
 * is converted with every byte of 0x80 or above replaced by '*', and
 * "Attempting to convert non UTF-8 characters" is posted, once per process.
 * Null only when memory cannot be had. */
kiv_unichar *UTF8ToUnicode(const char *s, long *outlen);

/* Converts length UTF-16 code units (0: up to the first zero unit) to a
 * new zero-terminated block of UTF-8 in composed form (NFC); *outsize (when
 * not null) is the size of the block. Null for null text, text with an
 * unpaired surrogate, or no memory. */
char *UnicodeToUTF8(const kiv_unichar *s, long length, long *outsize);

/* When one of the first length bytes of zero-terminated UTF-8 text is 0x80
 * or above and out is not null: *out becomes a new block holding the whole
 * text in composed form (NFC), *outsize (when not null) its size, and the
 * answer is 1. Answers 0, and makes nothing, for plain ASCII, null text, a
 * null out, or text that is not strictly valid UTF-8. */
long kivstring_conform(const char *text, long length, char **out, long *outsize);

#ifdef __cplusplus
}

namespace juce { class String; }

/* The platform's Unicode string (Kiv's platform layer is JUCE), for C++
 * callers: its UTF-8 in composed form, made as kivstring_conform makes it.
 * Answers 1, or 0 when no copy is made (a null or plain ASCII string, no
 * memory). */
extern "C" long kivstring_conform_cfstring(const juce::String *s, char **out, long *outsize);
#endif

#endif
