/*
 * The patcher's small messages for windows, the inspector, boxes and
 * toolbars: questions about its boxes and views, marking a tree as not
 * editable, opening related patchers, the context menu of a patcher shown
 * inside its box, per-patcher toolbar items and the "Patcher to Bpatcher"
 * transform.
 *
 * Main thread only.
 */
#ifndef KIV_PATCHER_JPATCHER_WINDOWMSGS_H
#define KIV_PATCHER_JPATCHER_WINDOWMSGS_H

#include "data/dictionary.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The first cord, in cord-list order, from the box holding src out of
 * outlet to the box holding dst into inlet; null when none. */
_jpatchline *jpatcher_linefromobjects(_jpatcher *x, object *src, object *dst, long outlet,
                                      long inlet);

/* The scripting names in use in x, in no particular order: *names gets a
 * new array (free with sysmem_freeptr; null when there are none) and
 * *count its length. 0; -1 for a missing argument or no memory (outputs
 * then 0 and null). */
long jpatcher_getboxnames(_jpatcher *x, long *count, symbol ***names);
/* The box with that scripting name, or null. */
_jbox *jpatcher_getnamedbox(_jpatcher *x, symbol *name);
/* The view at index of the view list, or null. */
object *jpatcher_getnthview(_jpatcher *x, long index);

/* 1 when the box holding x can show a patcher view (its class answers
 * "candisplayview" true), else 0. */
long jpatcher_candisplayview(_jpatcher *x);
/* A new "patcherview" of x with the empty symbol, for showing inside a
 * box; null while no such class is loaded. Owned by the caller. */
object *jpatcher_getboxview(_jpatcher *x);
/* 1 while x is shown inside its box (its box-view record is visible). */
long jpatcher_isdisplayedinbox(_jpatcher *x);

/* Sets the no-edit flag of x and of every subpatcher below it. */
void jpatcher_lockdown(_jpatcher *x);

/* Loads x's file (its file name, else the full name as opened) from its
 * path and sends what was loaded "vis". 0; -1 when x has neither name or
 * nothing was loaded. */
long jpatcher_openoriginal(_jpatcher *x);

/* "selectbox": the box named by av[0] (a box, its moniker or its
 * identifier). With a view, the first view starts editing its text and
 * selects all of it; without one, "selectbox" with the box's moniker waits
 * for the next showing. */
void jpatcher_selectbox(_jpatcher *x, symbol *s, long ac, atom *av);

/* Pastes the boxes and cords of other into x. 0, or -1. */
long jpatcher_pastefrompatcher(_jpatcher *x, _jpatcher *other);

/* The context menu of a patcher shown inside a box. With *item 0 fills
 * texts (room for two) and sets *item to their count: an abstraction not
 * being edited offers "Open Original" with its name; a patcher shown in
 * its box "New Patcher With Contents of %s" and "New View of %s";
 * otherwise nothing. With the number of a chosen item performs it. */
void jpatcher_contextmenu(_jpatcher *x, long *item, symbol **texts);

/* Per-patcher toolbar changes: excluding an item that is in the included
 * list takes it out of that list, else appends it to the excluded list;
 * including works the other way round. The lists are made on first use
 * and freed with the patcher. */
void jpatcher_excludetoolbaritem(_jpatcher *x, symbol *item);
void jpatcher_includetoolbaritem(_jpatcher *x, symbol *item);

/* The background of x when painted inside its box, by the box view's
 * background mode: 1 keeps color, 2 takes the box's "bgcolor", any other
 * makes it transparent. Unchanged when x is not shown in a box. */
void jpatcher_bgcolor_override(_jpatcher *x, _jrgba *color);

/* The transform "transform_tobpatcher": *d gets a new box dictionary (the
 * caller's) of a bpatcher showing x: by name when x came from a file,
 * else embedded with x's whole dictionary. 0, or -1 (*d null). */
kiv_err jpatcher_transform_tobpatcher(object *x, symbol *s, _dictionary **d);

#ifdef __cplusplus
}

namespace kiv_patcher {
/* Adds the messages of this file to the class. */
void declare_window_messages(kivclass *c);
} // namespace kiv_patcher
#endif

#endif
