/*
 * The application object's file and document messages: opening files as
 * patchers bound to a name ("openfile", "openfilefront", "closefile"),
 * showing named boxes of them, exporting a view's image, registering file
 * formats, handing out the recent lists, and a few maintenance tasks.
 *
 * Every handler runs on the main thread ("openfile" and "openfilefront"
 * defer themselves there). Failures are reported with error() and leave
 * the bindings as they were.
 */
#ifndef KIV_APP_KIVFILES_H
#define KIV_APP_KIVFILES_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct t_kivobject;

/* "openfile" name file [folder]: loads the file (from the folder, or found
 * on the search path among the open-file types) and binds name to the
 * object made, after sending it "front". A project, zipped project, lesson
 * or package found on the search path goes to the loader (dropload) and
 * binds nothing. "openfile: %s: symbol in use" when name is bound already,
 * "openfile: %s: file not found" when the search fails. The application
 * object attaches to the object bound, and the name is unbound when that
 * object is freed. Deferred to the main thread from other threads. */
void *kiv_openfile(struct t_kivobject *x, symbol *name, symbol *file, long folder);
/* What "openfile" runs on the main thread: refuses a name already bound
 * ("openfile: %s: symbol in use"), loads the file from the folder given
 * (or found on the search path among the open-file types, else "openfile:
 * %s: file not found"; lessons, packages and projects go to the general
 * loader), brings what was loaded to the front and binds the name to it. */
void kiv_doopenfile(struct t_kivobject *x, symbol *name, symbol *file, long folder);
/* "openfilefront": as "openfile" once per name; while the patcher opened
 * under the name lives, later calls send it "vis" instead. The name is
 * unbound after the load, so it may be used again. */
void *kiv_openfilefront(struct t_kivobject *x, symbol *name, symbol *file, long folder);
/* "notify" (the kernel's call for attached objects): a "free" from an
 * object bound by "openfile" unbinds its name; from one opened by
 * "openfilefront" removes its registry entry. Anything else is ignored. */
void *kiv_notify(struct t_kivobject *x, symbol *s, symbol *msg, void *sender, void *data);
/* "tinge" / "showtinge" registry-name box-names...: show the named boxes
 * of a patcher opened by "openfilefront" (only where visible / always). */
void *kiv_tinge(struct t_kivobject *x, symbol *s, long ac, atom *av);
void *kiv_showtinge(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "closefile" name: a patcher bound to name gets "clean", is freed and
 * the name unbound; otherwise "closefile: no patcher associated with %s". */
void *kiv_closefile(struct t_kivobject *x, symbol *name);
/* "exportimage" patcher-name [file] [option] [x y width height]: asks the
 * patcher's first view to write its image (the view layer's hook). */
void *kiv_exportimage(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "fileformat" suffix type [flags] [description] [kind]: registers a file
 * format; fewer than two atoms, or either of the first two not a symbol,
 * registers nothing. */
void *kiv_fileformat(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "sendrecentlist" / "sendrecentprojectlist" name: each recent file's (or
 * project's) name, in list order, as a message to the object bound to
 * name. */
void *kiv_sendrecentlist(struct t_kivobject *x, symbol *name);
void *kiv_sendrecentprojectlist(struct t_kivobject *x, symbol *name);
/* "definekind" name [@parent kind] [@showextension 0/1] [@folder name]:
 * makes or changes a file kind (filekind_define). */
void *kiv_definekind(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "dumpkinds": posts the kind of every (suffix, type) pair. */
void *kiv_dumpkinds(struct t_kivobject *x);
/* "reportnonfactoryexternals": posts "%s: non-factory external" for each
 * external bundle under the support folder not marked as shipped. */
void *kiv_reportnonfactoryexternals(struct t_kivobject *x);
/* The same report for one folder and its sub-folders. */
void kiv_reportnonfactoryexternals_folder(short folder);
/* "fontmap", "genericfontmap", "savefontmap", "genericsavefontmap" (font
 * name, substitute): add to the font map or the save map
 * (files/fontmap.h). */
void *kiv_fontmap(struct t_kivobject *x, symbol *name, symbol *substitute);
void *kiv_genericfontmap(struct t_kivobject *x, symbol *name, symbol *substitute);
void *kiv_savefontmap(struct t_kivobject *x, symbol *name, symbol *substitute);
void *kiv_genericsavefontmap(struct t_kivobject *x, symbol *name, symbol *substitute);
/* "reveal_resources": asks a "workspace" object to show the support
 * folder in the system's file browser. */
void *kiv_reveal_resources(struct t_kivobject *x, symbol *s, long ac, atom *av);
/* "kivpat_to_kivsnip": asks for a folder and converts its JSON patchers
 * into snippets in a new folder "Converted Snippets" on the desktop. The
 * patchers are loaded (their loadbangs run) and written back through the
 * patcher layer's saveto hook. Deferred to the main thread. */
void *kiv_kivpat_to_kivsnip(struct t_kivobject *x, symbol *s, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
