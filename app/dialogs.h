/*
 * Alerts, the one-line text dialog and the file dialogs: the platform's
 * modal panels behind plain arguments, so that the rest of the system asks
 * questions and chooses files without touching the windowing library.
 *
 * Every function here runs on the main thread; callers on other threads
 * defer their questions first. Without a display the alerts write their
 * text to the system log and answer as Escape would, the text dialog and
 * the file dialogs answer "cancelled".
 */
#ifndef KIV_APP_DIALOGS_H
#define KIV_APP_DIALOGS_H

#include <stdint.h>

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The record of one chosen file of cocoa_utils_openmultiplefiledialog. */
enum { KIV_CHOSENFILE_NAMESIZE = 512 }; /* the platform's longest file name, with its zero */
typedef struct kiv_chosenfile {
    short path;                         /* path id of the folder */
    char name[KIV_CHOSENFILE_NAMESIZE]; /* file name, UTF-8 */
    uint32_t type;                      /* four-character type; 'fold' for a folder */
} kiv_chosenfile;

/* Flags of cocoa_utils_do_openfiledialog. */
enum {
    KIV_OPENDIALOG_FILES = 1,    /* files can be chosen */
    KIV_OPENDIALOG_FOLDERS = 2,  /* folders can be chosen (and made) */
    KIV_OPENDIALOG_MULTIPLE = 4  /* several items can be chosen */
};

/* A modal alert: the message as its headline, the informative text (null:
 * none) under it, button 1 (taking Return) and buttons 2 and 3 when not
 * null, each enabled as asked. Answers 1 for button 1, 3 for button 2, 2
 * for button 3. Escape answers the button titled "Cancel" when there is
 * one, else 2 when a non-empty button 3 was given, else 3. The alert is
 * centred on the shown window of the view (a window object or a patcher
 * view, through "getsyswind"); without one, on the active window or the
 * screen. */
long cocoa_utils_advise(object *view, const char *message, const char *informative,
                        const char *button1, const char *button2, const char *button3,
                        long enable1, long enable2, long enable3);

/* Tells the user that the file of that name was not saved and why: an
 * error row in the console and an alert with one "OK" on the view's window,
 * shown through the alert hook (cocoa_utils_alert_show in the application).
 * The document keeps its changes. */
void kiv_tellnotsaved(object *view, const char *name, const char *why);

/* The alert provider of the quit sequence's alerts (kiv_hooks alert_show):
 * cocoa_utils_advise with every given button enabled. */
long cocoa_utils_alert_show(object *window, const char *text, const char *explanation,
                            const char *button1, const char *button2, const char *button3);

/* One line of text: the message, a 200-wide field holding the initial text
 * (selected), "OK" and "Cancel". 1 when confirmed with *out a new cleared
 * block holding the UTF-8 text (freed by the caller with sysmem_freeptr);
 * 0 when cancelled, *out untouched. */
long cocoa_utils_textdialog(const char *message, const char *initial, void *ignored, char **out);

/* The text question of the window layer (the files layer reaches it
 * through the hook of the same name): cocoa_utils_textdialog's answers,
 * *out a block the caller frees with sysmem_freeptr. While dialogs are
 * suppressed for testing it answers 0 at once, showing nothing, *out
 * untouched. */
long jdialog_showtext(const char *message, const char *initial, void *ignored, char **out);

/* The save dialog. name (KIV_PATH_BUFSIZE bytes) receives the chosen file
 * name, *path its folder and *type the chosen four-character type. The
 * writable document types follow from types (see cocoa_utils_savetypes);
 * folder 0 leaves the starting folder to the dialog; initial (or null)
 * fills the name field. 0 when chosen, -1 when cancelled. */
long cocoa_utils_savedialog(object *view, char *name, short *path, uint32_t *type,
                            const uint32_t *types, long count, short folder, const char *initial);

/* The open dialog for one file (or one folder with the folders flag):
 * 0 with name (KIV_PATH_BUFSIZE bytes), *path and, when type is not null,
 * *type of the choice; 1 when cancelled (outputs then undefined). */
long cocoa_utils_openfiledialog(const char *title, short folder, char *name, short *path,
                                uint32_t *type, const uint32_t *types, long count, long folders);

/* The open dialog for several files: 0 with *list a new read-only
 * linklist of kiv_chosenfile records that it frees with itself (the caller
 * frees it with object_free); 1 with *list null when cancelled. */
