/*
 * The JSON writer: a dictionary, with everything nested in it, as JSON
 * text in a growing memory handle. Its layout is the look of every JSON
 * file Kiv saves:
 *
 *   - a dictionary is its indentation (one tab per level), "{" and a line
 *     feed; each entry on its own line, indented one level deeper, as the
 *     quoted key, " : " and the value, entries separated by "," and a line
 *     feed; then a line feed, the indentation, "}" and a line feed. A
 *     dictionary that is a value so starts with tabs right after " : ",
 *     and the "," after it stands at the start of the next line;
 *   - an array is "[ ", its values separated by ", ", then " ]";
 *   - integers in decimal; floats with six decimals, trailing zeros
 *     removed down to one decimal (3.0, 0.1, 123456.789) when that text
 *     reads back as the same double, else the shortest text that does,
 *     its mantissa always with a point (1e-7 gives 1.0e-07); infinity and
 *     NaN as "0.0" with a warning;
 *   - symbols and strings in double quotes, with backspace, tab, line
 *     feed, carriage return, the double quote and the backslash escaped as
 *     \b \t \n \r \" \\ and the other bytes 0x01 to 0x1F as \u00xx (lower
 *     case); DEL and bytes of 0x80 or above are copied as they are. The
 *     symbols ";", "," and "$" are written as \u escapes, so they read back
 *     as strings and not as semicolon or comma atoms;
 *   - the empty atom as null; semicolon, comma, dollar and dollar-symbol
 *     atoms as the quoted texts ";", ",", "$n" and "$name"; an object of
 *     another class as its quoted class name.
 *
 * Writing takes stack space independent of the depth of the tree. A
 * writer is used by one thread at a time; what it writes must not change
 * meanwhile.
 */
#ifndef KIV_DATA_JSONWRITER_H
#define KIV_DATA_JSONWRITER_H

#include "kernel/kivtypes.h"
#include "kernel/sysmem.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct _dictionary_entry;
struct _atomarray;

/* Indentation stops growing at this many tabs. */
#define JSONWRITER_MAX_INDENT 511

/* The writer record. Field order is seen by externals. */
typedef struct _jsonwriter {
    object ob;
    atom_long level;      /* indentation level */
    kiv_handle output;    /* the zero-terminated text; one zero byte at first */
    atom_long length;     /* text bytes written */
    atom_long written;    /* an entry was written at the current dictionary level */
    atom_long detached;   /* the caller has taken over the output handle */
} _jsonwriter;

/* Makes and registers the class "jsonwriter" (messages "writedictionary",
 * "writeatomarray", "writeatom", "getoutput", "detachoutput") in "nobox".
 * A start-up step; jsonwriter_new calls it on first use. 0, or -1. */
kiv_err jsonwriter_initclass(void);

/* A new writer with an empty text; null when memory cannot be had. Free
 * with object_free. */
_jsonwriter *jsonwriter_new(void);

/* The class free method: frees the output handle unless detached. */
void jsonwriter_free(_jsonwriter *x);

/* ("writedictionary", "writeatomarray") Appends the text of the dictionary
 * / array. 0; -1 for null arguments or when memory runs out (the text is
 * then cut short). */
kiv_err jsonwriter_writedictionary(_jsonwriter *x, struct _dictionary *d);
kiv_err jsonwriter_writeatomarray(_jsonwriter *x, struct _atomarray *a);

/* ("writeatom") Appends one value. 0; -1 for the values that do not read
 * back as what they were (semicolon, comma, dollar and dollar-symbol
 * atoms, objects of other classes, unknown types, which are written as
 * "null" after posting "jsonwriter_writeatom: unsupported atom type: %d"),
 * for null arguments and when memory runs out. Inside a dictionary or an
 * array such -1 results do not stop the writing. */
kiv_err jsonwriter_writeatom(_jsonwriter *x, const atom *a);

/* Appends one dictionary entry as the dictionary writing does (through
 * dictionary_funall). The result of writing its value. */
long jsonwriter_writeentry(struct _dictionary_entry *entry, _jsonwriter *x);

/* Appends the text in double quotes with escapes (null: ""). 0, or -1. */
kiv_err jsonwriter_writestring(_jsonwriter *x, const char *text);

/* Appends level tabs, at most JSONWRITER_MAX_INDENT. 0, or -1. */
kiv_err jsonwriter_writeindent(_jsonwriter *x);

/* Appends the text unchanged. 0, or -1 (null arguments, no memory). */
kiv_err jsonwriter_write(_jsonwriter *x, const char *text);

/* ("getoutput") Shrinks the output handle to the text and its zero and
 * stores it in *out; it stays the writer's unless detached. 0; -1 for null
 * arguments. */
kiv_err jsonwriter_getoutput(_jsonwriter *x, kiv_handle *out);

/* ("detachoutput") A non-zero flag hands the output handle to the caller,
 * who frees it with sysmem_freehandle; 0 gives it back to the writer. 0. */
kiv_err jsonwriter_detachoutput(_jsonwriter *x, long detach);

#ifdef __cplusplus
}
#endif

#endif
