/*
 * The patcher shown in a box ("bpatcher"): a patcher loaded by name from
 * the search path with arguments, or embedded in the parent's box
 * dictionary. The box's inlets and outlets are those the shown patcher's
 * inlet and outlet boxes make; the box draws nothing itself, the patcher
 * shows through a box view.
 *
 * Main thread.
 */
#ifndef KIV_BOX_JBPATCHER_H
#define KIV_BOX_JBPATCHER_H

#include "box/jbox.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
#include <vector>
extern "C" {
#endif

struct weakref;
struct _dictionary;

/* The most atoms of the "args" attribute. */
#define JBPATCHER_ARGS_MAX 256

typedef struct _jbpatcher {
    _jbox j_box;
    symbol *j_name;            /* "name"; "<none>" when none */
    object *j_patcher;         /* the patcher shown (after extraction, the inner one) */
    void *j_args;              /* "args": a std::vector<atom> of at most 256, owned */
    struct weakref *j_prevbp;  /* the box bound to "#BP" before this one, or null */
    long j_ready;              /* 0 while the constructor applies the dictionary */
    _jrgba j_bgcolor;
    short j_fromfile;          /* 1: loaded from its file and not embedded */
    short j_path;              /* folder of the patcher file */
    char j_embed;
    char j_haspatcher;
    uint32_t j_type;           /* file type of the file loaded */
    object *j_outer;           /* in extract mode, the patcher loaded (owns the shown one) */
    char j_extract;
} _jbpatcher;

/* Registers "bpatcher" in "box" (once). */
void jbpatcher_initclass(void);

/* The constructor: the box dictionary with "#P"; null without, or when the
 * loadbang of the file it loads deleted the box (a script, by its name). */
void *jbpatcher_new(symbol *s, long argc, atom *argv);
void jbpatcher_free(_jbpatcher *x);

/* Loads the named patcher file into the box (undo: record the contents
 * for undo in the parent's open transaction). When the file's loadbang
 * deletes the box, the patcher loaded is freed and nothing of the box is
 * touched. */
void jbpatcher_doreplace(_jbpatcher *x, symbol *name, long undo);

/* Loads the patcher file with the stored arguments (padded to the
 * loader's ten), "#P" bound to the parent and subpatchers kept from
 * opening windows; never the text editor. The object loaded, or null. */
object *jbpatcher_load(_jbpatcher *x, symbol *name, short path, uint32_t type);

/* In extract mode: the patcher of the first embedded bpatcher inside the
 * loaded patcher (detached from its box; the loaded patcher is kept as
 * the box's outer patcher), else the loaded patcher unchanged. */
object *jbpatcher_extract(_jbpatcher *x, object *loaded);

/* 1 when the file's folder is the parent patcher's or the name is found
 * on the search path there; else warns "%s: patcher is not in the search
 * path" and answers 0. */
long jbpatcher_checkpath(_jbpatcher *x, const char *resolved, short path);

/* Makes o the shown patcher; null (or anything not a patcher, with the
 * error "what was loaded is not a patcher!") empties the box. The cords of
 * the box are carried over to the ports that still exist. */
void jbpatcher_setpatcher(_jbpatcher *x, object *o);

/* Builds the shown patcher from a dictionary (its "patcher" entry, or the
 * dictionary itself); null: an empty patcher. */
void jbpatcher_fromdictionary(_jbpatcher *x, struct _dictionary *d);

/* The older text's "bpatcher" line into the box dictionary: at least six
 * atoms (else -1): x y w h, offset x y, [name], [flags: 1 border, 2
 * embed, 4 noscroll], args. */
long jbpatcher_stdargs(struct _dictionary *d, symbol *s, long argc, atom *argv);

/* "pop": the newest object becomes the shown patcher; "#BP" goes back to
 * the box bound before (when still there, else unbound). */
void jbpatcher_pop(_jbpatcher *x, long ignored);

/* The context menu: with *count 0 in, the item texts (count 2, or 0 when
 * no patcher is shown); choice 1 of a box loaded from its file opens that
 * file in a window of its own, choice 2 opens a new window view. */
void jbpatcher_contextmenu(_jbpatcher *x, long *count, symbol **labels);

/* Opens a new window view of the shown patcher ("editobject"). */
void jbpatcher_editobject(_jbpatcher *x);

/* The stored arguments, as a copy. */
#ifdef __cplusplus
}
std::vector<atom> jbpatcher_args(_jbpatcher *x);
#endif

#endif
