/*
 * Small utilities: pseudo-random numbers, bounded text copying and
 * formatting, quoting and escaping, version comparison and system
 * information.
 *
 * Texts are zero-terminated byte strings; length-prefixed strings are a
 * length byte followed by that many characters. Number formatting is
 * locale-independent (the "C" numeric locale) whatever the process locale.
 */
#ifndef KIV_KERNEL_UTILS_H
#define KIV_KERNEL_UTILS_H

#include <stdarg.h>

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KIV_FORMAT_PRINTF
#if defined(__GNUC__)
#define KIV_FORMAT_PRINTF(fmt_index, args_index) \
    __attribute__((format(printf, fmt_index, args_index)))
#else
#define KIV_FORMAT_PRINTF(fmt_index, args_index)
#endif
#endif

/* --- random numbers ---------------------------------------------------- */

/* Size of a generator's shuffle table. */
#define KIV_RAND_TABLESIZE 32

/* Sets the seeds of both kernel generators; 0 takes the system tick count.
 * Any thread. */
void rand_setseed(int32_t seed);

/* A number in 1 .. 2^31-2 from the first kernel generator, or from the
 * second when a draw of the first is in progress (another thread, or a
 * call made from inside a draw). Any thread; never corrupts either
 * generator. */
int32_t rerand(void);

/* The minimal standard generator with a 32-entry shuffle, over the caller's
 * seed and a static table of its own (ran1 and ran2 have one each). A seed
 * of 0 or below (re)starts the sequence from its absolute value (0 counts
 * as 1). Answers a number in 1 .. 2^31-2. Calls of the same function are
 * serialised, so any thread may draw. */
int32_t ran1(int32_t *seed);
int32_t ran2(int32_t *seed);

/* The same generator over a table of KIV_RAND_TABLESIZE entries and an
 * output value kept by the caller (an output value of 0 starts the table).
 * The result is left in *out. The caller serialises its own state. */
void ran1s(int32_t *seed, int32_t *table, int32_t *out);

/* --- bounded copies and formatting ------------------------------------- */

/* Copies at most size-1 bytes of src and always terminates. Answers dst,
 * or null (writing nothing) when dst or src is null or size is 0. */
char *strncpy_zero(char *dst, const char *src, long size);

/* Appends src to the text in dst (a buffer of size bytes), cutting so that
 * the result stays terminated within size. Answers dst, or null (writing
 * nothing) when size <= 0, dst or src is null, or dst already holds
 * size-1 bytes or more. */
char *strncat_zero(char *dst, const char *src, long size);

/* Formats into buf (size bytes) with the "C" numeric locale. Answers the
 * formatted length (as vsnprintf, negative when formatting failed); 0 for
 * size 0. The last byte is set to zero when the output was cut or
 * formatting failed, so buf is always terminated. */
int snprintf_zero(char *buf, size_t size, const char *fmt, ...) KIV_FORMAT_PRINTF(3, 4);
int vsnprintf_zero(char *buf, size_t size, const char *fmt, va_list args);

/* A copy of the text in a new block (sysmem_newptr); free it with
 * freestring. Null for a null text or when memory fails. */
char *newstr(const char *text);

/* Frees a block made by newstr (sysmem_freeptr); null does nothing. */
void freestring(char *text);

/* Length-prefixed string to text. dst must hold src's length plus one byte;
 * ptoccpy_n cuts to fit size bytes (nothing written for size 0). */
void ptoccpy(char *dst, const unsigned char *src);
void ptoccpy_n(char *dst, const unsigned char *src, long size);

/* Text to length-prefixed string, cut to 255 characters. dst must hold 256
 * bytes; ctopcpy_n cuts to fit size bytes (nothing written for size 0). */
void ctopcpy(unsigned char *dst, const char *src);
void ctopcpy_n(unsigned char *dst, const char *src, long size);

/* Copies a length-prefixed string (its length byte and that many
 * characters). Note the order: source first. dst must hold 256 bytes;
 * pstrcpy_n cuts to fit size bytes (nothing written for size 0). */
void pstrcpy(const unsigned char *src, unsigned char *dst);
void pstrcpy_n(const unsigned char *src, unsigned char *dst, long size);

/* --- characters and texts ---------------------------------------------- */

/* ASCII letters change case; every other byte is answered unchanged. */
char char_tolower(char c);
char char_toupper(char c);

/* In place, ASCII letters only. Null does nothing. */
void lower_string(char *text);
void upper_string(char *text);

/* While the text begins with "[", removes its first and its last
 * character ("[[x]]" becomes "x"; "[" becomes empty). In place. */
void debracket(char *text);

/* Removes trailing "0" digits but never the first character ("1.500"
 * becomes "1.5", "100" becomes "1", "0" stays). In place. */
void truncate_zeros(char *text);

/* The four bytes of a four-character code, most significant first, in a
 * static 5-byte buffer overwritten by the next call. Main thread. */
char *OSTypeString(uint32_t code);

