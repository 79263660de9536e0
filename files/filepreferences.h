/*
 * Search-path slots and the controller of the File Preferences window.
 *
 * A slot is numbered from 1 and holds a folder ("<none>" when empty),
 * flags (bit 0: its sub-folders are searched) and a name. Slots belong to
 * an owner object that keeps a search path of its own (a project), which
 * answers the messages "pathslot_getname" ... "pathslot_listpaths" with
 * the arguments of the functions below, or, with no owner, to the user's
 * search path kept by the path layer (files/searchpath.h), whose slots 1
 * to 4 are read-only.
 *
 * The controller ("filepreferences", namespace "nobox") carries the
 * window's commands. It reaches the window's rows (one per slot number)
 * through a filepreferences_rows interface; without one the commands
 * change the slots and leave the rows alone.
 *
 * Main thread.
 */
#ifndef KIV_FILES_FILEPREFERENCES_H
#define KIV_FILES_FILEPREFERENCES_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The slot flag: the folder's sub-folders are searched. */
#define PATHSLOT_FLAG_RECURSIVE 1

/* ---- slots (owner null: the user's search path) ---- */

symbol *pathslot_getname(object *owner, long slot);
void pathslot_setname(object *owner, long slot, symbol *name);
/* The folder in the path layer's form, "<none>" for an empty slot. */
symbol *pathslot_getpath(object *owner, long slot);
/* A changed folder leaves the search path and the new one joins it
 * (recursively by the slot's flag); "<none>" on either side is skipped. */
void pathslot_setpath(object *owner, long slot, symbol *path);
long pathslot_getflags(object *owner, long slot);
/* Changed flags put the slot's folder on the search path again with the
 * new recursion. */
void pathslot_setflags(object *owner, long slot, long flags);
long pathslot_isreadonly(object *owner, long slot);
/* The slots shown: up to the last slot with a folder or a name (at least
 * 1) for the user's search path. */
long pathslot_getprefsize(object *owner);
/* Writes the slot: the folder (null: "<none>"), flags and name (null or
 * empty: "userpath_<slot>"); extra is passed on to an owner. */
void pathslot_addslot(object *owner, long slot, symbol *path, long flags, symbol *name,
                      long extra);
/* Asks the owner to remove the slot; nothing without an owner. */
void pathslot_removeslot(object *owner, long slot);
/* A new text handle (the caller frees it with sysmem_freehandle) listing
 * the search path, one folder a line; null when there is nothing. */
char **pathslot_listpaths(object *owner);

/* The path layer's notice that a user slot above the first changed: no
 * controller shows the user's search path from here, so it does nothing. */
void filepreferences_update(void);

/* ---- the controller ---- */

/* The window's rows as the controller uses them. */
typedef struct filepreferences_rows {
    void *ctx;
    /* The selected rows' slot numbers, in row order, into slots (room for
     * max); answers how many are selected. */
    long (*selected)(void *ctx, long *slots, long max);
    long (*count)(void *ctx);
    /* Adds the slot's row at the end and scrolls it into view. */
    void (*addrow)(void *ctx, long slot);
    void (*deleterow)(void *ctx, long slot);
    /* Redraws the slot's row; slot 0: every row. */
    void (*redrawrow)(void *ctx, long slot);
} filepreferences_rows;

typedef struct filepreferences {
    object ob;
    object *patcher;                    /* the window's patcher, or null */
    object *listbox;                    /* its list box, or null */
    object *owner;                      /* the slots' owner, or null */
    symbol *title;
    const filepreferences_rows *rows;   /* the caller's, or null */
} filepreferences;

/* Start-up step: registers "filepreferences" and the service class
 * "workspace" (files/reveal.h). */
void filepreferences_initclass(void);

/* Connects the controller to its window's rows (null: none). */
void filepreferences_setrows(filepreferences *x, const filepreferences_rows *rows);

/* Brings the rows up to date with the slot count: missing slot numbers
 * added in order, surplus ones deleted, or (as many) every row redrawn. */
void filepreferences_updaterows(filepreferences *x);

/* "updatecommand": 1 when the command is the controller's, with *enabled
 * set; 0 otherwise. */
long filepreferences_updatecommand(filepreferences *x, symbol *cmd, long *enabled);

#ifdef __cplusplus
}
#endif

#endif
