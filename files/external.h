/*
 * Loading external objects: classes that live in loadable bundles.
 *
 * On Linux an external is a folder "name.kvo" holding "Contents/Info.json"
 * (the bundle's version and its object properties, read without loading
 * code) and "Contents/Linux/name.so", one ELF shared object. The bundle's
 * code is opened with dlopen (RTLD_NOW | RTLD_LOCAL) and kept open; its
 * entry point "ext_main" (or "main" for older externals) is looked up in
 * that object alone and called with the dlopen handle while a legacy
 * class bracket (c_setup .. c_install) is open for the class name.
 *
 * A bundle that fails to load is reported once: the failure is remembered
 * until the main thread next drains its deferred queue, so a patcher with
 * a hundred boxes of a broken external posts the failure once.
 *
 * Everything here runs on the main thread; the failure cache, the capture
 * of standard error and the binding of "#I" are process-wide and unlocked.
 */
#ifndef KIV_FILES_EXTERNAL_H
#define KIV_FILES_EXTERNAL_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the external file (a bundle found in the folder, or a collective's
 * entry) that defines the class. 0 when the class was loaded; -1 after
 * posting why (a bundle folder of another kind than ".kvo"/'kvXT' gives -1
 * silently, and a single-file external "%s: unknown external object
 * type"), or a file-system error. */
short external_load(const char *filename, pathid path, symbol *classname);

/* Loads one bundle (steps and messages in external.cpp). memory must be
 * null: code is never loaded from memory ("can't load extern %s from
 * memory", -1). 0, or -1 / a file-system error. A file that failed since
 * the deferred queue last ran gives -1 without a message, and so does a
 * bundle whose entry point is running (it asked for its own class). */
short external_bundleload(void *memory, const char *filename, const char *classname,
                          pathid path);

/* Externals of the old code-fragment format are never loaded: posts "%s:
 * loading old CFM externals disabled" with the file's absolute path (its
 * name for a collective volume) while the refusing setting is on (the
 * default); silent after external_setdisablecfm(0). 0. */
short external_fragload(const char *filename, pathid path);

/* The application object's "disablecfmobjects": 0 silences
 * external_fragload, non-zero (the default) lets it report. */
void external_setdisablecfm(long flag);

/* The failure cache: remember that the file failed (cleared when the main
 * thread next drains its deferred queue), ask whether it failed, forget
 * every failure. A file whose absolute path cannot be made is neither
 * remembered nor found. */
void external_loadfailset(pathid path, const char *filename);
long external_loadfailcheck(pathid path, const char *filename);
void external_loadfailclear(void);

/* The capture of what a bundle prints to standard error while it loads:
 * start (descriptor 2 goes to a temporary file made with O_EXCL and
 * O_NOFOLLOW, emptied at every start; nothing when a capture is active),
 * stop (descriptor 2 put back), and post (after a failed load: every
 * non-empty line posted as the error " %s"; the file is then deleted). */
void install_openredirect(void);
void install_closeredirect(void);
void install_postredirect(void);

/* Makes an object of an already loaded box class whose name matches
 * without regard to case, in "box" with the arguments. *found is 1 when
 * such a class exists (the object may still be null when it cannot be
 * made) and when memory is low (nothing made); 0 otherwise. */
object *auxtable_search(long *found, symbol *name, long argc, atom *argv);

/* The same without the found flag, by name text; null when no such class
 * is loaded. */
object *auxtable_checkname(const char *name, long argc, atom *argv);

/* The registered name of the box class matching without regard to case,
 * or null. */
symbol *auxtable_checksym(symbol *name);

/* Kept for the application object ("install") and the loader; they do
 * nothing. */
void Install(void);
void newobject_reset(void);

/* Kept for the external-object interface: posts the internal error
 * "force_install: no longer supported" and answers 0. */
long force_install(void *unused);

#ifdef __cplusplus
}
#endif

#endif