/* Size of quotestring's static buffer. */
#define KIV_QUOTESTRING_BUFSIZE 2048

/* The text between double quotes when it contains white space, else the
 * text itself. An empty text, a text already between double quotes and
 * quotestring's own buffer are answered unchanged. At most 2045 bytes of
 * the text are looked at and copied. The answer may be a static buffer
 * overwritten by the next call. Main thread. */
const char *quotestring(const char *text);

/* Writes src to dst. A source with white space goes between double quotes,
 * or, with escape, between the three characters double quote, backslash,
 * double quote and the three characters backslash, double quote, double
 * quote. A source without white space goes between plain double quotes
 * with escape, else unchanged.
 * dst must hold strlen(src) + 7 bytes; quotestring_copy_n cuts the source so
 * that the quoted result fits size bytes, keeping both quotes (nothing
 * written for size 0; an empty text when not even the quotes fit). */
void quotestring_copy(const char *src, char *dst, long escape);
void quotestring_copy_n(const char *src, char *dst, long escape, long size);

/* A copy in which "_" becomes "[_]" and "%" becomes "[%]" (for SQL LIKE
 * patterns), in a new block of 3 * length + 1 bytes that the caller frees
 * with sysmem_freeptr. Null for a null text or when memory fails. */
char *sqlstring_escape(const char *text);

/* Compares "major.minor.fix" versions with one optional trailing character
 * (a pre-release: older than the same version without). Missing numbers
 * count as 0. Answers 1 when b is newer, -1 when a is newer, else 0. */
long versioncmp(const char *a, const char *b);

/* Size of debug_printf's buffer. */
#define KIV_DEBUG_PRINTF_BUFSIZE 200

/* Formats at most 199 characters and writes them to the system log. */
void debug_printf(const char *fmt, ...) KIV_FORMAT_PRINTF(1, 2);

/* --- system information ------------------------------------------------ */

/* Once per process: reads the system version and the application's names.
 * First kernel start-up step; later calls do nothing. Any thread. */
void sysinfo_acquire(void);

/* Fills the application's file name (the last component of the
 * executable's location, at most 511 bytes) and executable name (at most
 * 255 bytes; "Kiv" when the location cannot be read). Called by
 * sysinfo_acquire. */
void sysinfo_copyappname(void);

/* The application texts filled by sysinfo_acquire ("" before it runs). */
const char *sysinfo_appfilename(void);
const char *sysinfo_executablename(void);

/* Binds the symbol "__#appname#__" to the executable name text (its thing
 * points to sysinfo_executablename()). Needs the symbol table. */
void sysinfo_getappname(void);

/* The host system as text: "Linux Version <major>.<minor>.<fix> <machine>"
 * in a static buffer of at most 512 bytes, filled by sysinfo_acquire. */
const char *sysinfo_getosversionstring(void);

/* The kernel release's major, minor and fix-level numbers; each pointer
 * may be null. */
void sysinfo_getosversion(long *major, long *minor, long *fix);

/* --- legacy string resources ------------------------------------------- */

/* A string list, the legacy string resource: a 16-bit count in the
 * machine's byte order, then that many length-prefixed strings. */

/* Size of a destination of sysres_getstring and sysres_copyindex: the
 * longest length-prefixed string and its zero. */
#define SYSRES_STRING_BUFSIZE 256

/* Makes the process's table of string lists: empty and read-only (nothing
 * in Kiv adds to it). Called on first use; later calls do nothing. Any
 * thread. */
void sysres_init(void);

/* Copies string number index (counted from 1; 0 also gives the first) of
 * the list stored under key into dst as a zero-terminated text. 0; -1 with
 * an empty text for a key without a list or an index beyond the count
 * (also for a negative index). dst must hold SYSRES_STRING_BUFSIZE bytes;
 * the _n twin cuts to fit size bytes (nothing written for size 0). */
kiv_err sysres_getstring(symbol *key, long index, char *dst);
kiv_err sysres_getstring_n(symbol *key, long index, char *dst, long size);

/* The copying step of sysres_getstring on a string list given directly;
 * the same results (-1 and an empty text also for a null list). */
kiv_err sysres_copyindex(const unsigned char *list, long index, char *dst);
kiv_err sysres_copyindex_n(const unsigned char *list, long index, char *dst, long size);

/* --- quoting for message text ------------------------------------------ */

/* The text itself when it holds no white space or is already between
 * double quotes; otherwise the text between double quotes with a
 * backslash before each double quote and backslash in it (so that the
 * message-text tokenizer reads it back as one symbol), written into the
 * caller's buf of size bytes and answered as buf. What does not fit is cut
 * before the closing quote (never between a backslash and the character it
 * escapes); a buffer smaller than 3 bytes gets the empty text. A null text
 * answers "" (and so does a null buf or size 0 when quoting is needed).
 * Any thread. */
const char *mayquote_n(const char *text, char *buf, long size);

#ifdef __cplusplus
}
#endif

#endif
