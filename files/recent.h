/*
 * The recent-file lists behind the Open Recent menus (patchers and
 * projects). In Kiv the lists are never filled: recording a file and
 * reading the saved list store nothing, so the menus stay empty; the
 * operations keep their behaviour for an empty list. Main thread.
 */
#ifndef KIV_FILES_RECENT_H
#define KIV_FILES_RECENT_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The saved list in the preferences folder (read, never written). */
#define RECENT_ITEMS_FILE "recentitems.txt"

/* Records nothing. */
void recent_add(const char *name, pathid path, filetype type, long flags);

/* A "recentfile" / "recentproject" line of the saved list: parses the type
 * and the path name and records nothing. */
void recent_recentfile(symbol *type, symbol *pathname);

/* Runs "recentitems.txt" from the preferences folder. */
void recent_open(void);

/* Fill a menu's enumerated items of the command (the menu command record
 * whose enumerator is "listrecent" / "listrecentprojects"): the first call
 * of either makes both lists and runs recent_open; then the command's
 * items are cleared and one is added per entry, in list order. Nothing
 * without a command. */
void recent_enumerate(object *menu, object *command);
void recent_project_enumerate(object *menu, object *command);

/* Find the entry with the menu item number, or with the absolute path name,
 * and do nothing further. */
void recent_fromcmd(long item);
void recent_project_fromcmd(long item);
void recent_fromname(symbol *pathname);
void recent_project_fromname(symbol *pathname);

/* Opens a file by type: 'kLsn' a lesson; 0 nothing; 'kPrj' loads the
 * project; 'kZip' unpacks it; 'kivc' and 'kv@c' open the collective; any
 * other type opens a lesson when the name holds ".kivlesson", else loads
 * the file and sends the result "vis". */
void recent_openfile(const char *name, pathid path, filetype type);

/* A new array (freed with sysmem_freeptr) of symbol atoms, the absolute
 * path names of the entries in order; *count 0 and *atoms null for an
 * empty list. */
void recent_getlist(long *count, atom **atoms);
void recent_project_getlist(long *count, atom **atoms);

/* Does nothing (called at quit). */
void recent_save(void);

/* Installs recent_add as the kernel's recent_add hook. A start-up step. */
void recent_init(void);

#ifdef __cplusplus
}

namespace kiv::files {
/* Forgets the lists, so that the next menu fill reads the saved file again
 * (a test seam: the application fills its menus while it starts). */
void recent_forget();
} // namespace kiv::files
#endif

#endif
