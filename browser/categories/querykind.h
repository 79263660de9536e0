/*
 * Named file queries: the kinds of file the object explorer can narrow its
 * palette to (patchers, bpatchers, abstractions of various families,
 * images, device documents). Each is a "querykind" object (nobox) with a
 * name, a translated label for the explorer's query menu and a routine
 * that runs one query over the content database answering rows of
 * (_filename, _kind), each pair once.
 *
 * Main thread only.
 */
#ifndef KIV_BROWSER_CATEGORIES_QUERYKIND_H
#define KIV_BROWSER_CATEGORIES_QUERYKIND_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _linklist;
struct t_querykind;

/* Runs the kind's query: 0 and a new result at *result (the caller frees
 * it), or -1 (nothing stored) without a content database or when the
 * statement fails. */
typedef long (*querykind_routine)(struct t_querykind *x, object **result);

typedef struct t_querykind {
    object ob;
    symbol *name;
    symbol *label;
    querykind_routine routine;
} t_querykind;

/* The number of named queries querykind_init makes. */
#define QUERYKIND_COUNT 12

/* Makes the class (messages "execute" and "getlabel", callable only
 * directly) once. Class set-up of the patcher interface. */
void querykind_initclass(void);

/* A query kind (the class's constructor); null when memory fails. */
t_querykind *querykind_new(symbol *name, symbol *label, querykind_routine routine);
void querykind_free(t_querykind *x);

/* ("execute") Runs the routine. *count is the number of rows (0 when the
 * routine fails or finds nothing; the arrays are then left untouched);
 * with rows, *names (and *kinds when kinds is not null) get new arrays of
 * one symbol per row, in row order, that the caller frees with
 * sysmem_freeptr. */
void querykind_execute(t_querykind *x, long *count, symbol ***names, symbol ***kinds);

/* ("getlabel") The translated label. */
void querykind_getlabel(t_querykind *x, symbol **label);

/* A new list (the caller owns it and its query kinds) at *list: empty
 * without a content database, else the twelve kinds in menu order. */
void querykind_init(struct _linklist **list);

/* The routine of the "patcher" kind: querykind_dogeneric with the kind's
 * name. */
long querykind_generic(struct t_querykind *x, object **result);

/* The files present (_status '') of one kind, by name; the kind is a bound
 * value. 0 or -1 as a routine. */
long querykind_dogeneric(object **result, symbol *kind);

/* List test: 1 when the query kind's name is the symbol arg. */
long querykind_findbyname(void *querykind, void *name);

/* The list the explorer keeps for the run: made at the first call, and
 * made again when the content index reports that it is ready (an empty
 * list made before there was a database is also made again at the next
 * call that finds one). Owned here; freed at shutdown. */
struct _linklist *querykind_sharedlist(void);

/* What the index's "ready" notification runs: rebuilds the shared list. */
void querykind_indexready(void);

#ifdef __cplusplus
}
#endif

#endif
