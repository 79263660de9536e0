/*
 * The two menus that list patchers from folders: Extras (Kiv's "extras"
 * folder and every enabled package's) and the preference editors (Kiv's
 * "preference-editors" folder). The menus are filled through the menu
 * layer's folder listing; each fill keeps a table from the menu items to
 * their files, through which a chosen item is opened. Main thread.
 */
#ifndef KIV_FILES_FOLDERMENUS_H
#define KIV_FILES_FOLDERMENUS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the menu's items of the command (the enumerating command record)
 * with the patcher files (names holding ".kivpat") of the Extras folders:
 * the first folder's sub-folders as submenus, suffixes stripped, later
 * folders' items added after. The folder list is made on first use: Kiv's
 * "extras" folder (with an English interface language, "(en)" in the
 * "translation" preference, also an "extras" folder on the search path),
 * then every enabled package's. No folder at all leaves the menu as it
 * is. */
void extras_enumerate(object *menu, object *command);

/* Opens the file of the last fill's item (by item id, or by file name) as
 * a single copy (an open one is shown again); a patcher so opened is left
 * out of the Window menu (its first view's "listwindow" becomes 0). */
void extras_fromcmd(long id);
void extras_fromname(symbol *name);

/* The packages changed: the package folders of the list are looked up
 * again (Kiv's own folder kept) and the application object is sent
 * "refreshmenu" "extra", so that the menu is filled again. */
void extras_update(void);

/* Fills the menu's items of the command with the files of Kiv's
 * "preference-editors" folder (looked up once), without sub-folders,
 * suffixes stripped and "..." appended, leaving out files whose names hold
 * "Audio Status". No such folder leaves the menu as it is. */
void prefeditors_enumerate(object *menu, object *command);

/* Posts "prefeditors_fromcmd cmd %lx" and opens the file of the last
 * fill's item as a single copy. */
void prefeditors_fromcmd(long id);

/* Test seam: forgets both folder lists and item tables, so that the next
 * fill looks the folders up again. */
void foldermenus_testreset(void);

#ifdef __cplusplus
}
#endif

#endif
