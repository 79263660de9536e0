/*
 * Object prototypes and patcher templates.
 *
 * A prototype is a saved box of one class: a file named after the
 * prototype in a folder named after the class, inside a prototype folder.
 * Prototype folders, in order: Kiv's own "object-prototypes" folder, the
 * user's "Prototypes" folder (in the user's "Kiv" documents folder, when
 * it is there) and the "object-prototypes" folder of every enabled
 * package. A class folder may sit inside a grouping folder "kiv" or "k4q".
 * The first prototype of a name found for a class wins, so Kiv's own come
 * before the user's and the user's before the packages'. Folders are read
 * in name order, so which one is first never depends on the file system.
 *
 * A template is a patcher file whose patcher attributes, toolbar changes
 * and styles new patchers take. Template folders, in order: the user's
 * "Templates" folder (made by the first template saved), the "Templates"
 * folder of the shared "kiv" folder (read only), then the "templates"
 * folders of Kiv and of every enabled package. A template's file is its
 * name, with ".kivpat" added unless the name holds it.
 *
 * Main thread.
 */
#ifndef KIV_BOX_PROTOTYPE_H
#define KIV_BOX_PROTOTYPE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct _jpatcher;

/* One prototype file. */
typedef struct _prototype {
    symbol *file;  /* the file name with its suffix */
    symbol *name;  /* the file name without its suffix */
    short folder;  /* the folder that holds the file */
} t_prototype;

/* Longest prototype or template file name (bytes, with the terminator). */
#define PROTOTYPE_FILENAME_MAX 512

/* Gathers the prototypes of the prototype folders, once (later calls do
 * nothing). Without any prototype folder there are no prototypes and no
 * "#XXX" object. Start-up. */
void prototype_init5(void);

/* Forgets every prototype and gathers the given folders instead, in
 * order; the "#XXX" object exists when at least one folder is given. For
 * tests and for a rebuild of the folders. */
void prototype_gatherfolders(const short *folders, long count);

/* The prototype folder list as start-up builds it (a new block the caller
 * frees with sysmem_freeptr; count 0 and null when there is none). */
void prototype_folders(short **folders, long *count);

/* The prototype of that name of the class, or null. */
t_prototype *prototype_getnamed(symbol *classname, symbol *name);

/* The prototype's box dictionary (a new dictionary, the caller frees it).
 * Without a class name the classes are searched in the order they were
 * found. 0 and *d; -1 and *d null when there is no such prototype, when
 * its file is not in the current form (a name without ".kivproto": read
 * it with prototype_getbinbuf), when the file is gone or does not read as
 * a dictionary. */
long prototype_getdictionary(symbol *classname, symbol *name, struct _dictionary **d);

/* A new message buffer read from the prototype's file (the caller frees
 * it) and the reading's result; -1 and null when there is no such
 * prototype. */
long prototype_getbinbuf(symbol *classname, symbol *name, void **binbuf);

/* ---------------------------------------------------------- templates */

/* Rebuilds the template folders and fills the menu with the templates of
 * each folder in order (the first replaces the command's items, later
 * ones add to them); the command watches each folder, so the menu is
 * rebuilt when a folder changes. The application's "listtemplates". */
void templates_enumerate(object *menu, object *command);

/* The template folder list (a new block the caller frees with
 * sysmem_freeptr; count 0 and null when there is none). */
void templates_folders(short **folders, long *count);

/* The template names for the preference menu: "<none>" (translated)
 * followed by every template file's name without its suffix, sorted (a
 * name in two folders is listed twice); a new array the caller frees with
 * sysmem_freeptr. Without templates count 0 and no array. */
void templates_getfilenames(long *count, symbol ***names);

/* The template's file: the first template folder that has it. 0 with the
 * file name in filename (PROTOTYPE_FILENAME_MAX bytes) and *path; -1 when
 * no folder has it or the name is no file name (empty, holding "/", "."
 * or ".."). */
long templates_find(symbol *name, char *filename, short *path);

/* Gives the patcher the template's patcher attributes (those the patcher
 * saves and its style attributes; "bgcolor" goes to "locked_bgcolor", the
 * "default_font..." keys to the font attributes, "gridonopen" and
 * "gridsnaponopen" become 1 for a saved 2, else 0), its toolbar changes
 * and its styles. Nothing for a name without a readable template. */
void templates_applyattributes(struct _jpatcher *patcher, symbol *name);

/* The default template of a class namespace, or the empty symbol. */
symbol *templates_getdefaultname(symbol *classnamespace);
/* Stores it; "<none>" (translated) stores the empty symbol. */
void templates_setdefaultname(symbol *name, symbol *classnamespace);

/* The user's template folder (made when missing, and watched by the
 * template command once it is known), or 0. */
short templates_getlibrarypath(void);

/* Saves the patcher's document as the template of that name in the user's
 * template folder, and with makedefault makes it the default template of
 * the patcher's class namespace. The patcher's name, file and dirty state
 * stay as they were. 0; -1 with "%s: bad template name" for a name that
 * is no file name, with "%s: can't create templates folder" without a
 * user folder, or when the file cannot be written. */
long templates_savepatcher(struct _jpatcher *patcher, symbol *name, long makedefault);

/* A patcher made from the namespace's default template, or from a
 * template file: never made (null); the callers make an empty patcher. */
object *templates_loaddefault(symbol *classnamespace);
object *templates_load(const char *filepath);

/* Installs the kernel hooks through which the preferences reach the
 * default template and the template names. Start-up. */
void templates_installhooks(void);

#ifdef __cplusplus
}
#endif

#endif
