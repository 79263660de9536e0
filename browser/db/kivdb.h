/*
 * The content index facade: the only way the rest of Kiv reaches the
 * content index (the service that keeps the content database in step with
 * the files on the search path). Until an index is installed the reporting
 * functions do nothing, the searches answer -1 and kivdb_getdb answers
 * null, and every caller treats that as knowing nothing.
 *
 * The index installs itself with kivdb_setindex (its operations) and
 * kivdb_setdb (its database, a "sqlite" object it keeps). Main thread.
 */
#ifndef KIV_BROWSER_DB_KIVDB_H
#define KIV_BROWSER_DB_KIVDB_H

#include <stdint.h>

#include "kernel/kivtypes.h"
#include "kernel/utils.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;
struct _hashtab;
struct t_jmenu;
struct t_jcommand;

/* What the content index does for the facade; a null entry does nothing
 * (and the facade answers for it as without an index). */
typedef struct t_kivdb_index {
    long (*reset)(void);                    /* "db.reset" */
    void (*user_reset)(void);               /* "userdb.reset" */
    void (*user_purge)(void);               /* "userdb.purge" */
    void (*config)(void);
    void (*setdroponquit)(long drop);
    void (*filter)(void);
    long (*object_typed)(object *x, symbol *classname);
    long (*addfolder)(short path);
    void (*removefolder)(short path);
    long (*addfile)(const char *pathname);
    long (*removefile)(const char *pathname);
    void (*user_singleton_add)(const char *pathname);
    void (*user_singleton_remove)(const char *pathname);
    long (*user_singleton_exists)(const char *pathname);
    void (*transaction_start)(void);
    void (*transaction_end)(void);
    void (*enablenotifications)(long on);
    void (*tag)(const char *filename, symbol *kind, symbol *tag);
} t_kivdb_index;

/* Installs the index's operations (copied; null removes them). */
void kivdb_setindex(const t_kivdb_index *index);

/* Publishes the index's database (null: none). The facade does not own it:
 * the index frees it after publishing null. */
void kivdb_setdb(object *db);

/* Start-up step; nothing more until an index is installed. */
void kivdb_new(void);

/* The search path of packages was rebuilt. */
void kivdb_config(void);
/* The translation changed: the index is rebuilt at quit. */
void kivdb_setdroponquit(long drop);

/* The content database, or null (no index running). */
object *kivdb_getdb(void);

/* As kivdb_getdb; when there is none, posts "browser error: can't open the
 * database." once for the flag's call site (a static of the caller, 0 at
 * first) in the whole run. */
object *kivdb_getdb_reported(char *reported);

/* -1: no index. */
long kivdb_getstate(void);

/* The object clients attach to for index changes, or null. */
object *kivdb_getlistener(void);

/* The factory repository folder, or null when none is configured. */
const char *kivdb_vmrrepos(void);

/* The application's "db.reset", "userdb.reset", "userdb.purge". */
long kivdb_reset(void);
void kivdb_user_singleton_drop(void);
void kivdb_user_singleton_purge(void);

void kivdb_filter(void);

/* A class name was typed into an object box (x is null from the box). 0. */
long kivdb_object_typed(object *x, symbol *classname);

/* A folder joined / left the search path. addfolder answers 0. */
long kivdb_addfolder(short path);
void kivdb_removefolder(short path);

/* A file was added / removed (absolute path name); -1 without an index. */
long kivdb_addfile(const char *pathname);
long kivdb_removefile(const char *pathname);
void kivdb_user_singleton_add(const char *pathname);
void kivdb_user_singleton_remove(const char *pathname);
long kivdb_user_singleton_exists(const char *pathname);

void kivdb_transaction_start(void);
void kivdb_transaction_end(void);
void kivdb_enablenotifications(long on);

/* A file was used as a bpatcher ("patcher", "bpatcher"). */
void kivdb_tag(const char *filename, symbol *kind, symbol *tag);

/* Searches by dictionary: each key that is a column of _things holds a
 * LIKE pattern (used with ESCAPE '\') or a list of them, any of which may
 * match; all keys must. "select" names the columns answered (else all),
 * "distinct" 1 drops repeated rows. The rows go into results under
 * "results", an array of dictionaries keyed by column name (SQL nulls
 * left out). 0; -1 with results untouched when there is no database, a
 * key or column is unknown, or the query fails. The union search answers
 * the rows of all its queries (each row once). */
long kivdb_search(struct _dictionary *results, struct _dictionary *query);
long kivdb_search_or(struct _dictionary *results, long count, struct _dictionary **queries);
/* Answers -1 and fills nothing: a search formatted from text cannot bind
 * its values. */
long kivdb_search_sprintf(struct _dictionary *results, const char *fmt, ...) KIV_FORMAT_PRINTF(2, 3);

/* The database path form of a path name: the first that applies of
 * "Vmr:/..." (in the application's support folder), "~/...", "./...",
 * "/..." and "<volume>:/...", else the name itself (path_nameconform type
 * PATH_TYPE_CONTENTINDEX). Writes dst (size bytes); 0, or -1 with dst
 * emptied when the answer does not fit. */
long kivdb_pathname_conform(const char *src, char *dst, long size);

/* Enumeration flags (as the menu builder's). */
#define KIVDB_ENUM_NOSUFFIX 2
#define KIVDB_ENUM_ELLIPSIS 4

/* A routine answering code-made SQL (a "string" object the facade frees,
 * or null) that further limits a folder's listing; constants only, never
 * names or text from outside. */
typedef object *(*kivdb_condition_fn)(void *unused, short path);

/* Lists the files the database holds for a folder into the menu under the
 * command, ordered by file name: those present (status ''), of the types
 * of typebits (typelist_make bits; 0: any type, and then the condition
 * when given). With KIVDB_ENUM_NOSUFFIX a listed type's suffix is left
 * out, with KIVDB_ENUM_ELLIPSIS "..." follows. When table is given each
 * item's file record (jenum) is stored there under its id. Nothing
 * without a database. */
void kivdb_enumerate_path(struct t_jmenu *menu, struct t_jcommand *command, short path, long flags,
                          kivdb_condition_fn condition, long typebits, struct _hashtab *table);

/* The browser communicator: made by no class here; shutdown frees it when
 * there is one. */
void unibrowser_communicator_initclass(void);
void unibrowser_communicator_shutdown(void);

#ifdef __cplusplus
}
#endif

#endif
