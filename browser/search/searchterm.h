/*
 * Search terms: what users type into a browser search field, turned into a
 * tree of "searchterm_token" objects that the search compiler reads.
 *
 * The language: words, "quoted phrases" (no escape character), key:value
 * terms, the connectives AND, OR and NOT (upper case only) and
 * parentheses. Each element carries the connective written before it
 * (none means AND); there is no precedence inside the tree.
 *
 * A token is a group (its value a list of member tokens, which the list
 * owns) or a term (its value text). The tokenizer answers a list of the
 * top-level tokens; freeing it with object_free frees the whole tree.
 *
 * Limits: a key is cut to SEARCHTERM_KEY_MAX bytes and a term to
 * SEARCHTERM_TERM_MAX bytes, never inside a UTF-8 sequence; groups nest at
 * most SEARCHTERM_DEPTH_MAX deep, a "(" beyond that being an ordinary
 * character of a term.
 *
 * Main thread only.
 */
#ifndef KIV_BROWSER_SEARCH_SEARCHTERM_H
#define KIV_BROWSER_SEARCH_SEARCHTERM_H

#include <stdint.h>

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _linklist;
struct _dictionary;
struct _string;

/* Longest key and term in bytes (the key buffer of 256 and the term buffer
 * of 2048 bytes the language was specified with, less their zero). */
#define SEARCHTERM_KEY_MAX 255
#define SEARCHTERM_TERM_MAX 2047

/* Deepest nesting of parentheses: bounds the recursion of the optimizer
 * and of freeing a tree, whatever is typed. */
#define SEARCHTERM_DEPTH_MAX 64

/* Token types. */
enum { SEARCHTERM_GROUP = 0, SEARCHTERM_TERM = 1 };

/* The connective written before an element; at most one is set. */
enum { SEARCHTERM_NOT = 1, SEARCHTERM_AND = 2, SEARCHTERM_OR = 4 };

/* The token record ("searchterm_token", nobox). Field order is seen by
 * the search compiler. */
typedef struct t_searchterm_token {
    object ob;
    int32_t type;                       /* SEARCHTERM_GROUP or SEARCHTERM_TERM */
    struct t_searchterm_token *parent;  /* the group holding it; null at the top */
    char *key;                          /* owned, or null */
    void *value;                        /* a term: its text (owned, never empty);
                                           a group: a _linklist of members (owned) */
    int32_t flags;                      /* SEARCHTERM_NOT, _AND, _OR or 0 */
} t_searchterm_token;

/* Registers "searchterm_token" and the symbols the search uses, once
 * (later calls do nothing). Class set-up of the patcher interface. */
void unibrowser_search_initclass(void);

/* The constructor (also object_new(nobox, "searchterm_token", ...), direct
 * arguments): a token of the type under parent, with a copy of key (null:
 * none) cut to SEARCHTERM_KEY_MAX, and for a term a copy of value cut to
 * SEARCHTERM_TERM_MAX, for a group a new empty list (value unused). Null
 * for a term whose value is null or empty. The token is not put into
 * parent's list: the caller does that. */
t_searchterm_token *searchterm_token_new(long type, t_searchterm_token *parent, const char *key,
                                         const char *value, long flags);

/* The free method: the key, and the value text or the list with its
 * members. */
void searchterm_token_free(t_searchterm_token *x);

/* The tokens of a search text, as a new list of the top-level tokens that
 * the caller frees with object_free. A null text, or one of white space
 * and connectives only, gives an empty list. Never null unless memory
 * fails. */
struct _linklist *unibrowser_search_searchstring_to_tokenlist(const char *text);

/* Gathers the terms and groups of list under key (see the .cpp) into one
 * group. Nothing for a null list or key. */
void unibrowser_search_do_optimize(struct _linklist *list, const char *key);

/* Gathers "kind" and "package" in list and in every group below it, and
 * appends the normalised text to text (each element followed by a blank:
 * the top-level caller, which passes a null enclosing key, removes the last
 * one) and the values of the positive terms to elements (an array of
 * symbols per name: the enclosing or own key, "tags" for "tag" and "tags",
 * "other" for terms without key). text and elements may be null. */
void unibrowser_search_optimize(struct _linklist *list, struct _string *text,
                                struct _dictionary *elements, const char *enclosingkey);

/* Removes white space (isspace) at both ends of text, in place. Nothing for
 * null. */
void trim(char *text);

/* A new text for a LIKE pattern used with " ESCAPE '\'": a backslash before
 * each "%", "_" and "\" (kiv_like_escape). Quotes are left alone: values go
 * to SQL bound, never in its text. Free it with sysmem_freeptr; null for
 * null. */
char *escape_forlike(const char *text);

/* A new text without one leading and one trailing quote (double or
 * single), removed in that order. Free it with sysmem_freeptr; null for
 * null. */
char *unquote(const char *text);

#ifdef __cplusplus
}

#include <string>

namespace kiv::search {
/* The normalised text and the elements of a search text, as the top-level
 * caller of unibrowser_search_optimize makes them: the token list (owned
 * by the caller, freed with object_free) is rewritten in place. */
std::string normalise(struct _linklist *tokens, struct _dictionary *elements);
} // namespace kiv::search
#endif

#endif
