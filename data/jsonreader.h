/*
 * The JSON reader: JSON text into kernel values. An object becomes a
 * dictionary (data/dictionary.h, read-only containers), an array an atom
 * array owning its objects, a string a string object or one of the
 * special atoms below, a number an integer or float atom, true and false
 * the integers 1 and 0, null the empty atom.
 *
 * The reader is a table-driven pushdown automaton: each byte has one of 31
 * classes, and each of 30 states says for each class where the text goes
 * next or which action runs; a stack of modes tracks the open objects and
 * arrays. It keeps line and character counts so that a failure can be
 * explained in words (jsonreader_errorstring). Text without control bytes
 * (the writer's, and most others) is read first by a direct path a token
 * at a time, which makes the same values and leaves the same record
 * fields; at anything else, and at every error, it hands the text to the
 * automaton from the start.
 *
 * What the reader makes of text the writer (data/jsonwriter.h) did not
 * write:
 *   - control bytes 1 to 8, 11, 12 and 14 to 31 are ignored wherever they
 *     stand, inside strings too; a raw tab, line feed or carriage return
 *     inside a string is an error; a byte 0xA0 that does not continue a
 *     UTF-8 sequence counts as white space (and so is an error in a
 *     string); a zero byte ends the text;
 *   - a value string that was written without \u escapes and is exactly
 *     ";" or "," gives a semicolon or comma atom, "$" and one digit 1 to 9
 *     a dollar atom, "$", a digit 1 to 9 and a character that is not such
 *     a digit a dollar-symbol atom of the text after the "$";
 *   - \u escapes become UTF-8; a surrogate pair becomes one four-byte
 *     sequence, a lone surrogate U+FFFD;
 *   - integers beyond 64 bits read as the nearest 64-bit limit, floats
 *     beyond the double range as infinity and below it as 0;
 *   - a leading UTF-8 byte-order mark is skipped (it counts towards no
 *     line or character count);
 *   - nesting deeper than JSONREADER_MAX_DEPTH levels is refused.
 *
 * A reader is used by one thread at a time; any number of readers may run
 * on different threads.
 */
#ifndef KIV_DATA_JSONREADER_H
#define KIV_DATA_JSONREADER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _linklist;

/* Nested objects and arrays deeper than this are refused, so that a
 * hostile text cannot make a tree too deep for the stack of whoever walks
 * it (the tree of JSONREADER_MAX_DEPTH levels is freed, cloned, dumped and
 * written within a 512 KB thread stack). */
#define JSONREADER_MAX_DEPTH 1000

/* Size of the buffers of jsonreader_errorstring and
 * jsonreader_statestring (their _n twins take a size). */
#define JSONREADER_ERRORSTRING_SIZE 2048

/* Stack-entry modes. */
enum {
    JSONREADER_MODE_DONE = 1,        /* receives the top-level value */
    JSONREADER_MODE_DICTIONARY = 2,  /* first atom: the dictionary being filled */
    JSONREADER_MODE_KEY = 3,         /* receives the key string */
    JSONREADER_MODE_DICTVALUE = 5,   /* first atom: the key; second: its value */
    JSONREADER_MODE_ARRAY = 9        /* receives the elements */
};

/* The reader record. Field order is seen by externals. */
typedef struct _jsonreader {
    object ob;
    const char *text;        /* the text being parsed */
    atom_long size;          /* bytes to parse */
    atom_long position;      /* byte examined; after a failure, the failing byte */
    int32_t state;           /* 0 to 29, or an action code (negative) */
    symbol *key;             /* the last complete object key, or null */
    struct _linklist *stack; /* not used: the reader keeps its stack privately */
    atom_long error;         /* result of the last parse: 0 or -1 */
    atom_long line;          /* line count, from 1 */
    atom_long linestart;     /* position of the last line break */
    atom_long character;     /* character count within the line */
    atom_long finalmode;     /* mode of the newest stack entry at the end, -1 none */
    char *token;             /* the current string or number */
    atom_long tokenlength;
    atom_long tokencapacity;
    atom_long escaped;       /* the current string held a \u escape */
    void *internal;          /* the reader's private state */
} _jsonreader;

/* One stack entry, a kernel object of the class "jsonreader_stack_entry".
 * Field order is seen by externals. */
