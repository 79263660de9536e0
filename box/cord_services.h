/*
 * What cords use of watchpoints. Until the view layer brings the real
 * ones, these reach an object of the "nobox" class "wiretap" made by name,
 * and do nothing when no such class is registered: cords then keep their
 * watchpoint's id and flags without a watchpoint. (The patcher animator
 * is view/patcheranimator.h.)
 * Main thread.
 */
#ifndef KIV_BOX_CORD_SERVICES_H
#define KIV_BOX_CORD_SERVICES_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A watchpoint on the connection from outlet to inlet, with the requested
 * id when it is free; its "id" attribute holds the id it got. Null without
 * the class. */
object *wiretap_new(void *outlet, object *source, object *destination, void *inlet,
                    object *patcher, object *cord, long id, long flags);

/* Sets a watchpoint's flags (0 none, 1 watch, 2 break, 3 both). */
void wiretap_setflags(object *wiretap, long flags);

/* Withdraws the watchpoint from its connection; the caller frees it. */
void wiretap_remove(object *wiretap);

#ifdef __cplusplus
}
#endif

#endif
