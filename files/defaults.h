/*
 * Object defaults: the application-wide default values of box attributes
 * (colours, fonts, sizes) that the user may override. They live in one
 * kernel object of the class "defaults" (namespace "nobox"), bound to the
 * symbol "defs", as attributes named "<class>_<attribute>" (the default
 * name). Each such attribute carries the attribute-attributes "value",
 * "label", "style", "classname", "attrname", "category", "enumvals" when
 * it has choices and "category_first" 1 for the category "Patcher".
 *
 * Defaults come from classes as they register (defaults_register, through
 * the kernel's hook while a class is set up) and from definition files
 * (".kivdefines": {"definitions": [{"class", "attr", "default", "label",
 * "style", "enumvals"}...]}) in the "default-definitions" folders. Both
 * may meet in either order with the same outcome: the definition's value
 * stands unless the class prototype's value has another atom count, the
 * label is the definition's (else "<label> (<class>)" of the class
 * attribute), style and category come from the class.
 *
 * The value each default was first given is kept in the "defaults" class's
 * prototype dictionary under the default name; "defaults.kivdefaults" in
 * the preferences folder holds only the defaults the user changed away
 * from it. Setting a default notifies "defaultvaluechanged" with a
 * defaults_change record from the defaults object, so that the patchers
 * attached to it bring their boxes along (defaults_setdefaultvalue).
 *
 * Settings files ("<name>.kivdefaults", every default) are saved and
 * loaded by name in "default-settings" folders and class dumps
 * ("<class>.kivdefines") written to "default-definitions"; the folders the
 * application ships are read-only, so both are written to the folders of
 * those names in "$XDG_DATA_HOME/kiv", which are also read first
 * (settings) and last (definitions).
 *
 * Main thread, except that lookups may come from objects made on other
 * threads: the attribute table keeps its lock.
 */
#ifndef KIV_FILES_DEFAULTS_H
#define KIV_FILES_DEFAULTS_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEFAULTS_FILE "defaults.kivdefaults"
#define DEFAULTS_SETTINGS_FOLDER "default-settings"
#define DEFAULTS_DEFINITIONS_FOLDER "default-definitions"

/* The record sent with "defaultvaluechanged". The atoms stay the
 * sender's; they are valid during the notification only. */
typedef struct defaults_change {
    object *defaults;     /* the defaults object whose default changed */
    long oldac;
    atom *oldav;
    symbol *attrname;
    symbol *classname;
    long newac;
    atom *newav;
    symbol *defaultname;  /* "<class>_<attribute>" */
} defaults_change;

/* The global defaults object, made on first use (registered in "nobox",
 * attached to itself and bound to "defs"); null when it cannot be made. */
object *defaults_getinstance(void);

/* Start-up step: makes the defaults object, reads the definition files
 * and restores "defaults.kivdefaults" from the preferences folder. */
void defaults_startup(void);

/* Shutdown step: when a default of the global object was changed, writes
 * "defaults.kivdefaults" with the defaults that differ from their first
 * value; then lets the restored dictionaries go. */
void defaults_shutdown(void);

/* The kernel's hook while a class is set up: c's attribute attr carries
 * "defaultname" (its value is already in c's prototype). */
void defaults_register(kivclass *c, object *attr);

/* A new default attribute (not yet added to any object) of the class's
 * attribute: label (translated; null or empty: the empty symbol), style,
 * category (empty: the class's category name, "Patcher" for "jpatcher"),
 * enumvals (count 0: none) and the value (count atoms; a single object
 * atom holding an atom array stands for its atoms). The value is entered
 * in the prototype dictionary under the default name. Null when the
 * attribute cannot be made. */
object *defaults_define(symbol *classname, symbol *attrname, symbol *label, symbol *style,
                        symbol *category, long enumac, atom *enumav, long ac, atom *av);

/* The default of the object's attribute: the object's own local defaults
 * (its "defaults" extension entry), else its patcher's ("#P"), else the
 * global defaults. 0 with *ac atoms in *av, which the caller frees with
 * sysmem_freeptr (*owned is always set to 1); -1 when there is none. */
long defaults_attr_getvalueof(object *x, symbol *attrname, long *ac, atom **av, char *owned);

/* 1 when the object's current value of the attribute equals its default
 * (same count, every atom equal), else 0 (also without either value). */
long defaults_comparevalue(object *x, symbol *attrname);

/* 1 when the default is four atoms exactly equal to rgba (red, green,
 * blue, alpha), else 0. */
long defaults_comparecolor(object *x, symbol *attrname, const double *rgba);

/* Applies a changed default to one object: when its value of the record's
 * attribute has the old default's count and atoms, it is set to the new
 * default. */
void defaults_setdefaultvalue(object *x, const defaults_change *record);

/* The named per-patcher values kept for externals (patcher, or (object
 * *)-1 for the global entry). set stores a copy of the atoms, replacing an
 * older entry. get looks in the patcher, then each enclosing patcher (its
 * "parentpatcher" answer), then the global entry, and copies the count
 * and every atom of the first entry found into *ac and dst (dst must have
 * room for them). remove frees the patcher's own entry. 0, or -1 when
 * there is none. */
long patcher_setdefault(object *patcher, symbol *name, long ac, atom *av);
long patcher_getdefault(object *patcher, symbol *name, long *ac, atom *dst);
long patcher_removedefault(object *patcher, symbol *name);

#ifdef __cplusplus
}

namespace kiv::files {

// The settings and definitions folders of the user, in
// "$XDG_DATA_HOME/kiv", made when create is set: 0 and *out, or
// non-zero.
long defaults_userfolder(const char *name, bool create, short *out);

} // namespace kiv::files
#endif

#endif
