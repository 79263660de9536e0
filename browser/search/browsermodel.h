/*
 * The browser model: between a browser's view and the category owners
 * (browser/categories/categoryowner.h). A view sends "query" with a
 * dictionary; 10 ms later (a burst of queries is answered once) the model
 * asks the category's owner for the search's statement, runs it on the
 * content database, lets the owner's "filter" name or skip every row and
 * notifies its clients "results" with a dictionary {"results": [result
 * dictionaries in row order]}. A result dictionary holds "filename"
 * (symbol, the row's first field), "kind" (symbol), "displayname"
 * (symbol) and "metadata" (dictionary) when the filter gave one.
 *
 * Query dictionary: "text" (symbol, the empty symbol for none),
 * "category" and "classnamespace" (symbols naming the owner, required),
 * "extra" (the owner's query dictionary of the chosen tab).
 *
 * Class "browsermodel" (nobox), registered under a unique name so that
 * clients can attach to it. Main thread only.
 */
#ifndef KIV_BROWSER_SEARCH_BROWSERMODEL_H
#define KIV_BROWSER_SEARCH_BROWSERMODEL_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct kiv_clock;
struct kiv_qelem;

/* The wait for typing to settle, in milliseconds. */
#define BROWSERMODEL_DELAY_MS 10

typedef struct t_browsermodel {
    object ob;
    struct _dictionary *query;    /* the latest query (a copy, owned) or null */
    struct _dictionary *results;  /* the latest results (owned) or null */
    struct kiv_clock *clock;      /* starts the work of a query */
    struct kiv_qelem *work;       /* runs it on the main thread; freed with the model */
} t_browsermodel;

/* Makes the class (messages "basequery" and "query", both callable only
 * directly) once. Class set-up of the patcher interface. */
void browsermodel_initclass(void);

/* A new model with no query and no results, registered under a new unique
 * name in nobox; null when memory fails. Free it with object_free. */
t_browsermodel *browsermodel_new(void);
void browsermodel_free(t_browsermodel *x);

/* ("query") Keeps a copy of the dictionary (the previous one freed) and
 * (re)starts the 10 ms clock. A null dictionary does nothing. */
void browsermodel_query(t_browsermodel *x, struct _dictionary *d);

/* The clock's function: hands the work to the main thread's queue. */
void browsermodel_tick(t_browsermodel *x);

/* Makes the results of the kept query and notifies "results" with the
 * results dictionary (the previous one, or null, when no owner answered). */
void browsermodel_results(t_browsermodel *x);

/* Asks the owner of (category, namespace) for the search of text with the
 * query dictionary extra, runs it and stores new results. Nothing (the
 * results stay) when there is no owner. */
void browsermodel_createresults(t_browsermodel *x, symbol *category, symbol *classnamespace,
                                symbol *text, struct _dictionary *extra);

/* ("basequery") Runs the owner's base-query pass at once: "basequery"
 * step 0, 1, ... until it answers null, "baseresult" for each row of each
 * step, then "finalize". Nothing at all without an owner or a database. */
void browsermodel_basequery(t_browsermodel *x, symbol *category, symbol *classnamespace);

#ifdef __cplusplus
}
#endif

#endif
