/*
 * dict: a patcher's access to a named dictionary shared by every dict
 * object, script wrapper ("dictwrap") and external of the same name.
 * Messages read and change values by key paths (objects/dictobj.h), copy
 * and parse whole dictionaries, and read and write JSON and YAML files.
 *
 * Every operation on the shared dictionary holds its transaction lock for
 * its whole length, and the "modified" notifications go out after the
 * lock is let go; messages may arrive on any thread. Files are read and
 * written on the main thread (at once there, otherwise queued).
 */
#ifndef KIV_OBJECTS_DICT_H
#define KIV_OBJECTS_DICT_H

#include "objects/dictobj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up registration of "dict" in "box" and the process-wide list of
 * dict objects; later calls do nothing. Main thread. */
void dictobj_initclass(void);

/* The script wrapper "dictwrap" in "nobox" (dictobj_initclass sets it
 * up): the dict object without inlets or outlets, whose methods answer
 * through a return atom (0, or -1 leaving it untouched). */
void dictwrap_initclass(void);

/* The wrapper class, or null before it is set up. */
kivclass *dictwrap_class(void);

/* Makes a dict object, or a wrapper when s is "dictwrap": leading
 * arguments name (or string, or dictionary) and an optional file to read,
 * then "@" attributes. */
void *dictobj_new(symbol *s, long ac, atom *av);

/* Setter of "name": an empty name gives a unique one; the dictionary of
 * the name is taken (made and registered when none is), the old one let
 * go. 0, or -1 when no dictionary can be had. */
kiv_err dictobj_setname(dictobj *x, void *attr, long ac, atom *av);

/* After a change: the changed dictionary (and the object's own, when the
 * changed one is nested in it) and every dict object of the same name
 * send "modified"; those with embed on mark their patcher dirty. */
void dictobj_modify(dictobj *x, _dictionary *changed);

/* "read", "import", "readany": a file name (or the open dialog). */
void dictobj_read(dictobj *x, symbol *s, long ac, atom *av);
/* "write", "export": a file name (or the save dialog). */
void dictobj_write(dictobj *x, symbol *name);
void dictobj_writeagain(dictobj *x);

/* The editor: "edit"/"dblclick" opens an object of the class "jed" with
 * the JSON text (or shows the open one); "okclose" reads its text back
 * (*result 3 closes, 4 keeps it open after the parse alert); "edclose"
 * forgets it and tells the clients "editor_closed". Main thread. */
void dictobj_dblclick(dictobj *x);
void dictobj_edit(dictobj *x);
void dictobj_wclose(dictobj *x);
symbol *dictobj_getsyntax(dictobj *x, symbol **out, object *editor);
void dictobj_okclose(dictobj *x, char *prompt, short *result);
void dictobj_edclose(dictobj *x, char **text, long size);

/* Coll transfer, on the main thread. The coll class is outside Kiv: the
 * object bound to the name must be of the class "coll", carry the name as
 * its attribute "name" and answer the direct call "entries" (entry i: 0
 * with its key and a pointer to its atoms, -1 past the end). Pull stores
 * each entry with a symbol or integer key under that key, at the end;
 * push makes a coll of the name (arguments name and 1) and sends it
 * "store" with each key and its values. */
void dictobj_pullfromcoll(dictobj *x, symbol *name);
void dictobj_pushtocoll(dictobj *x, symbol *name);

/* The file name the suffix rule makes of name for the type (0: none; the
 * type chosen is written back). */
void dictobj_enforce_filesuffix(char *name, uint32_t *type);

#ifdef __cplusplus
}
#endif

#endif
