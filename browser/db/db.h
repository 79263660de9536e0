/*
 * The database query layer: every reader of the content database goes
 * through these functions, which reach the "sqlite" classes
 * (browser/db/sqlite.h) only through the methods db_init finds by name.
 *
 * Unless said otherwise a function answers 0 on success and non-zero on
 * failure. "db" is a "sqlite" object, "result" a "sqlite_result" (owned by
 * whoever received it, freed with object_free), "view" a "sqlite_view".
 *
 * Values never go into SQL text. Text from a user, a file, a folder name
 * or the index is bound with a t_db_statement ("?" in the SQL, values in
 * order); the printf-style db_query is for text that code makes of
 * identifiers and numbers only. Every call runs exactly one statement: a
 * text holding a second one is refused whole and nothing runs.
 *
 * Main thread, except that one "sqlite" object (with its results) may be
 * used from one other thread at a time.
 */
#ifndef KIV_BROWSER_DB_DB_H
#define KIV_BROWSER_DB_DB_H

#include <stdint.h>

#include "kernel/kivtypes.h"
#include "kernel/utils.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest formatted statement is DB_QUERY_MAX - 1 characters: one of
 * DB_QUERY_MAX or more posts "DB: Query Overrun!" to the system log and
 * runs nothing. */
#define DB_QUERY_MAX 4096

/* The date-time text the database stores (year, month, day, hour, minute,
 * second), and the size of a buffer that holds it with its zero. */
#define DB_DATETIME_FORMAT "%4u-%02u-%02u %02u:%02u:%02u"
#define DB_DATETIME_BUFSIZE 20

/* db_open_ext flags. */
#define DB_OPEN_FLAGS_READONLY 1

/* Finds the database methods once (a template database, view and result
 * are made and freed). Without the classes every later call answers its
 * empty answer: 0, null, no rows. Later calls do nothing. */
void db_init(void);

/* Frees the database at *db, then opens a new one there: name is kept as
 * its "@db", filename (null: a private in-memory database) any path form
 * path_nameconform reads. 0, or -1 with *db null (a name that cannot be
 * converted, a file SQLite cannot open, no "sqlite" class). */
long db_open(symbol *dbname, const char *filename, object **db);
long db_open_ext(symbol *dbname, const char *filename, object **db, long flags);

/* Frees *db and stores null. 0. */
long db_close(object **db);

/* Formats fmt and runs it, storing a new result at *result when result is
 * not null (null there on failure). A null db does nothing and answers 0,
 * leaving *result untouched. Format only code-made identifiers and
 * numbers into it. */
long db_query(object *db, object **result, const char *fmt, ...) KIV_FORMAT_PRINTF(3, 4);

/* Runs sql unchanged; -1 for a null db. */
long db_query_direct(object *db, object **result, const char *sql);

/* As db_query with the database's "log" attribute 0 while it runs, then
 * put back as it was, whether the statement worked or not. */
long db_query_silent(object *db, object **result, const char *fmt, ...) KIV_FORMAT_PRINTF(3, 4);

/* Stores the row id of the last insertion at *id. 0. */
long db_query_getlastinsertid(object *db, long *id);

/* "CREATE TABLE IF NOT EXISTS <table> ( <table less one final s>_id
 * INTEGER PRIMARY KEY NOT NULL )": "things" gets "thing_id", "class"
 * "clas_id". Table and column names must match [A-Za-z_][A-Za-z0-9_]*
 * (asserted; a name that does not is refused with -1). */
long db_query_table_new(object *db, const char *tablename);

/* Quietly "ALTER TABLE <table> ADD COLUMN <column> <type> [<extra>]";
 * type and extra are code-made SQL. */
long db_query_table_addcolumn(object *db, const char *tablename, const char *columnname,
                              const char *columntype, const char *extra);

long db_transaction_start(object *db);
long db_transaction_end(object *db);
long db_transaction_flush(object *db);

/* Stores null at *view, then a new view of sql (null or empty: a view with
 * no query); 0 when one was made, else -1. */
long db_view_create(object *db, const char *sql, object **view);
/* Gives a view back to its database; stores null. 0. */
long db_view_remove(object *db, object **view);
/* Runs the view's query and stores its result at *result (owned by the
 * view until its next run or its end). -1 for a null address. */
long db_view_getresult(object *view, object **result);
/* Sets the view's query; -1 for a null view. */
long db_view_setquery(object *view, const char *sql);

/* The next row (one text per field, null for SQL null), null past the
 * last or for a null result. Read a row before fetching the next. */
const char **db_result_nextrecord(object *result);
void db_result_reset(object *result);
void db_result_clear(object *result);
long db_result_numrecords(object *result);
long db_result_numfields(object *result);

/* Null for a null result or an index out of range. */
const char *db_result_fieldname(object *result, long fieldindex);
const char *db_result_string(object *result, long recordindex, long fieldindex);

/* The value as a decimal integer / a number, read as far as it goes
 * ("12abc" gives 12); 0 for a null value or text that is no number. */
long db_result_long(object *result, long recordindex, long fieldindex);
float db_result_float(object *result, long recordindex, long fieldindex);

/* The value read as date-time text, in seconds since 1904 (local time);
 * 0 for a null value or text that is no date (a month outside 1-12, a day
 * outside 1-31, an hour of 24 or more, minutes or seconds of 60 or
 * more). Fields the text lacks are 0. */
uint64_t db_result_datetimeinseconds(object *result, long recordindex, long fieldindex);

/* Converts date-time text to seconds (as above), stores them at *seconds
 * (when not null) and answers them. */
uint64_t db_util_stringtodate(const char *text, uint64_t *seconds);

/* Writes the date-time text of seconds into buf (DB_DATETIME_BUFSIZE
 * bytes at least); answers the characters written. */
long db_util_datetostring(uint64_t seconds, char *buf);

/* ---- bound statements ---- */

typedef struct t_db_statement t_db_statement;

/* A statement of sql (code-made text with "?" where values go; null is
 * ""), owned by the caller: free it with db_statement_free. Null when
 * memory fails. */
t_db_statement *db_statement_new(const char *sql);
void db_statement_free(t_db_statement *st);

/* Appends code-made SQL text to the statement. */
void db_statement_appendsql(t_db_statement *st, const char *sql);

/* Append the value of the next "?": a text (null binds SQL null), a
 * 64-bit integer, a double, SQL null. */
void db_statement_bindtext(t_db_statement *st, const char *text);
void db_statement_bindlong(t_db_statement *st, int64_t value);
void db_statement_binddouble(t_db_statement *st, double value);
void db_statement_bindnull(t_db_statement *st);

/* The statement's SQL text (valid until the statement changes). */
const char *db_statement_sql(const t_db_statement *st);

/* Runs the statement with its values bound; as db_query_direct otherwise
 * (-1 for a null db or statement). A count of values that differs from
 * the count of "?" is refused. */
long db_query_bound(object *db, object **result, const t_db_statement *st);

/* Escapes text for a LIKE pattern used with " ESCAPE '\'": a backslash
 * before each "%", "_" and "\". Writes at most size bytes with the zero;
 * answers the length, or -1 (dst emptied) when it does not fit. The one
 * LIKE helper: bound values never get their quotes doubled. */
long kiv_like_escape(const char *text, char *dst, long size);

/* 1 when name is an SQL identifier Kiv writes into SQL text:
 * [A-Za-z_][A-Za-z0-9_]*. */
long db_is_identifier(const char *name);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace kiv::db {
/* kiv_like_escape for C++ callers. */
std::string like_escape(std::string_view text);
} // namespace kiv::db
#endif

#endif
