/*
 * Localised interface strings: texts the interface shows for named
 * elements (undo step names, category labels, parameter texts), looked up
 * by a class and an identifier in a table read once at start-up from
 * "kivelements.json" in the "interfaces" folder, translated on the way in.
 *
 * The file holds {"kivelements": [{"class": name, "elements": [{"id":
 * identifier, "label": text}, ...]}, ...]}.
 *
 * Loaded on the main thread at start-up and only read afterwards.
 */
#ifndef KIV_DATA_LOCALIZE_H
#define KIV_DATA_LOCALIZE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The table file in the interfaces folder. */
#define LOCALIZE_FILENAME "kivelements.json"

/* When the system folder "interfaces" is found, makes the class table and
 * loads the table file from it; otherwise the table stays absent and every
 * lookup answers the identifier. Main thread. */
void localize_init(void);

/* Loads the file in the folder when it exists there: -1 when it does not
 * (or the name is null), else localize_interface_fromjsonfile's answer.
 * The name is cut at 511 characters. */
kiv_err localize_interface_fromfile(const char *name, short path);

/* Reads the file as JSON and loads every class object of its
 * "kivelements" array (localize_class_fromdictionary); the answer of
 * dictionary_read. Makes the class table when missing. */
kiv_err localize_interface_fromjsonfile(const char *name, short path);

/* Makes a new element table for the dictionary's "class" (replacing an
 * earlier table of that class): each element of "elements" that is a
 * dictionary with an "id" symbol stores its "label" translated, or null
 * without one. 0; -1 for a null dictionary, no "class" symbol or no class
 * table. */
kiv_err localize_class_fromdictionary(object *classdict);

/* The label of the identifier in the class: *text its text and 0 when the
 * class and identifier are known and the label is not null; otherwise
 * *text the identifier's own text and -1. Null identifier: "" and -1. */
kiv_err localize_lookupstring(symbol *cls, symbol *id, const char **text);

#ifdef __cplusplus
}
#endif

#endif
