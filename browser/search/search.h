/*
 * The search entry points: the doors through which searches reach the
 * content database. Each fills a dictionary the caller owns. The
 * searching ones get the database from kivdb_getdb and, without one, post
 * "browser error: can't open the database." and answer -1; completion of
 * collection names and the listing of collections need no database.
 *
 * Row dictionaries ("sqlresult") map each selected column to its value as
 * a string; SQL nulls are left out.
 *
 * Main thread only.
 */
#ifndef KIV_BROWSER_SEARCH_SEARCH_H
#define KIV_BROWSER_SEARCH_SEARCH_H

#include "kernel/kivtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _dictionary;

/* Completion modes. */
enum {
    UNIBROWSER_COMPLETE_FILENAMES = 0,
    UNIBROWSER_COMPLETE_TAGS = 1,
    UNIBROWSER_COMPLETE_COLLECTIONS = 2
};

/* The general search: "sqlresult" (one dictionary per row), "optimized"
 * (the normalised text) and "elements" (the positive terms by name). 0
 * when the statement ran; -1 when the text compiles to nothing (nothing
 * runs), without a database or when the statement fails. */
long unibrowser_search_dosearch(const char *text, struct _dictionary *d);

/* Completion of the last comma-separated piece of text, the earlier
 * pieces being its context: mode 0 file names ("sqlresult" rows of
 * _filename, _desc, _kind), 1 tags ("sqlresult" an array of the matching
 * tags as stored), 2 collection names ("sqlresult" a dictionary of
 * "collections", "velmora" and "packages"). 0 after a database
 * completion, 1 after a collection completion, -1 otherwise. */
long unibrowser_search_autocomplete_dosearch(long mode, const char *text, struct _dictionary *d);

/* Mode 2 of the above. */
void unibrowser_search_autocomplete_collections(const char *text, struct _dictionary *d);

/* 1 when name, lowercased, begins with text or holds a blank followed by
 * text (text already lowercased). */
long unibrowser_search_searchcollectionnames(const char *name, const char *text);

/* The snippets of an id (0: none) or a search text (exact: by _name, or a
 * whole name in _refs; else word starts): each one's snippet info, with
 * "id", "readonly" and "zubsnippet", under its file name. 0 when at least
 * one was added, else -1. */
long unibrowser_search_snippets_dosearch(long id, const char *text, struct _dictionary *d,
                                         char exact);

/* The snippet info of one snippet file found on the search path, with
 * "id", "readonly" and "zubsnippet": new (the caller frees it), or null
 * (not found, no info, no database, not in the index). */
struct _dictionary *unibrowser_search_getsnippetdictionary(const char *filename);

/* The object of the day: "name" and "description" of an object with a
 * factory reference page, preferring one that has an example snippet;
 * the same local date gives the same object. 0 (the dictionary untouched
 * when there is no such object), -1 without a database. Also the thing
 * bound to "##unibrowser_search_ootd##". */
long unibrowser_search_ootd(struct _dictionary *d);

/* "factory", "collections" (arrays of collection dictionaries, when any)
 * and "packages" (one dictionary "name", "type" "container", "contents"
 * per package collections folder holding collections). Answers -1 even
 * after filling: its callers test the dictionary, not the answer. */
long unibrowser_search_collection_getall(struct _dictionary *d);

/* Adds "sqlresult" for the result's rows, keyed by its column names. */
void db_result_to_dictionary(object *result, struct _dictionary *d);

/* Binds unibrowser_search_ootd to "##unibrowser_search_ootd##". */
void unibrowser_search_bindootd(void);

#ifdef __cplusplus
}
#endif

#endif
