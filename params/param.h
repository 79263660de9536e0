/*
 * Parameter-enabled objects, as external objects reach them: switching an
 * object into parameter mode, its "valueof" attribute and the parameter
 * attributes that attribute carries, the "_parameter_" mirrors the
 * inspector shows, and the operations that read and write a parameter's
 * value and settings.
 *
 * An owner is an object of a box class that answers "getvalueof" and
 * "setvalueof". In parameter mode it keeps its record (params/
 * param_object.h) under "_parameter" and has a "valueof" attribute whose
 * own attributes (parameter_longname, parameter_range, ...) read and write
 * the record; the inspector, saved patchers and the parameters window go
 * through them.
 *
 * Threads: switching, building and the attribute accessors run on the
 * main thread. The value operations run on the calling thread (main or
 * scheduler); the parameter events they push belong to that thread.
 */
#ifndef KIV_PARAMS_PARAM_H
#define KIV_PARAMS_PARAM_H

#include "data/dictionary.h"
#include "kernel/kivtypes.h"
#include "params/param_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Atoms kept of one saved entry or one array attribute of "valueof". */
#define PARAM_VALUEOF_ATOMS_MAX 256
/* Levels of enclosing patchers a parameter path walks before it gives up
 * (a patcher answering "getassoc" with an object inside itself). */
#define PARAM_PATH_DEPTH_MAX 256
/* Characters of a parameter path; a longer path is cut at its last whole
 * "::" element. */
#define PARAM_PATH_TEXT_MAX 2048

/* Value kinds of object_parameter_value_set. */
enum {
    PARAM_VALUE_FROM_DISTANCE = 0,       /* *distance in, both out */
    PARAM_VALUE_FROM_REAL = 1,           /* *value in, both out */
    PARAM_VALUE_QUERY = 2,               /* both out, nothing set */
    PARAM_VALUE_FROM_DISTANCE_QUIET = 3, /* as 0, the owner not set again */
    PARAM_VALUE_FROM_REAL_QUIET = 4      /* as 1, the owner not set again */
};

/* Info indices of object_parameter_setinfo, _getinfo and _notify. */
enum {
    PARAM_INFO_DEVICESTATE = 35, /* the hub's "getdevicestate" */
    PARAM_INFO_COUNT = 39        /* indices 0..38; 19 names nothing */
};

/* The variant of the hub's end-of-preset-restore event (its low 16 bits). */
#define PARAM_EVENT_ENDRESTOREPRESET 2308

/* object_parameter_notify's out record. `atoms` is the caller's to free
 * (sysmem_freeptr). */
typedef struct param_notify_info {
    int32_t index; /* -1: no parameter change */
    long count;
    atom *atoms;
} param_notify_info;

/* ------------------------------------------------ parameter mode (owner) */

/* The kernel's allocation hook for instances of classes with the
 * parameter flag: the default type from the class extra "paramtype" (a
 * pointer to an int32_t; 3, Blob, without one), then
 * object_parameter_init. 0. */
long object_parameter_alloc(object *owner);

/* Keeps the saved parameter settings of the box dictionary being made
 * ("#D") in the owner's store under "_parameter_dictionary" until the
 * record is made, with "parameter_type" (the default type) and, for a
 * class with the parameter flag, "parameter_type_enable" 2 filled in when
 * missing. 0; -1 when the owner has no extension store. */
long object_parameter_init(object *owner, long default_type);

/* The saved parameter settings of a box dictionary: a clone of
 * "saved_attribute_attributes" -> "valueof", or null (also for a null
 * owner or dictionary). The box dictionary's own copy is cleaned first:
 * "valueof" leaves the object attributes, entries that are no parameter
 * attribute or hold the wrong kind of value (a dictionary, a symbol for a
 * number, NaN or an infinity) are removed, longer arrays are cut to
 * PARAM_VALUEOF_ATOMS_MAX atoms, each with one console line naming the
 * box; a saved "parameter_speedlim" integer 0 becomes 1.0 there. */
_dictionary *object_parameter_do_dictionary_process(object *owner, _dictionary *boxdict);

/* Applies a dictionary of attribute values to the owner
 * (attr_dictionary_process). 0. */
long object_parameter_dictionary_process(object *owner, _dictionary *d);

/* The owner's record; with create non-zero and none yet, a new one with
 * the kept saved settings applied, attached to the owner (and to its box
 * for an object inside an object box). Null when there is none, or when
 * none can be made (an error is posted on the owner). */
param_object *object_parameter_lookup(object *owner, long create);

/* The "parameter_enable" accessors. Setting a non-zero value switches
 * parameter mode on (record, "valueof", mirrors; -1 when "valueof" cannot
 * be built); 0 switches it off (mirrors and "valueof" removed, the record
 * kept with parameter_bogus 1). The getter answers the record's
 * `enabled`, 0 without one. */
kiv_err object_parameter_enable_get(object *owner, object *attr, long *ac, atom **av);
kiv_err object_parameter_enable_set(object *owner, object *attr, long ac, atom *av);

/* Builds the owner's "valueof" attribute with its 35 parameter
 * attributes, then the owner's "annotation_name". 0. */
long object_parameter_enable(object *owner, param_object *x);

/* Adds or removes the owner's "_parameter_" mirrors (by type: Blob and
 * File show fewer; "Automapping Index" only inside the host sequencer). */
void object_parameter_add_dummy_attrs(object *owner);
void object_parameter_remove_dummy_attrs(object *owner);

/* Adds the mirror of one parameter attribute of valueof, when that one is
 * saved and visible, or shown by its "inspector" mark. */
void object_parameter_add_dummy_attr(object *owner, object *valueof, symbol *name);

