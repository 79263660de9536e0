/*
 * "objectsearch" (nobox): the smallest controller of a results list. It
 * answers the list's messages with three placeholder rows that echo the
 * search text ("alpha_<text>", "beta_<text>", "gamma_<text>"; any other
 * row reads "other_<text>"), and on a "searchtext" notification keeps the
 * new text and tells its refresh target to "refresh".
 * Main thread only.
 */
#ifndef KIV_BROWSER_SEARCH_OBJECTSEARCH_H
#define KIV_BROWSER_SEARCH_OBJECTSEARCH_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct t_objectsearch {
    object ob;
    object *resultsbox;   /* the box served (attached to), or null */
    long resultscount;
    symbol *instancekey;  /* its entry in the instance table, or null */
    object *refreshtarget; /* told "refresh" when the text changes, or null */
    symbol *searchtext;   /* the empty symbol at first */
} t_objectsearch;

/* Registers the class and makes the instance table. 0; -1 on failure. */
long objectsearch_initclass(void);

/* Serves the box: attaches to it, makes it the refresh target and enters
 * the provider in the instance table under key (null: no entry). An
 * earlier box is let go first. 0; -1 for a null provider. */
kiv_err objectsearch_serve(t_objectsearch *x, object *box, symbol *key);

/* The provider entered under the key, or null. */
t_objectsearch *objectsearch_lookup(symbol *key);

#ifdef __cplusplus
}
#endif

#endif
