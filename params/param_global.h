/*
 * The parameter colour table: one object of the class "param_global"
 * (namespace "nobox", bound to "param_global_instance") holds the current
 * value of each named colour a host theme may change, the list of colour
 * names (bound to "quil_color_list"; a name's position is its index) and
 * the class attributes whose default colour follows a named colour.
 *
 * Its messages are direct calls ("cant"):
 *   "colors_changed" (dictionary): each key's numbers become that colour
 *       (components clamped to 0..1; a value that is not four finite
 *       numbers reads as opaque black), then every registered default of
 *       a known colour is set anew in the defaults object.
 *   "index_to_colorname" (index) → symbol, null out of range.
 *   "colorname_to_index" (symbol) → long, -1 when unknown.
 *   "getdefaults" → the "defaults" object of the named defaults.
 *
 * Main thread.
 */
#ifndef KIV_PARAMS_PARAM_GLOBAL_H
#define KIV_PARAMS_PARAM_GLOBAL_H

#include "data/hashtab.h"
#include "data/linklist.h"
#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of named colours. */
#define PARAM_GLOBAL_COLOR_COUNT 24

/* One registration: the class attribute's default follows the colour. */
typedef struct param_global_registration {
    kivclass *c;
    symbol *attrname;
    symbol *colorname;
} param_global_registration;

typedef struct param_global {
    object ob;
    _hashtab *colors;            /* name -> four doubles; bound to "quil_current_colors" */
    _linklist *default_colors;   /* param_global_registration records, owned */
    _linklist *color_names;      /* symbols in index order; bound to "quil_color_list" */
    object *defaults_object;     /* "defaults" in "nobox", owned */
} param_global;

/* Registers the class (once) and answers the instance. */
object *param_global_init(void);

/* The instance: the existing one, else a new one (null when it cannot be
 * made). */
object *param_global_new(void);

/* Fills the table with the built-in colours (the instance is made first
 * when there is none). */
void param_global_initializecolors(void);

/* Appends a registration (the caller's class attribute follows the
 * colour); nothing without an instance. */
void param_global_register(kivclass *c, symbol *attrname, symbol *colorname);

/* The current colour of the name into rgba (four doubles): 0, or -1 when
 * the table has no such colour. */
long param_global_getcolor(symbol *colorname, double *rgba);

/* The built-in colour of a name: 0, or -1 for an unknown name. */
long param_global_builtincolor(symbol *colorname, double *rgba);

/* Frees the registrations, colours and name list of the instance and
 * unbinds the three names. Called by parameter_free at shut-down. */
void param_global_free_all(void);

#ifdef __cplusplus
}
#endif

#endif
