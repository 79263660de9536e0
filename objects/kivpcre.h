/*
 * Regular expressions for the rest of Kiv: the class "kivpcre" (namespace
 * "nobox", never in a box) compiles a pattern once and finds every match
 * of it in a text, answering the matches and their groups as atoms, and
 * optionally a copy of the text with every match replaced by a template
 * ("%1" the first group, "%%" a percent sign).
 *
 * Made by name: object_new(gensym("nobox"), gensym("kivpcre"), pattern,
 * substitution), each a C string or null. Its messages are direct calls:
 *
 *   "set" (pattern): compiles; on an error posts "PCRE compile error %s"
 *       and keeps the pattern it had.
 *   "set_substitution_string" (text): the template of "execute".
 *   "execute" (subject, _atomarray **matches, _string **substituted or
 *       null) → 0, or a negative code: -1 when nothing matched or no
 *       pattern is set, else the regular-expression library's own error
 *       code (invalid UTF-8, the match limit); then no array is handed
 *       over. On success *matches holds, for each match in subject order,
 *       the match as one atom followed, when the pattern has groups, by an
 *       object atom holding an atom array of the groups; both levels own
 *       their contents and the caller frees the outer array. A text that
 *       reads as one atom becomes that atom ("12" the integer 12).
 *
 * Every match runs under a match limit and a heap limit, so that a
 * pattern typed into a patcher cannot hold the calling thread for good:
 * reaching one posts "PCRE match limit exceeded". One object may execute
 * on several threads at once; "set" belongs to the thread that owns it.
 */
#ifndef KIV_OBJECTS_KIVPCRE_H
#define KIV_OBJECTS_KIVPCRE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Steps a match run takes at most (the library's match limit). */
#define KIVPCRE_MATCH_LIMIT 1000000
/* Kibibytes of backtracking memory a match run takes at most. */
#define KIVPCRE_HEAP_LIMIT_KB 65536
/* Groups a match records at most; the match itself comes on top. */
#define KIVPCRE_MAX_GROUPS 255
/* Longest text of one match, group or piece of the subject, in bytes. */
#define KIVPCRE_TEXT_MAX 32767

/* Registers the class. Start-up, main thread; later calls do nothing. */
void kivpcre_init(void);

#ifdef __cplusplus
}
#endif

#endif
