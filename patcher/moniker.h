/*
 * Monikers: small read-only dictionaries that name a box ({"type" "jbox",
 * "id"}, with "isfirstin" 1 when made from the object a box shows), a
 * patch cord ({"type" "jpatchline", "box1", "outletnum", "box2",
 * "inletnum"}) or a patcher ({"type" "jpatcher", "id"}) by identifiers
 * that survive deleting and re-creating the thing, so that undo and redo
 * find it again. Main thread only.
 */
#ifndef KIV_PATCHER_MONIKER_H
#define KIV_PATCHER_MONIKER_H

#include "data/dictionary.h"
#include "kernel/kivtypes.h"
#include "patcher/jpatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new moniker (owned by the caller), or null when the patcher or object
 * is null or the object cannot be named. */
object *jpatcher_monikerforobject(_jpatcher *x, object *o);

/* What the moniker names in this patcher now, or null. An object that is
 * not a dictionary is answered unchanged. Cords: the first cord of the
 * cord list with those ends. */
object *jpatcher_objectformoniker(_jpatcher *x, object *moniker);

/* 1 when both name the same box (by "id") or the same cord, or are the
 * same object; else 0 (patcher monikers compare unequal). */
long jpatcher_comparemonikers(_jpatcher *x, object *a, object *b);

/* 1 when two atoms name the same box: two objects that are the same, two
 * dictionaries with equal "id", two equal symbols; else 0. */
long jpatcher_compareboxatoms(_jpatcher *x, const atom *a, const atom *b);

#ifdef __cplusplus
}
#endif

#endif
