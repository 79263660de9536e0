/*
 * Finding a patcher's parameter objects while no parameter subsystem
 * exists: a box has no parameter, so none is found. The other answers of
 * that kind are in box/box.h.
 */
#ifndef KIV_BOX_BOX_PARAMETER_H
#define KIV_BOX_BOX_PARAMETER_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parameter object of that long name in the patcher, or null: null
 * always, unless a finder was set. Main thread. */
object *object_parameter_get_param_object(object *patcher, symbol *name);

/* Puts a finder in the place of the missing subsystem (tests give their
 * doubles through it); null takes it away again. */
typedef object *(*kiv_param_finder_fn)(object *patcher, symbol *name);
void object_parameter_set_param_finder(kiv_param_finder_fn finder);

#ifdef __cplusplus
}
#endif

#endif