typedef struct _jsonreader_stack_entry {
    object ob;
    _jsonreader *reader;
    int32_t mode;
    atom_long count;         /* atoms held */
    atom *atoms;             /* a block of capacity atoms (sysmem_newptr) */
    atom_long capacity;      /* 4 at creation, doubled as needed */
} _jsonreader_stack_entry;

/* Makes the classes "jsonreader" (messages "parse", "parse_len",
 * "errorstring") and "jsonreader_stack_entry" and registers them in
 * "nobox". A start-up step; jsonreader_new calls it on first use. 0, or -1
 * when a class cannot be made. */
kiv_err jsonreader_initclass(void);

/* A new reader; null when memory cannot be had. Free with object_free. */
_jsonreader *jsonreader_new(void);

/* The class free method. */
void jsonreader_free(_jsonreader *x);

/* ("parse") jsonreader_parse_len with the text's length. -1 when any
 * argument is null. */
kiv_err jsonreader_parse(_jsonreader *x, const char *text, atom *result);

/* ("parse_len") Parses length bytes of text (a last byte of 0 is not
 * counted; a zero byte ends the text). 0 with *result an object atom
 * holding the top-level dictionary or array, which the caller owns and
 * frees with object_free; 0 with *result the empty atom (type 0) for an
 * empty or all-white-space text; -1 with *result the empty atom for any
 * other text that is no complete JSON object or array (nothing made is
 * left behind). -1 for null arguments. The small records of the result
 * are carved in order from shared 64 KB slabs (kernel/sysmem_internal.h):
 * each is freed as usual, on any thread, but a slab's memory goes back
 * only with its last record, so a value kept after its tree is freed
 * keeps its slab's memory in use. */
kiv_err jsonreader_parse_len(_jsonreader *x, const char *text, atom_long length, atom *result);

/* ("errorstring") Writes "error: none" after a parse that succeeded, else
 * "%s: line=%ld, char=%ld, text='...%s'": the state description, the line,
 * the character count (raised before each byte, so one more than the
 * failing byte's column), and the bytes from 64 before the failing one up
 * to it with each run of white space written as one blank. text is the
 * text that was parsed (null: no excerpt). buf holds
 * JSONREADER_ERRORSTRING_SIZE bytes (the _n twin takes its size). 0. */
kiv_err jsonreader_errorstring(_jsonreader *x, const char *text, char *buf);
kiv_err jsonreader_errorstring_n(_jsonreader *x, const char *text, char *buf, long size);

/* The description of the state the last parse stopped in, as used by
 * jsonreader_errorstring. */
void jsonreader_statestring(_jsonreader *x, char *buf);
void jsonreader_statestring_n(_jsonreader *x, char *buf, long size);

/* Push / pop a stack entry of the parse in progress (what the automaton's
 * actions do; for a parse driven from outside). push: mode 5 gets the
 * reader's key as first atom, mode 2 a new read-only dictionary; 0, or -1
 * when no entry can be made or nesting would pass JSONREADER_MAX_DEPTH.
 * pop: the newest entry must have the mode; its value goes to the entry
 * below (an array for mode 9, an entry of the dictionary below for mode
 * 5, the reader's key for mode 3); 0, or -1 for another mode. */
kiv_err jsonreader_push(_jsonreader *x, long mode);
kiv_err jsonreader_pop(_jsonreader *x, long mode);

/* A stand-alone stack entry with room for 4 atoms; null when memory
 * cannot be had. */
_jsonreader_stack_entry *jsonreader_stack_entry_new(_jsonreader *x, long mode);

/* The class free method: frees the objects of its object atoms when the
 * reader's last parse failed, then the atom block. */
void jsonreader_stack_entry_free(_jsonreader_stack_entry *e);

/* Appends copies of the atoms, doubling the block as needed. 0, or -1 when
 * no block can be had. */
kiv_err jsonreader_stack_entry_appendatoms(_jsonreader_stack_entry *e, atom_long count,
                                           const atom *atoms);

/* The position just after the section that begins the text and opens with
 * the opening character, counting nested openings and closings outside
 * double-quoted strings (a backslash escapes nothing); null when the text
 * does not begin with it or the section does not close. For counting
 * objects in clipboard text without parsing it. */
const char *json_skipsection(const char *text, char opening, char closing);
/* json_skipsection with "{" and "}". */
const char *json_skipobject(const char *text);

#ifdef __cplusplus
}
#endif

#endif
