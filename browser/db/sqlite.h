/*
 * Kiv's database classes over SQLite, both in the "nobox" namespace:
 *
 * "sqlite": one connection. Attribute arguments at creation: "@filename"
 * (a path from the root, "/..."; absent: a private in-memory database),
 * "@readonly" 1 (opened read-only; else read-write, made when missing),
 * "@rambased" and "@db" (kept, no effect), and "@log" (1 by default: a
 * failing statement posts SQLite's message; 0: silent). Creation fails
 * (no object) when SQLite cannot open the file.
 *
 * Its methods (A_CANT, found with zgetfn; the db_ layer is their caller):
 *   long execstring(x, const char *sql, object **result)
 *       Prepares one statement, refusing text that holds a second one
 *       (nothing is run then), steps it, and with a non-null address
 *       stores a new "sqlite_result" the caller frees (null on failure).
 *       0 on success, else an SQLite error code.
 *   long execbound(x, const t_db_statement *st, object **result)
 *       As execstring, with the statement's values bound to its "?".
 *   long getlastinsertid(x)
 *   long starttransaction(x), endtransaction(x), flush(x)
 *       BEGIN, COMMIT, and COMMIT then BEGIN inside a transaction.
 *   object *createview(x, symbol *query), long removeview(x, object *view)
 *       Views ("sqlite_view") belong to their database, which frees the
 *       ones left at its end. A view's "getresult" runs its "query" and
 *       answers the result, owned by the view until the next getresult.
 *
 * "sqlite_result" owns the texts of its rows until freed: nextrecord
 * (const char ** row, null past the last), reset, clear, numrecords,
 * numfields, fieldnamebyindex(i), valuebyindex(row, field) (null for an
 * SQL null or an index out of range).
 *
 * A connection is opened in SQLite's multi-thread mode: one object may be
 * used from one thread at a time, never from two at once.
 */
#ifndef KIV_BROWSER_DB_SQLITE_H
#define KIV_BROWSER_DB_SQLITE_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "sqlite", "sqlite_result" and "sqlite_view" once; later calls
 * do nothing. Main thread. */
void sqlite_initclass(void);

#ifdef __cplusplus
}
#endif

#endif
