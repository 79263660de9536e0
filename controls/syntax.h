/*
 * Syntax colouring shared by the code editors: the token types every Kiv
 * tokeniser answers, their one colour table, and the function names that
 * external objects register at run time so that the editors colour them
 * as functions.
 *
 * The tokenisers themselves are C++ (controls/codetokenisers.h); this
 * header is what externals reach by name.
 */
#ifndef KIV_CONTROLS_SYNTAX_H
#define KIV_CONTROLS_SYNTAX_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Token types, the index into syntax_colours. Type 12 is answered by the
 * expression-language tokeniser only. */
enum {
    SYNTAX_TOKEN_ERROR = 0,
    SYNTAX_TOKEN_COMMENT = 1,
    SYNTAX_TOKEN_KEYWORD = 2,
    SYNTAX_TOKEN_IDENTIFIER = 3,
    SYNTAX_TOKEN_INTEGER = 4,
    SYNTAX_TOKEN_FLOAT = 5,
    SYNTAX_TOKEN_STRING = 6,
    SYNTAX_TOKEN_OPERATOR = 7,
    SYNTAX_TOKEN_BRACKET = 8,
    SYNTAX_TOKEN_PUNCTUATION = 9,
    SYNTAX_TOKEN_COREFUNCTION = 10,
    SYNTAX_TOKEN_USERFUNCTION = 11,
    SYNTAX_TOKEN_NAMEDCONSTANT = 12
};

#define SYNTAX_TOKEN_TYPE_COUNT 13

/* The colour of each token type as opaque ARGB (0xAARRGGBB). */
extern const uint32_t syntax_colours[SYNTAX_TOKEN_TYPE_COUNT];

/* The colour (ARGB) of a token type: the table's entry for 0 to 12,
 * opaque black for any other value. Any thread. */
uint32_t syntax_getcolor(long type);

/* Registers a function name for colouring in every editor of a syntax:
 * syntax ".js", ".expr" or ".lua" (any other symbol, and null, are
 * ignored; ".zubexpr", the editors' own name for the expression language,
 * is not a key here). Kind 0 adds to the core functions (token type 10),
 * any other kind to the second list (type 11). A name already in the list
 * is not added again (case-sensitive); null or empty names are ignored.
 * The text is copied. Names are never removed.
 *
 * Any thread: the lists belong to the main thread, so a call from another
 * thread is deferred to it and takes effect when the main thread next
 * serves its queue. */
void syntax_addtoken(symbol *syntax, const char *name, long kind);

#ifdef __cplusplus
}
#endif

#endif
