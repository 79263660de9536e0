/*
 * Snippet saving as the windows see it, until the file browser's snippets
 * exist: a save that never happens and a browser that never opens. Their
 * owner replaces these definitions. Main thread only.
 */
#ifndef KIV_WINDOW_SNIPPETSTANDINS_H
#define KIV_WINDOW_SNIPPETSTANDINS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Saves the view's selection as a snippet named by the UTF-8 text (the
 * saver owns the file-name rules). 0 with *id the snippet's identifier;
 * non-zero when nothing was saved (*id untouched). Here: always -1. */
long patcherview_savesnippetwithname(object *view, const char *name, long flags, long *id);

/* Opens the file browser on the snippet. Here: nothing. */
void snippet_showbrowserforid(long id);

#ifdef __cplusplus
}
#endif

#endif
