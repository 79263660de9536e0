/*
 * Where a parameter belongs: the hub of its hub-holder patcher and the
 * host device the patcher runs in, and the queries the owner's operations
 * build on them.
 *
 * Main thread, except the cached look-ups a record already made.
 */
#ifndef KIV_PARAMS_PARAM_REGISTER_H
#define KIV_PARAMS_PARAM_REGISTER_H

#include "data/hashtab.h"
#include "params/param_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The namespace of the forward parameter tables: the word parameter
 * between two double quotes. */
#define PARAM_TABLE_NAMESPACE "\"parameter\""

/* The hub of the patcher (its "_parameter_hub"); with create non-zero and
 * none yet, the patcher's parameter tables are made first when missing,
 * then a "param_hub" (namespace "nobox") with the patcher as argument. Null
 * when there is none and none can be made (no such class). Installed as
 * the patchers' hub provider by parameter_init. Main thread. */
object *parameter_get_hub_for_patcher(object *patcher, long create);

/* The forward table (long name -> record) and reverse table (record ->
 * long name) of a hub holder, or null. */
_hashtab *param_object_forward_table(symbol *hashtab_name);
_hashtab *param_object_reverse_table(symbol *hashtab_name);

/* Asks the plug device for the host's automation state of the parameter
 * ("getparameterstate" with its index); 0 when the answer is no integer. */
void param_object_get_automation_state(param_object *x);

/* The hub of the object's hub holder (the object itself when it is a
 * patcher, else its "#P"), from the holder's "_parameter_hub"; null
 * without a patcher or a hub. */
object *object_parameter_get_hub(object *x);

/* object_parameter_get_hub of the owner, kept once found. */
object *param_object_get_hub(param_object *x);

/* The plug device of the owner's patcher ("getplugdevice"), written to
 * *device when device is not null and answered; null without. */
object *object_parameter_getplugdevice(object *owner, object **device);

/* object_parameter_getplugdevice of the owner, kept after the first ask. */
object *param_object_get_plugdevice(param_object *x);

/* 1 when the owner runs inside the host sequencer (device class
 * "qdv_device" or "quilowner"), resp. inside "kivtilde_plugdevice". */
long object_parameter_is_in_Quil(object *owner);
long object_parameter_is_in_kivtilde(object *owner);

/* 1 when the owner is in parameter mode with a record of a numeric type
 * that the host automates (index not negative, visibility 0). */
long object_parameter_is_automated(object *owner);

/* Makes the owner's current value its initial value (through its
 * "valueof" attribute's "parameter_initial"). 0; -1 outside parameter
 * mode. */
long object_parameter_current_to_initial(object *owner);

/* The load step: registers the record under a unique long name in its hub
 * holder's tables, taking over an orphan of that name. Run from
 * load_qelem, or at "loadbang_parameter". Main thread. */
void param_object_loadfn(param_object *x);

/* Sends "begingesture" to the plug device, if any (run by gesture_qelem). */
void param_object_quil_gesture_begin_qfn(param_object *x);

#ifdef __cplusplus
}
#endif

#endif
