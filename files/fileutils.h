/*
 * File dialogs and remembered dialog folders.
 *
 * Every open, save-as and choose-folder dialog goes through these
 * functions. They add to the platform dialogs (kernel hooks
 * jdialog_getfile, jdialog_savefile, jdialog_choosefolder) one-shot
 * presets for the next dialog, a suppression switch under which every
 * dialog answers "cancelled" at once (for automated tests), and remembered
 * folders: a caller names the next dialog with a four-character key
 * (dialog_setkey) and the folder the user ends in is remembered under that
 * key until quit, when the folders of dialogs that were not cancelled are
 * saved to "kivdialogpaths.txt" in the preferences folder as
 * "setdialogpath" messages to the application object.
 *
 * Dialogs are modal and everything here runs on the main thread.
 */
#ifndef KIV_FILES_FILEUTILS_H
#define KIV_FILES_FILEUTILS_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The preference file of remembered folders. */
#define FILEUTILS_DIALOGPATHS_FILE "kivdialogpaths.txt"

/* Binds "dialog_setkey" to dialog_setkey, installs the dialog hooks of
 * the kernel (dialog_setkey, open_dialog), makes the folder list and runs
 * "kivdialogpaths.txt" from the preferences folder. A start-up step. */
void fileutils_init(void);

/* Writes "kivdialogpaths.txt" when the preferences folder exists: one
 * "setdialogpath" line per key whose last dialog was not cancelled, in
 * the order the keys were first used; a folder that cannot be named is
 * left out. Called at quit. */
void fileutils_saveprefs(void);

/* "setdialogpath key pathname": remembers the folder for the key (its
 * first four characters, padded with blanks), not cancelled. An empty key
 * or a name that is not an existing folder is ignored. */
void fileutils_setdialogpath(symbol *key, symbol *pathname);

/* Finds or appends the key's entry and sets its folder and cancelled
 * mark. Key 0 is ignored. */
void fileutils_savedialogpath(uint32_t key, pathid path, long cancelled);

/* 0 and the key's folder, or -1 when the key has no entry. */
long fileutils_getdialogpath(uint32_t key, pathid *path);

/* Forgets every remembered folder (the list is as after start-up with no
 * preference file). */
void fileutils_clearpaths(void);

/* Names the next dialog (0: none). */
void dialog_setkey(uint32_t key);

/* Replace the kept open prompt, open message, save prompt and save message
 * with copies of the text (null clears) and answer the copy, which stays
 * owned here. */
const char *open_promptset(const char *text);
const char *open_messageset(const char *text);
const char *saveas_promptset(const char *text);
const char *saveas_messageset(const char *text);

/* Presets the next save-as dialog's folder when force is set or the
 * save-in-the-file's-folder setting is on. */
void saveasdialog_pathset(pathid path, long force);

/* The automatic-suffix flag (default 1, kept until changed) and the
 * one-shot selected type of the next save-as dialog. */
void saveas_autoextension(long flag);
void saveas_setselectedtype(filetype type);

/* The application object's "setdlgtofilepath" setting: save dialogs start
 * in the file's folder (saveasdialog_pathset without force). */
void fileutils_setdlgtofilepath(long on);
long fileutils_getdlgtofilepath(void);

/* The application object's "testing_dialogsuppress": while on, every
 * dialog answers 1 at once and leaves presets and key as they are. */
void fileutils_setdialogsuppress(long on);
/* The flag behind it: the box editor and the text question answer at once
 * as cancelled while it is set. Main thread. */
extern char g_kiv_testing_dialogsuppress;
long fileutils_getdialogsuppress(void);

/* The open dialog: name (KIV_PATH_BUFSIZE bytes) out, *path and *type of
 * the chosen file; count 0 or less shows every type. Starts in the folder
 * remembered under the current key; when a key is set the dialog's folder
 * is remembered under it, marked cancelled when it was, and the key
 * cleared. 0 when a file was chosen, non-zero otherwise. */
short open_dialog(char *name, pathid *path, filetype *type, const filetype *typelist, short count);

/* The save-as dialog: name in (default name) and out, *path out, *type in
 * and out (the one-shot selected type when set); count 0 or less behaves
 * as saveas_dialog without a flag. Uses and clears the preset folder and
 * type; remembers the chosen folder (0 when cancelled) under the current
 * key and clears it. 0 when a place was chosen. */
short saveasdialog_extended(char *name, pathid *path, filetype *type, const filetype *typelist,
                            short count);

/* The legacy save dialog: with a flag pointer it offers 'kivb' and 'TEXT'
 * ('kivb' selected when *binary is non-zero) and on success sets *binary
 * to 2 for 'kivb', else 0; without one it offers 'TEXT' only. 0, or 1 when
 * cancelled. */
short saveas_dialog(char *name, pathid *path, short *binary);

/* The choose-folder dialog, starting in the folder remembered under
 * 'fold'; a chosen folder is remembered there. 0 with *path, else the
 * dialog's non-zero answer. */
short getfolder(pathid *path);

/* Writes the text to the system log (an old entry point). */
void hate(const char *text);

/* The four-character key of a symbol's first four characters, padded
 * with blanks; 0 for null or the empty symbol. */
uint32_t fileutils_keyfromsymbol(symbol *s);

#ifdef __cplusplus
}
#endif

#endif
