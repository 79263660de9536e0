/*
 * Completion and class information of the object box: the answers the box
 * text editor asks for while the user types a class name and its
 * arguments. Every message here is a direct message of the object box
 * ("autocompletion", "tokenmode", "autocompletion_query",
 * "replacenametext", "getdescription", "getnametextandicon",
 * "getargumentinfo", "getattributeinfo").
 *
 * Names come from the classes registered in the patcher's class namespace
 * (any namespace but "box"), and for "box" from the texts typed into
 * object boxes lately (the object collection's "recent" list) after what
 * the content database answers (nothing until an index runs). The user history of
 * the category "newobj" tells how recently each name was typed.
 *
 * When a content database answers, its searches are built from the
 * typed text escaped for LIKE (kiv_like_escape) and bound as values
 * (kivdb_search).
 *
 * Main thread.
 */
#ifndef KIV_BOX_JNEWOBJ_COMPLETE_H
#define KIV_BOX_JNEWOBJ_COMPLETE_H

#include "box/jnewobj.h"
#include "browser/db/kivdb.h"
#include "docs/reference/refpage.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _hashtab;
struct _dictionary;

/* At most this many names in one answer of a namespace query. */
#define JNEWOBJ_COMPLETION_MAX 1024

/* What a class argument is, as its information gives it. The strings
 * point into the information dictionary: the caller must not free them. */
typedef struct _jnewobj_argument {
    symbol *name;
    const char *fullname;
    const char *type;
    const char *digest;
    const char *description;
    long optional;
} t_jnewobj_argument;

/* What a class attribute is, likewise. */
typedef struct _jnewobj_attribute {
    symbol *name;
    const char *type;
    const char *description;
    const char *digest;
    char flag; /* always 0 */
    long size;
} t_jnewobj_attribute;

/* The class namespace of the box: its patcher's "classnamespace" when set
 * and not empty, else "box". */
symbol *jnewobj_classnamespace(_jnewobj *x);

/* Where the caret is: 0 in the class name, 1 in the arguments, 2 in the
 * arguments with an "@" word after the first word anywhere. *start (may be
 * null) gets the text after its leading blanks. */
long jnewobj_tokenmode(_jnewobj *x, const char *text, long caret, const char **start);

/* Fills a completion answer for the typed text in the mode: *count names
 * and kinds (new arrays of symbols the caller frees with sysmem_freeptr)
 * and *history (a table from name to its sequence number in the user
 * history, plain numbers; the caller frees it; null when none). Left as
 * they were when nothing is found in a class namespace. 0. */
long jnewobj_autocompletion_query(_jnewobj *x, const char *text, long mode, long *count,
                                  symbol ***names, symbol ***kinds, struct _hashtab **history);

/* The text with its first word (after leading blanks, which go) replaced
 * by the chosen name; *newtext is a new block the caller frees with
 * sysmem_freeptr; the selection is put after the name. 0. */
long jnewobj_replacenametext(_jnewobj *x, const char *chosen, const char *current, long unused,
                             char **newtext, long *selstart, long *selend);

/* Class information for the box's class namespace. Without information
 * (no reference page answers any class yet) the string is left alone,
 * the icon is the kind's, and no records are made (count 0, array null);
 * the answer of the last two is the count. The records' array is a new
 * block the caller frees with sysmem_freeptr. */
long jnewobj_getdescription(_jnewobj *x, symbol *classname, long unused, const char **text);
long jnewobj_getnametextandicon(_jnewobj *x, symbol *classname, symbol *kind, const char **text,
                                void **icon);
long jnewobj_getargumentinfo(_jnewobj *x, symbol *classname, long *count,
                             t_jnewobj_argument **args);
long jnewobj_getattributeinfo(_jnewobj *x, symbol *classname, long *count,
                              t_jnewobj_attribute **attrs);

/* The class information the box shows comes from the reference-page
 * lookups (docs/reference/refpage.h). A test seam puts another source in
 * (null puts the lookups back). */
typedef struct _dictionary *(*jnewobj_classinfo_fn)(symbol *classnamespace, symbol *name);
void jnewobj_setclassinfo(jnewobj_classinfo_fn fn);

/* Adds the messages above to the object box class. */
void jnewobj_complete_addmessages(kivclass *c);

#ifdef __cplusplus
}
#endif

#endif
