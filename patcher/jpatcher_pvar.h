/*
 * The patcher's side of two built-in objects that reach it by message:
 * the list of named-variable objects ("pvar"), told when a scripting name
 * of the patcher comes or goes, and "setrock", which enables or disables
 * the objects of a patcher tree ("pcontrol").
 *
 * The patcher cannot call into the built-in objects' folder, which comes
 * after it: it tells each pvar through the pvar's direct-call methods
 * "pvar_connectsym" and "pvar_disconnectsym" (each given the name).
 */
#ifndef KIV_PATCHER_JPATCHER_PVAR_H
#define KIV_PATCHER_JPATCHER_PVAR_H

#include "data/dictionary.h"
#include "kernel/kivtypes.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "addpvar": puts the pvar at the end of the patcher's pvar list (once;
 * the patcher does not own it). "deletepvar": takes it off (nothing when
 * it is not there). Both answer null. Main thread. */
void *jpatcher_addpvar(_jpatcher *x, object *pvar);
void *jpatcher_deletepvar(_jpatcher *x, object *pvar);

/* Tells every pvar of the patcher, in list order, that a box now carries
 * the scripting name (connectsym) or that no box carries it any more
 * (disconnectsym); each pvar acts only when the name is its own. The list
 * is read before the first pvar is told, so a pvar may come or go
 * meanwhile. Nothing for a null patcher or name. Main thread: the
 * patcher's name notifications call these once the change is made. */
void jpatcher_pvar_connectsym(_jpatcher *x, symbol *name);
void jpatcher_pvar_disconnectsym(_jpatcher *x, symbol *name);

/* "setrock" (direct: count, atoms): sends "enable" with the first atom's
 * integer to every object of the patcher's boxes that has that method
 * (boxes without an object are skipped) and, when the second atom's
 * integer is non-zero, to those of every subpatcher below too. Missing
 * atoms count as 0. Answers null. Main thread. */
void *jpatcher_setrock(_jpatcher *x, long ac, atom *av);

#ifdef __cplusplus
}
#endif

#endif
