/*
 * Finding an object in its patcher: the patcher view that shows it, shown
 * and brought forward, its boxes highlighted, and the inspector opened on
 * them. The console's "reveal" and "dialog" use these, as does the message
 * debugger (through the kernel's object_reveal hook). Main thread only.
 */
#ifndef KIV_APP_OBJECTREVEAL_H
#define KIV_APP_OBJECTREVEAL_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The patcher view showing x, or null. The patcher is x's "#P" entry, or,
 * for a box (an object box or an interface object), that of the object
 * inside it. Without bringforward: the patcher's first view. With it: a
 * view of its own window (one not held by a patcher-in-a-box, which the
 * patcher's associated object may open, else a new view is made), or the
 * associated object's "openassoc" answer when it has one; a patcher
 * without a shown view is shown ("vis") and its first view answered. */
object *object_reveal(object *x, long bringforward);

/* Highlights the objects in the view: "tinge" with the count, the objects
 * as atoms, the data and two flags of 1. */
void object_tinge(object *view, long count, object **objects, void *data);

/* Reveals the first object, bringing its view forward, and highlights
 * them all; the _ifvisible form does so only when the patcher already has
 * a view. */
void object_show(long count, object **objects, void *data);
void object_show_ifvisible(long count, object **objects, void *data);

/* Reveals the first object and sends its view "inspector" with the boxes
 * ("#B") of the objects that have one. Answers null. */
object *object_inspect(long count, object **objects);

/* Installs object_reveal as the kernel's hook. */
void objectreveal_init(void);

#ifdef __cplusplus
}
#endif

#endif
