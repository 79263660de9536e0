/*
 * The clue window: a small floating window that explains whatever the
 * pointer is over. One kernel object of class "jclue" (in "nobox") owns a
 * locked patcher with two comment boxes, a bold headline and a text.
 * Components write into it when the pointer enters them and clear it when
 * the pointer leaves; texts come from the caller or from the clue table,
 * read at start-up from "kivclues.json" in the "interfaces" folders (Kiv's
 * own first, then each package's, which add clues but never replace one
 * of Kiv's).
 *
 * The window never takes the keyboard focus: typing goes on in the window
 * that had it. Main thread only.
 */
#ifndef KIV_WINDOW_CLUE_H
#define KIV_WINDOW_CLUE_H

#include "files/path.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
#include <functional>
extern "C" {
#endif

/* The clue table's file in each "interfaces" folder. */
#define JCLUE_FILENAME "kivclues.json"
/* A headline or text read from a clue file is cut to this many bytes (at a
 * character boundary): a clue is a few lines, and a package's file is
 * outside input. */
#define JCLUE_TEXT_MAX 4096
/* File names given to jclue_interface_fromfile are at most this long. */
#define JCLUE_FILENAME_MAX 511

/* The preference "cluewindow_startup": the clue window is shown at the end
 * of start-up when it is set. */
extern char g_clue_startupwind;

/* Registers the class, reads the clue tables (Kiv's own, then the
 * packages'), defines the preferences "cluewindow_rect" and
 * "cluewindow_startup" and reads the three clue colours. Later calls do
 * nothing. At start-up, through the patcher interface's table. */
void jclue_initclass(void);

/* Makes the clue window on first use and shows it without taking the
 * focus, with the texts last written; turns "cluewindow_startup" on. */
void jclue_show(void);

/* Shows a headline and a text (null counts as empty). kind above 0 marks a
 * user text (shown on the user background), 0 a system text, below 0
 * keeps the last kind. Without a window the texts are kept and appear when
 * it is shown. */
void jclue_writetext(long kind, const char *headline, const char *text);

/* Shows the clue table's entry id of the class as a system text; nothing
 * when the class or the entry is missing. */
void jclue_writemessage(const char *classname, const char *id);

/* Copies the entry's headline and text into the buffers (each cut at a
 * character boundary to its size less one and terminated; a null buffer
 * or a size below 1 is skipped). 0; -1 when the class or the entry is
 * missing, the buffers untouched. */
long jclue_getmessage(const char *classname, const char *id, char *headline, long headlinesize,
                      char *text, long textsize);

/* Shows an empty headline and text, keeping the kind. */
void jclue_clear(void);

/* Frees the clue object and its patcher (at quit). The texts and the table
 * stay. */
void jclue_shutdown(void);

/* Reads the clue table file name (at most JCLUE_FILENAME_MAX bytes) of
 * the folder into the table, its entries replacing those of the same
 * class and id. -1 when the file is not there or the name too long; 0
 * otherwise, also when the file was not a clue table (a warning then). */
long jclue_interface_fromfile(const char *name, pathid path);

/* The clue object, or null before the first jclue_show and after
 * jclue_shutdown. */
object *jclue_getinstance(void);

#ifdef __cplusplus
}

namespace kiv::window {

/* Test seam: called with every jclue_writetext's kind, headline and text
 * (empty texts for null); an empty function removes it. */
void clue_setobserver(std::function<void(long, const char *, const char *)> observer);

/* Test seam: reads a clue file as a package's: entries Kiv's own files
 * made are kept. Answers as jclue_interface_fromfile. */
long clue_readpackagefile(const char *name, pathid path);

/* Test seam: empties the clue table. */
void clue_cleartable();

/* Test seam: the clue window's patcher, or null. */
object *clue_patcher();

/* Test seam: 1 once the clue object listens to its view (a queue element
 * the show left attaches it), else 0. */
long clue_listening();

} // namespace kiv::window
#endif

#endif
