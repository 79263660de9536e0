/*
 * The class "workspace" (namespace "nobox"): a small service object whose
 * "revealinfinder" (path id, name) shows a folder in the desktop's file
 * browser. With a name the folder shown is the one holding it (the path
 * id's folder); with an empty name the path id's folder itself. The
 * browser is started as "xdg-open <folder>", an argument vector and never
 * a shell, so no character of a folder's name can change what runs; when
 * it cannot be started, "revealinfinder: cannot open %s" is posted.
 */
#ifndef KIV_FILES_REVEAL_H
#define KIV_FILES_REVEAL_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the class (later calls do nothing). Main thread. */
void workspace_initclass(void);

/* Asks a new "workspace" object to reveal (path id, name), by typed
 * dispatch, and frees it. Main thread. */
void workspace_reveal(short path, const char *name);

/* Shows the folder: 0, or -1 after posting the error. Main thread. */
long workspace_revealinfinder(object *x, long path, symbol *name);

#ifdef __cplusplus
}
#endif

#endif