/* The mirrors' accessors: the parameter attribute of "valueof" of the
 * same name without the leading underscore. -1 without "valueof" or for a
 * name not beginning with "_parameter_". */
kiv_err object_parameter_dummy_attr_get(object *owner, object *attr, long *ac, atom **av);
kiv_err object_parameter_dummy_attr_set(object *owner, object *attr, long ac, atom *av);

/* Leaves the attribute side of parameter mode: the owner detaches from the
 * record (whose cached look-ups are cleared) and "valueof" is deleted.
 * The record stays. 0. */
long object_parameter_free(object *owner);

/* Accessors of `parameter_scriptname`, `parameter_linknames` and
 * `parameter_path` of "valueof" (the first argument is the "valueof"
 * attribute object). The scripting-name setter without atoms gives a box
 * without a scripting name a unique one from its class name. The path
 * setter does nothing. */
kiv_err object_parameter_scriptname_get(object *valueof, object *attr, long *ac, atom **av);
kiv_err object_parameter_scriptname_set(object *valueof, object *attr, long ac, atom *av);
kiv_err object_parameter_linknames_get(object *valueof, object *attr, long *ac, atom **av);
kiv_err object_parameter_linknames_set(object *valueof, object *attr, long ac, atom *av);
kiv_err object_parameter_path_get(object *valueof, object *attr, long *ac, atom **av);
kiv_err object_parameter_path_set(object *valueof, object *attr, long ac, atom *av);

/* The box enclosing a patcher: its own box, or the box of the object it
 * answers to "getassoc" (then *instance becomes 1). Null without. */
object *parameter_jpatcher_get_box(object *patcher, long *instance);

/* The owner's "annotation_name" accessors (the record's field). */
kiv_err object_annotation_name_get(object *owner, object *attr, long *ac, atom **av);
kiv_err object_annotation_name_set(object *owner, object *attr, long ac, atom *av);

/* ------------------------------------------------------ value operations */

/* The "valueof" accessors of an owner (see the value paths: the owner is
 * asked for its value outside the record's own writes, a numeric value is
 * read as a float, rounded down for Int and Enum; a set hands the linear
 * value to the automation entry or, while the record writes the owner,
 * sets the owner). */
kiv_err object_valueof_get(object *owner, object *attr, long *ac, atom **av);
kiv_err object_valueof_set(object *owner, object *attr, long ac, atom *av);

/* The automation entry: the clipped and stepped linear value goes to the
 * hub, or straight into the record, which ticks. 0. */
long param_object_set_automation_value(param_object *x, double v);

/* Starts the host sequencer's gesture for the record (only inside it). */
void param_object_quil_gesture_begin(param_object *x);

/* Converts and sets by kind (PARAM_VALUE_): 0, or -1 when the values were
 * only converted (inside the record's own write) or for Blob and File
 * from a distance. 0 without record or "valueof", and while the record
 * writes the owner. */
long object_parameter_value_set(object *owner, long kind, double *distance, double *value,
                                char from_owner);

/* *out = the current (which 0) or automation (which 1) value as a
 * distance (form 0), linear (1) or real (2) value; 0 without record. */
long object_parameter_value_get(object *owner, long which, long form, double *out);

/* Reading and setting the owner's "valueof" (the setters through the
 * automation entry for numeric types). */
kiv_err object_parameter_value_getvalueof(object *owner, long *ac, atom **av);
kiv_err object_parameter_value_setvalueof(object *owner, long ac, atom *av, char from_owner);
kiv_err object_parameter_value_setvalueof_nonotify(object *owner, long ac, atom *av,
                                                   char from_owner);
kiv_err object_parameter_value_do_setvalueof(object *owner, long ac, atom *av, long silent,
                                             char from_owner);

/* The owner's value changed by itself: taken into the parameter (a
 * gesture started first inside the host, unless a preset restore is
 * ending). 0. */
long object_parameter_value_changed(object *owner, char from_owner);
long object_parameter_value_changed_nonotify(object *owner, char from_owner);

/* 1 when the calling thread runs inside the end of a preset restore of
 * that device (a parameter event whose variant's low 16 bits are 2308). */
long object_parameter_is_in_endrestorepreset(object *device);

/* --------------------------------------------------- info by index */

/* Sets the record's setting of that info index: the setter's result; 0
 * for a setting marked "readonly" (nothing set); -1 for index 35, a null
 * owner or atoms, outside parameter mode and for an index naming nothing. */
long object_parameter_setinfo(object *owner, long index, long ac, atom *av);

/* Reads it (index 35: the hub's device state): 0 or -1 as above. */
long object_parameter_getinfo(object *owner, long index, long *ac, atom **av);

/* Turns a record's notification into an info index and the new value
 * ("attr_modified" of a parameter setting, "devicestatechanged"), touching
 * the owner's mirror: 1; 0 for anything else (info->index -1). */
long object_parameter_notify(object *owner, symbol *s, symbol *msg, void *sender, void *data,
                             param_notify_info *info);

/* ------------------------------------------------------------ queries */

/* The value text of a linear value: -1 outside parameter mode, else 0
 * (*text written when there is a record). */
long object_parameter_string_get(object *owner, char **text, double v);

/* The value of a text: as above, *out written. */
long object_parameter_stringtovalue(object *owner, double *out, const char *text);

/* 1 when in parameter mode with a registered (loaded) record. */
long object_parameter_is_initialized(object *owner);

/* 1 when in parameter mode with a record. */
long object_parameter_is_parameter(object *owner);

/* The record's order; 0 outside parameter mode. */
long object_parameter_get_order(object *owner);

/* Tells the hub the owner wants the host's focus: 0; -1 outside
 * parameter mode or without a hub. */
long object_parameter_wants_focus(object *owner);

#ifdef __cplusplus
}
#endif

#endif
