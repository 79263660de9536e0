/*
 * The loader: turns a file into running objects.
 *
 * lowload_type loads one file of a known type as a patcher (JSON, message
 * text, legacy binary, device document) and, at the end of an outermost
 * load, sends loadbang to everything that load made. Around it: loads by
 * file name and path id (fileload), by a name searched for (nameload,
 * stringload), for a class name typed into a box (newload: loaded classes,
 * external bundles, then patcher files used as abstractions), for the Open
 * command (menuload) and for files dropped on the application or named on
 * the command line (dropload, held back until dropload_markready).
 *
 * Argument lists: every patcher loaded from a file gets ten atoms
 * (kernel/loadargs.h): "#0".."#9" for a document (crosshatch), or a new
 * load number and the box's arguments padded with 0 for an abstraction
 * (argpad). The argc/argv of lowload_type, fileload_extended and the
 * other entry points that take an argument list are those ten atoms.
 *
 * A file being loaded that is asked to load itself again (directly or
 * through its abstractions) is refused with two errors.
 *
 * All entry points run on the main thread; the loader's state is
 * process-wide and unlocked.
 */
#ifndef KIV_FILES_LOADER_H
#define KIV_FILES_LOADER_H

#include "kernel/kivtypes.h"
#include "files/path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* fileload_extended copies at most this many characters of a name. */
#define LOADER_NAME_MAX 511
/* Names searched for (stringload) and dropped files are cut to this many. */
#define LOADER_LONGNAME_MAX 2047

/* Installs the loader in the kernel's hooks (class_load_external,
 * fileload_unique, fileload, primload_type, external_load,
 * nametab_objectname). The application's start-up calls it once, right
 * after path_init. */
void loader_init(void);

/* ---- the central load ---- */

/* Loads one file (argc/argv: its ten arguments). open_other set: a file
 * that is not a loadable patcher opens in the text editor instead. The
 * object made, or null. */
object *lowload_type(const char *name, pathid path, filetype type, long argc, atom *argv,
                     long open_other);

/* The bracket around every load: lowload_preload answers 1 for the
 * outermost load (then the loadbang queue is emptied unless suspended) and
 * 0 for a nested one; lowload_postload ends it, and for the outermost
 * sends loadbang to the object's tree and empties the queue (unless
 * loadbangs are suspended). */
long lowload_preload(pathid path);
void lowload_postload(object *made, long nested);

/* 1 while an outermost load is under way. */
long loader_inload(void);

/* Sets the switch that reads message-text files with the current reader
 * (non-zero) instead of the older one; answers the previous value. */
long loader_setdisablesetoldreadatom(long value);

/* The recursion list: start empty (kept as it is while a load is under
 * way, so that a file opened from inside a load still sees the names
 * being loaded), check-and-append (1 when the name was already there),
 * drop the last name. Names compare as symbols. */
void loader_startrecursecheck(void);
long loader_checkrecurse(const char *name);
void loader_collapserecurse(void);

/* ---- by file ---- */

/* The type looked up (or given), "#0".."#9", a new recursion list, the
 * text editor for non-patchers. The object made, or null. */
object *fileload(const char *name, pathid path);
object *fileload_type(const char *name, pathid path, filetype type);

/* With unique set, the patcher an open top-level window already shows for
 * that file is answered (not reloaded, not brought forward). */
object *fileload_unique(const char *name, pathid path, filetype type, long unique);

/* The common body: the file's folder becomes the default folder, the
 * no-unlock flag is set for a collective volume (a positive path id), the
 * type is looked up when 0, then lowload_type with open_other set. *flag
 * (may be null) becomes 0. */
object *fileload_extended(const char *name, pathid path, filetype type, long argc, atom *argv,
                          long *flag);

/* Like fileload but never opening an editor and keeping the recursion
 * list (preference and start-up files). */
object *primload(const char *name, pathid path);
object *primload_type(const char *name, pathid path, filetype type);

/* Loads with the box's arguments packed by argpad (argc/argv: the box's
 * own arguments); null when memory is low. intload looks the type up
 * among the patcher and text types. The unused argument is kept for the
 * external-object interface. */
object *intload(const char *name, pathid path, long unused, long argc, atom *argv,
                long open_other);
object *intload_type(const char *name, pathid path, filetype type, long unused, long argc,
                     atom *argv, long open_other);

/* ---- by name ---- */

/* Finds the file on the search path among patcher, text, project, lesson,
 * package, collective, device and snippet types and loads it with the
 * arguments (argpad); vis sends the patcher "vis". Null when not found. */
object *nameload(const char *name, long argc, atom *argv, long vis);
object *nameload_unique(const char *name, long argc, atom *argv, long vis, long unique);
object *nameload_unique_internal(const char *name, pathid path, filetype type, long argc,
                                 atom *argv, long vis, long unique);

/* Finds the file among patcher and text types and opens it as a document
 * ("#0".."#9"), sending it "vis". */
object *stringload(const char *name);
object *stringload_unique(const char *name, long unique);

/* ---- by class name ---- */

/* The object for a class name typed into a box: a loaded box class (case
 * ignored), an external bundle, a name registered with "objectfile", or a
 * patcher file used as an abstraction (sent "setclass"). Otherwise posts
 * "<name>: No such object" against the box being made and answers null.
 * A name holding a ".." path component is refused before anything is
 * searched. Clears the preset of loader_setpath. */
object *newload(symbol *classname, long argc, atom *argv);
object *newload_internal(symbol *classname, long argc, atom *argv, long setclass);

/* Loads the external file and makes an object of the class (or of the
 * class named by the file without its suffix); null when memory is low. */
object *extload(const char *filename, pathid path, symbol *classname, long argc, atom *argv);

/* Presets the folder and type the next newload uses instead of a search. */
void loader_setpath(filetype type, pathid path);

/* The patcher an open top-level window shows for the file, or null. */
object *loader_findtoplevelwindow(const char *name, pathid path);

/* ---- commands and drops ---- */

/* The Open command. */
void menuload(void);

/* Opens a dropped or command-line file; before dropload_markready the file
 * is queued and the answer is 1. 1 when the file was handled. */
long dropload(const char *name, pathid path);

/* Marks start-up finished and opens the queued files in the order they
 * came. Called once, as start-up's last step. */
void dropload_markready(void);

#ifdef __cplusplus
}
#endif

#endif