long cocoa_utils_openmultiplefiledialog(const char *title, short folder, void **list,
                                        void *ignored, const uint32_t *types, long count,
                                        long flags);

/* The file-name patterns of the types: "*<suffix>" for every suffix
 * registered for each type, joined by ','; then ',' and ':' become ';'.
 * *out is a new block (sysmem_freeptr) holding the text, never null. */
void cocoa_utils_typestopatterns(const uint32_t *types, long count, char **out);

/* The document types (the compiled-in table) that list the four-character
 * type: *names a new array (sysmem_freeptr) of static texts, *count their
 * number (0 and null when none). */
void cocoa_utils_ostype_to_cfbundletypes(uint32_t type, const char ***names, long *count);
/* The first extension of the named document type, without its dot (static
 * text; "" when none or unknown). */
const char *cocoa_utils_cfbundletype_extension(const char *name);
/* The first four-character type of the named document type; a name of
 * four characters or fewer that names none is read as a type itself; 0 for
 * anything else. */
uint32_t cocoa_utils_cfbundletype_to_ostype(const char *name);
/* The first four characters in big-endian order, missing ones counted as
 * blanks ("abc" gives 'abc '); 0 for null. */
uint32_t cocoa_utils_string_to_ostype(const char *text);

/* Refused on this platform: there is no standard way to ask for the
 * administrator's password, and running text through a shell as root is
 * not something the application should offer. Always 0. */
long cocoa_utils_run_as_admin(const char *command);

/* The size of the name and password buffers of the dialogs below. */
enum { JDIALOG_NAMEPASSWORD_SIZE = 512 };

/* The name-and-password dialogs: name and password are buffers of
 * JDIALOG_NAMEPASSWORD_SIZE bytes holding the initial texts; remember (may
 * be null: no check box is shown and nothing is stored) holds the "Remember
 * Me" check box's state. 1 when Connect (or Return) was chosen, with the
 * texts copied back cut at a character boundary to at most 511 bytes and
 * terminated, and *remember set; 0 when cancelled (Cancel, Escape, the
 * close button) or without a display, the buffers untouched. The testing
 * dialog suppression does not apply. The password is neither logged nor
 * kept: it stays in the editor's strings until they are freed. */
long jdialog_getnameandpassword(char *name, char *password);
long jdialog_getnameandpasswordandremember(char *name, char *password, long *remember);

/* 1 while an open or save dialog is up, else 0. Main thread. */
long cocoa_utils_nativepanel(void);

/* Puts the dialogs in the hooks of the file and window layers
 * (open_dialog, saveasdialog_extended, jdialog_getfile, jdialog_savefile,
 * jdialog_choosefolder, jdialog_showtext) and the alert provider
 * (alert_show). Main thread,
 * at start-up of the application. */
void cocoa_utils_installdialogs(void);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace kiv::app {

// True when a display is there to show windows on. Main thread.
bool have_display();

// The answer of an alert ended by Escape or closed: the button titled
// "Cancel" when there is one, else 2 with a non-empty button 3, else 3.
long alert_escape_answer(const char *button1, const char *button2, const char *button3);

// The writable document-type names of a save dialog for the types, in
// the order offered; empty when the answer's type is simply types[0].
std::vector<std::string> save_typenames(const uint32_t *types, long count, const char *initial);

// The four-character type the save dialog answers for a chosen file name:
// the type of the offered name whose first extension is the file's, else
// of the first offered name, else types[0] (0 when there is none).
uint32_t save_chosentype(const std::vector<std::string> &names, const uint32_t *types, long count,
                         const std::string &filename);

// The patterns of cocoa_utils_typestopatterns as a list: split at ';',
// trimmed, empty entries removed.
std::vector<std::string> open_patterns(const uint32_t *types, long count);

// Whether the open dialog shows the entry at the path: everything with no
// patterns; a name matching a pattern (ignoring case); a symbolic link to
// a folder; a link to a file whose target's full path matches; any other
// folder; never any other file.
bool open_shows(const std::vector<std::string> &patterns, const std::string &path);

// Why a document could not be written into the folder (its absolute
// name), for the user: the error number err of the write (or of the
// folder's look-up) in words. A missing folder is looked into, so that a
// path through a file, a folder that takes no new files and a folder that
// is gone are told apart. Any thread.
std::string save_failure(long err, const std::string &folder);

} // namespace kiv::app
#endif

#endif
