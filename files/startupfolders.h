/*
 * Start-up folders and the standalone collective.
 *
 * At start-up Kiv loads everything in the system folders "init" and
 * "extensions" (sub-folders too, except those named exactly "disabled")
 * and in the folders of those names in every enabled package (without
 * descending). Message-text and JSON files are loaded as start-up patchers
 * whose "//" lines reach the application object; external bundles are
 * loaded early; anything else is reported and skipped. Each entry is
 * reported to the start-up progress sink (the sysabout_post hook).
 *
 * A standalone application carries its collective, named after the
 * application with the collective suffix, in its resources folder.
 * Main thread.
 */
#ifndef KIV_FILES_STARTUPFOLDERS_H
#define KIV_FILES_STARTUPFOLDERS_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs single_check as the kernel's standalone test; call before
 * path_init, which asks it. */
void startupfolders_init(void);

/* Finds the named system folder (path_sysnameinpath) and loads it with
 * startup_doload; nothing when there is none. */
void startup_load(const char *foldername);

/* Loads every entry of the folder in iteration order, descending depth
 * first into sub-folders not named exactly "disabled". A folder already
 * being loaded (reached again through a link) is not entered again. */
void startup_doload(pathid path);

/* For every enabled package in order, loads each entry of its sub-folder
 * of that name with startup_load_one, without descending (a sub-folder is
 * reported as an unknown start-up file). */
void startup_load_from_packages(const char *foldername);

/* Loads one entry and reports it: 'JSON', 'TEXT', 'kivb' as a start-up
 * patcher ("Patcher: %s"); 'kvXT' as an external under its registered
 * object name, or its name without suffix ("External: %s" or "Error
 * loading external %s"); anything else "Unknown startup file: %s". */
void startup_load_one(filetype type, const char *name, pathid path);

/* Loads one start-up patcher with "//" bound to the application object
 * (the object bound to "kiv") for the load; the object made is sent
 * "front" when it has that method. 1 when an object was made, else 0. */
long startupfile(const char *name, pathid path, filetype type);

/* The standalone collective's name (KIV_FILENAME_BUFSIZE bytes): the
 * application's file name without its application suffix, followed by the
 * first suffix registered for 'kv@c'. */
void single_filename(char *out);

/* 1 when that file exists in the application's resources folder. */
long single_check(void);

/* When the file exists, opens it as a collective (entries not loaded yet)
 * and keeps it as the standalone collective. */
void single_open(void);

/* When the file exists and a standalone collective is kept, loads its
 * entries. Queued with defer_low at the end of start-up. */
void single_checkappforfiles(void);

/* Kept for the external-object interface; does nothing. */
void collective_load(void);

/* The box's scripting name into *name: -1 when the box or the out pointer
 * is missing, else 0 (*name null when the box has none). */
long patcher_boxname(void *ignored, object *box, symbol **name);

/* The 16-bit version of a version text "major.minor.revision" (missing
 * parts 0): major << 8 | minor << 4 | revision, plus 0x4000 for a
 * standalone. Packed 4 bits a part: never compare versions by it. */
short kivversion_fromtext(const char *text, long standalone);

#ifdef __cplusplus
}
#endif

#endif
