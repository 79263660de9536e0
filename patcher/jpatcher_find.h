/*
 * The patcher's text services: finding boxes by text, the list of files a
 * patcher uses, the name its help is looked up under, its one-line
 * description and window title, and unique global patcher names.
 *
 * Main thread.
 */
#ifndef KIV_PATCHER_JPATCHER_FIND_H
#define KIV_PATCHER_JPATCHER_FIND_H

#include "data/dictionary.h"
#include "files/path.h"
#include "kernel/kivtypes.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Find flags. */
enum {
    JPATCHER_FIND_CLASSNAME = 1,      /* the class name of the box's object */
    JPATCHER_FIND_TEXT = 2,           /* the text of the box's text field */
    JPATCHER_FIND_VARNAME = 4,        /* the box's scripting name */
    JPATCHER_FIND_CASESENSITIVE = 65536,
    JPATCHER_FIND_WHOLE = 131072      /* the whole text equals the pattern */
};

/* Text limits of finding, in bytes (of the case-folded text). */
#define JPATCHER_FIND_TEXTMAX 2048
/* Buffer sizes of the help name and of a description being built. */
#define JPATCHER_HELPNAME_BUFSIZE 512
#define JPATCHER_DESCRIPTION_BUFSIZE 512

/* Finds boxes of x and its subpatchers whose class name, text or scripting
 * name (as the flags enable, tried in that order) holds the pattern (or
 * equals it with JPATCHER_FIND_WHOLE); without JPATCHER_FIND_CASESENSITIVE
 * pattern and texts are compared case-folded (Unicode). *boxes gets the
 * identifiers of x's own matching boxes ("obj-N" symbols), *pairs one
 * pair (subpatcher identifier "pat-N", number of matches) per subpatcher
 * holding matches, in the order first met; the arrays are new (free with
 * sysmem_freeptr) or null when empty. An empty pattern finds nothing.
 * -1 when any argument is null (the outputs cleared when given), else 0. */
long jpatcher_find(_jpatcher *x, symbol *pattern, long flags, long *boxcount, atom **boxes,
                   long *subcount, atom **pairs);

/* Lists the abstraction files and externals of x and its subpatchers,
 * each once, in a text editor window (class "jed"); without that class
 * the lines go to the console. */
void jpatcher_listfiles(_jpatcher *x);

/* The name help for x is looked up under (JPATCHER_HELPNAME_BUFSIZE
 * bytes): its name without a patcher suffix, else its title, else
 * "patcher"; for a patcher in a box, the box's class name ("patcher" for
 * an object box) unless "%s.kivhelp" or "%s.help" of that name is found. */
void jpatcher_helpname(_jpatcher *x, char *name);

/* A one-line description of x into buf (size bytes, cut): "" without a
 * box; in an object box "abstraction <file>" or "subpatcher <arguments>";
 * in another box "<class> <file>". */
void jpatcher_getdescription(_jpatcher *x, char *buf, long size);

/* The title when not empty (*flag 1), else the name (*flag 0), else the
 * empty symbol. flag may be null. */
symbol *jpatcher_get_windowtitle(_jpatcher *x, long *flag);

/* The top-level patcher of the file shown in an open window (path 0: any
 * path). Null: there is no window list yet. */
_jpatcher *jpatcher_windowalreadyopen(const char *name, short path);

/* A global patcher name free for x: name itself when no patcher holds it
 * or x does, else the first free "%s[%d]" (1, 2, ...), made whole however
 * long the name is. */
symbol *jpatcher_uniqueglobalpatchername(_jpatcher *x, symbol *name);

/* Declares "find" and "listfiles". */
void jpatcher_find_declare(kivclass *c);

#ifdef __cplusplus
}
#endif

#endif
