/*
 * The placeholder of the matrix family: bound to "vortil" and "vrt" until
 * that family is loaded, it loads the family on the first message and
 * forwards the message to the family's own object.
 */
#ifndef KIV_APP_VORTILDUMMY_H
#define KIV_APP_VORTILDUMMY_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets up and registers the class "vortildummy" in "nobox". Main thread,
 * once (later calls do nothing). */
void vortildummy_initclass(void);

/* The object bound to "vortil" when there is one, else a new placeholder
 * (null before vortildummy_initclass or when memory fails). Main thread. */
object *vortildummy_new(void);

/* Start-up: makes the placeholder and binds "vortil" and "vrt" to it. */
void vortildummy_bind(void);

#ifdef __cplusplus
}
#endif

#endif
